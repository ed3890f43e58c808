#include "convert/progress.h"
#include "formattext.h"

#include <gtest/gtest.h>

namespace toravel {
namespace {

TEST(Progress, Percent) {
    struct Case {
        std::uint64_t nCur, nMax;
        std::uint32_t nPercent;
    };
    const Case cases[] = {
        {0, 99'999'999, 1}, {5'000'000, 99'999'999, 6},         {99, 99, 100}, {9, 9, 91},
        {10, 9, 101}, // one past the end, before the job steps back
        {0, 0, 1},          {1ull << 40, (1ull << 41) - 1, 51},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressPercent(c.nCur, c.nMax), c.nPercent) << c.nCur << "/" << c.nMax;
    }
}

TEST(Progress, RemainingSeconds) {
    struct Case {
        std::uint64_t nCur, nLast, nMax;
        std::uint32_t nRemaining;
    };
    const Case cases[] = {
        {5'000'000, 0, 99'999'999, 18},       // first tick of a run
        {1000, 1000, 5000, 4000},             // no progress since the last tick
        {1000, 1000, (1ull << 32) + 1000, 0}, // low 32 bits of the quotient
        {100, 101, 100, 0},                   // at the end, C stepped back below L
        {101, 50, 100, 0},                    // one past the end
        {50, 60, 100, 50},                    // C below L: no division by zero or wrap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemainingSeconds(c.nCur, c.nLast, c.nMax), c.nRemaining)
            << c.nCur << " " << c.nLast << " " << c.nMax;
    }
}

TEST(FormatText, Conversions) {
    EXPECT_EQ(FormatText("转换进度%u%%，当前 LBA = %I64u，文件%s",
                         {std::uint32_t{6}, std::uint64_t{~0ull}, "a b"}),
              "转换进度6%，当前 LBA = 18446744073709551615，文件a b");
    // A missing argument prints nothing; other text stays.
    EXPECT_EQ(FormatText("x%sy%uz"), "xyz");
}

} // namespace
} // namespace toravel
