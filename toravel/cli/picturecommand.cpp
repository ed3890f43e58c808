// toravel-cli picture MAP OUT.png: the map drawn, one lane per head, written as a PNG file the one
// safe way (never over an input, never over an existing file without --force, never half).
#include "cli/commandresult.h"
#include "cli/insightcommand.h"
#include "cli/jsonreport.h"
#include "cli/mapinput.h"
#include "cli/progressline.h"
#include "cli/reportjson.h"
#include "cli/rescueinput.h"
#include "cli/rescuereport.h"
#include "formattext.h"
#include "insight/mappicture.h"
#include "insight/pngfile.h"
#include "insight/rescuepicture.h"
#include "texts.h"
#include "timetext.h"
#include "version.h"

#include <CLI/CLI.hpp>

namespace toravel::cli {

namespace {

using namespace insight;

// Draws a map into a PNG file. Add ties the options to the members, so the command line has to be
// parsed between Add and Run. Run checks the options, opens the inputs, creates the output, draws,
// encodes and commits, and reports the result as text or JSON.
class CPictureCommand final : public CInsightCommand {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* pCommand =
            AddCommand(app, "picture",
                       "画出 Map：每个磁头一条横带，LBA 0 在左，最后一个 LBA 在右（有 --range "
                       "时为其首末 LBA），颜色为 UDMA 码。",
                       true);
        pCommand->add_option("map", m_strMap, "Map 文件")->required();
        pCommand->add_option("png", m_strPng, "要写出的 PNG 文件（不能是 -）")->required();
        pCommand->add_option("--width", m_strWidth, "横带的像素列数，64 到 8192（默认 1024）")
            ->type_name("列数");
        pCommand->add_flag("--force", m_bForce, "PNG 文件已存在时替换它");
        AddRangeOption(*pCommand);
        AddRescueOptions(*pCommand, m_Rescue);
        return pCommand;
    }

    int Run(const std::vector<std::string>& args) override {
        const std::optional<EMapFormat> nFormat = Format();
        if (!nFormat) {
            return kExitUsage;
        }
        // The width arrives as text and is checked here, before a file is opened, so a value such
        // as "abc" or "10" ends as a usage error.
        const auto nWidth = ParseNumber(m_strWidth, kMinColumns, kMaxColumns);
        if (!nWidth) {
            return ReportUsage(FormatText(texts::kBadWidth, {m_strWidth}));
        }
        // A PNG on a terminal helps nobody, and a file named "-" is written as "./-".
        if (m_strPng == "-") {
            return ReportUsage(FormatText(texts::kPictureToStdout, {m_strPng}));
        }

        CMapInput input;
        if (const int nExit = OpenInput(input, *nFormat, m_Rescue); nExit != kExitDone) {
            return nExit;
        }
        // Create gets the identities of the map and of the mapfile, if open, to tell the output
        // from its inputs; the paths serve the failure's text.
        const InputFiles inputs = input.Files();
        platform::COutputFile file;
        // Created before the drawing, so an output that is refused is reported without first
        // reading through the map.
        if (!file.Create(m_strPng, inputs.identities, m_bForce)) {
            return ReportFailure(OutputFailure(file, m_strPng, inputs.paths), m_bJson);
        }

        const LbaRange& range = input.Range();
        const CRescueInput& rescue = input.Rescue();
        CProgressLine progress(m_bQuiet, range.nFirst);
        Picture picture;
        std::string strFailure;
        std::vector<RescueBytes> laneBytes;
        // laneBytes is filled by the rescue drawing alone and stays empty otherwise; the JSON part
        // below reads it under the same IsOpen() condition.
        const bool bDrawn =
            rescue.IsOpen()
                ? DrawRescuePicture(input.Map(), range, *nFormat, rescue.Index(),
                                    rescue.SectorSize(), static_cast<unsigned>(*nWidth), picture,
                                    laneBytes, progress.Function(), strFailure)
                : DrawPicture(input.Map(), range, *nFormat, static_cast<unsigned>(*nWidth), picture,
                              progress.Function(), strFailure);
        // Taken right after the drawing, as later calls, Clear among them, may change the system's
        // last error.
        const int nError = platform::LastSystemError();
        progress.Clear();
        if (!bDrawn) {
            return ReportFailure(SystemFailure(strFailure, nError), m_bJson);
        }
        // Where the picture comes from, in the PNG's text chunks.
        std::vector<PngText> provenance = {
            {"Map file", ReportText(m_strMap)},
            {"Map format", FormatName(*nFormat)},
            {"LBAs", std::to_string(input.Lbas())},
            {"Command line", ReportText(CommandLine(args))},
            {"Creation Time", LocalTime()},
            {"Software", std::string("toravel-cli ") + TORAVEL_VERSION},
        };
        // Position 3 is right after "LBAs" and before "Command line", so the index must follow
        // changes to the list above. First 100 and End() 200 are written as "100-199".
        if (m_Range.range) {
            // The LBAs drawn, when not all of the map's.
            provenance.insert(provenance.begin() + 3,
                              {"LBA range", std::to_string(range.nFirst) + "-" +
                                                std::to_string(range.End() - 1)});
        }
        AddRescueProvenance(provenance, rescue);
        const std::vector<std::uint8_t> png = EncodePng(picture, provenance);
        // The order matters: an empty encoding or a failed Write skips Commit, so the file is
        // committed after a complete write.
        if (png.empty() || !file.Write(png.data(), png.size()) || !file.Commit()) {
            return ReportFailure(OutputFailure(file, m_strPng, {m_strMap}), m_bJson);
        }

        if (!m_bJson) {
            return FinishOutput(
                FormatText(texts::kPictureWritten, {m_strPng, std::uint32_t{picture.nWidth},
                                                    std::uint32_t{picture.nHeight}}) +
                    "\n",
                false);
        }
        Json json;
        json["outcome"] = "completed";
        json["png"] = JsonText(m_strPng);
        json["width"] = picture.nWidth;
        json["height"] = picture.nHeight;
        json["columns"] = picture.nColumns;
        // Takes the range as given, not the one resolved by CMapInput, so a run without --range
        // can be told from one that names the whole map.
        json["range"] = RangeJson(m_Range.range);
        json["codeNumbering"] = "udma";
        // The lanes are listed in the picture's order, with null for the lane of LBAs without a
        // head.
        Json lanes = Json::array();
        for (unsigned nHead : picture.laneHeads) {
            lanes.push_back(nHead == kNoHead ? Json(nullptr) : Json(nHead));
        }
        json["lanes"] = lanes;
        if (rescue.IsOpen()) {
            AddPictureRescueJson(json, rescue, picture.laneHeads, laneBytes);
        }
        return FinishOutput(json.dump() + "\n", true);
    }

private:
    std::string m_strPng;
    // The default is text as well and passes through the same check in Run as a width that was
    // given.
    std::string m_strWidth = "1024";
    bool m_bForce = false;
    RescueOptions m_Rescue;
};

} // namespace

// The class is local to this file, so this is how the rest of the program obtains the command.
std::unique_ptr<CInsightCommand> MakePictureCommand() {
    return std::make_unique<CPictureCommand>();
}

} // namespace toravel::cli
