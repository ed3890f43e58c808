// CProgressLine: a command's progress on a terminal.
#pragma once

#include "insight/mapsource.h"

#include <chrono>
#include <cstdint>

namespace toravel::cli {

// Progress on a terminal: the bar and the text redrawn on one line of standard error once a
// second, and nothing when it is not a terminal or with bQuiet. The LBAs read are counted from
// nFirstLba, the first of a range.
class CProgressLine {
public:
    explicit CProgressLine(bool bQuiet, std::uint64_t nFirstLba = 0);
    ~CProgressLine() { Clear(); }
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    // Erases the line, if drawn.
    void Clear();
    // The function a reader reports its progress to.
    insight::ProgressFunction Function();

private:
    using Clock = std::chrono::steady_clock;
    void Draw(std::uint64_t nDone, std::uint64_t nTotal);

    bool m_bShow;
    bool m_bDrawn = false;
    std::uint64_t m_nFirstLba;
    Clock::time_point m_Start;
    Clock::time_point m_Next;
};

} // namespace toravel::cli
