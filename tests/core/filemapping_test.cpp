/*
 * Checks a file mapping that shows a file through one movable window, on files built around the
 * window size W. Each test makes its file in a temporary folder, opens it through a CFileMapping,
 * moves the view with GetPointer, byte access or Transfer, then compares view bounds, bytes and
 * return values with worked-out numbers. The view is state carried from call to call, so the order
 * of calls within a test matters. Results of writes are read back from the file by separate
 * helpers, not through the mapping under test.
 */
#include "mapping/filemapping.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>
#include <limits>

namespace toravel {
namespace {

using test::Bytes;
using test::TempDir;

// Sizes and offsets near a boundary are written in terms of W, so they follow a change of the
// window size. ShorterFileViewsKeepUp needs W to be at least 2058, or its offset W + 20 would lie
// past the shorter file's last byte, 2W - 2038.
constexpr std::uint64_t W = CFileMapping::kWindowSize;

// One request and the view expected after it. nEnd is the offset of the view's last byte, not one
// past it: a file of W + 1 bytes asked for offset W gives begin W and end W, a view of one byte.
struct Placement {
    std::uint64_t nOffset, nBegin, nEnd;
};

// The steps run in order on one mapping, and a view that already holds the requested offset stays
// as it is. Reordering steps can therefore change the right answers.
struct PlacementCase {
    const char* pszName;
    std::uint64_t nFileSize;
    std::vector<Placement> steps;
};

// Views start at a multiple of W and span one window, or run to the file's last byte when the
// file ends less than W after the requested offset.
TEST(FileMapping, WindowPlacement) {
    // In the 2W+10 case, offset W has W + 10 bytes left, so the view is one window, W to 2W - 1.
    // Offset 2W - 1 has only 11 left, yet the view stays because it already holds that byte. After
    // the move to 2W, offset W + 20 needs a new view; with W - 10 bytes left it runs to the file's
    // end, 2W + 9, and so spans more than one window.
    const PlacementCase cases[] = {
        {"W-1", W - 1, {{0, 0, W - 2}, {W - 2, 0, W - 2}}},
        {"W", W, {{0, 0, W - 1}, {W - 1, 0, W - 1}}},
        {"W+1", W + 1, {{0, 0, W - 1}, {W, W, W}}},
        {"2W+10",
         2 * W + 10,
         {{W, W, 2 * W - 1},
          {2 * W - 1, W, 2 * W - 1},
          {2 * W, 2 * W, 2 * W + 9},
          {W + 20, W, 2 * W + 9},
          {5, 0, W - 1}}}, // backwards
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        const std::string strFile = dir.File("map");
        test::MakeSparse(strFile, c.nFileSize);
        // A marker at every offset visited, to check where the pointers point.
        for (const Placement& step : c.steps) {
            // Markers run from 1 to 251, so none can be taken for the zeros of the sparse file;
            // offset 5 gets 6. They are written before the file is mapped.
            test::PatchBytes(strFile, step.nOffset,
                             {static_cast<std::uint8_t>(step.nOffset % 251 + 1)});
        }
        CFileMapping mapping;
        ASSERT_TRUE(mapping.Open(strFile, 0, true));
        EXPECT_EQ(mapping.GetFileSize(), c.nFileSize);
        for (const Placement& step : c.steps) {
            // GetPointer is what moves the view, so it has to come before the checks of the
            // bounds.
            const BYTE* p = mapping.GetPointer(step.nOffset);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(*p, step.nOffset % 251 + 1) << "offset " << step.nOffset;
            EXPECT_EQ(mapping.GetViewBegin(), step.nBegin) << "offset " << step.nOffset;
            EXPECT_EQ(mapping.GetViewEnd(), step.nEnd) << "offset " << step.nOffset;
        }
    }
}

// The job relies on this: two maps asked for the same offsets, the second 2047 bytes shorter,
// place their views at the same starts, and the shorter one's view reaches as far as the longer
// one's or to its own last byte.
TEST(FileMapping, ShorterFileViewsKeepUp) {
    TempDir dir;
    const std::uint64_t nLong = 2 * W + 10;
    const std::uint64_t nShort = nLong - 2047;
    test::MakeSparse(dir.File("long"), nLong);
    test::MakeSparse(dir.File("short"), nShort);
    CFileMapping longMap;
    CFileMapping shortMap;
    ASSERT_TRUE(longMap.Open(dir.File("long"), 0, true));
    ASSERT_TRUE(shortMap.Open(dir.File("short"), 0, true));
    // At offset W the long file has W + 10 bytes left and its view ends at 2W - 1, while the short
    // one has W - 2037 left and its view ends at 2W - 2038. That is its own last byte, so the
    // second half of the condition holds there. The last offset is the highest one both files
    // have.
    for (std::uint64_t nOffset : {std::uint64_t{0}, W - 1, W, W + 20, 2 * W - 2048, nShort - 1}) {
        ASSERT_NE(longMap.GetPointer(nOffset), nullptr);
        ASSERT_NE(shortMap.GetPointer(nOffset), nullptr);
        EXPECT_EQ(shortMap.GetViewBegin(), longMap.GetViewBegin()) << nOffset;
        EXPECT_TRUE(shortMap.GetViewEnd() >= longMap.GetViewEnd() ||
                    shortMap.GetViewEnd() == nShort - 1)
            << nOffset;
    }
}

// Offsets beyond 4 GiB: views and transfers use the whole 64-bit offset.
TEST(FileMapping, BeyondFourGiB) {
    TempDir dir;
    const std::string strFile = dir.File("big");
    const std::uint64_t nFour = std::uint64_t{1} << 32;
    test::MakeSparse(strFile, nFour + W + 10);
    // Cut to 32 bits, this offset would be 7, where the file holds zero, so reading 0x42 proves
    // that the high part was used.
    test::PatchBytes(strFile, nFour + 7, {0x42});
    CFileMapping mapping;
    ASSERT_TRUE(mapping.Open(strFile, 0, true));
    EXPECT_EQ(mapping.GetFileSize(), nFour + W + 10);
    const BYTE* p = mapping.GetPointer(nFour + 7);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 0x42);
    EXPECT_EQ(mapping.GetViewBegin(), nFour - nFour % W);
    const Bytes written{1, 2, 3, 4, 5, 6, 7, 8};
    // Transfer takes one buffer type for both directions, hence the cast; the last argument is
    // true to read into the buffer and false to write from it. The eight bytes end on the file's
    // last byte, nFour + W + 9.
    ASSERT_TRUE(
        mapping.Transfer(const_cast<std::uint8_t*>(written.data()), nFour + W + 2, 8, false));
    EXPECT_EQ(mapping.GetViewEnd(), nFour + W + 9);
    EXPECT_TRUE(mapping.Close());
    EXPECT_EQ(test::ReadBytesAt(strFile, nFour + W + 2, 8), written);
}

// Writes one byte in each of two windows, so that the second write pushes the first view out. The
// first byte is then looked up in the file while the mapping is still open, the second only after
// Close. The size check at the end shows that mapping and closing neither grew nor trimmed the
// file.
TEST(FileMapping, WritesThroughTheViewReachTheFileWhenTheViewMoves) {
    TempDir dir;
    const std::string strFile = dir.File("map");
    test::MakeSparse(strFile, W + 100);
    {
        CFileMapping mapping;
        ASSERT_TRUE(mapping.Open(strFile, 0, true));
        mapping.SetByte(W - 1, 0x5A);
        mapping.SetByte(W + 99, 0xA5); // moves the view
        EXPECT_EQ(test::ReadBytesAt(strFile, W - 1, 1), Bytes{0x5A});
        EXPECT_EQ(mapping.GetByte(W - 1), 0x5A); // and back again
        EXPECT_TRUE(mapping.Close());
        EXPECT_FALSE(mapping.Close()); // closed once
    }
    EXPECT_EQ(test::ReadBytesAt(strFile, W + 99, 1), Bytes{0xA5});
    EXPECT_EQ(std::filesystem::file_size(strFile), W + 100);
}

// Transfer across a window boundary, once with the first window mapped (the copy goes through the
// view) and once without (the copy goes to the file directly): the same bytes, the same view.
TEST(FileMapping, TransferAcrossWindows) {
    for (bool bMapFirst : {false, true}) {
        SCOPED_TRACE(bMapFirst ? "through the view" : "direct");
        TempDir dir;
        const std::string strFile = dir.File("map");
        test::MakeSparse(strFile, 2 * W);
        test::PatchBytes(strFile, W - 4, {1, 2, 3, 4, 5, 6, 7, 8});
        CFileMapping mapping;
        ASSERT_TRUE(mapping.Open(strFile, 0, true));
        if (bMapFirst) {
            ASSERT_NE(mapping.GetPointer(0), nullptr);
        }
        Bytes buffer(8);
        // Four bytes lie on each side of the boundary, at W - 4 to W - 1 and W to W + 3. The view
        // ends up on the window of the last byte copied.
        ASSERT_TRUE(mapping.Transfer(buffer.data(), W - 4, 8, true));
        EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(mapping.GetViewBegin(), W);
        EXPECT_EQ(mapping.GetViewEnd(), 2 * W - 1);

        // The read left the view on the second window, so the first must be mapped again for the
        // write to start through the view.
        if (bMapFirst) {
            ASSERT_NE(mapping.GetPointer(0), nullptr);
        }
        const Bytes written{9, 8, 7, 6, 5, 4, 3, 2};
        ASSERT_TRUE(mapping.Transfer(const_cast<std::uint8_t*>(written.data()), W - 4, 8, false));
        EXPECT_EQ(mapping.GetViewBegin(), W);
        // The mapping is still open when the file is read back, so the changes are written back
        // first.
        ASSERT_TRUE(mapping.WriteBack());
        EXPECT_EQ(test::ReadBytesAt(strFile, W - 4, 8), written);
        EXPECT_FALSE(mapping.IsLocked());
    }
}

// An offset at or past the end fails, while a count that runs past the end is cut and still
// succeeds, so the return value does not tell a caller that fewer bytes came. The bytes of the
// buffer beyond the cut keep their old values. A failed call must release the lock too.
TEST(FileMapping, TransferLimits) {
    TempDir dir;
    const std::string strFile = dir.File("map");
    test::WriteBytes(strFile, Bytes(100, 0x11));
    CFileMapping mapping;
    ASSERT_TRUE(mapping.Open(strFile, 0, true));
    Bytes buffer(10, 0);

    EXPECT_FALSE(mapping.Transfer(buffer.data(), 100, 1, true)); // at the end
    EXPECT_FALSE(mapping.IsLocked());
    EXPECT_FALSE(mapping.Transfer(nullptr, 0, 1, true));

    ASSERT_TRUE(mapping.Transfer(buffer.data(), 99, 10, true)); // cut to one byte
    EXPECT_EQ(buffer, (Bytes{0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    ASSERT_TRUE(mapping.Transfer(buffer.data(), 42, 0, true)); // nothing, but the view holds 42
    EXPECT_LE(mapping.GetViewBegin(), 42u);
    EXPECT_GE(mapping.GetViewEnd(), 42u);
}

// Direct reads leave the window where it is and refuse what lies outside the mapping.
TEST(FileMapping, ReadDirect) {
    TempDir dir;
    const std::string strFile = dir.File("map");
    test::MakeSparse(strFile, W + 100);
    test::PatchBytes(strFile, W - 2, {1, 2, 3, 4});
    CFileMapping mapping;
    ASSERT_TRUE(mapping.Open(strFile, 0, true, CFileMapping::Access::ReadOnlyExisting));
    ASSERT_NE(mapping.GetPointer(0), nullptr);
    Bytes buffer(4);
    // Two bytes come from each side of the boundary, though only the first window is mapped.
    ASSERT_TRUE(mapping.ReadDirect(buffer.data(), W - 2, 4));
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(mapping.GetViewBegin(), 0u);
    // Unlike Transfer, a direct read is not cut. With W + 100 bytes, four at W + 96 end exactly at
    // the end and pass, as do zero bytes at the end itself; four at W + 97 would need one more and
    // are refused.
    EXPECT_TRUE(mapping.ReadDirect(buffer.data(), W + 96, 4));
    EXPECT_TRUE(mapping.ReadDirect(buffer.data(), W + 100, 0));
    EXPECT_FALSE(mapping.ReadDirect(buffer.data(), W + 97, 4));
    EXPECT_FALSE(mapping.ReadDirect(nullptr, 0, 1));
}

// The flag is no count of nested locks. After a Transfer made under Lock it reads false although
// the outer lock still awaits its Unlock, so false does not prove that nobody holds the lock.
TEST(FileMapping, LockFlag) {
    TempDir dir;
    test::WriteBytes(dir.File("map"), Bytes(10, 0));
    CFileMapping mapping;
    ASSERT_TRUE(mapping.Open(dir.File("map"), 0, true));
    EXPECT_FALSE(mapping.IsLocked());
    mapping.Lock();
    EXPECT_TRUE(mapping.IsLocked());
    std::uint8_t b = 0;
    EXPECT_TRUE(mapping.Transfer(&b, 0, 1, true)); // takes the held lock again
    EXPECT_FALSE(mapping.IsLocked());              // a nested release clears the flag
    mapping.Unlock();
    EXPECT_FALSE(mapping.IsLocked());
}

TEST(FileMapping, OpeningMissingAndEmptyFiles) {
    TempDir dir;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    {
        CFileMapping mapping;
        EXPECT_FALSE(mapping.Open(dir.File("missing"), 0, true));
        // After a failed open the size is the largest 64-bit value, not 0.
        EXPECT_EQ(mapping.GetFileSize(), kMax);
        EXPECT_EQ(std::filesystem::file_size(dir.File("missing")), 0u); // created empty
    }
    {
        test::WriteBytes(dir.File("empty"), {});
        CFileMapping mapping;
        EXPECT_FALSE(mapping.Open(dir.File("empty"), 0, true));
        EXPECT_EQ(mapping.GetFileSize(), kMax);
        EXPECT_EQ(mapping.GetPointer(0), nullptr);
    }
    {
        CFileMapping mapping;
        EXPECT_FALSE(
            mapping.Open(dir.File("absent"), 0, true, CFileMapping::Access::ReadWriteExisting));
        EXPECT_FALSE(
            mapping.Open(dir.File("absent"), 0, true, CFileMapping::Access::ReadOnlyExisting));
        EXPECT_FALSE(std::filesystem::exists(dir.File("absent"))); // nothing created
    }
    {
        CFileMapping mapping;
        EXPECT_FALSE(mapping.Open(test::Utf8(dir.Path()), 0, true)); // a folder
    }
    {
        CFileMapping mapping;
        EXPECT_FALSE(mapping.Close()); // never opened
    }
}

// With false as the third argument the given size counts, not the file's: a new file is filled
// with zeros to 248 bytes, and a longer one is mapped only up to there. Neither mapping is closed
// by hand, so the file contents checked after each block also depend on the destructor finishing
// the work.
TEST(FileMapping, ExplicitSizeGrowsShortFilesAndHidesTheRest) {
    TempDir dir;
    {
        CFileMapping mapping;
        ASSERT_TRUE(mapping.Open(dir.File("new"), 248, false));
        EXPECT_EQ(mapping.GetFileSize(), 248u);
    }
    EXPECT_EQ(test::ReadBytes(dir.File("new")), Bytes(248, 0));

    Bytes longFile(300);
    for (std::size_t i = 0; i < longFile.size(); ++i) {
        longFile[i] = static_cast<std::uint8_t>(i);
    }
    test::WriteBytes(dir.File("long"), longFile);
    {
        CFileMapping mapping;
        ASSERT_TRUE(mapping.Open(dir.File("long"), 248, false));
        EXPECT_EQ(mapping.GetFileSize(), 248u);
        std::uint8_t b = 0;
        // Byte 248 exists in the 300-byte file but lies outside the mapping.
        EXPECT_FALSE(mapping.Transfer(&b, 248, 1, true));
        Bytes zeros(248, 0);
        // The 300 bytes asked for are cut to the 248 mapped, which is also all that the buffer
        // holds. Bytes 248 to 299 of the file stay as they were.
        EXPECT_TRUE(mapping.Transfer(zeros.data(), 0, 300, false));
    }
    Bytes expected(248, 0);
    expected.insert(expected.end(), longFile.begin() + 248, longFile.end());
    EXPECT_EQ(test::ReadBytes(dir.File("long")), expected);
}

TEST(FileMapping, ReadOnlyFilesAreReadButNeverWritten) {
    TempDir dir;
    const std::string strFile = dir.File("evidence");
    test::WriteBytes(strFile, {1, 2, 3, 4});
    test::MakeReadOnly(strFile);
    test::ScopedFilePermissions permissions;
    {
        CFileMapping mapping;
        EXPECT_FALSE(mapping.Open(strFile, 0, true)); // not for writing
    }
    CFileMapping mapping;
    ASSERT_TRUE(mapping.Open(strFile, 0, true, CFileMapping::Access::ReadOnlyExisting));
    Bytes buffer(4);
    EXPECT_TRUE(mapping.Transfer(buffer.data(), 0, 4, true));
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4}));
    EXPECT_FALSE(mapping.Transfer(buffer.data(), 0, 4, false));
    EXPECT_EQ(mapping.GetByte(2), 3);
    // SetByte gives no result to test here, so the refusal shows only in the unchanged bytes read
    // at the end.
    mapping.SetByte(2, 0xFF); // refused, and no crash on the read-only view
    EXPECT_TRUE(mapping.Close());
    EXPECT_EQ(test::ReadBytes(strFile), (Bytes{1, 2, 3, 4}));
}

} // namespace
} // namespace toravel
