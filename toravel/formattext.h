// Builds a text from one of the formats of texts.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace toravel {

// One argument of a format: a string for "%s", a 32-bit value for "%u", a 64-bit value for
// "%I64u".
using TextArg = std::variant<std::string_view, std::uint32_t, std::uint64_t>;

// Replaces each conversion of strFormat by the next argument, in decimal for numbers; "%%" gives
// one percent sign. A conversion whose argument is missing or of the wrong kind prints nothing.
std::string FormatText(std::string_view strFormat, std::initializer_list<TextArg> args = {});

// nPart of nWhole in percent with two decimals ("12.50%"), as every table and report writes a
// share: "100.00%" only for all of it and "0.00%" only for none of it (or of nothing); a share
// that would round to either is "<0.01%" or ">99.99%".
std::string FormatShare(std::uint64_t nPart, std::uint64_t nWhole);

// 1234567 as "1,234,567".
std::string Thousands(std::uint64_t nValue);

// Columns a text takes on a terminal or in a fixed-width font: East Asian wide characters (three
// and four bytes of UTF-8) take two.
std::size_t DisplayWidth(const std::string& strText);

} // namespace toravel
