/*
 * Turns one walk over the heads' runs into one block list per stage. WriteStageBlocks looks up
 * which list a run's head belongs to, scales the run to bytes and passes it through the domain
 * filter, whose kept stretches go to that CBlockList. The list joins stretches that touch and
 * fills the space between them. Each list holds references to its stream and its summary, so both
 * must stay in place until the walk is over.
 */
#include "stagedomains.h"

#include "insight/mapdomain.h"
#include "plan/domainfilter.h"

#include <array>

namespace toravel::plan {

namespace {

// One stage's block list: finished stretches given in order, the gaps between them non-tried.
class CBlockList {
public:
    CBlockList(std::ostream& out, StageDomainSummary& summary) : m_Out(out), m_Summary(summary) {}

    // Holds the newest block back, since the next stretch may lengthen it. Stretches must come in
    // ascending order. Finished(0, 512), (512, 1024) and (2048, 2560), then Finish(4096), write +
    // to 1024, ? to 2048, + to 2560 and ? to 4096: four blocks, two of them finished, with 1536
    // finished bytes.
    void Finished(std::uint64_t nBegin, std::uint64_t nEnd) {
        if (m_bOpen && nBegin == m_nOpenEnd) {
            m_nOpenEnd = nEnd;
            return;
        }
        Close();
        if (nBegin > m_nWritten) {
            Write(nBegin, '?');
        }
        m_bOpen = true;
        m_nOpenEnd = nEnd;
    }
    void Finish(std::uint64_t nEnd) {
        // The held block has to go out first, as the last gap starts where it ends.
        Close();
        if (nEnd > m_nWritten) {
            Write(nEnd, '?');
        }
    }

private:
    void Close() {
        if (m_bOpen) {
            Write(m_nOpenEnd, '+');
            m_bOpen = false;
        }
    }
    void Write(std::uint64_t nEnd, char cStatus) {
        // A block starts where the one before it ended, so the list has neither holes nor
        // overlaps.
        m_Out << insight::DomainBlockLine(m_nWritten, nEnd - m_nWritten, cStatus);
        ++m_Summary.nBlocks;
        if (cStatus == '+') {
            ++m_Summary.nFinishedBlocks;
            m_Summary.nFinishedBytes += nEnd - m_nWritten;
        }
        m_nWritten = nEnd;
    }

    std::ostream& m_Out;
    StageDomainSummary& m_Summary;
    std::uint64_t m_nWritten = 0; // the end of the blocks written
    bool m_bOpen = false;         // a finished block from m_nWritten to m_nOpenEnd is under way
    std::uint64_t m_nOpenEnd = 0;
};

} // namespace

bool WriteStageBlocks(CFileMapping& map, const CPlanScan& scan, const ImagingPlan& plan,
                      const std::vector<std::size_t>& stages,
                      const std::vector<std::ostream*>& outs,
                      std::vector<StageDomainSummary>& summaries,
                      const insight::ProgressFunction& fnProgress, std::string& strFailure) {
    const PlanInputs& inputs = scan.Inputs();
    const std::uint64_t nSector = inputs.nSectorSize;
    // Sized before the lists are made, because each keeps a reference to its element; resizing
    // later would leave them dangling.
    summaries.assign(stages.size(), {});
    std::vector<CBlockList> lists;
    lists.reserve(stages.size());
    for (std::size_t i = 0; i < stages.size(); ++i) {
        lists.emplace_back(*outs[i], summaries[i]);
    }
    // Per head, its list; -1 for a head of no stage written here.
    std::array<int, 16> listOf;
    listOf.fill(-1);
    for (const HeadRank& head : plan.heads) {
        for (std::size_t i = 0; i < stages.size(); ++i) {
            // The sign is tested first: a negative stage cast to size_t would become a huge
            // number.
            if (head.nStage >= 0 && static_cast<std::size_t>(head.nStage) == stages[i]) {
                listOf[head.nHead] = static_cast<int>(i);
            }
        }
    }
    CDomainFilter filter(inputs.pRescue, inputs.pWithin);
    std::string strFilterFailure;
    const auto outputsGood = [&outs] {
        for (const std::ostream* pOut : outs) {
            if (!*pOut) {
                return false;
            }
        }
        return true;
    };
    std::uint64_t nRuns = 0;
    const bool bRead = scan.ForEachHeadRun(
        map,
        [&](unsigned nHead, std::uint64_t nFirstLba, std::uint64_t nEndLba) {
            const int nList = listOf[nHead];
            if (nList < 0) {
                return true;
            }
            CBlockList& list = lists[static_cast<std::size_t>(nList)];
            if (!filter.Keep(
                    nFirstLba * nSector, nEndLba * nSector,
                    [&list](std::uint64_t nFrom, std::uint64_t nTo) { list.Finished(nFrom, nTo); },
                    strFilterFailure)) {
                return false;
            }
            // The outputs are looked at now and then: a failed one ends the walk.
            return ++nRuns % 4096 != 0 || outputsGood();
        },
        fnProgress, strFailure);
    if (!bRead) {
        return false;
    }
    // A filter failure stops the walk from inside the callback, so its reason is kept in a string
    // of its own and looked at apart from bRead.
    if (!strFilterFailure.empty()) {
        strFailure = strFilterFailure;
        return false;
    }
    // The lists stay unclosed here, so the summaries are incomplete when an output has failed.
    if (!outputsGood()) {
        return true;
    }
    for (CBlockList& list : lists) {
        // Brings each list to the same end; a stage that received no stretch becomes a single ?
        // block.
        list.Finish(inputs.range.End() * nSector);
    }
    for (std::ostream* pOut : outs) {
        // Pushes out what is still buffered, so that a late write error shows in the stream's
        // state when the caller looks.
        pOut->flush();
    }
    return true;
}

} // namespace toravel::plan
