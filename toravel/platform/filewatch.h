// CFileWatch: a notification that a file may have changed, from the operating system's watch of
// its folder (inotify on Linux, ReadDirectoryChangesW on Windows) rather than a poll. A program
// that saves a file by writing another one and renaming it over the name (as GNU ddrescue saves
// its mapfile) is seen as well as one that rewrites it in place.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace toravel::platform {

class CFileWatch {
public:
    CFileWatch();
    // Stops the watch.
    ~CFileWatch();
    CFileWatch(const CFileWatch&) = delete;
    CFileWatch& operator=(const CFileWatch&) = delete;

    // Watches the folder of the file at strPathUtf8 for changes to the file's name: written,
    // created, renamed to or from, removed. fnChanged is called on the watch's own thread once
    // quiet has passed without a further change, so that a save in several steps gives one call.
    // A watch started before is stopped first. False when the system cannot watch the folder
    // (no such folder, no inotify, too many watches): the caller polls instead.
    bool Start(const std::string& strPathUtf8, std::chrono::milliseconds quiet,
               std::function<void()> fnChanged);
    // Ends the watch and returns once its thread has ended: fnChanged is not called after.
    void Stop();
    bool IsWatching() const;

    struct State;

private:
    std::unique_ptr<State> m_pState;
};

} // namespace toravel::platform
