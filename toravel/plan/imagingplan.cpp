/*
 * Turns the counts of a finished scan into an ordered list of heads and the stages that image
 * them. MakePlan first finds the most common code, then scores each head the scan met, sorts the
 * heads and moves those of the caller's order to the front. One walk over that list opens or
 * extends stages, and a last pass gives each stage its median and skip size, which need the
 * complete head set.
 */
#include "imagingplan.h"

#include "formattext.h"
#include "insight/mapsource.h"
#include "texts.h"

#include <algorithm>

namespace toravel::plan {

using ddrescue::ERescueStatus;
using insight::kNoHead;

namespace {

std::uint64_t Status(const insight::RescueBytes& bytes, ERescueStatus nStatus) {
    return bytes[static_cast<unsigned>(nStatus)];
}

// Where a head goes when no order is given: healthy, weak, no head (unless bad), bad.
unsigned RankGroup(const HeadRank& head) {
    // Tested before the missing head, so that no head with a bad score ranks with the bad ones.
    if (head.nHealth == EHealth::Bad) {
        return 3;
    }
    if (head.nHead == kNoHead) {
        return 2;
    }
    return head.nHealth == EHealth::Weak ? 1 : 0;
}

// Whether a head has a stage of its own: a weak head, and no head unless it is bad.
bool Alone(const HeadRank& head) {
    return head.nHealth == EHealth::Weak || (head.nHead == kNoHead && head.nHealth != EHealth::Bad);
}

std::uint64_t SkipBytes(std::uint64_t nMedianLbas, std::uint64_t nSector) {
    // Raised to the minimum first, then rounded up to whole sectors: with 512-byte sectors a
    // median of 10 LBAs gives 65536, with 520-byte sectors 127 * 520 = 66040. nSector must not be
    // 0.
    std::uint64_t nBytes = std::max(nMedianLbas * nSector, kMinSkipBytes);
    return (nBytes + nSector - 1) / nSector * nSector;
}

} // namespace

// Expects nPart to be at most nWhole, as the loop tests nWhole alone: 2^49 * 10000 still fits in
// 64 bits. 37 of 400 gives 925, which is 9.25 %.
std::uint32_t BasisPoints(std::uint64_t nPart, std::uint64_t nWhole) {
    // Both halved until the product cannot overflow: the share stays within a hair of exact.
    while (nWhole > (std::uint64_t{1} << 49)) {
        nWhole >>= 1;
        nPart >>= 1;
    }
    return nWhole == 0 ? 0 : static_cast<std::uint32_t>(nPart * 10000 / nWhole);
}

bool MakePlan(const CPlanScan& scan, const PlanChoices& choices, ImagingPlan& plan,
              std::string& strFailure) {
    // Cleared before anything can fail: after a refused order the plan has its main code but no
    // heads or stages.
    plan = ImagingPlan();
    std::array<std::uint64_t, 16> nCodeTotals{};
    for (unsigned h = 0; h < 16; ++h) {
        const auto nCodes = scan.Codes(h);
        for (unsigned c = 0; c < 16; ++c) {
            nCodeTotals[c] += nCodes[c];
        }
    }
    for (unsigned c = 0; c < 16; ++c) {
        // The strict comparison lets the lowest code win a tie.
        if (nCodeTotals[c] > nCodeTotals[plan.nMainCode]) {
            plan.nMainCode = c;
        }
    }
    // Codes named by the caller replace the default set rather than add to it. With main code 2
    // the default is 0xFFFB, every bit but bit 2.
    const std::uint16_t nBadCodes = choices.nBadCodes != 0
                                        ? choices.nBadCodes
                                        : static_cast<std::uint16_t>(~(1u << plan.nMainCode));

    std::vector<HeadRank> heads;
    for (unsigned h = 0; h < 16; ++h) {
        HeadRank head;
        head.nHead = h;
        head.nLbas = scan.Lbas(h);
        if (head.nLbas == 0) {
            continue;
        }
        const auto nCodes = scan.Codes(h);
        for (unsigned c = 0; c < 16; ++c) {
            head.nOffLbas += (nBadCodes >> c & 1u) != 0 ? nCodes[c] : 0;
        }
        head.nMapShare = BasisPoints(head.nOffLbas, head.nLbas);
        head.nScore = head.nMapShare;
        if (scan.Rescue() != nullptr) {
            head.bRescue = true;
            head.rescue = scan.Rescue()->Head(h);
            std::uint64_t nAll = 0;
            for (const std::uint64_t n : head.rescue) {
                nAll += n;
            }
            // When nothing has been tried this is 0, BasisPoints returns 0, and the map share
            // alone decides the score.
            head.nTriedBytes = nAll - Status(head.rescue, ERescueStatus::NonTried) -
                               head.rescue[insight::kRescueOutside];
            head.nRescueShare = BasisPoints(Status(head.rescue, ERescueStatus::BadSector) +
                                                Status(head.rescue, ERescueStatus::NonTrimmed) +
                                                Status(head.rescue, ERescueStatus::NonScraped),
                                            head.nTriedBytes);
            head.nScore = std::max(head.nScore, head.nRescueShare);
        }
        // The higher threshold is tested first. 60 off LBAs of 1000 give 600, which is weak; a
        // rescue share of 9200 beside it makes the head bad.
        head.nHealth = head.nScore >= kBadFrom    ? EHealth::Bad
                       : head.nScore >= kWeakFrom ? EHealth::Weak
                                                  : EHealth::Healthy;
        head.nMedianStretch = scan.Stretches().Median(static_cast<std::uint16_t>(1u << h));
        head.nKeptBytes = scan.KeptBytes(h);
        heads.push_back(head);
    }
    // Heads were added by rising number, and the stable sort keeps that order among equal scores.
    std::stable_sort(heads.begin(), heads.end(), [](const HeadRank& a, const HeadRank& b) {
        if (RankGroup(a) != RankGroup(b)) {
            return RankGroup(a) < RankGroup(b);
        }
        return a.nScore < b.nScore;
    });
    // The order given goes first.
    std::vector<HeadRank> ordered;
    // A head leaves the list once placed, so one named twice is not found the second time and
    // fails like an absent one.
    for (const unsigned nHead : choices.order) {
        const auto it = std::find_if(heads.begin(), heads.end(),
                                     [nHead](const HeadRank& h) { return h.nHead == nHead; });
        if (it == heads.end()) {
            strFailure =
                FormatText(texts::kPlanOrderAbsent,
                           {nHead == kNoHead ? std::string("none") : std::to_string(nHead)});
            return false;
        }
        ordered.push_back(*it);
        heads.erase(it);
    }
    ordered.insert(ordered.end(), heads.begin(), heads.end());

    // Stages of the heads with bytes left: a run of healthy heads or of bad ones is one; a weak
    // head or no head is one alone.
    const HeadRank* pBefore = nullptr;
    for (HeadRank& head : ordered) {
        // Skipped before pBefore is set, so a head with nothing left keeps stage -1 and does not
        // split the run around it.
        if (head.nKeptBytes == 0) {
            continue;
        }
        // Healthy 0 and 3, weak 1, bad 2 and 5 give the stages {0, 3}, {1} and {2, 5}. A given
        // order of healthy, bad, healthy gives three, as only neighbours are joined.
        if (pBefore == nullptr || Alone(head) || Alone(*pBefore) ||
            pBefore->nHealth != head.nHealth) {
            plan.stages.push_back({});
            plan.stages.back().nHealth = head.nHealth;
        }
        PlanStage& stage = plan.stages.back();
        stage.heads.push_back(head.nHead);
        stage.nHeadSet = static_cast<std::uint16_t>(stage.nHeadSet | 1u << head.nHead);
        stage.nBytes += head.nKeptBytes;
        head.nStage = static_cast<int>(plan.stages.size() - 1);
        pBefore = &head;
    }
    for (PlanStage& stage : plan.stages) {
        // Taken over the stretches of the whole head set, not averaged from the heads' own
        // medians.
        stage.nMedianStretch = scan.Stretches().Median(stage.nHeadSet);
        stage.nSkipBytes = SkipBytes(stage.nMedianStretch, scan.Inputs().nSectorSize);
    }
    // Copied after the stage walk, so that the heads carry their stage numbers.
    plan.heads = ordered;
    return true;
}

} // namespace toravel::plan
