#include "console.h"

#include <unistd.h>

namespace toravel::console {

volatile std::sig_atomic_t g_nInterrupts = 0;
volatile std::sig_atomic_t g_nTerminations = 0;

namespace {

extern "C" void OnInterrupt(int) {
    g_nInterrupts = g_nInterrupts + 1;
}
extern "C" void OnTerminate(int) {
    g_nTerminations = g_nTerminations + 1;
}

} // namespace

void InstallRequestHandlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = OnTerminate;
    sigaction(SIGTERM, &action, nullptr);
}

void Prepare() {}

bool IsTerminal(std::FILE* pFile) {
    return isatty(fileno(pFile)) != 0;
}

std::vector<std::string> Arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

} // namespace toravel::console
