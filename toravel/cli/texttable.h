// Plain-text tables for a terminal: numbers with thousands separators, and columns measured in
// the cells a terminal gives each character.
#pragma once

#include "formattext.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace toravel::cli {

using toravel::DisplayWidth;
using toravel::Thousands;

using TableRows = std::vector<std::vector<std::string>>;

// A table with every column right-aligned but the first, two blanks between columns. A table
// wider than 100 columns is cut into parts of as many columns as fit, each part after the one
// before with the first column again, so that no line wraps on a terminal of that width.
std::string Table(const TableRows& rows);

} // namespace toravel::cli
