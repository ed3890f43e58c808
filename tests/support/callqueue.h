// The calls a fake window's thread serves: a call from another thread waits in the queue until
// that thread serves it, as with a real window's blocking queued call; a posted call waits there
// too, without its poster waiting.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace toravel::test {

class CCallQueue {
public:
    // Whether the caller is on the window's thread: the one that made the queue.
    bool OnWindowThread() const { return std::this_thread::get_id() == m_WindowThread; }
    // Runs fn on the window's thread: at once when called there, else once ServeUntil takes it;
    // returns after it has run.
    void Run(const std::function<void()>& fn);
    // Queues fn for the window's thread and returns at once.
    void Post(std::function<void()> fn);
    // On the window's thread: runs the queued calls (those that wait before those posted) until
    // fnDone returns true.
    void ServeUntil(const std::function<bool()>& fnDone);

private:
    struct Call {
        const std::function<void()>* pfn;
        bool bDone = false;
    };

    std::thread::id m_WindowThread = std::this_thread::get_id();
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<Call*> m_Calls;
    std::deque<std::function<void()>> m_Posts;
};

} // namespace toravel::test
