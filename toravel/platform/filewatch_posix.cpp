#include "filewatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace toravel::platform {

struct CFileWatch::State {
    int fdNotify = -1;
    int fdStop[2] = {-1, -1}; // a pipe: a byte written ends the thread
    std::thread thread;
};

CFileWatch::CFileWatch() = default;

CFileWatch::~CFileWatch() {
    Stop();
}

bool CFileWatch::IsWatching() const {
    return m_pState != nullptr;
}

void CFileWatch::Stop() {
    if (!m_pState) {
        return;
    }
    State& state = *m_pState;
    if (state.thread.joinable()) {
        const char c = 0;
        while (::write(state.fdStop[1], &c, 1) < 0 && errno == EINTR) {
        }
        state.thread.join();
    }
    for (int fd : {state.fdNotify, state.fdStop[0], state.fdStop[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    m_pState.reset();
}

#ifdef __linux__

namespace {

// Writes are seen when the writer closes the file (IN_CLOSE_WRITE), not at each write: a file
// written without pause beside the watched one (the image) would wake the watch all the time.

// Whether the events in the buffer name strLeaf (or say events were lost, which may hide one).
bool NamesFile(const char* pBuffer, std::size_t nLength, const std::string& strLeaf) {
    bool bNamed = false;
    for (std::size_t nAt = 0; nAt + sizeof(inotify_event) <= nLength;) {
        inotify_event event;
        std::memcpy(&event, pBuffer + nAt, sizeof event);
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            bNamed = true;
        } else if (event.len != 0) {
            const char* pszName = pBuffer + nAt + sizeof(inotify_event);
            bNamed = bNamed || strLeaf == std::string(pszName, ::strnlen(pszName, event.len));
        }
        nAt += sizeof(inotify_event) + event.len;
    }
    return bNamed;
}

} // namespace

bool CFileWatch::Start(const std::string& strPathUtf8, std::chrono::milliseconds quiet,
                       std::function<void()> fnChanged) {
    Stop();
    const std::filesystem::path path(strPathUtf8);
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    const std::string strLeaf = path.filename().string();
    auto pState = std::make_unique<State>();
    pState->fdNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (pState->fdNotify < 0 || ::pipe2(pState->fdStop, O_CLOEXEC) != 0 ||
        ::inotify_add_watch(pState->fdNotify, folder.c_str(),
                            IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_ONLYDIR) < 0) {
        m_pState = std::move(pState);
        Stop();
        return false;
    }
    const int fdNotify = pState->fdNotify;
    const int fdStop = pState->fdStop[0];
    try {
        pState->thread = std::thread([fdNotify, fdStop, strLeaf, quiet, fnChanged] {
            using Clock = std::chrono::steady_clock;
            alignas(inotify_event) char buffer[16384];
            // Set at the file's last change: the call is due once quiet has passed since. Other
            // files of the folder (the image ddrescue writes beside its mapfile) do not move it.
            bool bDue = false;
            Clock::time_point due{};
            for (;;) {
                int nTimeout = -1;
                if (bDue) {
                    const auto left =
                        std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
                    nTimeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
                }
                pollfd fds[2] = {{fdNotify, POLLIN, 0}, {fdStop, POLLIN, 0}};
                const int nReady = ::poll(fds, 2, nTimeout);
                if (nReady < 0 && errno != EINTR) {
                    return;
                }
                if (nReady > 0 && fds[1].revents != 0) {
                    return;
                }
                if (nReady > 0 && fds[0].revents != 0) {
                    const ssize_t nRead = ::read(fdNotify, buffer, sizeof buffer);
                    if (nRead > 0 && NamesFile(buffer, static_cast<std::size_t>(nRead), strLeaf)) {
                        due = Clock::now() + quiet;
                        bDue = true;
                    }
                }
                if (bDue && Clock::now() >= due) {
                    bDue = false;
                    fnChanged();
                }
            }
        });
    } catch (const std::system_error&) {
        m_pState = std::move(pState);
        Stop();
        return false;
    }
    m_pState = std::move(pState);
    return true;
}

#else

bool CFileWatch::Start(const std::string&, std::chrono::milliseconds, std::function<void()>) {
    // No notification this system offers is used yet: the caller polls.
    Stop();
    return false;
}

#endif

} // namespace toravel::platform
