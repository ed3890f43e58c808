// The imaging plan: the heads ranked by health, and the stages that image them in that order,
// each a ddrescue domain of its heads' LBAs with a skip size from their stretches.
//
// A head's health is the larger of two shares, each in hundredths of a percent:
//   - of its LBAs, those whose code is not the disk's most common code (or, when codes are named
//     as bad, those of a code named);
//   - with a rescue mapfile, of its bytes that ddrescue has tried (neither non-tried nor outside
//     the mapfile), those bad (-), non-trimmed (*) or non-scraped (/).
// Below kWeakFrom it is healthy, from kWeakFrom and below kBadFrom weak, from kBadFrom bad.
#pragma once

#include "insight/rescuestats.h"
#include "plan/planscan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace toravel::plan {

enum class EHealth { Healthy, Weak, Bad };

inline constexpr std::uint32_t kWeakFrom = 500; // 5 %
inline constexpr std::uint32_t kBadFrom = 9000; // 90 %
// ddrescue's smallest skip size.
inline constexpr std::uint64_t kMinSkipBytes = 65536;

// nPart of nWhole in hundredths of a percent, rounded down; 0 when nWhole is 0.
std::uint32_t BasisPoints(std::uint64_t nPart, std::uint64_t nWhole);

struct HeadRank {
    unsigned nHead = 0; // 0 to 14, 15 for no head
    EHealth nHealth = EHealth::Healthy;
    std::uint64_t nLbas = 0;
    std::uint64_t nOffLbas = 0;  // LBAs of an off code
    std::uint32_t nMapShare = 0; // nOffLbas of nLbas
    bool bRescue = false;        // a rescue mapfile was given; then:
    insight::RescueBytes rescue{};
    std::uint64_t nTriedBytes = 0;
    std::uint32_t nRescueShare = 0; // bad, non-trimmed and non-scraped of nTriedBytes
    std::uint32_t nScore = 0;       // the larger share, which gives the health
    std::uint64_t nMedianStretch = 0;
    std::uint64_t nKeptBytes = 0; // the bytes its domain keeps
    int nStage = -1;              // its stage, -1 when it has no bytes left to image
};

struct PlanStage {
    std::vector<unsigned> heads; // in the plan's order
    std::uint16_t nHeadSet = 0;  // bit h: head h
    EHealth nHealth = EHealth::Healthy;
    std::uint64_t nBytes = 0;
    std::uint64_t nMedianStretch = 0; // LBAs, over the stretches of all its heads
    std::uint64_t nSkipBytes = 0;     // the median in bytes, at least kMinSkipBytes, whole sectors
};

struct PlanChoices {
    std::uint16_t nBadCodes = 0; // bit c: code c is bad; 0: every code but the most common
    std::vector<unsigned> order; // heads (15: no head) put first, in this order
};

struct ImagingPlan {
    unsigned nMainCode = 0; // the disk's most common code
    std::vector<HeadRank> heads;
    std::vector<PlanStage> stages; // those with bytes to image, in order
};

// Ranks the heads the scan met and cuts them into stages. Unless choices.order says otherwise,
// the healthy heads come first, by share, then the weak ones, then no head, then the bad ones;
// with choices.order its heads come first in its order and the others follow as ranked. Of the
// heads with bytes left to image, a run of healthy heads in that order is one stage, as is a run
// of bad ones; a weak head and no head have a stage each. False with strFailure
// "--order 中的磁头%s在所读的 LBA 中没有出现！" for a head of the order that the scan did not meet.
bool MakePlan(const CPlanScan& scan, const PlanChoices& choices, ImagingPlan& plan,
              std::string& strFailure);

} // namespace toravel::plan
