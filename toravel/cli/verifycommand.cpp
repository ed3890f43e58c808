// toravel-cli verify SRC DST [PARAMS]: checks, writing nothing, that DST is the conversion of SRC
// and that PARAMS records its head count.
#include "cli/commandresult.h"
#include "cli/insightcommand.h"
#include "cli/progressline.h"
#include "cli/reportjson.h"
#include "formattext.h"
#include "insight/mapverify.h"
#include "texts.h"

#include <CLI/CLI.hpp>
#include <cstdio>

namespace toravel::cli {

namespace {

using namespace insight;

// A byte as 0x3A.
std::string Hex(std::uint8_t btValue) {
    // The four characters and the terminating null take 5 of the 8 bytes.
    char szText[8];
    std::snprintf(szText, sizeof szText, "0x%02X", static_cast<unsigned>(btValue));
    return szText;
}

// Run leaves the comparison to VerifyConversion and reports its VerifyResult: cache warnings and
// differences first, then JSON or plain text. The source path is kept in the inherited m_strMap,
// the other two paths here.
class CVerifyCommand final : public CInsightCommand {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* pCommand = AddCommand(
            app, "verify",
            "不写任何文件，检查 Velmar Map 是否为 UDMA Map 的转换结果（及 Params 的磁头数）。",
            false);
        pCommand->add_option("udma-map", m_strMap, "UDMA Map 文件（源）")->required();
        pCommand->add_option("velmar-map", m_strDest, "Velmar Map 文件（目标）")->required();
        pCommand->add_option("params", m_strParams, "Kestrix.Params 文件（可选）");
        return pCommand;
    }

    // The arguments go unused, as this command writes no file in which to record them.
    int Run(const std::vector<std::string>& /*args*/) override {
        CProgressLine progress(m_bQuiet);
        VerifyResult result;
        std::string strFailure;
        // False means the check could not be completed. Files that were compared and differ still
        // give true, and the difference is found in result.
        const bool bOk = VerifyConversion(m_strMap, m_strDest, m_strParams, result,
                                          progress.Function(), strFailure);
        // Saved before Clear, whose own output could replace the error.
        const int nError = platform::LastSystemError();
        progress.Clear();
        if (!bOk) {
            // A params file of the wrong size has a reason of its own, not a system error.
            return ReportFailure(result.strReason.empty() ? SystemFailure(strFailure, nError)
                                                          : Failure{strFailure, result.strReason},
                                 m_bJson);
        }
        // Each file read through the cache is named.
        if (!result.bDestUncached) {
            std::fprintf(stderr, "%s\n", FormatText(texts::kVerifyCached, {m_strDest}).c_str());
        }
        // nParamsByte is empty when no params byte was read, and then there is no second file to
        // warn about.
        if (result.nParamsByte && !result.bParamsUncached) {
            std::fprintf(stderr, "%s\n", FormatText(texts::kVerifyCached, {m_strParams}).c_str());
        }
        // The differences go to standard error, the report to standard output.
        if (!result.MapsMatch()) {
            std::fprintf(
                stderr, "%s\n",
                FormatText(texts::kVerifyMapDiffers,
                           {m_strDest, m_strMap, result.nFirstDiffering, result.nDiffering})
                    .c_str());
            std::fprintf(
                stderr, "%s\n",
                FormatText(texts::kVerifyFirstBytes, {result.nFirstDiffering, Hex(result.btSource),
                                                      Hex(result.btExpected), Hex(result.btFound)})
                    .c_str());
        }
        // The block dereferences nParamsByte without a test of its own, so ParamsMatch() may be
        // false only when a params byte was read.
        if (!result.ParamsMatch()) {
            std::fprintf(stderr, "%s\n",
                         FormatText(texts::kVerifyParamsDiffer,
                                    {m_strParams, std::uint32_t{*result.nParamsByte},
                                     std::uint32_t{result.nHeadCount}})
                             .c_str());
        }
        // A mismatch in either the map or the params makes the exit status kExitFailed, in JSON
        // mode as well.
        const int nExit = result.Matches() ? kExitDone : kExitFailed;
        if (m_bJson) {
            Json json;
            // "completed" says that the check ran to its end, not that the files agree; a reader
            // of the JSON must look at "matches" for that.
            json["outcome"] = "completed";
            json["matches"] = result.Matches();
            json["lbas"] = result.nLbas;
            json["differingLbas"] = result.nDiffering;
            // Null rather than a number when the maps match, since 0 would read as a difference at
            // LBA 0.
            json["firstDifferingLba"] =
                result.MapsMatch() ? Json(nullptr) : Json(result.nFirstDiffering);
            // These three keys are absent, not null, when the maps match, so a reader must test
            // for them first.
            if (!result.MapsMatch()) {
                json["firstDifferingSourceByte"] = result.btSource;
                json["expectedByte"] = result.btExpected;
                json["foundByte"] = result.btFound;
            }
            json["headCount"] = result.nHeadCount;
            json["paramsHeadCount"] =
                result.nParamsByte ? Json(*result.nParamsByte) : Json(nullptr);
            json["readFromStorage"] = result.bUncached;
            return FinishOutput(json.dump() + "\n", true, nExit);
        }
        // In text mode a mismatch leaves standard output empty, because the differences have
        // already gone to standard error.
        if (!result.Matches()) {
            return nExit;
        }
        std::string strText = FormatText(texts::kVerifyMatches, {m_strDest, m_strMap}) + "\n";
        // Only reached when everything matches, so the head count printed is also the one the
        // params file holds.
        if (result.nParamsByte) {
            strText += FormatText(texts::kVerifyParamsMatch,
                                  {m_strParams, std::uint32_t{result.nHeadCount}}) +
                       "\n";
        }
        return FinishOutput(strText, false, nExit);
    }

private:
    std::string m_strDest;
    // Stays empty when the optional argument is left out, and is passed to VerifyConversion that
    // way.
    std::string m_strParams;
};

} // namespace

std::unique_ptr<CInsightCommand> MakeVerifyCommand() {
    return std::make_unique<CVerifyCommand>();
}

} // namespace toravel::cli
