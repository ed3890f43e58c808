/*
 * Pins the numbers shown while a job runs, and the text they go into, with tables of inputs and
 * exact expected results. The percentage and the seconds left are plain functions of positions and
 * elapsed time, so no job has to run here. The tables include figures that wrap, saturate or lie
 * past the end.
 */
#include "convert/progress.h"
#include "formattext.h"

#include <gtest/gtest.h>

namespace toravel {
namespace {

// The expected values fit nCur * 100 / (nMax + 1) + 1 in whole numbers: nMax is the last position,
// not a count, so 9 of 9 gives 900 / 10 + 1 = 91.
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
        const char* pszName;
        std::uint64_t nCur, nLast, nMax;
        std::uint32_t nElapsedMs, nRemaining;
    };
    constexpr std::uint64_t M = 99'999'999;
    // nCur - nLast is the pace of one tick. The third case moves 3,000,000 with 79,999,999 to go,
    // hence 26; the burst goes by its average of 20,000 a second, 97,999,999 / 20,000 = 4899. The
    // zero for the low 32 bits fits 2^32 * 2049 / (2048 + 1) = 2^32.
    const Case cases[] = {
        {"first tick", 5'000'000, 0, M, 1000, 18},
        {"steady pace", 20'000'000, 15'000'000, M, 4000, 15},
        {"pace within a factor of two of the average", 20'000'000, 17'000'000, M, 4000, 26},
        {"stalled: the average instead of M - C", 1000, 1000, 5000, 10'000, 40},
        {"stalled before the first block", 0, 0, M, 3000, 0},
        {"burst after a slow start", 2'000'000, 1'000'000, M, 100'000, 4899},
        {"slow second in a fast run", 50'000'000, 49'990'000, M, 50'000, 49},
        {"low 32 bits of the pace figure", 4096, 2048, (1ull << 32) * 2049 + 4096, 2'000, 0},
        {"average beyond 2^32 - 1 seconds", 1, 1, 1ull << 40, 10'000, 0xFFFF'FFFFu},
        {"at the end", M, M - 10, M, 9000, 0},
        {"at the end, C stepped back below L", 100, 101, 100, 5000, 0},
        {"one past the end", 101, 50, 100, 5000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemainingSeconds(c.nCur, c.nLast, c.nMax, c.nElapsedMs), c.nRemaining)
            << c.pszName;
    }
}

TEST(FormatText, Conversions) {
    EXPECT_EQ(FormatText("转换进度%u%%，当前 LBA = %I64u，文件%s",
                         {std::uint32_t{6}, std::uint64_t{~0ull}, "a b"}),
              "转换进度6%，当前 LBA = 18446744073709551615，文件a b");
    // A missing argument prints nothing; other text stays.
    EXPECT_EQ(FormatText("x%sy%uz"), "xyz");
}

// A share never rounds to all or to none: 100.00% is all of it, 0.00% none of it.
TEST(FormatShare, AllAndNoneOnlyWhenExact) {
    struct Case {
        std::uint64_t nPart, nWhole;
        const char* pszText;
    };
    // At this size nPart * 10,000 no longer fits 64 bits, so the last two cases catch a share
    // computed from a plain product.
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    const Case cases[] = {
        {0, 0, "0.00%"},
        {0, 7, "0.00%"},
        {7, 7, "100.00%"},
        {1, 8, "12.50%"},
        {1, 100'000, "<0.01%"},
        {99'999, 100'000, ">99.99%"},
        {1, 10'000, "0.01%"},
        {9'999, 10'000, "99.99%"},
        {1, 10'001, "<0.01%"},
        {10'000, 10'001, ">99.99%"},
        {1, 20'000, "<0.01%"},       // 0.005% would print as 0.01%
        {19'999, 20'000, ">99.99%"}, // 99.995% would print as 100.00%
        {1, kMax, "<0.01%"},
        {kMax - 1, kMax, ">99.99%"},
        {kMax / 2, kMax, "50.00%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatShare(c.nPart, c.nWhole), c.pszText) << c.nPart << "/" << c.nWhole;
    }
}

} // namespace
} // namespace toravel
