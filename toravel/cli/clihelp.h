// The command line's help in Chinese: labels, option group and help flag, the same for every
// command of toravel-cli.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
} // namespace CLI

namespace toravel::cli {

// Sets the help's labels and group in Chinese and -h/--help; only '-' and '--' start an option, so
// that a path beginning with '/' (a root-relative or UNC path written with forward slashes) stays a
// path on Windows too.
void Localise(CLI::App& app);

// A parse error of app in Chinese, naming the argument at fault: one not understood, one missing,
// one with too few or too many values.
std::string UsageErrorText(const CLI::ParseError& e, const CLI::App& app);

// The usage error of arguments not understood: "无法识别的参数：" naming them, and for the first
// one that begins with "-" (a file "-x.bin" taken for an option), a line on how to give such a
// name.
std::string UnknownArgumentsText(const std::vector<std::string>& args);

} // namespace toravel::cli
