/*
 * Counts a map of one byte per LBA on several threads and afterwards tells where each stretch of
 * one head lies. Run gives each thread a Part of its own, lets ScanMap hand out the blocks, and
 * adds the Parts into the members once the reading has ended. While reading, the threads share the
 * record, its budget and the first failure. ForEachHeadRun then replays that record or, when it
 * outgrew the budget, walks the map again. Run comes first, and once per object, since its totals
 * are added to and not reset.
 */
#include "planscan.h"

#include "formattext.h"
#include "plan/byteruns.h"
#include "plan/domainfilter.h"
#include "texts.h"

#include <mutex>

namespace toravel::plan {

using namespace insight;
using ddrescue::CRescueCursor;

namespace {

// The index of the scan block that starts at nFirstLba among the blocks of range.
std::uint64_t BlockIndex(const LbaRange& range, std::uint64_t nFirstLba) {
    // Blocks lie at multiples of kBlockBytes in the whole map, so a range may start inside one. If
    // it starts inside block 2, its first block gives 2 - 2 = 0 and the next 3 - 2 = 1.
    return nFirstLba / kBlockBytes - range.nFirst / kBlockBytes;
}

} // namespace

// What one thread gathers.
struct CPlanScan::Part {
    explicit Part(const PlanInputs& inputs)
        : stretches(inputs.nFormat), filter(inputs.pRescue, inputs.pWithin) {
        // Without a rescue mapfile both pointers stay null, which Run tests before it adds a block
        // to the rescue.
        if (inputs.pRescue != nullptr) {
            pRescue = std::make_unique<CRescueStats>(inputs.nFormat, inputs.nSectorSize);
            pCursor = std::make_unique<CRescueCursor>(*inputs.pRescue);
        }
    }

    std::array<std::uint64_t, 256> nBytes{};
    CStretchLengths stretches;
    std::unique_ptr<CRescueStats> pRescue;
    std::unique_ptr<CRescueCursor> pCursor;
    CDomainFilter filter;
    std::array<std::uint64_t, 16> nKept{};
};

CPlanScan::CPlanScan(const PlanInputs& inputs, std::size_t nRecordBudget)
    : m_Inputs(inputs), m_nRecordBudget(nRecordBudget), m_Stretches(inputs.nFormat) {}

std::uint64_t CPlanScan::Lbas(unsigned nHead) const {
    std::uint64_t nLbas = 0;
    for (const std::uint64_t n : Codes(nHead)) {
        nLbas += n;
    }
    return nLbas;
}

// Sorts the 256 counters by byte value into codes only when asked, so the reading itself need not
// look at codes.
std::array<std::uint64_t, 16> CPlanScan::Codes(unsigned nHead) const {
    std::array<std::uint64_t, 16> nCodes{};
    for (unsigned v = 0; v < 256; ++v) {
        const auto btValue = static_cast<std::uint8_t>(v);
        if (HeadOf(btValue, m_Inputs.nFormat) == nHead) {
            nCodes[CodeOf(btValue, m_Inputs.nFormat)] += m_nBytes[v];
        }
    }
    return nCodes;
}

bool CPlanScan::Run(CFileMapping& map, const ProgressFunction& fnProgress, std::string& strFailure,
                    unsigned nThreads) {
    const LbaRange& range = m_Inputs.range;
    const std::uint64_t nSector = m_Inputs.nSectorSize;
    // Keeps each later product of LBA and sector size within 64 bits. With 512 bytes the quotient
    // is 2^55 - 1, so a range ending at 2^55 is refused: its end would be byte 2^64. The sector
    // size must not be zero.
    if (range.End() > UINT64_MAX / nSector) {
        strFailure = FormatText(texts::kRescueMapTooLarge, {map.GetFilePath()});
        return false;
    }
    if (nThreads == 0) {
        nThreads = ScanThreads();
    }
    std::vector<std::unique_ptr<Part>> parts;
    for (unsigned n = 0; n < nThreads; ++n) {
        parts.push_back(std::make_unique<Part>(m_Inputs));
    }
    // Sized before the threads start, so that each block moves its entries into an element of its
    // own and needs no lock.
    m_Record.assign(BlockCount(range), {});
    std::atomic<std::uint64_t> nRecorded = 0;
    std::atomic<bool> bOverBudget = false;
    const std::uint64_t nMaxRecorded = m_nRecordBudget / sizeof(std::uint32_t);
    std::mutex lock;
    std::string strCursorFailure;

    const bool bRead = ScanMap(
        map, range, nThreads,
        [&](const ScanBlock& block) {
            Part& part = *parts[block.nThread];
            const std::uint64_t nFirst = block.nFirstLba;
            const std::size_t nCount = block.nCount;
            // Read once per block, so that a block is recorded whole or not at all. A late view of
            // the flag costs some work but no correctness.
            const bool bRecord = !bOverBudget.load(std::memory_order_relaxed);
            std::vector<std::uint32_t> record;
            std::string strFailed;
            // The stretch of one high nibble under way, from nHeadStart.
            unsigned nNibble = 16;
            std::size_t nHeadStart = 0;
            // Counts the stretch from nHeadStart to nEnd, offsets within the block. The head is
            // found with a low nibble of zero, so it must follow from the high nibble alone. After
            // a failed Keep the filter is left alone for the rest of the block.
            const auto closeHead = [&](std::size_t nEnd) {
                const unsigned nHead =
                    HeadOf(static_cast<std::uint8_t>(nNibble << 4), m_Inputs.nFormat);
                part.stretches.AddStretch(nHead, nHeadStart, nEnd, nCount, nFirst);
                const std::uint64_t nBegin = (nFirst + nHeadStart) * nSector;
                const std::uint64_t nStop = (nFirst + nEnd) * nSector;
                if (part.filter.KeepsAll()) {
                    part.nKept[nHead] += nStop - nBegin;
                } else if (strFailed.empty()) {
                    part.filter.Keep(
                        nBegin, nStop,
                        [&](std::uint64_t nFrom, std::uint64_t nTo) {
                            part.nKept[nHead] += nTo - nFrom;
                        },
                        strFailed);
                }
            };
            ForEachRun(block.pBytes, nCount,
                       [&](std::uint8_t btValue, std::size_t nBegin, std::size_t nEnd) {
                           part.nBytes[btValue] += nEnd - nBegin;
                           const unsigned nHere = btValue >> 4;
                           // Runs of 0x20 and 0x25 share nibble 2 and stay one stretch, though
                           // they are counted under two byte values.
                           if (nHere != nNibble) {
                               if (nBegin != 0) {
                                   closeHead(nBegin);
                               }
                               nNibble = nHere;
                               nHeadStart = nBegin;
                               // Offset 300 with nibble 2 becomes 300 * 16 + 2 = 4802. The offset
                               // has 28 bits, so a block may not be longer than 2^28 LBAs.
                               if (bRecord) {
                                   record.push_back(static_cast<std::uint32_t>(nBegin) << 4 |
                                                    nHere);
                               }
                           }
                       });
            // No change follows the last stretch, so it is closed at the block's end, even if it
            // goes on in the next block.
            closeHead(nCount);
            if (part.pRescue && strFailed.empty()) {
                part.pRescue->Add(block.pBytes, nCount, nFirst, *part.pCursor, strFailed);
            }
            if (!strFailed.empty()) {
                std::lock_guard guard(lock);
                if (strCursorFailure.empty()) {
                    strCursorFailure = strFailed;
                }
                return false;
            }
            if (bRecord) {
                // fetch_add gives the count before this block, hence the second size(). The
                // default budget of 64 MiB allows 16777216 entries: with 16777210 there, a block
                // of 10 goes over.
                if (nRecorded.fetch_add(record.size(), std::memory_order_relaxed) + record.size() >
                    nMaxRecorded) {
                    bOverBudget.store(true, std::memory_order_relaxed);
                } else {
                    m_Record[BlockIndex(range, nFirst)] = std::move(record);
                }
            }
            return true;
        },
        fnProgress, strFailure);
    if (!bRead) {
        return false;
    }
    // A cursor's failure is looked for apart from bRead, since a callback that returns false need
    // not make ScanMap fail.
    if (!strCursorFailure.empty()) {
        strFailure = strCursorFailure;
        return false;
    }
    m_bOverBudget = bOverBudget.load();
    // Blocks past the budget are absent from the record, so the remainder is useless and its
    // memory is given up.
    if (m_bOverBudget) {
        m_Record.clear();
        m_Record.shrink_to_fit();
    }
    if (m_Inputs.pRescue != nullptr) {
        m_pRescue = std::make_unique<CRescueStats>(m_Inputs.nFormat, nSector);
    }
    for (const auto& pPart : parts) {
        for (unsigned v = 0; v < 256; ++v) {
            m_nBytes[v] += pPart->nBytes[v];
        }
        for (unsigned h = 0; h < 16; ++h) {
            m_nKept[h] += pPart->nKept[h];
        }
        m_Stretches.Merge(pPart->stretches);
        if (m_pRescue) {
            m_pRescue->Merge(*pPart->pRescue);
        }
    }
    // Comes after the last Merge: a stretch across a block's edge may have its pieces in two
    // Parts.
    m_Stretches.Finish();
    return true;
}

bool CPlanScan::ForEachHeadRun(CFileMapping& map, const HeadRunFunction& fnRun,
                               const ProgressFunction& fnProgress, std::string& strFailure) const {
    const LbaRange& range = m_Inputs.range;
    // The stretch of one high nibble under way, handed on once another begins.
    unsigned nNibble = 16;
    std::uint64_t nStart = range.nFirst;
    bool bStopped = false;
    // Hands on the stretch under way when the nibble changes. A block's first entry with the
    // nibble of the block before changes nothing, so stretches run on across blocks.
    const auto change = [&](unsigned nHere, std::uint64_t nLba) {
        if (nHere == nNibble) {
            return true;
        }
        if (nNibble < 16 &&
            !fnRun(HeadOf(static_cast<std::uint8_t>(nNibble << 4), m_Inputs.nFormat), nStart,
                   nLba)) {
            bStopped = true;
            return false;
        }
        nNibble = nHere;
        nStart = nLba;
        return true;
    };
    if (!m_bOverBudget) {
        for (std::uint64_t nBlock = 0; nBlock < m_Record.size(); ++nBlock) {
            const std::uint64_t nFirst = BlockOf(range, nBlock).nFirst;
            for (const std::uint32_t nEntry : m_Record[nBlock]) {
                // Undoes the packing: 4802 gives nibble 2 at offset 300. A stop by fnRun is a
                // success.
                if (!change(nEntry & 0xFu, nFirst + (nEntry >> 4))) {
                    return true;
                }
            }
        }
    } else {
        // One thread, because change keeps its state without a lock and needs the LBAs in
        // ascending order.
        const bool bRead = ScanMap(
            map, range, 1,
            [&](const ScanBlock& block) {
                bool bGoOn = true;
                ForEachRun(block.pBytes, block.nCount,
                           [&](std::uint8_t btValue, std::size_t nBegin, std::size_t) {
                               // ForEachRun is not told to stop, so bGoOn keeps the block's other
                               // runs from reaching fnRun after a refusal.
                               bGoOn = bGoOn && change(btValue >> 4u, block.nFirstLba + nBegin);
                           });
                return bGoOn;
            },
            fnProgress, strFailure);
        if (!bRead) {
            return false;
        }
    }
    // The last stretch ends with the range. With nothing recorded or read nNibble is still 16 and
    // fnRun is not called.
    if (!bStopped && nNibble < 16) {
        fnRun(HeadOf(static_cast<std::uint8_t>(nNibble << 4), m_Inputs.nFormat), nStart,
              range.End());
    }
    return true;
}

} // namespace toravel::plan
