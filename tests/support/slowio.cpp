// A slow device for tests: a program linked with this file writes through pwrite at a crawl to
// the files named by the environment variable TORAVEL_SLOW_WRITES, "<path suffix>:<milliseconds
// per call>", so that a test can reach the program in the middle of a long run.
#include "fdpath.h"

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct Plan {
    std::string strSuffix;
    std::chrono::milliseconds delay{0};
};

Plan ReadPlan() {
    Plan plan;
    const char* psz = std::getenv("TORAVEL_SLOW_WRITES");
    const std::string str = psz != nullptr ? psz : "";
    const std::size_t nColon = str.rfind(':');
    if (nColon != std::string::npos) {
        plan.strSuffix = str.substr(0, nColon);
        plan.delay = std::chrono::milliseconds(std::atoi(str.c_str() + nColon + 1));
    }
    return plan;
}

bool IsSlow(const Plan& plan, int fd) {
    return !plan.strSuffix.empty() && toravel::test::FdPathEndsWith(fd, plan.strSuffix);
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* pBuffer, size_t nBytes, off_t nOffset) {
    static const auto next = reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(
        ::dlsym(RTLD_NEXT, "pwrite"));
    static const Plan plan = ReadPlan();
    if (IsSlow(plan, fd)) {
        std::this_thread::sleep_for(plan.delay);
    }
    return next(fd, pBuffer, nBytes, nOffset);
}
