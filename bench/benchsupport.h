// What the benchmarks share: starting a program and timing it, and reading a file the way a
// plain copy does.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Runs args[0] (a path) with args, its output to /dev/null, and waits for it; the exit code, or
// -1 when it did not exit. pUsage receives its resource use (peak memory, CPU time).
int Spawn(std::vector<std::string> args, rusage* pUsage = nullptr);

// Reads the whole file through a buffer of nBuffer bytes, as cat does.
void ReadAll(const std::string& strPath, std::size_t nBuffer);

double Median(std::vector<double> values);

// Seconds since start.
double SecondsSince(Clock::time_point start);

} // namespace bench
