/*
 * Counts every byte value of a map bucket by bucket in one threaded pass, then answers head tables
 * and column views from those counts. Build has to succeed before HeadsOf and Columns are called,
 * since both rely on the bucket size and the buckets it sets up. The queries take no bucket lock,
 * so they must not overlap a running Build. Where a range does not fit the bucket bounds,
 * ReadRange fetches its bytes from the map, one byte per LBA. Tallies are kept by high nibble
 * throughout, and HeadsOf translates them to the format's head and code numbers as its last step.
 */
#include "mapsummary.h"

#include "formattext.h"
#include "insight/bytecounts.h"
#include "texts.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace toravel::view {

namespace {

using namespace insight;

constexpr std::size_t kReadPiece = std::size_t{4} << 20;

// Per-nibble tallies turned into per-head rows: the nibble of each head and the low nibble of each
// code as the format names them.
void NibblesToHeads(const std::array<HeadStats, 16>& nibbles, EMapFormat nFormat,
                    std::array<HeadStats, 16>& heads) {
    for (unsigned n = 0; n < 16; ++n) {
        HeadStats head = nibbles[n];
        head.nHead = HeadOf(static_cast<std::uint8_t>(n << 4), nFormat);
        // Codes numbered as in the UDMA map, whatever the map's format.
        for (unsigned c = 0; c < 16; ++c) {
            head.nCodes[CodeOf(static_cast<std::uint8_t>(n << 4 | c), nFormat)] =
                nibbles[n].nCodes[c];
        }
        // An absent head still carries the huge starting value of EmptyNibbles as its first LBA,
        // which must not reach the table.
        if (head.nLbas == 0) {
            head.nFirstLba = 0;
            head.nLastLba = 0;
        }
        // Relies on HeadOf giving each high nibble its own head; two sharing one would overwrite
        // each other's row.
        heads[head.nHead] = head;
    }
}

void AddCounts(const ByteCounts& counts, std::uint64_t nBegin, const NibbleSpans& spans,
               std::array<HeadStats, 16>& nibbles) {
    for (unsigned v = 0; v < 256; ++v) {
        // Byte 0x35 counts for nibble 3, code 5.
        nibbles[v >> 4].nCodes[v & 15] += counts.nBytes[v];
        nibbles[v >> 4].nLbas += counts.nBytes[v];
    }
    for (unsigned n = 0; n < 16; ++n) {
        if ((spans.nPresent >> n & 1) != 0) {
            // Spans are offsets into the counted piece, so nBegin turns them into LBAs of the map.
            nibbles[n].nFirstLba = std::min(nibbles[n].nFirstLba, nBegin + spans.nFirst[n]);
            nibbles[n].nLastLba = std::max(nibbles[n].nLastLba, nBegin + spans.nLast[n]);
        }
    }
}

std::array<HeadStats, 16> EmptyNibbles() {
    std::array<HeadStats, 16> nibbles{};
    for (HeadStats& head : nibbles) {
        // The largest value lets the first std::min take whatever place is found.
        head.nFirstLba = std::numeric_limits<std::uint64_t>::max();
    }
    return nibbles;
}

} // namespace

// The buffer is reused, so fnPiece may use its pointer only during the call. Pieces arrive in
// ascending order: 10 MiB comes as 4, 4 and 2 MiB. An empty range calls nothing and succeeds.
bool ReadRange(CFileMapping& map, std::uint64_t nBegin, std::uint64_t nEnd,
               const std::function<void(const std::uint8_t*, std::size_t, std::uint64_t)>& fnPiece,
               std::string& strFailure) {
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, nEnd - nBegin)));
    for (std::uint64_t nAt = nBegin; nAt < nEnd;) {
        const auto nLength =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), nEnd - nAt));
        // Pieces before the failing one have already been handed over, so on false the caller's
        // tallies are incomplete.
        if (!map.ReadDirect(buffer.data(), nAt, nLength)) {
            strFailure = FormatText(texts::kLoadFailed, {map.GetFilePath()});
            return false;
        }
        fnPiece(buffer.data(), nLength, nAt);
        nAt += nLength;
    }
    return true;
}

std::uint64_t CMapSummary::BucketEnd(std::uint64_t nBucket) const {
    // The last bucket may be short: with 100,001 LBAs in buckets of 4, bucket 25,000 ends at
    // 100,001 and not at 100,004.
    return std::min(m_nLbas, (nBucket + 1) * m_nBucketLbas);
}

std::uint64_t CMapSummary::MemoryBytes() const {
    std::uint64_t nBytes = m_nBuckets * sizeof(Bucket);
    for (std::uint64_t b = 0; b < m_nBuckets; ++b) {
        // Capacity rather than size, because the spare room left by vector growth is held too.
        nBytes += m_Buckets[b].values.capacity() * sizeof(std::uint32_t) +
                  m_Buckets[b].places.capacity() * sizeof(Place);
    }
    return nBytes;
}

bool CMapSummary::Build(CFileMapping& map, std::uint64_t nLbas, EMapFormat nFormat,
                        const std::atomic<bool>& cancel, const ProgressFunction& fnProgress,
                        bool& bCancelled, std::string& strFailure) {
    m_nFormat = nFormat;
    m_nLbas = nLbas;
    // Rounded up so that the buckets stay within kMaxBuckets until the upper bound applies. The
    // lower bound of 1 keeps the divisions valid for an empty map; the upper one keeps a bucket's
    // count within the 24 bits it has beside its value.
    m_nBucketLbas =
        std::clamp<std::uint64_t>((nLbas + kMaxBuckets - 1) / kMaxBuckets, 1, kMaxBucketLbas);
    m_nBuckets = (nLbas + m_nBucketLbas - 1) / m_nBucketLbas;
    m_Buckets = std::make_unique<Bucket[]>(m_nBuckets);
    bCancelled = false;

    const unsigned nThreads = ScanThreads();
    // One tally per thread, picked by block.nThread, so that counting itself needs no lock.
    std::vector<ByteCounts> scratch(nThreads);
    const auto fnBlock = [&](const ScanBlock& block) {
        if (cancel.load(std::memory_order_relaxed)) {
            return false;
        }
        ByteCounts& counts = scratch[block.nThread];
        NibbleSpans spans;
        const std::uint64_t nEnd = block.nFirstLba + block.nCount;
        for (std::uint64_t nAt = block.nFirstLba; nAt < nEnd;) {
            const std::uint64_t nBucket = nAt / m_nBucketLbas;
            // Cuts the block at bucket bounds: with buckets of 300, LBAs 1000 to 1999 are counted
            // as [1000, 1200), [1200, 1500), [1500, 1800) and [1800, 2000).
            const std::uint64_t nStop = std::min(nEnd, BucketEnd(nBucket));
            counts = ByteCounts();
            CountBytes(block.pBytes + (nAt - block.nFirstLba),
                       static_cast<std::size_t>(nStop - nAt), -1, counts, &spans);
            // Places are kept relative to the bucket, whose size limit lets them fit in 32 bits.
            const auto nOffset = static_cast<std::uint32_t>(nAt - BucketFirst(nBucket));
            // A bucket may span blocks that other threads count at the same time.
            Bucket& bucket = m_Buckets[nBucket];
            // Taken only after the bytes are counted, so the bucket is held just for the merge.
            // The acquire pairs with the release below, which makes the previous thread's changes
            // to both vectors visible here.
            while (bucket.bBusy.exchange(true, std::memory_order_acquire)) {
                std::this_thread::yield();
            }
            for (unsigned v = 0; v < 256; ++v) {
                if (counts.nBytes[v] == 0) {
                    continue;
                }
                const auto nCount = static_cast<std::uint32_t>(counts.nBytes[v]);
                const auto it =
                    std::find_if(bucket.values.begin(), bucket.values.end(),
                                 [v](std::uint32_t nEntry) { return nEntry >> 24 == v; });
                if (it == bucket.values.end()) {
                    // Value 0x35 seen 700 times is stored as 0x350002BC. Later additions to the
                    // entry cannot carry into the value, since all counts of a bucket together are
                    // at most 2^24 - 1.
                    bucket.values.push_back(v << 24 | nCount);
                } else {
                    *it += nCount;
                }
            }
            for (std::uint32_t n = 0; n < 16; ++n) {
                if ((spans.nPresent >> n & 1) == 0) {
                    continue;
                }
                const auto nFirst = static_cast<std::uint32_t>(nOffset + spans.nFirst[n]);
                const auto nLast = static_cast<std::uint32_t>(nOffset + spans.nLast[n]);
                const auto it =
                    std::find_if(bucket.places.begin(), bucket.places.end(),
                                 [n](const Place& place) { return place.nNibble == n; });
                if (it == bucket.places.end()) {
                    bucket.places.push_back({n, nFirst, nLast});
                } else {
                    // Threads may reach a bucket in any order, so a later merge can hold an
                    // earlier place.
                    it->nFirst = std::min(it->nFirst, nFirst);
                    it->nLast = std::max(it->nLast, nLast);
                }
            }
            bucket.bBusy.store(false, std::memory_order_release);
            nAt = nStop;
        }
        return true;
    };
    const bool bOk = ScanMap(map, nLbas, nThreads, fnBlock, fnProgress, strFailure);
    // Read again after the scan, so a cancel that comes after the last block still makes the
    // result false. The buckets then keep whatever was counted and are not to be queried.
    bCancelled = cancel.load();
    return bOk && !bCancelled;
}

void CMapSummary::AddBucket(std::uint64_t nBucket, std::array<HeadStats, 16>& nibbles) const {
    const Bucket& bucket = m_Buckets[nBucket];
    for (std::uint32_t nEntry : bucket.values) {
        const std::uint32_t v = nEntry >> 24;
        const std::uint32_t nCount = nEntry & 0xFFFFFF;
        nibbles[v >> 4].nCodes[v & 15] += nCount;
        nibbles[v >> 4].nLbas += nCount;
    }
    for (const Place& place : bucket.places) {
        HeadStats& head = nibbles[place.nNibble];
        // Turns the offsets stored by Build back into LBAs of the map.
        head.nFirstLba = std::min(head.nFirstLba, BucketFirst(nBucket) + place.nFirst);
        head.nLastLba = std::max(head.nLastLba, BucketFirst(nBucket) + place.nLast);
    }
}

bool CMapSummary::AddRead(CFileMapping& map, std::uint64_t nBegin, std::uint64_t nEnd,
                          std::array<HeadStats, 16>& nibbles, std::string& strFailure) const {
    ByteCounts counts;
    return ReadRange(
        map, nBegin, nEnd,
        [&](const std::uint8_t* pBytes, std::size_t nCount, std::uint64_t nAt) {
            NibbleSpans spans;
            // The tally is shared by all pieces and must start from zero for each, or earlier
            // pieces would be added again.
            counts = ByteCounts();
            CountBytes(pBytes, nCount, -1, counts, &spans);
            AddCounts(counts, nAt, spans, nibbles);
        },
        strFailure);
}

bool CMapSummary::HeadsOf(CFileMapping& map, std::uint64_t nFirst, std::uint64_t nCount,
                          std::array<HeadStats, 16>& heads, std::string& strFailure) const {
    std::array<HeadStats, 16> nibbles = EmptyNibbles();
    const std::uint64_t nEnd = std::min(m_nLbas, nFirst + nCount);
    // Whole buckets [nWholeFirst, nWholeEnd); the LBAs around them are read.
    const std::uint64_t nWholeFirst = (nFirst + m_nBucketLbas - 1) / m_nBucketLbas;
    // A range that reaches the map's end includes the last bucket even when it is short; the
    // division alone would round it away and cause a needless read.
    const std::uint64_t nWholeEnd = nEnd == m_nLbas ? m_nBuckets : nEnd / m_nBucketLbas;
    // No whole bucket fits: with buckets of 300, [100, 500) gives 1 and 1, so the whole range is
    // read.
    if (nWholeFirst >= nWholeEnd) {
        if (!AddRead(map, nFirst, nEnd, nibbles, strFailure)) {
            return false;
        }
    } else {
        // With buckets of 300, [100, 1000) takes buckets 1 and 2 from the summary and reads [100,
        // 300) and [900, 1000).
        for (std::uint64_t b = nWholeFirst; b < nWholeEnd; ++b) {
            AddBucket(b, nibbles);
        }
        // The std::min matters when the last bucket is short: its nominal end lies past the map,
        // and the tail to read must come out empty.
        if (!AddRead(map, nFirst, BucketFirst(nWholeFirst), nibbles, strFailure) ||
            !AddRead(map, std::min(nEnd, BucketFirst(nWholeEnd)), nEnd, nibbles, strFailure)) {
            return false;
        }
    }
    NibblesToHeads(nibbles, m_nFormat, heads);
    return true;
}

bool CMapSummary::Columns(CFileMapping& map, std::uint64_t nFirst, std::uint64_t nCount,
                          unsigned nColumns, ViewColumns& columns, std::string& strFailure) const {
    // The inner std::min keeps the subtraction from wrapping when nFirst lies past the map; the
    // count is then 0 and the answer has no columns.
    nCount = std::min(nCount, m_nLbas - std::min(nFirst, m_nLbas));
    auto nCols = static_cast<unsigned>(std::min<std::uint64_t>(std::max(nColumns, 1u), nCount));
    columns = ViewColumns();
    if (nCols == 0) {
        return true;
    }
    // Buckets of one LBA are exact at any zoom; larger ones serve only if each column asked for
    // spans at least one.
    if (m_nBucketLbas == 1 || nCount / m_nBucketLbas >= nCols) {
        // Whole buckets: the range's bounds go to the nearest bucket bound.
        const std::uint64_t nHalf = m_nBucketLbas / 2;
        // With buckets of 300, [1000, 2000) becomes buckets 3 to 6, that is [900, 2100). The
        // limits keep the first bucket valid and leave at least one in the range.
        const std::uint64_t nB0 = std::min(m_nBuckets - 1, (nFirst + nHalf) / m_nBucketLbas);
        const std::uint64_t nB1 = std::clamp<std::uint64_t>(
            (nFirst + nCount + nHalf) / m_nBucketLbas, nB0 + 1, m_nBuckets);
        nCols = static_cast<unsigned>(std::min<std::uint64_t>(nCols, nB1 - nB0));
        columns.counts.assign(nCols, ColumnCounts{});
        columns.first.resize(nCols);
        for (unsigned x = 0; x < nCols; ++x) {
            // ColumnFirstLba divides bucket numbers here, not LBAs, so columns meet on bucket
            // bounds.
            const std::uint64_t nFrom = nB0 + ColumnFirstLba(nB1 - nB0, nCols, x);
            const std::uint64_t nTo = nB0 + ColumnFirstLba(nB1 - nB0, nCols, x + 1);
            columns.first[x] = BucketFirst(nFrom);
            for (std::uint64_t b = nFrom; b < nTo; ++b) {
                for (std::uint32_t nEntry : m_Buckets[b].values) {
                    columns.counts[x][nEntry >> 24] += nEntry & 0xFFFFFF;
                }
            }
        }
        // This and first[0] may differ from the range asked for, so callers must take the bounds
        // from columns.
        columns.nEnd = BucketEnd(nB1 - 1);
        columns.bFromSummary = true;
        return true;
    }
    columns.counts.assign(nCols, ColumnCounts{});
    columns.first.resize(nCols);
    for (unsigned x = 0; x < nCols; ++x) {
        columns.first[x] = nFirst + ColumnFirstLba(nCount, nCols, x);
    }
    // Set before reading, because ColumnEnd of the last column depends on it in the loop below.
    columns.nEnd = nFirst + nCount;
    ByteCounts counts;
    // Kept outside the callback: a column can continue into the next piece, and ascending pieces
    // mean it never has to go back.
    unsigned x = 0;
    return ReadRange(
        map, nFirst, nFirst + nCount,
        [&](const std::uint8_t* pBytes, std::size_t nLength, std::uint64_t nAt) {
            const std::uint64_t nPieceEnd = nAt + nLength;
            while (nAt < nPieceEnd) {
                // Ends at the last column at the latest, since nAt stays below columns.nEnd.
                while (columns.ColumnEnd(x) <= nAt) {
                    ++x;
                }
                const std::uint64_t nStop = std::min(nPieceEnd, columns.ColumnEnd(x));
                // nAt has moved on from the piece's start, so its offset is worked out from the
                // end: 600 into a piece of 1000 at LBA 5000, nAt is 5600 and 1000 - (6000 - 5600)
                // gives 600.
                const std::uint8_t* p = pBytes + (nLength - (nPieceEnd - nAt));
                // For so few bytes, clearing and adding 256 counters would cost more than counting
                // them one by one.
                if (nStop - nAt < 64) {
                    for (std::uint64_t i = 0; i < nStop - nAt; ++i) {
                        ++columns.counts[x][p[i]];
                    }
                } else {
                    counts = ByteCounts();
                    CountBytes(p, static_cast<std::size_t>(nStop - nAt), -1, counts);
                    for (unsigned v = 0; v < 256; ++v) {
                        columns.counts[x][v] += counts.nBytes[v];
                    }
                }
                nAt = nStop;
            }
        },
        strFailure);
}

} // namespace toravel::view
