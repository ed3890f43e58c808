/*
 * Checks the translation of map bytes, singly and in blocks, against a reference written as plain
 * branches. The single-byte function is first compared with that reference for all 256 values,
 * then itself supplies the expected output for the block functions, so a failure there undermines
 * the block comparisons too. A head mask gathers the heads met across calls, which is why the
 * tests start each measurement from a zeroed one.
 */
#include "convert/byterule.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace toravel {
namespace {

// The rule, spelled out independently of the converter's tables.
BYTE Rule(BYTE b, bool& bHasHead) {
    const int nHead = b >> 4;
    bHasHead = nHead != 0xF;
    // Head 15 means no head and becomes 0, so the other heads move up by one to keep 0 free: 0xEF
    // gives 0xFF, while 0xF0 gives 0x00.
    const int nHeadOut = bHasHead ? nHead + 1 : 0;
    int nCode = b & 0xF;
    // The branches must exclude each other: as separate ifs, code 2 would become 4 and then 2
    // again. Codes 0, 1 and 7 to 15 pass unchanged.
    if (nCode == 2) {
        nCode = 4;
    } else if (nCode == 3) {
        nCode = 6;
    } else if (nCode == 4) {
        nCode = 2;
    } else if (nCode == 5) {
        nCode = 3;
    } else if (nCode == 6) {
        nCode = 5;
    }
    return static_cast<BYTE>(nHeadOut * 16 + nCode);
}

void ExpectBlocksAgree(TranslateImplementation::Function fnTranslate);

TEST(ByteRule, EveryByteFollowsTheRule) {
    for (int b = 0; b < 256; ++b) {
        bool bHasHead = false;
        const BYTE btExpected = Rule(static_cast<BYTE>(b), bHasHead);
        HeadMask nMask = 0;
        EXPECT_EQ(TranslateMapByte(static_cast<BYTE>(b), nMask), btExpected) << "byte " << b;
        EXPECT_EQ(CountHeads(nMask), bHasHead ? 1 : 0) << "byte " << b;

        BYTE btBlock = 0;
        HeadMask nBlockMask = 0;
        const BYTE btSource = static_cast<BYTE>(b);
        TranslateMapBlock(&btSource, &btBlock, 1, nBlockMask);
        EXPECT_EQ(btBlock, btExpected) << "byte " << b;
        // Comparing whole masks also catches a wrong head, which a count of one would hide.
        EXPECT_EQ(nBlockMask, nMask) << "byte " << b;
    }
}

// Literal pairs bypass Rule, so a mistake in the reference shows here. For 0x45, head 4 becomes 5
// and code 5 becomes 3, giving 0x53.
TEST(ByteRule, KnownTranslations) {
    const std::pair<BYTE, BYTE> cases[] = {
        {0x00, 0x10}, {0x12, 0x24}, {0x23, 0x36}, {0x34, 0x42}, {0x45, 0x53},
        {0x56, 0x65}, {0x61, 0x71}, {0xEF, 0xFF}, {0xF0, 0x00}, {0xF4, 0x02},
        {0xFF, 0x0F}, {0xF3, 0x06}, {0xE6, 0xF5}, {0x47, 0x57},
    };
    for (const auto& [btIn, btOut] : cases) {
        HeadMask nMask = 0;
        EXPECT_EQ(TranslateMapByte(btIn, nMask), btOut) << std::hex << int(btIn);
    }
}

// Every block implementation the processor runs must agree with the byte rule at every length,
// alignment and mix of heads, in place as well as into another buffer.
TEST(ByteRule, BlocksAgreeWithSingleBytes) {
    const std::vector<TranslateImplementation> implementations = TranslateImplementations();
    // With an empty list the loop would pass without testing anything.
    ASSERT_FALSE(implementations.empty());
    for (const TranslateImplementation& impl : implementations) {
        SCOPED_TRACE(impl.pszName);
        ExpectBlocksAgree(impl.fnTranslate);
    }
    ExpectBlocksAgree(TranslateMapBlock);
}

void ExpectBlocksAgree(TranslateImplementation::Function fnTranslate) {
    // The fixed seed yields the same bytes on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    // The furthest read ends at 31 + 4096 = 4127, within these 4160 bytes.
    std::vector<BYTE> source(4096 + 64);
    for (auto& b : source) {
        b = static_cast<BYTE>(random());
    }
    for (std::size_t nOffset : {0, 1, 13, 31}) {
        // Lengths on and beside 16, 32 and 64 exercise the leftovers after whole vectors; 0 must
        // leave the mask empty.
        for (std::size_t nCount :
             {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 1000, 4096}) {
            std::vector<BYTE> expected(nCount);
            HeadMask nExpectedMask = 0;
            for (std::size_t i = 0; i < nCount; ++i) {
                expected[i] = TranslateMapByte(source[nOffset + i], nExpectedMask);
            }
            // One spare byte, preset to 0xAA, reveals a write just past the block.
            std::vector<BYTE> out(nCount + 1, 0xAA);
            HeadMask nMask = 0;
            fnTranslate(source.data() + nOffset, out.data(), nCount, nMask);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
                << nOffset << "+" << nCount;
            EXPECT_EQ(out[nCount], 0xAA) << "wrote past the block";
            EXPECT_EQ(nMask, nExpectedMask) << nOffset << "+" << nCount;

            std::vector<BYTE> inPlace(source.begin() + static_cast<long>(nOffset),
                                      source.begin() + static_cast<long>(nOffset + nCount));
            HeadMask nInPlaceMask = 0;
            // Source and destination are one buffer, so bytes overwritten before they are read
            // would spoil the result.
            fnTranslate(inPlace.data(), inPlace.data(), nCount, nInPlaceMask);
            EXPECT_EQ(inPlace, expected);
        }
    }
}

TEST(ByteRule, HeadCounts) {
    struct Case {
        std::vector<BYTE> bytes;
        int nHeads;
    };
    std::vector<BYTE> allHeads;
    // Five rounds over heads 0 to 14 give 75 bytes, yet each head may count only once.
    for (int nRepeat = 0; nRepeat < 5; ++nRepeat) {
        for (int h = 0; h < 15; ++h) {
            allHeads.push_back(static_cast<BYTE>(h << 4 | nRepeat));
        }
    }
    const Case cases[] = {
        {std::vector<BYTE>(100, 0xF1), 0},   // no byte names a head
        {std::vector<BYTE>(100, 0x03), 1},   // head 0, many times
        {{0x10, 0x1F, 0xE0, 0xF0, 0x15}, 2}, // heads 1 and 14
        {allHeads, 15},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> out(c.bytes.size());
        HeadMask nMask = 0;
        TranslateMapBlock(c.bytes.data(), out.data(), c.bytes.size(), nMask);
        EXPECT_EQ(CountHeads(nMask), c.nHeads);
    }
}

} // namespace
} // namespace toravel
