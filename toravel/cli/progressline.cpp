/*
 * Keeps one terminal line current during a long read: the reader calls the function object from
 * Function, which passes its counts to Draw, and Clear wipes the line at the end.
 */
#include "progressline.h"

#include "cli/console.h"
#include "formattext.h"
#include "texts.h"

#include <cstdio>
#include <string>

namespace toravel::cli {

namespace {

constexpr int kBarWidth = 30;

} // namespace

CProgressLine::CProgressLine(bool bQuiet, std::uint64_t nFirstLba)
    : m_bShow(!bQuiet && console::IsTerminal(stderr)), m_nFirstLba(nFirstLba),
      m_Start(Clock::now()), m_Next(m_Start + std::chrono::seconds(1)) {}

void CProgressLine::Draw(std::uint64_t nDone, std::uint64_t nTotal) {
    // The first drawing waits a second, so a read that ends sooner leaves the terminal untouched.
    if (!m_bShow || Clock::now() < m_Next) {
        return;
    }
    m_Next += std::chrono::seconds(1);
    const auto nPercent = static_cast<std::uint32_t>(nTotal == 0 ? 100 : nDone * 100 / nTotal);
    const auto nSeconds = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_Start).count());
    // Rounds down: 45 percent fills 13 of the 30 cells and leaves 17 dashes.
    const int nFilled = static_cast<int>(nPercent) * kBarWidth / 100;
    std::string strBar(static_cast<std::size_t>(nFilled), '#');
    strBar.append(static_cast<std::size_t>(kBarWidth - nFilled), '-');
    const std::string strText = FormatText(
        texts::kReadProgress,
        {nPercent, nSeconds, m_nFirstLba + (nDone == 0 ? 0 : nDone - 1), m_nFirstLba + nTotal - 1});
    std::fprintf(stderr, "\r\033[K[%s] %s", strBar.c_str(), strText.c_str());
    std::fflush(stderr);
    m_bDrawn = true;
}

void CProgressLine::Clear() {
    if (m_bDrawn) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        m_bDrawn = false;
    }
}

insight::ProgressFunction CProgressLine::Function() {
    // The lambda holds a bare pointer to this object, so it must not be called once the object is
    // gone.
    return [this](std::uint64_t nDone, std::uint64_t nTotal) { Draw(nDone, nTotal); };
}

} // namespace toravel::cli
