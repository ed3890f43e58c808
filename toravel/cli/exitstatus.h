// The exit statuses of toravel-cli, of the conversion and of every command.
#pragma once

namespace toravel {

inline constexpr int kExitDone = 0;   // done (verify: the files match)
inline constexpr int kExitFailed = 1; // a failure was reported (verify: the files differ)
inline constexpr int kExitUsage = 2;  // a usage error
// A conversion stopped from outside: SIGHUP (the terminal gone), Ctrl+C, SIGTERM.
inline constexpr int kExitHungUp = 129;
inline constexpr int kExitCancelled = 130;
inline constexpr int kExitStopped = 143;

} // namespace toravel
