/*
 * Reads the system clock and breaks the time down with the platform's own conversion, not
 * std::localtime and its shared buffer.
 */
#include "timetext.h"

#include <ctime>

namespace toravel {

std::string LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char szText[32] = {};
    std::strftime(szText, sizeof szText, "%Y-%m-%d %H:%M:%S", &local);
    return szText;
}

} // namespace toravel
