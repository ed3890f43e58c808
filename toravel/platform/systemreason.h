// The operating system's reason behind a failure, as the dialog and toravel-cli show it under the
// failure text.
#pragma once

#include <string>

namespace toravel {

// The reason for a system error code (errno on POSIX, GetLastError on Windows): a Chinese text for
// the common ones (no such file, access denied, no space, ...), the system's own text otherwise.
// Empty for 0, which means no code is known.
std::string SystemReason(int nCode);

} // namespace toravel
