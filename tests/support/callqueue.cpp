/*
 * Hands functions from other threads to the one thread that serves them. Waiting and posted calls
 * sit in two deques under one mutex, and a single condition variable wakes both the server for new
 * work and the blocked callers for finished work.
 */
#include "support/callqueue.h"

#include <chrono>

namespace toravel::test {

void CCallQueue::Run(const std::function<void()>& fn) {
    if (OnWindowThread()) {
        fn();
        return;
    }
    // The call lives in this stack frame and the queue holds only its address, so the frame must
    // stay until bDone is set under the lock.
    Call call{&fn};
    std::unique_lock lock(m_Mutex);
    m_Calls.push_back(&call);
    m_Changed.notify_all();
    m_Changed.wait(lock, [&] { return call.bDone; });
}

void CCallQueue::Post(std::function<void()> fn) {
    std::lock_guard lock(m_Mutex);
    m_Posts.push_back(std::move(fn));
    m_Changed.notify_all();
}

void CCallQueue::ServeUntil(const std::function<bool()>& fnDone) {
    while (!fnDone()) {
        Call* pCall = nullptr;
        std::function<void()> fnPosted;
        {
            std::unique_lock lock(m_Mutex);
            if (!m_Changed.wait_for(lock, std::chrono::milliseconds(10),
                                    [this] { return !m_Calls.empty() || !m_Posts.empty(); })) {
                continue;
            }
            if (m_Calls.empty()) {
                fnPosted = std::move(m_Posts.front());
                m_Posts.pop_front();
            } else {
                pCall = m_Calls.front();
                m_Calls.pop_front();
            }
        }
        if (fnPosted) {
            fnPosted();
            continue;
        }
        (*pCall->pfn)();
        {
            std::lock_guard lock(m_Mutex);
            pCall->bDone = true;
        }
        m_Changed.notify_all();
    }
}

} // namespace toravel::test
