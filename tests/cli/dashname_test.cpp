// File names that begin with "-": taken for an option, such a name is named as the argument not
// understood, with the two ways to give it (after "--", or as "./-x.bin"); given so, every command
// reads and writes it as any other name.
#include "support/childprocess.h"
#include "support/runcli.h"
#include "support/testfiles.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace toravel {
namespace {

using test::TempDir;

TEST(CliDashNames, NamedAndGivenAfterDoubleDash) {
    TempDir dir;
    ASSERT_EQ(test::RunChild({TORAVEL_MKMAPS, "--expect", "--lbas", "5000", "--heads", "3",
                              test::Utf8(dir.Path())})
                  .nExit,
              0);
    for (const auto& [pszFrom, pszTo] : {std::pair{"udma.bin", "-x.bin"},
                                         {"velmar.Map", "-d.Map"},
                                         {"task.Params", "-p.Params"}}) {
        std::filesystem::rename(dir.Path() / pszFrom, dir.Path() / pszTo);
    }
    const test::ChildSetup inFolder{.strFolder = test::Utf8(dir.Path())};
    auto run = [&](std::vector<std::string> args) { return test::RunCli(args, inFolder); };

    // Each with the arguments not understood: all those that begin with "-".
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"-x.bin", "-d.Map", "-p.Params"}, "-x.bin -d.Map -p.Params"},
        {{"convert", "-x.bin", "-d.Map", "-p.Params"}, "-x.bin -d.Map -p.Params"},
        {{"stats", "-x.bin"}, "-x.bin"},
        {{"stats", "--json", "-x.bin", "--range", "0-9"}, "-x.bin"},
        {{"picture", "-x.bin", "out.png"}, "-x.bin"},
        {{"domain", "-x.bin", "--head", "1"}, "-x.bin"},
        {{"verify", "-x.bin", "-d.Map"}, "-x.bin -d.Map"},
    };
    for (const auto& [args, strUnknown] : refused) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const test::ChildRun usage = run(args);
        EXPECT_EQ(usage.nExit, 2);
        EXPECT_TRUE(usage.strErr.starts_with(
            "无法识别的参数：" + strUnknown +
            "\n若-x.bin是文件名，请写在 -- 之后（如 -- -x.bin），或写成 ./-x.bin。\n"))
            << usage.strErr;
        EXPECT_EQ(usage.strOut, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out.png"));

    // In order: the conversion first, so that verify finds its result.
    const std::vector<std::vector<std::string>> accepted = {
        {"-q", "--", "-x.bin", "-d.Map", "-p.Params"},
        {"convert", "-q", "--", "-x.bin", "-d.Map", "-p.Params"},
        {"stats", "--", "-x.bin"},
        {"stats", "./-x.bin"},
        {"picture", "-q", "--", "-x.bin", "-out.png"},
        {"domain", "--head", "1", "-o", "-domain.map", "--", "-x.bin"},
        {"verify", "--", "-x.bin", "-d.Map", "-p.Params"},
    };
    for (const auto& args : accepted) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const test::ChildRun done = run(args);
        EXPECT_EQ(done.nExit, 0) << done.strErr;
    }
    EXPECT_EQ(test::ReadBytes(test::Utf8(dir.Path() / "-d.Map")),
              test::ReadBytes(dir.File("expected.Map")));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "-out.png"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "-domain.map"));
}

} // namespace
} // namespace toravel
