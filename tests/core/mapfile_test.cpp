// The ddrescue mapfile as a file format: valid and broken mapfiles, numbers as C reads them, the
// sector size of a command line, block lines at every place of the reader's pieces, and the index
// read on several threads and walked by cursors through its copy and the file.
#include "ddrescue/mapnumbers.h"
#include "ddrescue/rescueblock.h"
#include "ddrescue/rescuecursor.h"
#include "ddrescue/rescueindex.h"
#include "ddrescue/rescuemapfile.h"
#include "ddrescue/rescuemapreader.h"
#include "formattext.h"
#include "support/testfiles.h"
#include "texts.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace toravel::ddrescue {
namespace {

using test::Bytes;
using test::TempDir;
using test::WriteText;

// The outcome of one full pass over a mapfile. bRead turns true only once the reader reports the
// end, so after a failure blocks may still hold the lines read before the broken one, and
// strFailure tells why the pass stopped.
struct ReadMapfile {
    RescueHeading heading;
    std::vector<RescueBlock> blocks;
    std::string strFailure;
    bool bRead = false;
};

// Opens the file, reads the heading, then takes blocks one at a time until the end. A failure at
// any of the three stages returns at once with bRead still false and the message that stage wrote
// into strFailure, so callers must test bRead before they trust heading or blocks.
ReadMapfile ReadAll(const std::string& strPath) {
    ReadMapfile result;
    CRescueMapFile file;
    if (!file.Open(strPath, result.strFailure)) {
        return result;
    }
    CRescueMapReader reader(file);
    if (!reader.ReadHeading(result.heading, result.strFailure)) {
        return result;
    }
    for (;;) {
        RescueBlock block;
        const auto nNext = reader.Next(block, result.strFailure);
        // Failed and End are kept apart here: both stop the loop, but a failure has to leave
        // before bRead is set, or a broken file would pass for a short valid one.
        if (nNext == CRescueMapReader::ENext::Failed) {
            return result;
        }
        if (nNext == CRescueMapReader::ENext::End) {
            break;
        }
        result.blocks.push_back(block);
    }
    result.bRead = true;
    return result;
}

using S = ERescueStatus;

// A mapfile text and what it must read as. nPos, cStatus and nPass belong to the status line, with
// 0 expected where the line gives no pass; an empty blocks means that a file with a status line
// and no block lines is still valid.
struct ValidCase {
    const char* pszName;
    std::string strText;
    std::uint64_t nPos;
    char cStatus;
    std::uint64_t nPass;
    std::vector<RescueBlock> blocks;
};

// Each text goes through a real file and ReadAll, and the result is compared field by field. The
// numbers follow C's prefixes: in the mixed case 010 is octal, so the current position is 8, and
// 01000 is 512, which joins the block ending at 1024 to the next one.
TEST(RescueMapReader, ReadsEveryFormOfTheFormat) {
    const std::vector<ValidCase> cases = {
        {"as ddrescue 1.27 writes it",
         "# Mapfile. Created by GNU ddrescue version 1.27\n"
         "# Command line: ddrescue -d -c18 /dev/fd0 fdimage mapfile\n"
         "# current_pos  current_status  current_pass\n"
         "0x00120000     ?               1\n"
         "#      pos        size  status\n"
         "0x00000000  0x00117000  +\n"
         "0x00117000  0x00000200  -\n"
         "0x00117200  0x00001000  /\n"
         "0x00118200  0x00007E00  *\n"
         "0x00120000  0x00048000  ?\n",
         0x120000,
         '?',
         1,
         {{0, 0x117000, S::Finished},
          {0x117000, 0x200, S::BadSector},
          {0x117200, 0x1000, S::NonScraped},
          {0x118200, 0x7E00, S::NonTrimmed},
          {0x120000, 0x48000, S::NonTried}}},
        {"a status line without pass, as before 1.22",
         "0x200 +\n0 512 +\n",
         0x200,
         '+',
         0,
         {{0, 512, S::Finished}}},
        {"the current statuses of newer versions",
         "0 % 7\n0 512 ?\n",
         0,
         '%',
         7,
         {{0, 512, S::NonTried}}},
        {"filling", "0 F 1\n", 0, 'F', 1, {}},
        {"generating", "0 G 1\n", 0, 'G', 1, {}},
        {"decimal, hex and octal, any case of x",
         "010 - 2\n0 0X200 +\n512 01000 -\n1024 1 ?\n",
         8,
         '-',
         2,
         {{0, 512, S::Finished}, {512, 512, S::BadSector}, {1024, 1, S::NonTried}}},
        {"CRLF line ends, tabs and blank lines",
         "# heading\r\n\r\n0\t+\t1\r\n\t0\t512\t+\r\n\r\n512 512 *\r\n",
         0,
         '+',
         1,
         {{0, 512, S::Finished}, {512, 512, S::NonTrimmed}}},
        {"comments after a blank",
         "0 + 1 # status\n0 512 + #done\n512 512 ?\t# later\n#end\n",
         0,
         '+',
         1,
         {{0, 512, S::Finished}, {512, 512, S::NonTried}}},
        {"blocks that start past byte 0",
         "0 ? 1\n4096 100 +\n4196 3 -\n",
         0,
         '?',
         1,
         {{4096, 100, S::Finished}, {4196, 3, S::BadSector}}},
        {"a pass with leading zeros", "0 + 007\n", 0, '+', 7, {}},
    };
    TempDir dir;
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = dir.File("rescue.map");
        WriteText(strPath, c.strText);
        const ReadMapfile read = ReadAll(strPath);
        ASSERT_TRUE(read.bRead) << read.strFailure;
        EXPECT_EQ(read.heading.nCurrentPos, c.nPos);
        EXPECT_EQ(read.heading.cCurrentStatus, c.cStatus);
        EXPECT_EQ(read.heading.nCurrentPass, c.nPass);
        // This has to be an ASSERT: the loop below indexes read.blocks by the expected count and
        // would run past its end if fewer blocks came back.
        ASSERT_EQ(read.blocks.size(), c.blocks.size());
        for (std::size_t n = 0; n < c.blocks.size(); ++n) {
            EXPECT_EQ(read.blocks[n].nPos, c.blocks[n].nPos) << n;
            EXPECT_EQ(read.blocks[n].nSize, c.blocks[n].nSize) << n;
            EXPECT_EQ(read.blocks[n].nStatus, c.blocks[n].nStatus) << n;
        }
    }
}

struct BrokenCase {
    std::string strText;
    std::uint64_t nLine; // 0: the refusal names no line
    std::string strReason;
};

// The whole message is compared, not just the fact of a refusal, so a changed text, argument or
// line count shows up here. Each text is given both to the reader and to the index, which must
// word the refusal identically.
TEST(RescueMapReader, RefusesABrokenFileNamingTheLine) {
    // Two markers for strReason that select a message of their own below. Other values of
    // strReason are the reason itself, placed inside the general message for an invalid line.
    const std::string kCut = "cut";
    const std::string kNoStatus = "nostatus";
    const std::vector<BrokenCase> cases = {
        {"", 0, kNoStatus},
        {"# Mapfile. Created by GNU ddrescue version 1.27\n# comments only\n\n", 0, kNoStatus},
        {"0 + 1\n0 512 +\n512 51", 3, kCut},
        {"# Mapfile. Created by GNU ddrescue version 1.27\n0 +", 2, kCut},
        {"0 + 1\n0 512 +", 2, kCut},
        {"0\n", 1, texts::kRescueStatusFields},
        {"0 + 1 2\n", 1, texts::kRescueStatusFields},
        {"0 x 1\n", 1, FormatText(texts::kRescueBadCurrentStatus, {"x"})},
        {"0 ++ 1\n", 1, FormatText(texts::kRescueBadCurrentStatus, {"++"})},
        {"0 + 0\n", 1, FormatText(texts::kRescueBadPass, {"0"})},
        {"0 + 0x1\n", 1, FormatText(texts::kRescueBadPass, {"0x1"})},
        {"08 + 1\n", 1, FormatText(texts::kRescueBadNumber, {"08"})},
        {"0 + 1\n0 512\n", 2, texts::kRescueBlockFields},
        {"0 + 1\n0 512 + 1\n", 2, texts::kRescueBlockFields},
        {"0 + 1\n0 512 %\n", 2, FormatText(texts::kRescueBadBlockStatus, {"%"})},
        {"0 + 1\n0 512 -#x\n", 2, FormatText(texts::kRescueBadBlockStatus, {"-#x"})},
        {"0 + 1\n0 -1 +\n", 2, FormatText(texts::kRescueBadNumber, {"-1"})},
        {"0 + 1\n+0 1 +\n", 2, FormatText(texts::kRescueBadNumber, {"+0"})},
        {"0 + 1\n0x 1 +\n", 2, FormatText(texts::kRescueBadNumber, {"0x"})},
        {"0 + 1\n12a 1 +\n", 2, FormatText(texts::kRescueBadNumber, {"12a"})},
        {"0 + 1\n0 18446744073709551616 +\n", 2,
         FormatText(texts::kRescueBadNumber, {"18446744073709551616"})},
        {"0 + 1\n0 512 +\n512 02000000000000000001000 -\n", 3,
         FormatText(texts::kRescueBadNumber, {"02000000000000000001000"})},
        {"0 + 1\n0 512 +\n512 0 -\n", 3, texts::kRescueZeroSize},
        {"0 + 1\n0 512 +\n1024 512 -\n", 3,
         FormatText(texts::kRescueNotContiguous, {std::uint64_t{512}, std::uint64_t{1024}})},
        {"0 + 1\n0 512 +\n256 512 -\n", 3,
         FormatText(texts::kRescueNotContiguous, {std::uint64_t{512}, std::uint64_t{256}})},
        {"0 + 1\n512 512 +\n0 512 -\n", 3,
         FormatText(texts::kRescueNotContiguous, {std::uint64_t{1024}, std::uint64_t{0}})},
        {"0 + 1\n0xFFFFFFFFFFFFFF00 0x100 +\n", 2, texts::kRescuePast64Bits},
        {"# c\n\n0 + 1\n# blocks\n0 0x200 +\r\n0x200 0x200 ?\n0x400 0x200 x\n", 7,
         FormatText(texts::kRescueBadBlockStatus, {"x"})},
    };
    TempDir dir;
    const std::string strPath = dir.File("rescue.map");
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.strText);
        WriteText(strPath, c.strText);
        const ReadMapfile read = ReadAll(strPath);
        EXPECT_FALSE(read.bRead);
        std::string strExpected;
        // A file without a status line has no line to name, so this message takes the path alone.
        if (c.strReason == kNoStatus) {
            // Reached for an empty file as well as for one that holds nothing but comments and
            // blank lines.
            strExpected = FormatText(texts::kRescueMapNoStatus, {strPath});
        } else if (c.strReason == kCut) {
            // A last line without its line end counts as cut off even if it looks complete: "0 512
            // +" at the end of the file might be the start of a longer line, so it is refused
            // rather than read as a block.
            strExpected = FormatText(texts::kRescueMapCutOff, {strPath, c.nLine});
        } else {
            strExpected = FormatText(texts::kRescueMapInvalid, {strPath, c.nLine, c.strReason});
        }
        EXPECT_EQ(read.strFailure, strExpected);
        // The index reads the whole file and refuses it alike.
        CRescueMapIndex index;
        std::string strFailure;
        EXPECT_FALSE(index.Open(strPath, strFailure, 1));
        EXPECT_EQ(strFailure, strExpected);
    }
    std::string strFailure;
    CRescueMapIndex index;
    // A file that cannot be opened gets a message of its own, with the path and no line, as
    // nothing of it has been read.
    EXPECT_FALSE(index.Open(dir.File("missing.map"), strFailure, 1));
    EXPECT_EQ(strFailure, FormatText(texts::kOpenFailed, {dir.File("missing.map")}));
}

// Three parsers, from the plainest number to a whole command line. Comparing optionals keeps a
// refusal apart from a zero: "0" must give 0 while "0x" must give no value at all.
TEST(RescueMapReader, NumbersAndSizesAsDdrescueReadsThem) {
    const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> numbers = {
        {"0", 0},
        {"512", 512},
        {"0x200", 512},
        {"0X1f", 31},
        {"01000", 512},
        {"00", 0},
        {"18446744073709551615", UINT64_MAX},
        {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"09", std::nullopt},
        {"1e3", std::nullopt},
        {" 1", std::nullopt},
        {"-0", std::nullopt},
        {"0x10000000000000000", std::nullopt},
    };
    for (const auto& [pszText, nValue] : numbers) {
        EXPECT_EQ(ParseMapNumber(pszText), nValue) << pszText;
    }
    // Sizes take a suffix whose case matters: k is 1000 and Ki is 1024, so 2k is 2000 and 4Ki is
    // 4096, while 4K and 4ki are refused. 16Ei is 16 times 2^60, which is 2^64 and one more than
    // 64 bits can hold.
    const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> sizes = {
        {"4096", 4096},        {"4Ki", 4096},        {"4KiB", 4096},         {"2k", 2000},
        {"1Mi", 1048576},      {"2048B", 2048},      {"0x800B", 0x800B},     {"4K", std::nullopt},
        {"4ki", std::nullopt}, {"4x", std::nullopt}, {"16Ei", std::nullopt},
    };
    for (const auto& [pszText, nValue] : sizes) {
        EXPECT_EQ(ParseSizeArgument(pszText), nValue) << pszText;
    }
    // Three outcomes: the size given, 0 when the line has no sector size option, and no value when
    // the option is there but its argument is zero, malformed or absent. If the option is repeated
    // the last one counts, so -b 512 followed by -b 4096 gives 4096.
    const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> commandLines = {
        {" ddrescue -d -b 4096 /dev/sdb disk.img rescue.map", 4096},
        {" ddrescue -b4096 /dev/sdb disk.img rescue.map", 4096},
        {" ddrescue --sector-size=2048 /dev/sr0 cd.img rescue.map", 2048},
        {" ddrescue --sector-size 2Ki /dev/sr0 cd.img rescue.map", 2048},
        {" ddrescue -b 512 -n -b 4096 /dev/sdb disk.img rescue.map", 4096},
        {" ddrescue -d -r3 /dev/sdb disk.img rescue.map", 0},
        {" ddrescue -b 0 /dev/sdb disk.img rescue.map", std::nullopt},
        {" ddrescue -bx /dev/sdb disk.img rescue.map", std::nullopt},
        {" ddrescue /dev/sdb disk.img rescue.map -b", std::nullopt},
    };
    for (const auto& [pszText, nValue] : commandLines) {
        EXPECT_EQ(SectorSizeOfCommandLine(pszText), nValue) << pszText;
    }
}

// Block lines read as ParseMapNumber reads their numbers: hex of every length in either case,
// with leading zeros and past 64 bits, decimal and octal, among blanks and line ends of every
// kind, each line at every place of the reader's pieces.
TEST(RescueMapReader, BlockLinesReadTheirNumbersAsParseMapNumber) {
    // The fixed seed makes each run draw the same digits and paddings, so a failure can be
    // repeated.
    std::mt19937_64 random(3);
    std::vector<std::string> numbers = {"1",
                                        "0x1",
                                        "0xa",
                                        "0XF",
                                        "0x0000000000000001",
                                        "017",
                                        "18446744073709551615",
                                        "18446744073709551616",
                                        "0x8000000000000000",
                                        "0x10000000000000000",
                                        "0xg",
                                        "08",
                                        "0777777777777777777777",
                                        "01777777777777777777777",
                                        "02000000000000000000000",
                                        "02000000000000000001000"};
    // Goes one digit past the 16 that fill 64 bits. A 17-digit number overflows unless its first
    // digit happens to be 0, so what counts as valid is left to ParseMapNumber below.
    for (unsigned nDigits = 1; nDigits <= 17; ++nDigits) {
        std::string strHex = "0x";
        for (unsigned n = 0; n < nDigits; ++n) {
            strHex += "0123456789abcdefABCDEF"[random() % 22];
        }
        numbers.push_back(strHex);
        // The same value with two more zeros in front. A 16-digit number becomes 18 digits long
        // and still fits, so counting digits without skipping the zeros would wrongly refuse it.
        numbers.push_back("0x00" + strHex.substr(2));
    }
    const std::vector<std::string> ends = {"\n", " \n", "\r\n", "\t\r\n", " # done\n"};
    TempDir dir;
    const std::string strPath = dir.File("rescue.map");
    for (const std::string& strNumber : numbers) {
        // ParseMapNumber decides what is expected here; its own results are pinned to fixed values
        // in the test above.
        const auto nValue = ParseMapNumber(strNumber);
        for (const std::string& strEnd : ends) {
            for (const bool bSize : {true, false}) {
                SCOPED_TRACE(strNumber + (bSize ? " as a size, " : " as a position, ") +
                             std::to_string(strEnd.size()) + " bytes after");
                // Lines before it move it through the reader's first piece: blocks before a
                // size, comments before a position.
                std::string strText = "0 + 1\n";
                std::uint64_t nLines = 0;
                // The limit is drawn anew on each pass, so the padding stops somewhere from 4000
                // bytes on, at the latest once it reaches 4199. That shifts the line under test by
                // a different amount from one combination to the next.
                while (strText.size() < 4000 + random() % 200) {
                    // The filler blocks are one byte each at 0, 1, 2 and so on, so they join up
                    // and the next free position equals nLines. Comments add no block, which
                    // leaves the tested line as the first one, free to start at any position.
                    strText += bSize ? std::to_string(nLines) + "  1  +\n" : "# before\n";
                    ++nLines;
                }
                const std::uint64_t nPos = bSize ? nLines : 0;
                strText += bSize ? std::to_string(nPos) + "\t" + strNumber + " -" + strEnd
                                 : strNumber + "  0x2  -" + strEnd;
                // The number on the tested line that is not under test: the position when a size
                // is tested, otherwise the size 2 written above.
                const std::uint64_t nOther = bSize ? nPos : 2;
                // The line is good if the number parses, a size is not 0, and position plus size
                // stays within UINT64_MAX. Comparing with UINT64_MAX - nOther avoids a sum that
                // would wrap: position 18446744073709551615 with size 2 exceeds the limit of
                // 18446744073709551613 and must be refused.
                const bool bValid =
                    nValue && (!bSize || *nValue != 0) && *nValue <= UINT64_MAX - nOther;
                WriteText(strPath, strText);
                const ReadMapfile read = ReadAll(strPath);
                if (!bValid) {
                    EXPECT_FALSE(read.bRead);
                    // One status line and nLines fillers come first, so the tested line is number
                    // nLines + 2. The characters around the number keep 12 from matching inside
                    // 312 or 123. The reason is not compared, since it differs between a bad
                    // number, a zero size and an overflow.
                    EXPECT_NE(read.strFailure.find("第" + std::to_string(nLines + 2) + "行"),
                              std::string::npos)
                        << read.strFailure;
                    continue;
                }
                ASSERT_TRUE(read.bRead) << read.strFailure;
                ASSERT_EQ(read.blocks.size(), bSize ? nLines + 1 : 1);
                const RescueBlock& block = read.blocks.back();
                EXPECT_EQ(block.nPos, bSize ? nPos : *nValue);
                EXPECT_EQ(block.nSize, bSize ? *nValue : 2);
                EXPECT_EQ(block.nStatus, S::BadSector);
            }
        }
    }
}

// A mapfile of a MiB and more is read in stretches on several threads: the same blocks, bytes and
// places as one thread reads, and a broken line anywhere refused with its number, as one thread
// refuses it.
TEST(RescueIndex, StretchesReadAsOneThreadReads) {
    TempDir dir;
    std::mt19937 random(9);
    // Three heading lines, then random blocks that each start where the last one ended. The seed
    // is fixed, so the line numbers picked in the broken cases below land on the same content in
    // each run.
    std::vector<std::string> lines = {"# Mapfile. Created by GNU ddrescue version 1.27",
                                      "# Command line: ddrescue -b2048 a b c", "0x0 ? 2"};
    std::uint64_t nPos = 0;
    while (lines.size() < 80000) {
        const std::uint64_t nSize = 1 + random() % 5000;
        lines.push_back(std::to_string(nPos) + " " + std::to_string(nSize) + " " +
                        RescueStatusChar(static_cast<ERescueStatus>(random() % kRescueStatuses)));
        if (random() % 50 == 0) {
            lines.push_back("# a comment between blocks");
        }
        nPos += nSize;
    }
    // Joins the lines and puts strEnd in place of the final line end. An empty strEnd therefore
    // leaves the last line unfinished, which is what a file cut off while saving looks like.
    const auto write = [&](const std::vector<std::string>& text, const std::string& strEnd) {
        std::string strText;
        for (const std::string& strLine : text) {
            strText += strLine + "\n";
        }
        strText.resize(strText.size() - 1);
        strText += strEnd;
        const std::string strPath = dir.File("rescue.map");
        WriteText(strPath, strText);
        // Guards the point of the test: a smaller file might not be split among threads, and
        // comparing the two indexes would then prove nothing.
        ASSERT_GE(strText.size(), std::size_t{1} << 20);
    };
    write(lines, "\n");
    CRescueMapIndex one;
    CRescueMapIndex three;
    std::string strFailure;
    ASSERT_TRUE(one.Open(dir.File("rescue.map"), strFailure, 1)) << strFailure;
    ASSERT_TRUE(three.Open(dir.File("rescue.map"), strFailure, 3)) << strFailure;
    EXPECT_EQ(three.Blocks(), one.Blocks());
    EXPECT_EQ(three.Begin(), 0u);
    EXPECT_EQ(three.End(), nPos);
    // Taken from the -b2048 in the command line comment of the heading.
    EXPECT_EQ(three.Heading().nCommandSectorSize, 2048u);
    for (unsigned n = 0; n < kRescueStatuses; ++n) {
        EXPECT_EQ(three.StatusBytes(static_cast<ERescueStatus>(n)),
                  one.StatusBytes(static_cast<ERescueStatus>(n)));
    }
    // Cursors placed through either index walk the same blocks.
    CRescueCursor a(one);
    CRescueCursor b(three);
    // Steps of 1 to 4000000 bytes over blocks of at most 5000, so most moves skip many blocks
    // instead of going to the next.
    for (std::uint64_t nByte = 0; nByte < nPos; nByte += 1 + random() % 4000000) {
        ASSERT_TRUE(a.MoveTo(nByte, strFailure)) << strFailure;
        ASSERT_TRUE(b.MoveTo(nByte, strFailure)) << strFailure;
        EXPECT_EQ(b.Block().nPos, a.Block().nPos);
        EXPECT_EQ(b.Block().nSize, a.Block().nSize);
        // Agreement between the cursors is not enough, as both could be wrong alike; the block
        // must also contain the byte asked for, its end excluded.
        EXPECT_LE(b.Block().nPos, nByte);
        EXPECT_GT(b.Block().End(), nByte);
    }

    // One way to break the good file. A given strLine replaces line nLine; an empty one means the
    // line is derived from the original below. With nLine 0 no line changes and strEnd alone does
    // the damage.
    struct Broken {
        const char* pszName;
        std::size_t nLine; // the line changed, from 1
        std::string strLine;
        std::string strEnd;
    };
    const std::vector<Broken> cases = {
        {"a gap late in the file", 70001, "", "\n"},
        {"a bad status in the middle", 40000, "1 2 x", "\n"},
        {"a block of size 0 early", 100, "", "\n"},
        {"cut off while saving", 0, "", ""},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::string> text = lines;
        if (c.nLine != 0) {
            std::string& strLine = text[c.nLine - 1];
            if (!c.strLine.empty()) {
                strLine = c.strLine;
            } else if (c.nLine == 100) {
                // Keeps the position and makes the size 0, so the block still joins the one before
                // it and the size is the one thing wrong.
                strLine = strLine.substr(0, strLine.find(' ')) + " 0 +";
            } else {
                // Moves the position on by one byte, leaving a gap of one byte after the block
                // before. std::stoull stops at the blank after the position, and would throw on a
                // comment, so the chosen line has to be a block line.
                strLine =
                    std::to_string(std::stoull(strLine) + 1) + strLine.substr(strLine.find(' '));
            }
        }
        write(text, c.strEnd);
        CRescueMapIndex serial;
        CRescueMapIndex parallel;
        std::string strSerial;
        std::string strParallel;
        EXPECT_FALSE(serial.Open(dir.File("rescue.map"), strSerial, 1));
        EXPECT_FALSE(parallel.Open(dir.File("rescue.map"), strParallel, 3));
        EXPECT_EQ(strParallel, strSerial);
        // For the cut-off file the line to blame is the last one, whose number is the count of
        // lines.
        const std::string strLineNumber =
            "第" + std::to_string(c.nLine != 0 ? c.nLine : text.size()) + "行";
        EXPECT_NE(strSerial.find(strLineNumber), std::string::npos) << strSerial;
    }
}

// Stretches read on several threads that do not join up are refused as one thread refuses them:
// a mapfile of a MiB and more whose only gap is exactly where the second thread's stretch starts.
TEST(RescueIndex, StretchesThatDoNotJoinAreRefused) {
    TempDir dir;
    const std::string strPath = dir.File("rescue.map");
    for (const unsigned nThreads : {2u, 3u, 4u}) {
        SCOPED_TRACE(nThreads);
        // Lines of one length: the stretches' starts are known from the file's size.
        const std::string strHeading = "# Mapfile. Created by GNU ddrescue version 1.27\n0 ? 1\n";
        constexpr std::uint64_t kLines = 50000;
        // Each line is two numbers of 10 characters, two pairs of blanks, the status and the line
        // end: 10 + 2 + 10 + 2 + 1 + 1 = 26. Eight hex digits suffice, as the positions stay below
        // 50000 * 1024.
        constexpr std::uint64_t kLineBytes = 26;
        const std::uint64_t nGap = (kLines * kLineBytes / nThreads + kLineBytes - 1) / kLineBytes;
        std::string strText = strHeading;
        for (std::uint64_t n = 0; n < kLines; ++n) {
            // The gap line starts 512 bytes late and is 512 bytes shorter, so it ends where it
            // would have ended anyway. The following line joins it, and this stays the only gap in
            // the file.
            const std::uint64_t nLate = n == nGap ? 512 : 0;
            char szLine[64];
            std::snprintf(szLine, sizeof szLine, "0x%08llX  0x%08llX  %c\n",
                          static_cast<unsigned long long>(n * 1024 + nLate),
                          static_cast<unsigned long long>(1024 - nLate), n % 2 ? '+' : '-');
            strText += szLine;
        }
        // The gap's place is computed from the line length, so a line of another length would move
        // it off the stretch's start unnoticed.
        ASSERT_EQ(strText.size(), strHeading.size() + kLines * kLineBytes);
        WriteText(strPath, strText);
        const std::string strExpected =
            FormatText(texts::kRescueMapInvalid,
                       {strPath, nGap + 3,
                        FormatText(texts::kRescueNotContiguous, {nGap * 1024, nGap * 1024 + 512})});
        CRescueMapIndex serial;
        CRescueMapIndex parallel;
        std::string strSerial;
        std::string strParallel;
        EXPECT_FALSE(serial.Open(strPath, strSerial, 1));
        EXPECT_EQ(strSerial, strExpected);
        EXPECT_FALSE(parallel.Open(strPath, strParallel, nThreads));
        EXPECT_EQ(strParallel, strExpected);
    }
}

// The blocks the index copies within its budget walk as the file's lines read: cursors through a
// copy of all, some or none of the blocks, of an index read on one thread or three, give each
// block as the reader reads it, whether they jump ahead or back or walk on across the copy's
// edges.
TEST(RescueIndex, CopiedBlocksWalkAsTheFileReads) {
    TempDir dir;
    std::mt19937_64 random(13);
    std::string strText = "# Command line: ddrescue -b512 a b c\n0x0 ? 2\n";
    // The first block starts past byte 0, so moves to bytes before any block are tested as well.
    std::uint64_t nPos = 1000;
    // 1.5 MiB, read in stretches on three threads; sizes in every form the copy keeps: whole
    // sectors few and many, odd bytes, and a last block past 2^60.
    while (strText.size() < (std::size_t{3} << 19)) {
        // The first form gives 1 to 4095 sectors of 512 bytes, the second 4096 to 104095, the
        // third any size from 1 to 100000 bytes. After a block of the third form positions are no
        // longer whole sectors, even where the sizes are.
        const auto nForm = random() % 3;
        const std::uint64_t nSize = nForm == 0   ? 512 * (1 + random() % 4095)
                                    : nForm == 1 ? 512 * (4096 + random() % 100000)
                                                 : 1 + random() % 100000;
        char szLine[80];
        // Hex and decimal lines are mixed at random. The order in which the arguments draw from
        // random is up to the compiler, so the text may differ between builds; the expected blocks
        // are read back from the file for that reason.
        std::snprintf(szLine, sizeof szLine,
                      random() % 2 ? "0x%llX  0x%llX  %c\n" : "%llu %llu %c\n",
                      static_cast<unsigned long long>(nPos), static_cast<unsigned long long>(nSize),
                      RescueStatusChar(static_cast<ERescueStatus>(random() % kRescueStatuses)));
        strText += szLine;
        if (random() % 100 == 0) {
            strText += "# between blocks\n";
        }
        nPos += nSize;
    }
    strText += std::to_string(nPos) + " " + std::to_string((std::uint64_t{1} << 61) + 7) + " -\n";
    const std::string strPath = dir.File("rescue.map");
    WriteText(strPath, strText);
    // The plain reader's blocks are the reference for all budgets and thread counts below.
    const ReadMapfile read = ReadAll(strPath);
    ASSERT_TRUE(read.bRead) << read.strFailure;
    const std::vector<RescueBlock>& blocks = read.blocks;
    // Checks that the cursor stands on block n. PastEnd comes first, so that Block is compared
    // only while there is a block to compare.
    const auto expect = [&](const CRescueCursor& cursor, std::size_t n) {
        ASSERT_FALSE(cursor.PastEnd()) << n;
        EXPECT_EQ(cursor.Block().nPos, blocks[n].nPos) << n;
        EXPECT_EQ(cursor.Block().nSize, blocks[n].nSize) << n;
        EXPECT_EQ(cursor.Block().nStatus, blocks[n].nStatus) << n;
    };
    for (const std::size_t nBudget :
         {CRescueMapIndex::kCopyBudget, std::size_t{0}, std::size_t{30000}}) {
        for (const unsigned nThreads : {1u, 3u}) {
            SCOPED_TRACE(testing::Message() << "budget " << nBudget << ", " << nThreads);
            CRescueMapIndex index;
            std::string strFailure;
            ASSERT_TRUE(index.Open(strPath, strFailure, nThreads, nBudget)) << strFailure;
            ASSERT_EQ(index.Blocks(), blocks.size());
            if (nBudget == 0) {
                EXPECT_EQ(index.CopiedBlocks(), 0u);
            } else if (nBudget == CRescueMapIndex::kCopyBudget) {
                EXPECT_EQ(index.CopiedBlocks(), blocks.size());
            } else {
                // The small budget must end the copy partway: over 1000 blocks copied, yet fewer
                // than half, so that walks and jumps cross from the copy into the file.
                EXPECT_GT(index.CopiedBlocks(), 1000u);
                EXPECT_LT(index.CopiedBlocks(), blocks.size() / 2);
            }
            // Every block in turn.
            CRescueCursor walk(index);
            // Byte 0 lies before the first block, which starts at 1000; the move must then land on
            // that first block.
            ASSERT_TRUE(walk.MoveTo(0, strFailure)) << strFailure;
            for (std::size_t n = 0; n < blocks.size(); ++n) {
                expect(walk, n);
                // Advance succeeds from the last block too and leaves the cursor past the end, so
                // its result reports failures and PastEnd reports the end.
                ASSERT_TRUE(walk.Advance(strFailure)) << strFailure;
            }
            EXPECT_TRUE(walk.PastEnd());
            // Jumps anywhere, each followed by a few steps.
            CRescueCursor cursor(index);
            for (int nJump = 0; nJump < 300; ++nJump) {
                // Reaches from byte 0, before the first block, to 999 bytes into the last one.
                const std::uint64_t nByte = random() % (blocks.back().nPos + 1000);
                ASSERT_TRUE(cursor.MoveTo(nByte, strFailure)) << strFailure;
                // Finds the first block that starts after nByte; the block before it holds the
                // byte. For nByte 1000 that is block 1, so the answer is block 0.
                auto it = std::upper_bound(
                    blocks.begin(), blocks.end(), nByte,
                    [](std::uint64_t n, const RescueBlock& block) { return n < block.nPos; });
                // With nByte below 1000 no block comes before the one found, and the first block
                // is expected instead of an index below 0.
                std::size_t n = it == blocks.begin() ? 0 : it - blocks.begin() - 1;
                // Checks 1 to 300 blocks, fewer if the file ends first. n and the cursor move
                // together, so afterwards n is the block the cursor should stand on, or the block
                // count if it should be past the end.
                for (int nStep = random() % 300; nStep >= 0 && n < blocks.size(); --nStep, ++n) {
                    expect(cursor, n);
                    ASSERT_TRUE(cursor.Advance(strFailure)) << strFailure;
                }
                EXPECT_EQ(cursor.PastEnd(), n == blocks.size());
            }
        }
    }
}

} // namespace
} // namespace toravel::ddrescue
