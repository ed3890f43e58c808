// The time as the outputs record it.
#pragma once

#include <string>

namespace toravel {

// The local time now as "YYYY-MM-DD HH:MM:SS", for the headers and records of outputs.
std::string LocalTime();

} // namespace toravel
