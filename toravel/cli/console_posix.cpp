#include "console.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define TORAVEL_THREAD_SANITIZER
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TORAVEL_THREAD_SANITIZER
#endif
#endif

namespace toravel::console {

std::atomic<int> g_nInterrupts = 0;
std::atomic<int> g_nTerminations = 0;
std::atomic<int> g_nHangups = 0;

namespace {

extern "C" void OnInterrupt(int) {
    g_nInterrupts.fetch_add(1, std::memory_order_relaxed);
}
extern "C" void OnTerminate(int) {
    g_nTerminations.fetch_add(1, std::memory_order_relaxed);
}
extern "C" void OnHangup(int) {
    g_nHangups.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

bool EnsureStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor: fd itself, as every lower one is open by now.
        const int fdNull = ::open("/dev/null", O_RDWR);
        if (fdNull != fd) {
            if (fdNull >= 0) {
                ::close(fdNull);
            }
            return false;
        }
    }
    return true;
}

void Prepare() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void InstallRequestHandlers() {
#ifdef TORAVEL_THREAD_SANITIZER
    // ThreadSanitizer sets up a thread's signal bookkeeping the first time the thread needs it,
    // and a signal that arrives while it does so is lost. A sleep of no time has it done now,
    // before any request can come.
    const timespec none{};
    ::nanosleep(&none, nullptr);
#endif
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = OnTerminate;
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = OnHangup;
    sigaction(SIGHUP, &action, nullptr);
}

void StartThreadsWithoutRequests(const std::function<void()>& fnStart) {
    sigset_t requests;
    sigemptyset(&requests);
    for (const int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&requests, nSignal);
    }
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &requests, &before);
    struct Restore {
        const sigset_t& mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{before};
    fnStart();
}

bool IsTerminal(std::FILE* pFile) {
    return isatty(fileno(pFile)) != 0;
}

std::vector<std::string> Arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

} // namespace toravel::console
