#include "fakewindow.h"

#include <chrono>

namespace toravel::test {

std::string CFakeWindow::GetItemText(int nId) const {
    const auto it = texts.find(nId);
    return it == texts.end() ? std::string() : it->second;
}

void CFakeWindow::ShowMessage(const std::string& strText, std::uint32_t nType) {
    boxes.push_back({strText, nType, std::this_thread::get_id() == m_WindowThread});
}

std::optional<std::string> CFakeWindow::ChooseFile(const std::string& strTitle,
                                                   const FileFilter& filter,
                                                   const std::string& strInitialDir,
                                                   bool bMustExist) {
    chooserCalls.emplace_back(strTitle, filter);
    chooserFolders.push_back(strInitialDir);
    chooserMustExist.push_back(bMustExist);
    return chooserAnswer;
}

void CFakeWindow::ServeUntil(const std::function<bool()>& fnDone) {
    while (!fnDone()) {
        Call* pCall = nullptr;
        {
            std::unique_lock lock(m_Mutex);
            if (!m_Changed.wait_for(lock, std::chrono::milliseconds(10),
                                    [this] { return !m_Calls.empty(); })) {
                continue;
            }
            pCall = m_Calls.front();
            m_Calls.pop_front();
        }
        (*pCall->pfn)();
        {
            std::lock_guard lock(m_Mutex);
            pCall->bDone = true;
        }
        m_Changed.notify_all();
    }
}

void CFakeWindow::RunOnWindowThread(const std::function<void()>& fn) {
    if (std::this_thread::get_id() == m_WindowThread) {
        fn();
        return;
    }
    Call call{&fn};
    std::unique_lock lock(m_Mutex);
    m_Calls.push_back(&call);
    m_Changed.notify_all();
    m_Changed.wait(lock, [&] { return call.bDone; });
}

std::vector<std::string> CFakeWindow::BoxTexts() const {
    std::vector<std::string> result;
    for (const Box& box : boxes) {
        result.push_back(box.strText);
    }
    return result;
}

} // namespace toravel::test
