// Reading a GNU ddrescue mapfile: its heading, its status line and its blocks, one line at a time,
// from a file opened once and read in pieces, so that any number of blocks costs a few buffers.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toravel::ddrescue {

// The longest line a mapfile may hold: the reader refuses a longer one, and the index does not take
// a place past one for the start of a line.
inline constexpr std::size_t kLongestRescueLine = std::size_t{1} << 20;

// The status of a block, in the order ddrescue works through them.
enum class ERescueStatus : std::uint8_t { NonTried, NonTrimmed, NonScraped, BadSector, Finished };
inline constexpr unsigned kRescueStatuses = 5;

// '?', '*', '/', '-' or '+'.
char RescueStatusChar(ERescueStatus nStatus);
std::optional<ERescueStatus> RescueStatusFromChar(char cStatus);

// Whether c is a status of the status line: a block status, 'F' (filling), 'G' (generating) or
// '%' (written by ddrescue 1.30 and later).
bool IsCurrentStatus(char c);

// An integer as C's strtoull reads it with base 0 ("0x" hex, a leading "0" octal, else decimal),
// but the whole of strText and no sign; nothing when it is not one or exceeds 2^64 - 1.
std::optional<std::uint64_t> ParseMapNumber(std::string_view strText);

// A ddrescue size argument: a number as ParseMapNumber reads it, then an optional multiplier
// (k M G T P E, or Ki Mi ... Ei) and an optional 'B'; nothing when it is none or too large.
std::optional<std::uint64_t> ParseSizeArgument(std::string_view strText);

// The sector size a "Command line:" comment gives with -b N, -bN, --sector-size=N or
// --sector-size N (the last one counts): 0 when it gives none, nothing when its value is not a
// size of 1 byte to 1 MiB.
std::optional<std::uint64_t> SectorSizeOfCommandLine(std::string_view strCommandLine);

struct RescueBlock {
    std::uint64_t nPos = 0;
    std::uint64_t nSize = 0;
    ERescueStatus nStatus = ERescueStatus::NonTried;

    std::uint64_t End() const { return nPos + nSize; }
};

// What the lines before the blocks say.
struct RescueHeading {
    std::uint64_t nCurrentPos = 0;
    char cCurrentStatus = '?';
    std::uint64_t nCurrentPass = 0; // 0: the status line has no pass (ddrescue before 1.22)
    // The "# Command line:" comment's sector size: 0 for none; its line when it is not readable.
    std::uint64_t nCommandSectorSize = 0;
    std::uint64_t nBadSectorSizeLine = 0;
    std::string strBadSectorSize;
};

// A mapfile opened once for reading; its readers share the handle and read it at offsets, so
// that many threads may read it at once. Reads never go beyond the size it had when opened.
class CRescueMapFile {
public:
    CRescueMapFile() = default;
    ~CRescueMapFile();
    CRescueMapFile(const CRescueMapFile&) = delete;
    CRescueMapFile& operator=(const CRescueMapFile&) = delete;

    // False with strFailure "打开文件%s失败！" when the file cannot be opened or is not a file.
    bool Open(const std::string& strPath, std::string& strFailure);

    const std::string& Path() const { return m_strPath; }
    std::uint64_t Size() const { return m_nSize; }
    // Which file it is, for an output that must not be written over it.
    bool QueryIdentity(platform::FileIdentity& identity) const {
        return m_hFile != platform::kInvalidHandle &&
               platform::QueryFileIdentity(m_hFile, identity);
    }
    bool ReadAt(char* pBuffer, std::size_t nLength, std::uint64_t nOffset) const;

private:
    platform::Handle m_hFile = platform::kInvalidHandle;
    std::string m_strPath;
    std::uint64_t m_nSize = 0;
};

// Where a reader stands: the offset and number of the next line, and where the next block must
// begin (the end of the block before it).
struct RescueMapPlace {
    std::uint64_t nOffset = 0;
    std::uint64_t nLine = 1;
    std::uint64_t nExpectedPos = 0;
    bool bAfterBlock = false; // false: no block read yet, the next may begin anywhere
};

// A cursor over one mapfile's lines. Refusals name the file and the line:
//   "文件%s第%I64u行不是合法的 ddrescue 映射：…！" for a line that breaks the format (blocks out of
//       order, not contiguous, of size 0, past 2^64, a bad number or status, too many fields);
//   "文件%s不是完整的 ddrescue 映射：第%I64u行没有换行符结尾…" for a last line without its newline,
//       the mark of a save that ddrescue did not finish;
//   "文件%s不是完整的 ddrescue 映射：没有状态行！" for a file of comments only, or empty;
//   "加载文件%s失败！" when the file cannot be read.
class CRescueMapReader {
public:
    explicit CRescueMapReader(const CRescueMapFile& file);

    // Reads from the file's start through the status line.
    bool ReadHeading(RescueHeading& heading, std::string& strFailure);

    enum class ENext { Block, End, Failed };
    // The next block, checked to follow the one before it without a gap or an overlap.
    ENext Next(RescueBlock& block, std::string& strFailure);

    RescueMapPlace Place() const { return m_Place; }
    // Goes on from a place an earlier reader of the same file gave.
    void Seek(const RescueMapPlace& place);
    // Ends the reading at the line that starts at nOffset, as if the file ended there.
    void StopAt(std::uint64_t nOffset) { m_nStopAt = nOffset; }

private:
    enum class ELine { Line, End, Failed };
    ELine NextLine(std::string_view& strLine, std::string& strFailure);
    // Whether block follows the one before it, of a size from 1 byte to the end of 2^64; then
    // it is the one before the next.
    bool Check(const RescueBlock& block, std::uint64_t nLineNumber, std::string& strFailure);
    std::string Invalid(std::uint64_t nLine, std::string_view strReason) const;

    const CRescueMapFile& m_File;
    std::vector<char> m_Buffer;        // the bytes read, then a 0 and 15 bytes of any value
    std::uint64_t m_nBufferOffset = 0; // file offset of m_Buffer[0]
    std::size_t m_nFilled = 0;         // bytes of m_Buffer read from the file
    std::size_t m_nPiece = 1 << 16;    // bytes to read next: growing from a jump to 64 KiB
    RescueMapPlace m_Place;
    std::uint64_t m_nStopAt = UINT64_MAX;
};

} // namespace toravel::ddrescue
