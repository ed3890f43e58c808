// CPlanScan: one reading of a map for its imaging plan. Per head: its LBAs of each code, its
// stretches, the rescue so far (with a rescue mapfile) and the bytes that a domain of its LBAs
// would keep; and where each head's LBAs lie, kept in memory within a budget, so that the stage
// domains can be written without reading the map again.
#pragma once

#include "ddrescue/rescuecursor.h"
#include "ddrescue/rescueindex.h"
#include "insight/mapsource.h"
#include "insight/rescuestats.h"
#include "plan/stretchlengths.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace toravel::plan {

// What a plan is made of besides the map itself. The indexes must outlive the scan.
struct PlanInputs {
    insight::EMapFormat nFormat = insight::EMapFormat::Udma;
    insight::LbaRange range;                            // the LBAs planned
    std::uint64_t nSectorSize = 512;                    // bytes per LBA
    const ddrescue::CRescueMapIndex* pRescue = nullptr; // its finished bytes are left out
    const ddrescue::CRescueMapIndex* pWithin = nullptr; // only its finished bytes are kept
};

class CPlanScan {
public:
    // Where the heads' LBAs lie is kept in at most this many bytes: four per change of head.
    static constexpr std::size_t kRecordBudget = std::size_t{64} << 20;

    explicit CPlanScan(const PlanInputs& inputs, std::size_t nRecordBudget = kRecordBudget);

    // Reads the range of the open map on nThreads threads (0: ScanThreads()). False with
    // strFailure as ScanMap or a mapfile's cursor gives it, or "文件%s的 LBA 数乘以扇区大小超出
    // 2^64 字节！" for a range that ends too far for the sector size.
    bool Run(CFileMapping& map, const insight::ProgressFunction& fnProgress,
             std::string& strFailure, unsigned nThreads = 0);

    const PlanInputs& Inputs() const { return m_Inputs; }
    // Per head 0 to 14, and 15 for no head: its LBAs, and of them those of each code (numbered as
    // in the UDMA map).
    std::uint64_t Lbas(unsigned nHead) const;
    std::array<std::uint64_t, 16> Codes(unsigned nHead) const;
    const CStretchLengths& Stretches() const { return m_Stretches; }
    // The rescue per head; null without a rescue mapfile.
    const insight::CRescueStats* Rescue() const { return m_pRescue.get(); }
    // The bytes of the head's LBAs that its domain keeps.
    std::uint64_t KeptBytes(unsigned nHead) const { return m_nKept[nHead]; }
    // Whether the reading kept where the heads lie (else ForEachHeadRun reads the map again).
    bool Recorded() const { return !m_bOverBudget; }

    // Calls fnRun(nHead, nFirstLba, nEndLba) for each stretch of one head over the range, in
    // order: from what the reading kept, or else reading the map again, on one thread. Stops
    // early when fnRun returns false, and is true then. False with strFailure as ScanMap gives it.
    using HeadRunFunction =
        std::function<bool(unsigned nHead, std::uint64_t nFirstLba, std::uint64_t nEndLba)>;
    bool ForEachHeadRun(CFileMapping& map, const HeadRunFunction& fnRun,
                        const insight::ProgressFunction& fnProgress, std::string& strFailure) const;

private:
    struct Part;

    PlanInputs m_Inputs;
    std::size_t m_nRecordBudget;
    std::array<std::uint64_t, 256> m_nBytes{}; // LBAs per byte value
    CStretchLengths m_Stretches;
    std::unique_ptr<insight::CRescueStats> m_pRescue;
    std::array<std::uint64_t, 16> m_nKept{};
    // Per block of the range: each change of high nibble as offset << 4 | nibble, the block's
    // first byte's included.
    std::vector<std::vector<std::uint32_t>> m_Record;
    bool m_bOverBudget = false;
};

} // namespace toravel::plan
