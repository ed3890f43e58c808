#include "rescuemapreader.h"

#include "formattext.h"
#include "texts.h"

#include <algorithm>
#include <array>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
#define TORAVEL_RESCUE_SSE2 1
#include <emmintrin.h>
#endif

namespace toravel::ddrescue {

namespace {

constexpr std::size_t kReadPiece = std::size_t{1} << 16;
// The bytes after those read that the buffer holds too: a 0 that ends them, then room for a
// vector to be loaded at any byte read.
constexpr std::size_t kBufferTail = 16;
// The first piece after a jump: a cursor that jumps often needs a few lines there, not 64 KiB.
constexpr std::size_t kFirstPiece = std::size_t{1} << 12;
constexpr std::uint64_t kLargestSectorSize = std::uint64_t{1} << 20;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The line without its comment: '#' starts one at the line's start or after a blank.
std::string_view WithoutComment(std::string_view strLine) {
    for (std::size_t i = 0; i < strLine.size(); ++i) {
        if (strLine[i] == '#' && (i == 0 || IsBlank(strLine[i - 1]))) {
            return strLine.substr(0, i);
        }
    }
    return strLine;
}

// Splits at blanks into at most nMax fields; the count may exceed nMax (then fields are missing).
std::size_t SplitFields(std::string_view strText, std::array<std::string_view, 4>& fields) {
    std::size_t nFields = 0;
    std::size_t i = 0;
    while (i < strText.size()) {
        while (i < strText.size() && IsBlank(strText[i])) {
            ++i;
        }
        if (i == strText.size()) {
            break;
        }
        const std::size_t nStart = i;
        while (i < strText.size() && !IsBlank(strText[i])) {
            ++i;
        }
        if (nFields < fields.size()) {
            fields[nFields] = strText.substr(nStart, i - nStart);
        }
        ++nFields;
    }
    return nFields;
}

constexpr int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 99;
}

// The longest number at the start of strText, as ParseMapNumber reads it; nUsed: its length.
std::optional<std::uint64_t> LeadingNumber(std::string_view strText, std::size_t& nUsed) {
    unsigned nBase = 10;
    std::size_t i = 0;
    if (strText.size() >= 3 && strText[0] == '0' && (strText[1] == 'x' || strText[1] == 'X') &&
        DigitValue(strText[2]) < 16) {
        nBase = 16;
        i = 2;
    } else if (!strText.empty() && strText[0] == '0') {
        nBase = 8;
    }
    const std::size_t nFirst = i;
    std::uint64_t nValue = 0;
    for (; i < strText.size(); ++i) {
        const int nDigit = DigitValue(strText[i]);
        if (nDigit >= static_cast<int>(nBase)) {
            break;
        }
        if (nValue > (UINT64_MAX - static_cast<unsigned>(nDigit)) / nBase) {
            return std::nullopt;
        }
        nValue = nValue * nBase + static_cast<unsigned>(nDigit);
    }
    if (i == nFirst) {
        return std::nullopt;
    }
    nUsed = i;
    return nValue;
}

// Decimal digits only, leading zeros and all; nothing past 2^64 - 1.
std::optional<std::uint64_t> ParseDecimal(std::string_view strText) {
    std::uint64_t nValue = 0;
    for (const char c : strText) {
        if (c < '0' || c > '9' || nValue > (UINT64_MAX - static_cast<unsigned>(c - '0')) / 10) {
            return std::nullopt;
        }
        nValue = nValue * 10 + static_cast<unsigned>(c - '0');
    }
    return strText.empty() ? std::nullopt : std::optional<std::uint64_t>(nValue);
}

} // namespace

char RescueStatusChar(ERescueStatus nStatus) {
    static constexpr char kChars[kRescueStatuses] = {'?', '*', '/', '-', '+'};
    return kChars[static_cast<unsigned>(nStatus)];
}

std::optional<ERescueStatus> RescueStatusFromChar(char cStatus) {
    switch (cStatus) {
    case '?':
        return ERescueStatus::NonTried;
    case '*':
        return ERescueStatus::NonTrimmed;
    case '/':
        return ERescueStatus::NonScraped;
    case '-':
        return ERescueStatus::BadSector;
    case '+':
        return ERescueStatus::Finished;
    default:
        return std::nullopt;
    }
}

namespace {

// The value of each character as a digit, 99 when it is none.
constexpr auto kDigits = [] {
    std::array<std::uint8_t, 256> digits{};
    for (unsigned c = 0; c < 256; ++c) {
        digits[c] = static_cast<std::uint8_t>(DigitValue(static_cast<char>(c)));
    }
    return digits;
}();

// The status of each character as an ERescueStatus, kNoStatus when it is none.
constexpr std::uint8_t kNoStatus = 0xFF;
constexpr auto kStatusOf = [] {
    std::array<std::uint8_t, 256> statuses{};
    statuses.fill(kNoStatus);
    constexpr char kChars[kRescueStatuses] = {'?', '*', '/', '-', '+'};
    for (unsigned n = 0; n < kRescueStatuses; ++n) {
        statuses[static_cast<unsigned char>(kChars[n])] = static_cast<std::uint8_t>(n);
    }
    return statuses;
}();

#ifdef TORAVEL_RESCUE_SSE2
// Eight hex digit values, one a byte, the first the highest, as one number.
std::uint64_t JoinNibbles(std::uint64_t n) {
    n = ((n << 4) | (n >> 8)) & 0x00FF00FF00FF00FFu;
    n = ((n << 8) | (n >> 16)) & 0x0000FFFF0000FFFFu;
    return ((n << 16) | (n >> 32)) & 0xFFFFFFFFu;
}

// The hex digits at p, up to 15 of them, read at once from the 16 bytes there: their count,
// 0 when there are none or more.
unsigned QuickHex(const char* p, std::uint64_t& nValue) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i nDigit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
    const __m128i nLetter =
        _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i bDigit = _mm_cmpeq_epi8(_mm_min_epu8(nDigit, _mm_set1_epi8(9)), nDigit);
    const __m128i bLetter = _mm_cmpeq_epi8(_mm_min_epu8(nLetter, _mm_set1_epi8(5)), nLetter);
    const auto nHex = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(bDigit, bLetter)));
    const auto nCount = static_cast<unsigned>(__builtin_ctz(~nHex));
    if (nCount == 0 || nCount == 16) {
        return 0;
    }
    const __m128i nNibbles = _mm_and_si128(
        _mm_or_si128(_mm_and_si128(bDigit, nDigit),
                     _mm_andnot_si128(bDigit, _mm_add_epi8(nLetter, _mm_set1_epi8(10)))),
        _mm_set1_epi8(0x0F));
    std::uint64_t nHalves[2];
    std::memcpy(nHalves, &nNibbles, sizeof nHalves);
    const std::uint64_t nHigh = JoinNibbles(nHalves[0]);
    nValue = nCount <= 8
                 ? nHigh >> (4 * (8 - nCount))
                 : nHigh << (4 * (nCount - 8)) | JoinNibbles(nHalves[1]) >> (4 * (16 - nCount));
    return nCount;
}
#endif

// A number short enough that it cannot overflow, read up to the first character that is no digit
// of its base (the text must go on past it, in a buffer as the reader's); false for anything
// else, which the full reading then judges.
bool QuickNumber(const char*& p, std::uint64_t& nValue) {
    nValue = 0;
    const char* pFirst = p;
    std::size_t nMaxDigits = 19;
    // One loop per base, so that the hex numbers ddrescue writes shift rather than multiply.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
#ifdef TORAVEL_RESCUE_SSE2
        if (const unsigned nCount = QuickHex(p, nValue); nCount != 0) {
            p += nCount;
            return true;
        }
#endif
        pFirst = p;
        nMaxDigits = 16;
        for (unsigned nDigit = 0; (nDigit = kDigits[static_cast<unsigned char>(*p)]) < 16; ++p) {
            nValue = nValue << 4 | nDigit;
        }
    } else if (p[0] == '0') {
        nMaxDigits = 21;
        for (unsigned nDigit = 0; (nDigit = kDigits[static_cast<unsigned char>(*p)]) < 8; ++p) {
            nValue = nValue << 3 | nDigit;
        }
    } else {
        for (unsigned nDigit = 0; (nDigit = kDigits[static_cast<unsigned char>(*p)]) < 10; ++p) {
            nValue = nValue * 10 + nDigit;
        }
    }
    return p != pFirst && static_cast<std::size_t>(p - pFirst) <= nMaxDigits;
}

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) {
        ++p;
    }
    return p;
}

// The usual block line, "pos size status" between blanks and its newline (CRLF too), read in one
// sweep straight from the buffer, whose bytes end in a 0; p is left after the newline. False for
// any other line (a comment, a number too long to be quick, or the buffer's end before the
// newline), which the full reading then takes line by line.
bool QuickLine(const char*& p, RescueBlock& block) {
    const char* q = SkipBlanks(p);
    std::uint64_t nPos = 0;
    std::uint64_t nSize = 0;
    if (!QuickNumber(q, nPos) || !IsBlank(*q)) {
        return false;
    }
    q = SkipBlanks(q);
    if (!QuickNumber(q, nSize) || !IsBlank(*q)) {
        return false;
    }
    q = SkipBlanks(q);
    const std::uint8_t nStatus = kStatusOf[static_cast<unsigned char>(*q)];
    if (nStatus == kNoStatus) {
        return false;
    }
    q = SkipBlanks(q + 1);
    if (*q == '\r') {
        ++q;
    }
    if (*q != '\n') {
        return false;
    }
    block.nPos = nPos;
    block.nSize = nSize;
    block.nStatus = static_cast<ERescueStatus>(nStatus);
    p = q + 1;
    return true;
}

} // namespace

bool IsCurrentStatus(char c) {
    return RescueStatusFromChar(c).has_value() || c == 'F' || c == 'G' || c == '%';
}

std::optional<std::uint64_t> ParseMapNumber(std::string_view strText) {
    std::size_t nUsed = 0;
    const auto nValue = LeadingNumber(strText, nUsed);
    if (!nValue || nUsed != strText.size()) {
        return std::nullopt;
    }
    return nValue;
}

std::optional<std::uint64_t> ParseSizeArgument(std::string_view strText) {
    std::size_t nUsed = 0;
    const auto nValue = LeadingNumber(strText, nUsed);
    if (!nValue) {
        return std::nullopt;
    }
    std::string_view strRest = strText.substr(nUsed);
    std::uint64_t nMultiplier = 1;
    if (!strRest.empty()) {
        // k M G T P E for powers of 1000; Ki Mi ... Ei for powers of 1024 ("K" only as "Ki").
        static constexpr std::string_view kPrefixes = "kMGTPE";
        const char cPrefix = strRest[0];
        const std::size_t nPower = cPrefix == 'K' ? 0 : kPrefixes.find(cPrefix);
        if (nPower != std::string_view::npos) {
            const bool bBinary = strRest.size() >= 2 && strRest[1] == 'i';
            if ((cPrefix == 'k' && bBinary) || (cPrefix == 'K' && !bBinary)) {
                return std::nullopt;
            }
            for (std::size_t n = 0; n <= nPower; ++n) {
                nMultiplier *= bBinary ? 1024 : 1000;
            }
            strRest.remove_prefix(bBinary ? 2 : 1);
        }
    }
    if (strRest == "B") {
        strRest.remove_prefix(1);
    }
    if (!strRest.empty() || *nValue > UINT64_MAX / nMultiplier) {
        return std::nullopt;
    }
    return *nValue * nMultiplier;
}

std::optional<std::uint64_t> SectorSizeOfCommandLine(std::string_view strCommandLine) {
    std::optional<std::string_view> strValue;
    bool bValueNext = false;
    std::size_t i = 0;
    while (i < strCommandLine.size()) {
        while (i < strCommandLine.size() && IsBlank(strCommandLine[i])) {
            ++i;
        }
        const std::size_t nStart = i;
        while (i < strCommandLine.size() && !IsBlank(strCommandLine[i])) {
            ++i;
        }
        const std::string_view strToken = strCommandLine.substr(nStart, i - nStart);
        if (strToken.empty()) {
            break;
        }
        if (bValueNext) {
            strValue = strToken;
            bValueNext = false;
        } else if (strToken == "-b" || strToken == "--sector-size") {
            bValueNext = true;
        } else if (strToken.rfind("--sector-size=", 0) == 0) {
            strValue = strToken.substr(14);
        } else if (strToken.size() > 2 && strToken.rfind("-b", 0) == 0) {
            strValue = strToken.substr(2);
        }
    }
    if (!strValue) {
        return bValueNext ? std::nullopt : std::optional<std::uint64_t>(0);
    }
    const auto nSize = ParseSizeArgument(*strValue);
    if (!nSize || *nSize == 0 || *nSize > kLargestSectorSize) {
        return std::nullopt;
    }
    return nSize;
}

CRescueMapFile::~CRescueMapFile() {
    if (m_hFile != platform::kInvalidHandle) {
        platform::CloseHandle(m_hFile);
    }
}

bool CRescueMapFile::Open(const std::string& strPath, std::string& strFailure) {
    m_strPath = strPath;
    m_hFile = platform::OpenFile(strPath, platform::Access::ReadOnlyExisting);
    if (m_hFile == platform::kInvalidHandle || !platform::QueryFileSize(m_hFile, m_nSize)) {
        strFailure = FormatText(texts::kOpenFailed, {strPath});
        return false;
    }
    return true;
}

bool CRescueMapFile::ReadAt(char* pBuffer, std::size_t nLength, std::uint64_t nOffset) const {
    return platform::ReadAt(m_hFile, pBuffer, nLength, nOffset);
}

CRescueMapReader::CRescueMapReader(const CRescueMapFile& file) : m_File(file) {}

void CRescueMapReader::Seek(const RescueMapPlace& place) {
    m_Place = place;
    m_nFilled = 0;
    m_nBufferOffset = place.nOffset;
    m_nPiece = kFirstPiece;
}

std::string CRescueMapReader::Invalid(std::uint64_t nLine, std::string_view strReason) const {
    return FormatText(texts::kRescueMapInvalid, {m_File.Path(), nLine, strReason});
}

CRescueMapReader::ELine CRescueMapReader::NextLine(std::string_view& strLine,
                                                   std::string& strFailure) {
    if (m_Place.nOffset >= m_nStopAt) {
        return ELine::End;
    }
    for (;;) {
        const std::size_t nStart = static_cast<std::size_t>(m_Place.nOffset - m_nBufferOffset);
        const char* pStart = m_Buffer.data() + nStart;
        const auto* pEnd =
            m_nFilled > nStart
                ? static_cast<const char*>(std::memchr(pStart, '\n', m_nFilled - nStart))
                : nullptr;
        if (pEnd != nullptr) {
            strLine = std::string_view(pStart, static_cast<std::size_t>(pEnd - pStart));
            if (!strLine.empty() && strLine.back() == '\r') {
                strLine.remove_suffix(1);
            }
            m_Place.nOffset += static_cast<std::uint64_t>(pEnd - pStart) + 1;
            ++m_Place.nLine;
            return ELine::Line;
        }
        const std::uint64_t nFileEnd = m_File.Size();
        const std::uint64_t nHave = m_nBufferOffset + m_nFilled;
        if (nHave >= nFileEnd) {
            if (nStart == m_nFilled) {
                return ELine::End;
            }
            strFailure = FormatText(texts::kRescueMapCutOff, {m_File.Path(), m_Place.nLine});
            return ELine::Failed;
        }
        // Keep the started line and read the next piece behind it.
        const std::size_t nKept = m_nFilled - nStart;
        if (nKept >= kLongestRescueLine) {
            strFailure = Invalid(m_Place.nLine, texts::kRescueLineTooLong);
            return ELine::Failed;
        }
        const auto nPiece =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_nPiece, nFileEnd - nHave));
        m_nPiece = std::min(2 * m_nPiece, kReadPiece);
        if (m_Buffer.size() < nKept + nPiece + kBufferTail) {
            m_Buffer.resize(std::max(nKept + nPiece, kReadPiece) + kBufferTail);
        }
        std::memmove(m_Buffer.data(), m_Buffer.data() + nStart, nKept);
        m_nBufferOffset = m_Place.nOffset;
        if (!m_File.ReadAt(m_Buffer.data() + nKept, nPiece, nHave)) {
            m_nFilled = nKept;
            m_Buffer[m_nFilled] = '\0';
            strFailure = FormatText(texts::kLoadFailed, {m_File.Path()});
            return ELine::Failed;
        }
        m_nFilled = nKept + nPiece;
        m_Buffer[m_nFilled] = '\0';
    }
}

bool CRescueMapReader::ReadHeading(RescueHeading& heading, std::string& strFailure) {
    Seek(RescueMapPlace());
    heading = RescueHeading();
    std::string_view strLine;
    for (;;) {
        const ELine nLine = NextLine(strLine, strFailure);
        if (nLine == ELine::Failed) {
            return false;
        }
        if (nLine == ELine::End) {
            strFailure = FormatText(texts::kRescueMapNoStatus, {m_File.Path()});
            return false;
        }
        const std::uint64_t nLineNumber = m_Place.nLine - 1;
        const std::string_view strData = WithoutComment(strLine);
        std::array<std::string_view, 4> fields;
        const std::size_t nFields = SplitFields(strData, fields);
        if (nFields == 0) {
            // A comment: the command line may give the sector size.
            static constexpr std::string_view kCommandLine = "# Command line:";
            if (strLine.rfind(kCommandLine, 0) == 0) {
                const std::string_view strCommand = strLine.substr(kCommandLine.size());
                const auto nSize = SectorSizeOfCommandLine(strCommand);
                heading.nCommandSectorSize = nSize.value_or(0);
                heading.nBadSectorSizeLine = nSize ? 0 : nLineNumber;
                heading.strBadSectorSize = nSize ? std::string() : std::string(strCommand);
            }
            continue;
        }
        if (nFields < 2 || nFields > 3) {
            strFailure = Invalid(nLineNumber, texts::kRescueStatusFields);
            return false;
        }
        const auto nPos = ParseMapNumber(fields[0]);
        if (!nPos) {
            strFailure = Invalid(nLineNumber, FormatText(texts::kRescueBadNumber, {fields[0]}));
            return false;
        }
        if (fields[1].size() != 1 || !IsCurrentStatus(fields[1][0])) {
            strFailure =
                Invalid(nLineNumber, FormatText(texts::kRescueBadCurrentStatus, {fields[1]}));
            return false;
        }
        if (nFields == 3) {
            const auto nPass = ParseDecimal(fields[2]);
            if (!nPass || *nPass == 0) {
                strFailure = Invalid(nLineNumber, FormatText(texts::kRescueBadPass, {fields[2]}));
                return false;
            }
            heading.nCurrentPass = *nPass;
        }
        heading.nCurrentPos = *nPos;
        heading.cCurrentStatus = fields[1][0];
        return true;
    }
}

CRescueMapReader::ENext CRescueMapReader::Next(RescueBlock& block, std::string& strFailure) {
    std::string_view strLine;
    for (;;) {
        // The usual line straight from the buffer; any other through NextLine.
        const std::size_t nStart = static_cast<std::size_t>(m_Place.nOffset - m_nBufferOffset);
        if (nStart < m_nFilled && m_Place.nOffset < m_nStopAt) {
            const char* pLine = m_Buffer.data() + nStart;
            const char* p = pLine;
            if (QuickLine(p, block)) {
                m_Place.nOffset += static_cast<std::uint64_t>(p - pLine);
                ++m_Place.nLine;
                if (Check(block, m_Place.nLine - 1, strFailure)) {
                    return ENext::Block;
                }
                return ENext::Failed;
            }
        }
        const ELine nLine = NextLine(strLine, strFailure);
        if (nLine == ELine::Failed) {
            return ENext::Failed;
        }
        if (nLine == ELine::End) {
            return ENext::End;
        }
        const std::uint64_t nLineNumber = m_Place.nLine - 1;
        std::array<std::string_view, 4> fields;
        const std::size_t nFields = SplitFields(WithoutComment(strLine), fields);
        if (nFields == 0) {
            continue;
        }
        if (nFields != 3) {
            strFailure = Invalid(nLineNumber, texts::kRescueBlockFields);
            return ENext::Failed;
        }
        for (std::size_t n = 0; n < 2; ++n) {
            const auto nValue = ParseMapNumber(fields[n]);
            if (!nValue) {
                strFailure = Invalid(nLineNumber, FormatText(texts::kRescueBadNumber, {fields[n]}));
                return ENext::Failed;
            }
            (n == 0 ? block.nPos : block.nSize) = *nValue;
        }
        const auto nStatus =
            fields[2].size() == 1 ? RescueStatusFromChar(fields[2][0]) : std::nullopt;
        if (!nStatus) {
            strFailure =
                Invalid(nLineNumber, FormatText(texts::kRescueBadBlockStatus, {fields[2]}));
            return ENext::Failed;
        }
        block.nStatus = *nStatus;
        return Check(block, nLineNumber, strFailure) ? ENext::Block : ENext::Failed;
    }
}

bool CRescueMapReader::Check(const RescueBlock& block, std::uint64_t nLineNumber,
                             std::string& strFailure) {
    if (m_Place.bAfterBlock && block.nPos != m_Place.nExpectedPos) {
        strFailure = Invalid(nLineNumber, FormatText(texts::kRescueNotContiguous,
                                                     {m_Place.nExpectedPos, block.nPos}));
        return false;
    }
    if (block.nSize == 0) {
        strFailure = Invalid(nLineNumber, texts::kRescueZeroSize);
        return false;
    }
    if (block.nSize > UINT64_MAX - block.nPos) {
        strFailure = Invalid(nLineNumber, texts::kRescuePast64Bits);
        return false;
    }
    m_Place.nExpectedPos = block.End();
    m_Place.bAfterBlock = true;
    return true;
}

} // namespace toravel::ddrescue
