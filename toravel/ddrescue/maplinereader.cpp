#include "maplinereader.h"

#include "ddrescue/mapnumbers.h"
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
    for (unsigned n = 0; n < kRescueStatuses; ++n) {
        statuses[static_cast<unsigned char>(kRescueStatusChars[n])] = static_cast<std::uint8_t>(n);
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

CMapLineReader::CMapLineReader(const CRescueMapFile& file) : m_File(file) {}

void CMapLineReader::Seek(std::uint64_t nOffset, std::uint64_t nLine) {
    m_nOffset = nOffset;
    m_nLine = nLine;
    m_nFilled = 0;
    m_nBufferOffset = nOffset;
    m_nPiece = kFirstPiece;
}

bool CMapLineReader::QuickBlock(RescueBlock& block) {
    const std::size_t nStart = static_cast<std::size_t>(m_nOffset - m_nBufferOffset);
    if (nStart >= m_nFilled || m_nOffset >= m_nStopAt) {
        return false;
    }
    const char* pLine = m_Buffer.data() + nStart;
    const char* p = pLine;
    if (!QuickLine(p, block)) {
        return false;
    }
    m_nOffset += static_cast<std::uint64_t>(p - pLine);
    ++m_nLine;
    return true;
}

CMapLineReader::ELine CMapLineReader::NextLine(std::string_view& strLine, std::string& strFailure) {
    if (m_nOffset >= m_nStopAt) {
        return ELine::End;
    }
    for (;;) {
        const std::size_t nStart = static_cast<std::size_t>(m_nOffset - m_nBufferOffset);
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
            m_nOffset += static_cast<std::uint64_t>(pEnd - pStart) + 1;
            ++m_nLine;
            return ELine::Line;
        }
        const std::uint64_t nFileEnd = m_File.Size();
        const std::uint64_t nHave = m_nBufferOffset + m_nFilled;
        if (nHave >= nFileEnd) {
            if (nStart == m_nFilled) {
                return ELine::End;
            }
            strFailure = FormatText(texts::kRescueMapCutOff, {m_File.Path(), m_nLine});
            return ELine::Failed;
        }
        // Keep the started line and read the next piece behind it.
        const std::size_t nKept = m_nFilled - nStart;
        if (nKept >= kLongestRescueLine) {
            strFailure = m_File.InvalidLine(m_nLine, texts::kRescueLineTooLong);
            return ELine::Failed;
        }
        const auto nPiece =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_nPiece, nFileEnd - nHave));
        m_nPiece = std::min(2 * m_nPiece, kReadPiece);
        if (m_Buffer.size() < nKept + nPiece + kBufferTail) {
            m_Buffer.resize(std::max(nKept + nPiece, kReadPiece) + kBufferTail);
        }
        std::memmove(m_Buffer.data(), m_Buffer.data() + nStart, nKept);
        m_nBufferOffset = m_nOffset;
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

} // namespace toravel::ddrescue
