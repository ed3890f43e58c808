/*
 * Records message boxes and file choosers and returns at once, so no test waits for a user's
 * answer.
 */
#include "fakewindow.h"

namespace toravel::test {

std::string CFakeWindow::GetItemText(int nId) const {
    // An id without an entry reads as empty, and looking it up adds none.
    const auto it = texts.find(nId);
    return it == texts.end() ? std::string() : it->second;
}

void CFakeWindow::ShowMessage(const std::string& strText, std::uint32_t nType) {
    // The thread check and bar position are taken now; later moves leave the record unchanged.
    boxes.push_back({strText, nType, m_Calls.OnWindowThread(), nPos});
}

std::optional<std::string> CFakeWindow::ChooseFile(const std::string& strTitle,
                                                   const FileFilter& filter,
                                                   const std::string& strInitialDir,
                                                   bool bMustExist) {
    chooserCalls.emplace_back(strTitle, filter);
    chooserFolders.push_back(strInitialDir);
    chooserMustExist.push_back(bMustExist);
    // The answer stays set for later calls; nullopt acts as a cancelled chooser.
    return chooserAnswer;
}

std::vector<std::string> CFakeWindow::BoxTexts() const {
    std::vector<std::string> result;
    for (const Box& box : boxes) {
        result.push_back(box.strText);
    }
    return result;
}

} // namespace toravel::test
