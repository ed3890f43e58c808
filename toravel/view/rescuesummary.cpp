/*
 * Counts the map's bytes per head and rescue status, either once for all buckets or afresh for
 * given columns. Build scans the map on several threads, cuts each block at bucket bounds and adds
 * each piece both to its bucket and to the thread's own total. Columns then only sums finished
 * buckets, so it must follow a successful Build. CountRescueColumns uses no buckets: it reads the
 * columns' range again in one pass with a single cursor.
 */
#include "rescuesummary.h"

#include "formattext.h"
#include "insight/rescuescan.h"
#include "texts.h"

#include <algorithm>
#include <thread>

namespace toravel::view {

using namespace insight;

namespace {

// Adds a piece's bytes of each head to rescue.
void AddHeads(const CRescueStats& piece, HeadRescue& rescue) {
    for (unsigned h = 0; h < 16; ++h) {
        const RescueBytes bytes = piece.Head(h);
        for (unsigned k = 0; k < kRescueKinds; ++k) {
            rescue[h][k] += bytes[k];
        }
    }
}

} // namespace

std::uint64_t CRescueSummary::MemoryBytes() const {
    std::uint64_t nBytes = m_nBuckets * sizeof(Bucket);
    for (std::uint64_t b = 0; b < m_nBuckets; ++b) {
        // Capacity rather than size, since that is what the vectors have allocated.
        nBytes += m_Buckets[b].entries.capacity() * sizeof(Entry);
    }
    return nBytes;
}

void CRescueSummary::AddPiece(std::uint64_t nBucket, const CRescueStats& piece) {
    // Summed before the bucket is claimed, so that other threads spin only during the merge below.
    HeadRescue heads{};
    AddHeads(piece, heads);
    Bucket& bucket = m_Buckets[nBucket];
    // A bucket may span blocks that other threads count at the same time.
    while (bucket.bBusy.exchange(true, std::memory_order_acquire)) {
        std::this_thread::yield();
    }
    for (std::uint32_t h = 0; h < 16; ++h) {
        for (std::uint32_t k = 0; k < kRescueKinds; ++k) {
            if (heads[h][k] == 0) {
                continue;
            }
            // Head 3 with status 2 gives 3 << 4 | 2 = 50, which Columns splits again with >> 4 and
            // & 15; the status must therefore stay below 16.
            const std::uint32_t nKey = h << 4 | k;
            const auto it = std::find_if(bucket.entries.begin(), bucket.entries.end(),
                                         [nKey](const Entry& entry) { return entry.nKey == nKey; });
            if (it == bucket.entries.end()) {
                bucket.entries.push_back({nKey, heads[h][k]});
            } else {
                it->nBytes += heads[h][k];
            }
        }
    }
    bucket.bBusy.store(false, std::memory_order_release);
}

// whole is changed only once the scan has succeeded, but the buckets fill while it runs: after a
// false return they may hold partial counts.
bool CRescueSummary::Build(CFileMapping& map, const CMapSummary& summary,
                           const ddrescue::CRescueMapIndex& index, CRescueStats& whole,
                           std::string& strFailure) {
    m_nLbas = summary.LbaCount();
    m_nBucketLbas = summary.BucketLbas();
    m_nBuckets = summary.Buckets();
    m_Buckets = std::make_unique<Bucket[]>(m_nBuckets);
    const std::uint64_t S = whole.SectorSize();
    const unsigned nThreads = ScanThreads();
    const CRescueStats empty(whole.Format(), S);
    // Each thread counts its blocks bucket by bucket into a piece, added to the bucket and to the
    // thread's part of the whole.
    std::vector<CRescueStats> parts(nThreads, empty);
    std::vector<CRescueStats> pieces(nThreads, empty);
    if (!ScanWithCursors(
            map, LbaRange{0, m_nLbas}, index, S, nThreads,
            [&](const ScanBlock& block, ddrescue::CRescueCursor& cursor,
                std::string& strBlockFailure) {
                CRescueStats& piece = pieces[block.nThread];
                const std::uint64_t nEnd = block.nFirstLba + block.nCount;
                // With buckets of 1000 LBAs, a block of LBAs 1500 to 2499 is counted as 1500 to
                // 1999 for bucket 1 and 2000 to 2499 for bucket 2.
                for (std::uint64_t nAt = block.nFirstLba; nAt < nEnd;) {
                    const std::uint64_t nBucket = nAt / m_nBucketLbas;
                    const std::uint64_t nStop = std::min(nEnd, (nBucket + 1) * m_nBucketLbas);
                    piece = empty;
                    if (!piece.Add(block.pBytes + (nAt - block.nFirstLba),
                                   static_cast<std::size_t>(nStop - nAt), nAt, cursor,
                                   strBlockFailure)) {
                        return false;
                    }
                    parts[block.nThread].Merge(piece);
                    AddPiece(nBucket, piece);
                    nAt = nStop;
                }
                return true;
            },
            {}, strFailure)) {
        return false;
    }
    for (const CRescueStats& part : parts) {
        whole.Merge(part);
    }
    const std::uint64_t nMapEnd = m_nLbas * S;
    // Only bytes the mapfile really spans count: for a map ending at 512000 and a mapfile from
    // 600000 to 700000 that is 100000, not 188000.
    if (index.End() > nMapEnd) {
        whole.SetBeyondMap(index.End() - std::max(index.Begin(), nMapEnd));
    }
    return true;
}

void CRescueSummary::Columns(const ViewColumns& columns, std::vector<HeadRescue>& rescue) const {
    rescue.assign(columns.Size(), HeadRescue{});
    for (std::size_t x = 0; x < columns.Size(); ++x) {
        const std::uint64_t nEnd = columns.ColumnEnd(x);
        const std::uint64_t nB0 = columns.first[x] / m_nBucketLbas;
        // The last bucket may be short: with 2500 LBAs in buckets of 1000, 2500 / 1000 = 2 would
        // leave out bucket 2, so a column reaching the map's end takes all that remain.
        const std::uint64_t nB1 =
            nEnd >= m_nLbas ? m_nBuckets : std::min(m_nBuckets, nEnd / m_nBucketLbas);
        for (std::uint64_t b = nB0; b < nB1; ++b) {
            for (const Entry& entry : m_Buckets[b].entries) {
                rescue[x][entry.nKey >> 4][entry.nKey & 15] += entry.nBytes;
            }
        }
    }
}

bool CountRescueColumns(CFileMapping& map, const ViewColumns& columns,
                        const ddrescue::CRescueMapIndex& index, EMapFormat nFormat,
                        std::uint64_t nSectorSize, std::vector<HeadRescue>& rescue,
                        std::string& strFailure) {
    rescue.assign(columns.Size(), HeadRescue{});
    if (columns.Size() == 0) {
        return true;
    }
    // Tested by division, because the product of LBAs and sector size would itself wrap.
    if (columns.nEnd > UINT64_MAX / nSectorSize) {
        strFailure = FormatText(texts::kRescueMapTooLarge, {map.GetFilePath()});
        return false;
    }
    ddrescue::CRescueCursor cursor(index);
    const CRescueStats empty(nFormat, nSectorSize);
    CRescueStats piece = empty;
    std::string strCursorFailure;
    // Kept across the pieces read and only ever moved forward, so the pieces must arrive in
    // ascending order.
    std::size_t x = 0;
    const bool bRead = ReadRange(
        map, columns.first[0], columns.nEnd,
        [&](const std::uint8_t* pBytes, std::size_t nLength, std::uint64_t nAt) {
            const std::uint64_t nPieceEnd = nAt + nLength;
            // The callback returns nothing and so cannot end the read: once the cursor has failed,
            // later pieces are passed over.
            while (nAt < nPieceEnd && strCursorFailure.empty()) {
                while (columns.ColumnEnd(x) <= nAt) {
                    ++x;
                }
                const std::uint64_t nStop = std::min(nPieceEnd, columns.ColumnEnd(x));
                piece = empty;
                // nAt has moved on, so the offset is worked out from the piece's end: for 50 LBAs
                // from 100, at nAt 120, it is 50 - (150 - 120) = 20.
                if (!piece.Add(pBytes + (nLength - (nPieceEnd - nAt)),
                               static_cast<std::size_t>(nStop - nAt), nAt, cursor,
                               strCursorFailure)) {
                    return;
                }
                AddHeads(piece, rescue[x]);
                nAt = nStop;
            }
        },
        strFailure);
    // Looked at before bRead, since ReadRange is not told of a cursor's failure and may report
    // success.
    if (!strCursorFailure.empty()) {
        strFailure = strCursorFailure;
        return false;
    }
    return bRead;
}

} // namespace toravel::view
