// toravel-cli testmap MAP --bad-head H -o TEST.mapfile: a mapfile for ddrescue --test-mode (-H) in
// which the chosen heads' sectors are bad and all others finished, to rehearse a plan on a sparse
// file before the drive is touched. Written the one safe way, as domain writes its file.
#include "cli/commandresult.h"
#include "cli/exitstatus.h"
#include "cli/insightcommand.h"
#include "cli/mapinput.h"
#include "cli/numberlist.h"
#include "cli/optionnumbers.h"
#include "cli/progressline.h"
#include "cli/reportjson.h"
#include "cli/rescueinput.h"
#include "formattext.h"
#include "insight/mapdomain.h"
#include "sinkbuffer.h"
#include "texts.h"
#include "version.h"

#include <CLI/CLI.hpp>
#include <ostream>

namespace toravel::cli {

namespace {

using namespace insight;

// ddrescue takes mapfile lines that start with # as comments, so each line of this text needs its
// own # and its own line end. The last two literals join into one line, which is why the first of
// them has no line end.
constexpr const char* kTestPurpose =
    "# A test mapfile for ddrescue --test-mode (-H), not a rescue mapfile: the LBAs of the\n"
    "# heads the command line chose (numbered as in the UDMA map) bad (-), all others finished "
    "(+).\n";

// Run checks the options first, then opens the map, creates the output, streams WriteDomain's text
// into it and commits last. A failure on the way returns early, so the mapfile is committed only
// when it was written in full and holds at least one bad LBA.
class CTestmapCommand final : public CInsightCommand {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* pCommand =
            AddCommand(app, "testmap",
                       "写出供 ddrescue --test-mode（-H）使用的测试映射：所选磁头的扇区为坏扇区"
                       "（-），其余为完成（+），以便在稀疏文件上演练成像计划。",
                       true);
        pCommand->add_option("map", m_strMap, "Map 文件")->required();
        AddListOption(*pCommand, "--bad-head", m_headItems,
                      "坏的磁头 0 到 14，none 为无磁头；多个用逗号分隔，如 1,3", "磁头")
            ->required();
        pCommand->add_option("-o,--output", m_strOut, "写出的测试映射")
            ->required()
            ->type_name("路径");
        pCommand->add_option("--sector-size", m_strSectorSize, "扇区字节数（默认 512）")
            ->type_name("字节数");
        pCommand->add_flag("--force", m_bForce, "测试映射已存在时替换它");
        return pCommand;
    }

    int Run(const std::vector<std::string>& args) override {
        const std::optional<EMapFormat> nFormat = Format();
        if (!nFormat) {
            return kExitUsage;
        }
        std::string strBad;
        const auto heads =
            ParseNumberList(m_headItems, 14, static_cast<int>(kNoHead), false, strBad);
        if (!heads) {
            return ReportUsage(FormatText(texts::kBadHead, {strBad}));
        }
        // The size stays text until here so that the usage error can quote it as typed. The bounds
        // passed are 1 and 2^20, that is 1048576.
        const auto nSectorSize = ParseNumber(m_strSectorSize, 1, std::uint64_t{1} << 20);
        if (!nSectorSize) {
            return ReportUsage(FormatText(texts::kBadSectorSize, {m_strSectorSize}));
        }
        CFileMapping map;
        std::uint64_t nLbas = 0;
        platform::FileIdentity identity;
        Failure failure;
        if (!OpenInputMap(map, m_strMap, *nFormat, nLbas, identity, failure)) {
            return ReportFailure(failure, m_bJson);
        }
        platform::COutputFile file;
        // The map has to be open by now, because OpenInputMap fills in the identity that Create is
        // given.
        if (!file.Create(m_strOut, {identity}, m_bForce)) {
            return ReportFailure(OutputFailure(file, m_strOut, {m_strMap}), m_bJson);
        }
        DomainChoice choice;
        // WriteDomain is told which heads count as finished, so the set of bad heads is inverted.
        // With bits 1 and 3 set for "1,3", 0x000A becomes 0xFFF5; the cast keeps the low 16 bits
        // of the complement.
        choice.nHeads = static_cast<std::uint16_t>(~NumberSet(*heads));
        choice.nSectorSize = *nSectorSize;
        choice.cOther = '-';
        choice.pszPurpose = kTestPurpose;
        // The lambda holds file by reference, so file must be declared before buffer and outlive
        // it, just as buffer must outlive out.
        CSinkBuffer buffer([&file](const char* pBytes, std::size_t nLength) {
            return file.Write(pBytes, nLength);
        });
        std::ostream out(&buffer);
        DomainSummary summary;
        CProgressLine progress(m_bQuiet);
        std::string strFailure;
        const bool bRead = WriteDomain(
            map, nLbas, *nFormat, choice, std::string("toravel-cli ") + TORAVEL_VERSION,
            CommandLine(args), LocalTime(), out, summary, progress.Function(), strFailure);
        // Taken before Clear, whose own output could replace the error that stopped WriteDomain.
        const int nError = platform::LastSystemError();
        progress.Clear();
        if (!bRead) {
            return ReportFailure(SystemFailure(strFailure, nError), m_bJson);
        }
        // Pushes out what the stream still holds. Without it the Failed tests below could miss a
        // late write error, and Commit could come before the last bytes.
        out.flush();
        // Chosen means finished here, because the set was inverted: of 1000 LBAs with 900 chosen,
        // 100 are bad.
        const std::uint64_t nBadLbas = nLbas - summary.nChosenLbas;
        // With no bad LBA there is nothing to rehearse, so the output is discarded and a failure
        // reported. A failed write is left to the next test, which reports it as an output error.
        if (nBadLbas == 0 && !buffer.Failed()) {
            file.Discard();
            return ReportFailure({FormatText(texts::kTestmapEmpty, {m_strMap}), {}}, m_bJson);
        }
        // Commit is not tried once a write has failed, so a truncated mapfile is not put in place.
        if (buffer.Failed() || !file.Commit()) {
            return ReportFailure(OutputFailure(file, m_strOut, {m_strMap}), m_bJson);
        }
        if (!m_bJson) {
            return FinishOutput(
                FormatText(texts::kTestmapWritten, {m_strOut, nBadLbas, summary.nChosenLbas}) +
                    "\n",
                false);
        }
        Json json;
        json["outcome"] = "completed";
        json["mapfile"] = JsonText(m_strOut);
        json["badLbas"] = nBadLbas;
        json["finishedLbas"] = summary.nChosenLbas;
        json["sectorSize"] = *nSectorSize;
        json["blocks"] = summary.nBlocks;
        return FinishOutput(json.dump() + "\n", true);
    }

private:
    std::vector<std::string> m_headItems;
    std::string m_strOut;
    std::string m_strSectorSize = "512";
    bool m_bForce = false;
};

} // namespace

std::unique_ptr<CInsightCommand> MakeTestmapCommand() {
    return std::make_unique<CTestmapCommand>();
}

} // namespace toravel::cli
