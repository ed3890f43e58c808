// toravel-cli domain MAP --head H [-o OUT]: a GNU ddrescue domain mapfile of the chosen heads'
// LBAs (codes numbered as in the UDMA map), on standard output or written to OUT the one safe way
// (never over an input, never over an existing file without --force, never half: a cut mapfile
// would read as a whole one). A domain that chooses no LBA is a failure, and no output.
#include "cli/commandresult.h"
#include "cli/insightcommand.h"
#include "cli/mapinput.h"
#include "cli/progressline.h"
#include "cli/reportjson.h"
#include "cli/rescueinput.h"
#include "cli/rescuereport.h"
#include "formattext.h"
#include "insight/mapdomain.h"
#include "sinkbuffer.h"
#include "texts.h"
#include "timetext.h"
#include "version.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ostream>

namespace toravel::cli {

namespace {

using namespace insight;

// A set of numbers 0 to nMax from items such as "3" or "0,2"; "none" is nNone when nNone >= 0.
// On failure strBad is the argument that holds the bad item.
std::optional<std::uint16_t> ParseSet(const std::vector<std::string>& items, unsigned nMax,
                                      int nNone, std::string& strBad) {
    // One bit per number, so "0,2" gives 1 + 4 = 5, and a number given twice changes nothing.
    std::uint16_t nSet = 0;
    for (const std::string& strArg : items) {
        std::size_t nAt = 0;
        for (;;) {
            // Without a further comma nComma is npos; the length nComma - nAt is then huge, and
            // substr stops at the end of the text. After a trailing comma nAt equals the text's
            // length, which find and substr accept, and the empty last item is judged by
            // ParseNumber like the others.
            const std::size_t nComma = strArg.find(',', nAt);
            const std::string strItem = strArg.substr(nAt, nComma - nAt);
            // With nNone at -1, as for the codes, the word "none" has no meaning of its own and is
            // left to ParseNumber.
            if (nNone >= 0 && strItem == "none") {
                nSet |= static_cast<std::uint16_t>(1u << nNone);
            } else if (const auto nValue = ParseNumber(strItem, 0, nMax); nValue) {
                nSet |= static_cast<std::uint16_t>(1u << *nValue);
            } else {
                // The whole argument, not just the item: for "0,99" the message quotes "0,99", as
                // the user typed it.
                strBad = strArg;
                return std::nullopt;
            }
            if (nComma == std::string::npos) {
                break;
            }
            nAt = nComma + 1;
        }
    }
    return nSet;
}

// Add binds the options to the members below, and Run reads them after the parse. Run checks
// heads, codes and sector size before it opens the inputs, and opens the inputs before it creates
// the output, so a bad value among these leaves an existing output file untouched.
class CDomainCommand final : public CInsightCommand {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* pCommand = AddCommand(app, "domain",
                                        "写出 GNU ddrescue 的域文件（供 --domain-mapfile 即 -m "
                                        "使用）：所选磁头（和 UDMA 码）的 "
                                        "LBA 标为完成（+），其余为未试（?）。",
                                        true);
        pCommand->add_option("map", m_strMap, "Map 文件")->required();
        AddListOption(*pCommand, "--head", m_headItems,
                      "磁头 0 到 14，none 为无磁头；多个用逗号分隔，如 0,2,none", "磁头")
            ->required();
        AddListOption(
            *pCommand, "--code", m_codeItems,
            "只取这些 UDMA 码 0 到 15，多个用逗号分隔（默认全部；Velmar Map 也按 UDMA 码）", "码");
        // Kept so that Run can tell a size the user gave from the default: "512" typed and "512"
        // preset are the same text.
        m_pSectorSize =
            pCommand
                ->add_option("--sector-size", m_strSectorSize,
                             "扇区字节数（默认 512；有 --mapfile 时取映射中记录的命令行的 -b）")
                ->type_name("字节数");
        pCommand
            ->add_option("--mapfile", m_strMapfile,
                         "GNU ddrescue 的映射文件：其中已完成（+）的部分不再放进域文件")
            ->type_name("路径");
        pCommand->add_option("-o,--output", m_strOut, "写出的域文件（默认为标准输出）")
            ->type_name("路径");
        pCommand->add_flag("--invert", m_bInvert, "对调完成与未试两部分（有 --range 时只在其中）");
        AddRangeOption(*pCommand);
        pCommand->add_flag("--force", m_bForce, "域文件已存在时替换它");
        return pCommand;
    }

    int Run(const std::vector<std::string>& args) override {
        const std::optional<EMapFormat> nFormat = Format();
        if (!nFormat) {
            return kExitUsage;
        }
        DomainChoice choice;
        std::string strBad;
        const auto nHeads = ParseSet(m_headItems, 14, static_cast<int>(kNoHead), strBad);
        if (!nHeads) {
            return ReportUsage(FormatText(texts::kBadHead, {strBad}));
        }
        choice.nHeads = *nHeads;
        // Without --code, nCodes keeps the value that DomainChoice starts with.
        if (!m_codeItems.empty()) {
            const auto nCodes = ParseSet(m_codeItems, 15, -1, strBad);
            if (!nCodes) {
                return ReportUsage(FormatText(texts::kBadCode, {strBad}));
            }
            choice.nCodes = *nCodes;
        }
        // Accepts 1 to 1048576 bytes; the size need not be a power of two to pass here.
        const auto nSectorSize = ParseNumber(m_strSectorSize, 1, std::uint64_t{1} << 20);
        if (!nSectorSize) {
            return ReportUsage(FormatText(texts::kBadSectorSize, {m_strSectorSize}));
        }
        choice.nSectorSize = *nSectorSize;
        choice.bInvert = m_bInvert;

        CMapInput input;
        // 0 stands for "not given". The preset 512 must not be passed as the user's choice, or it
        // would compete with the size recorded in the mapfile.
        const std::uint64_t nGiven = m_pSectorSize->count() != 0 ? choice.nSectorSize : 0;
        if (const int nExit = OpenInput(input, *nFormat, {m_strMapfile, ""}, nGiven);
            nExit != kExitDone) {
            return nExit;
        }
        const CRescueInput& rescue = input.Rescue();
        // With a mapfile its sector size replaces the one parsed above, for WriteDomain as well as
        // for the byte count in the report.
        if (rescue.IsOpen()) {
            choice.nSectorSize = rescue.SectorSize();
        }
        const InputFiles inputs = input.Files();
        const LbaRange& range = input.Range();
        const bool bToFile = !m_strOut.empty() && m_strOut != "-";
        platform::COutputFile file;
        // The inputs are already open at this point, and their identities let Create refuse an
        // output that is one of them, even with --force.
        if (bToFile && !file.Create(m_strOut, inputs.identities, m_bForce)) {
            return ReportFailure(OutputFailure(file, m_strOut, inputs.paths), m_bJson);
        }

        int nStdoutError = 0;
        // Shared state: WriteDomain counts into it while the sink below reads it, so the first
        // finished block counted is what releases the held text.
        DomainSummary summary;
        // Standard output gets nothing until a block is marked finished: a domain without one is
        // no output at all. Until then there is only the header and at most one block to hold.
        std::string strHeld;
        CSinkBuffer buffer([&](const char* pBytes, std::size_t nLength) {
            if (bToFile) {
                return file.Write(pBytes, nLength);
            }
            if (summary.nChosenBlocks == 0) {
                strHeld.append(pBytes, nLength);
                return true;
            }
            // The current piece joins what was held, so the header and the first block leave in
            // the right order. After that first write strHeld is empty between calls and merely
            // carries each piece through.
            strHeld.append(pBytes, nLength);
            const bool bWritten =
                std::fwrite(strHeld.data(), 1, strHeld.size(), stdout) == strHeld.size() &&
                std::fflush(stdout) == 0;
            strHeld.clear();
            // The error code is saved at once, since later calls can overwrite it, and the buffer
            // itself only tells that a write failed.
            nStdoutError = bWritten ? 0 : platform::LastSystemError();
            return bWritten;
        });
        std::ostream out(&buffer);
        const std::string strCommandLine = CommandLine(args);
        CProgressLine progress(m_bQuiet, range.nFirst);
        std::string strFailure;
        const bool bRead = WriteDomain(
            input.Map(), range, *nFormat, choice, std::string("toravel-cli ") + TORAVEL_VERSION,
            strCommandLine, LocalTime(), out, summary, progress.Function(), strFailure,
            rescue.IsOpen() ? &rescue.Index() : nullptr);
        // Read before progress.Clear(), whose own output could change the system's last error. It
        // matters only when bRead is false.
        const int nError = platform::LastSystemError();
        progress.Clear();
        if (!bRead) {
            return ReportFailure(SystemFailure(strFailure, nError), m_bJson);
        }
        // Pushes the rest of the text through the sink, so that the tests below see a failure of
        // the last write as well.
        out.flush();
        // ddrescue would copy nothing from such a domain and call the rescue finished.
        if (summary.nChosenBlocks == 0 && !buffer.Failed()) {
            // Reached only if no write failed, since a failed write has its own report below. On
            // standard output nothing has appeared yet: the header is still in strHeld and is
            // dropped with it.
            file.Discard();
            // A JSON object is printed only when the domain goes to a file; otherwise standard
            // output is the domain's own place, and a reader would take the object for a mapfile.
            return ReportFailure({EmptyText(summary, range), {}}, m_bJson && bToFile);
        }
        // Commit runs only if every write succeeded, because the tests stop at the first that
        // decides. A file with a piece missing is therefore never put in place.
        if (buffer.Failed() || (bToFile && !file.Commit())) {
            return ReportFailure(bToFile ? OutputFailure(file, m_strOut, inputs.paths)
                                         : SystemFailure(texts::kStdoutFailed, nStdoutError),
                                 m_bJson && bToFile);
        }
        // The domain itself was the output; a closing message would become part of the mapfile.
        if (!bToFile) {
            return kExitDone;
        }
        if (!m_bJson) {
            return FinishOutput(
                (rescue.IsOpen() ? DomainRescueText(m_strOut, summary)
                                 : FormatText(texts::kDomainWritten, {m_strOut, summary.nChosenLbas,
                                                                      summary.nChosenBlocks})) +
                    "\n",
                false);
        }
        Json json;
        json["outcome"] = "completed";
        json["mapfile"] = JsonText(m_strOut);
        json["chosenLbas"] = summary.nChosenLbas;
        // Uses the size finally in force: 1000 LBAs give 512000 bytes at 512, but 4096000 if the
        // mapfile's size is 4096.
        json["chosenBytes"] = summary.nChosenLbas * choice.nSectorSize;
        json["chosenBlocks"] = summary.nChosenBlocks;
        json["blocks"] = summary.nBlocks;
        // The range as the user asked for it, not the one in range that the input worked out.
        json["range"] = RangeJson(m_Range.range);
        json["codeNumbering"] = "udma";
        if (rescue.IsOpen()) {
            AddDomainRescueJson(json, rescue, summary);
        }
        return FinishOutput(json.dump() + "\n", true);
    }

private:
    // Why a domain that marks nothing finished was not written: no LBA chosen (in range, with
    // --range), or all of them rescued.
    std::string EmptyText(const DomainSummary& summary, const LbaRange& range) const {
        // Both cases have no finished block, so nChosenLbas tells them apart: 0 means the heads
        // and codes matched nothing, while more than 0 means they matched but the mapfile already
        // has all of it.
        if (!m_Range.range) {
            return summary.nChosenLbas == 0
                       ? FormatText(texts::kDomainEmpty, {m_strMap})
                       : FormatText(texts::kDomainAllRescued, {m_strMap, m_strMapfile});
        }
        // End() is one past the last LBA, while the message names the last one itself: a range
        // from 100 with End() 150 is shown as 100 to 149.
        const std::uint64_t nLast = range.End() - 1;
        return summary.nChosenLbas == 0
                   ? FormatText(texts::kDomainEmptyInRange, {m_strMap, range.nFirst, nLast})
                   : FormatText(texts::kDomainAllRescuedInRange,
                                {m_strMap, range.nFirst, nLast, m_strMapfile});
    }

    // Lists and sector size stay text until Run parses them, so that a bad value is reported in
    // this program's own words, quoting what was typed.
    std::vector<std::string> m_headItems;
    std::vector<std::string> m_codeItems;
    std::string m_strSectorSize = "512";
    std::string m_strOut;
    std::string m_strMapfile;
    CLI::Option* m_pSectorSize = nullptr;
    bool m_bInvert = false;
    bool m_bForce = false;
};

} // namespace

// The class is local to this file, so callers get it through this function and know it only as a
// CInsightCommand.
std::unique_ptr<CInsightCommand> MakeDomainCommand() {
    return std::make_unique<CDomainCommand>();
}

} // namespace toravel::cli
