#include "mapdomain.h"

#include "ddrescue/rescuecursor.h"
#include "formattext.h"
#include "texts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
#define TORAVEL_DOMAIN_SSE2 1
#include <emmintrin.h>
#endif

namespace toravel::insight {

namespace {

constexpr std::size_t kUniformStride = 256;

// Whether the kUniformStride bytes at p all agree with btPattern in the bits of btMask: the
// differences are gathered with one OR per 16 bytes and looked at once.
bool Uniform(const std::uint8_t* p, std::uint8_t btPattern, std::uint8_t btMask) {
#ifdef TORAVEL_DOMAIN_SSE2
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(btPattern));
    const auto* q = reinterpret_cast<const __m128i*>(p);
    __m128i differ = _mm_setzero_si128();
    for (std::size_t n = 0; n < kUniformStride / 16; ++n) {
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(q + n), pattern));
    }
    differ = _mm_and_si128(differ, _mm_set1_epi8(static_cast<char>(btMask)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
#else
    constexpr std::uint64_t kEach = 0x0101010101010101u;
    const std::uint64_t nPattern = kEach * btPattern;
    std::uint64_t nDiffer = 0;
    for (std::size_t n = 0; n < kUniformStride; n += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + n, sizeof w);
        nDiffer |= w ^ nPattern;
    }
    return (nDiffer & kEach * btMask) == 0;
#endif
}

// Where a yes-or-no of the bytes flips within one stretch: its value at the stretch's first
// byte, then the offsets (from the map's start, increasing) where it changes.
struct Flips {
    bool bFirst = false;
    std::vector<std::uint64_t> at;
};

// The flips of the choice over LBAs [nFirstLba, nFirstLba + nCount) whose bytes are pBytes, in
// bytes of nSector; the LBAs chosen are added to nChosen. Strides of kUniformStride bytes that
// agree with the run in the bits the choice looks at (btMask) are passed over whole.
void ChoiceFlips(const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nFirstLba,
                 std::uint64_t nSector, const std::array<bool, 256>& bChosen, std::uint8_t btMask,
                 Flips& flips, std::uint64_t& nChosen) {
    flips.at.clear();
    bool bNow = bChosen[pBytes[0]];
    flips.bFirst = bNow;
    // A byte of the current run: bytes that agree with it in btMask are chosen alike.
    std::uint8_t btRun = pBytes[0];
    std::size_t nRunStart = 0;
    std::size_t i = 0;
    while (i < nCount) {
        if (i + kUniformStride <= nCount && Uniform(pBytes + i, btRun, btMask)) {
            i += kUniformStride;
            continue;
        }
        for (const std::size_t nEnd = std::min(nCount, i + kUniformStride); i < nEnd; ++i) {
            if (bChosen[pBytes[i]] != bNow) {
                nChosen += bNow ? i - nRunStart : 0;
                nRunStart = i;
                bNow = !bNow;
                flips.at.push_back((nFirstLba + i) * nSector);
            }
        }
        btRun = pBytes[i - 1]; // chosen as bNow
    }
    nChosen += bNow ? nCount - nRunStart : 0;
}

// The flips of "not yet finished" over the bytes [nBegin, nEnd) of a rescue mapfile; bytes that
// no block covers are not finished.
bool UnfinishedFlips(ddrescue::CRescueCursor& cursor, std::uint64_t nBegin, std::uint64_t nEnd,
                     Flips& flips, std::string& strFailure) {
    flips.at.clear();
    if (!cursor.MoveTo(nBegin, strFailure)) {
        return false;
    }
    const auto unfinishedAt = [&](std::uint64_t nByte) {
        return cursor.PastEnd() || cursor.Block().nPos > nByte ||
               cursor.Block().nStatus != ddrescue::ERescueStatus::Finished;
    };
    std::uint64_t nPos = nBegin;
    bool bNow = unfinishedAt(nPos);
    flips.bFirst = bNow;
    while (!cursor.PastEnd()) {
        const ddrescue::RescueBlock& block = cursor.Block();
        const bool bInside = block.nPos <= nPos;
        const std::uint64_t nEdge = bInside ? block.End() : block.nPos;
        if (nEdge >= nEnd) {
            break;
        }
        if (bInside && !cursor.Advance(strFailure)) {
            return false;
        }
        nPos = nEdge;
        if (unfinishedAt(nPos) != bNow) {
            bNow = !bNow;
            flips.at.push_back(nPos);
        }
    }
    return true;
}

// The flips of "a and b" from the flips of a and of b.
void BothFlips(const Flips& a, const Flips& b, Flips& both) {
    both.at.clear();
    bool bA = a.bFirst;
    bool bB = b.bFirst;
    bool bNow = bA && bB;
    both.bFirst = bNow;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.at.size() || j < b.at.size()) {
        const std::uint64_t nAt = std::min(i < a.at.size() ? a.at[i] : UINT64_MAX,
                                           j < b.at.size() ? b.at[j] : UINT64_MAX);
        if (i < a.at.size() && a.at[i] == nAt) {
            bA = !bA;
            ++i;
        }
        if (j < b.at.size() && b.at[j] == nAt) {
            bB = !bB;
            ++j;
        }
        if ((bA && bB) != bNow) {
            bNow = !bNow;
            both.at.push_back(nAt);
        }
    }
}

// Writes the block list from the flips of each stretch in turn, merging across stretches.
class CBlockWriter {
public:
    CBlockWriter(std::ostream& out, DomainSummary& summary, char cOther)
        : m_Out(out), m_Summary(summary), m_cOther(cOther) {}

    // The bytes before nBegin, when there are any, as one non-tried block ahead of the first.
    void Start(std::uint64_t nBegin) {
        m_bStarted = nBegin > 0;
        m_bNow = false;
        m_nStart = 0;
    }

    void Add(std::uint64_t nBegin, const Flips& flips) {
        if (!m_bStarted) {
            m_bStarted = true;
            m_bNow = flips.bFirst;
        } else if (flips.bFirst != m_bNow) {
            Flip(nBegin);
        }
        for (const std::uint64_t nAt : flips.at) {
            Flip(nAt);
        }
    }
    void Finish(std::uint64_t nEnd) { Write(nEnd); }

private:
    void Flip(std::uint64_t nAt) {
        Write(nAt);
        m_nStart = nAt;
        m_bNow = !m_bNow;
    }
    void Write(std::uint64_t nEnd) {
        m_Out << DomainBlockLine(m_nStart, nEnd - m_nStart, m_bNow ? '+' : m_cOther);
        ++m_Summary.nBlocks;
        m_Summary.nChosenBlocks += m_bNow ? 1 : 0;
        m_Summary.nDomainBytes += m_bNow ? nEnd - m_nStart : 0;
    }

    std::ostream& m_Out;
    DomainSummary& m_Summary;
    char m_cOther;
    bool m_bStarted = false;
    bool m_bNow = false;
    std::uint64_t m_nStart = 0;
};

} // namespace

const char* const kDomainPurpose =
    "# A domain for ddrescue --domain-mapfile (-m), not a rescue mapfile. Finished (+):\n"
    "# the LBAs the command line chose, heads and codes numbered as in the UDMA map.\n";

void WriteDomainHeading(std::ostream& out, const std::string& strCreator,
                        const std::string& strPurpose, const std::string& strCommandLine,
                        const std::string& strTime) {
    // A line end within a path of the command line would end its comment.
    std::string strLine = strCommandLine;
    std::replace_if(
        strLine.begin(), strLine.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
    // ddrescue reads the comments as comments; they tell a reader which kind of mapfile this is.
    out << "# Mapfile. Created by " << strCreator << "\n"
        << strPurpose << "# Command line: " << strLine << "\n"
        << "# Start time:   " << strTime << "\n"
        << "# Current time: " << strTime << "\n"
        << "# Finished\n"
        << "# current_pos  current_status  current_pass\n"
        << "0x00000000     +               1\n"
        << "#      pos        size  status\n";
}

std::string DomainBlockLine(std::uint64_t nPos, std::uint64_t nSize, char cStatus) {
    char szLine[64];
    std::snprintf(szLine, sizeof szLine, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", nPos, nSize,
                  cStatus);
    return szLine;
}

// The blocks of the map are read and looked at on several threads; each thread then waits for
// its turn and writes its block's lines, so the lines come in order and at most one block per
// thread waits to be written.
bool WriteDomain(CFileMapping& map, const LbaRange& range, EMapFormat nFormat,
                 const DomainChoice& choice, const std::string& strCreator,
                 const std::string& strCommandLine, const std::string& strTime, std::ostream& out,
                 DomainSummary& summary, const ProgressFunction& fnProgress,
                 std::string& strFailure, const ddrescue::CRescueMapIndex* pRescue,
                 unsigned nThreads) {
    const std::uint64_t nSector = choice.nSectorSize;
    if (pRescue != nullptr && range.End() > UINT64_MAX / nSector) {
        strFailure = FormatText(texts::kRescueMapTooLarge, {map.GetFilePath()});
        return false;
    }
    std::array<bool, 256> bChosen{};
    for (unsigned v = 0; v < 256; ++v) {
        const bool bHead = (choice.nHeads >> HeadOf(static_cast<std::uint8_t>(v), nFormat)) & 1u;
        const bool bCode = (choice.nCodes >> CodeOf(static_cast<std::uint8_t>(v), nFormat)) & 1u;
        bChosen[v] = (bHead && bCode) != choice.bInvert;
    }
    // A choice by head alone looks at the high nibble only.
    std::uint8_t btMask = 0xF0;
    for (unsigned v = 0; v < 256; ++v) {
        if (bChosen[v] != bChosen[v & 0xF0]) {
            btMask = 0xFF;
        }
    }
    WriteDomainHeading(out, strCreator,
                       choice.pszPurpose != nullptr ? choice.pszPurpose : kDomainPurpose,
                       strCommandLine, strTime);

    summary = DomainSummary();
    if (nThreads == 0) {
        nThreads = ScanThreads();
    }
    const std::uint64_t nBlocks = BlockCount(range);
    nThreads = static_cast<unsigned>(
        std::min<std::uint64_t>(nThreads, std::max<std::uint64_t>(nBlocks, 1)));
    CBlockWriter writer(out, summary, choice.cOther);
    writer.Start(range.nFirst * nSector);
    std::atomic<std::uint64_t> nNextBlock = 0;
    std::atomic<std::uint64_t> nDone = 0;
    std::atomic<std::uint64_t> nChosen = 0;
    std::mutex lock;
    std::condition_variable turn;
    std::uint64_t nWritten = 0; // blocks written; the next to write
    bool bStop = false;
    std::string strStopFailure;
    int nStopError = 0;

    const auto work = [&](unsigned nThread) {
        std::vector<std::uint8_t> bytes(kBlockBytes);
        std::unique_ptr<ddrescue::CRescueCursor> pCursor;
        if (pRescue != nullptr) {
            pCursor = std::make_unique<ddrescue::CRescueCursor>(*pRescue);
        }
        Flips chosen;
        Flips unfinished;
        Flips domain;
        std::uint64_t nThreadChosen = 0;
        for (;;) {
            const std::uint64_t nBlock = nNextBlock.fetch_add(1, std::memory_order_relaxed);
            if (nBlock >= nBlocks) {
                break;
            }
            const LbaRange span = BlockOf(range, nBlock);
            const std::uint64_t nFirstLba = span.nFirst;
            const auto nCount = static_cast<std::size_t>(span.nCount);
            std::string strFailed;
            int nError = 0;
            if (!map.ReadDirect(bytes.data(), nFirstLba, nCount)) {
                nError = platform::LastSystemError();
                strFailed = FormatText(texts::kLoadFailed, {map.GetFilePath()});
            } else {
                ChoiceFlips(bytes.data(), nCount, nFirstLba, nSector, bChosen, btMask, chosen,
                            nThreadChosen);
                if (pCursor &&
                    UnfinishedFlips(*pCursor, nFirstLba * nSector, (nFirstLba + nCount) * nSector,
                                    unfinished, strFailed)) {
                    BothFlips(chosen, unfinished, domain);
                }
            }
            std::unique_lock guard(lock);
            if (!strFailed.empty()) {
                if (!bStop) {
                    strStopFailure = strFailed;
                    nStopError = nError;
                }
                bStop = true;
                turn.notify_all();
                break;
            }
            turn.wait(guard, [&] { return nWritten == nBlock || bStop; });
            if (bStop) {
                break;
            }
            writer.Add(nFirstLba * nSector, pCursor ? domain : chosen);
            ++nWritten;
            bStop = !out; // no reading on for an output that failed
            turn.notify_all();
            guard.unlock();
            const std::uint64_t nNow = nDone.fetch_add(nCount) + nCount;
            if (nThread == 0 && fnProgress) {
                fnProgress(nNow, range.nCount);
            }
        }
        nChosen += nThreadChosen;
    };
    {
        std::vector<std::thread> others;
        for (unsigned n = 1; n < nThreads; ++n) {
            others.emplace_back(work, n);
        }
        work(0);
        for (std::thread& thread : others) {
            thread.join();
        }
    }
    if (!strStopFailure.empty()) {
        strFailure = strStopFailure;
        platform::SetLastSystemError(nStopError);
        return false;
    }
    if (bStop) {
        return true; // out failed
    }
    if (fnProgress) {
        fnProgress(range.nCount, range.nCount);
    }
    writer.Finish(range.End() * nSector);
    summary.nChosenLbas = nChosen;
    summary.nRescuedBytes = nChosen * nSector - summary.nDomainBytes;
    out.flush();
    return true;
}

} // namespace toravel::insight
