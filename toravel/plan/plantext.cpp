/*
 * Turns an ImagingPlan and its PlanSources into the texts of a plan folder, as strings, and writes
 * no file itself. PlanTable lines up its rows through Table, while PlanScript joins shell lines
 * and passes the texts that hold user input through CommentText. Both take stage file names from
 * StageFileName, as the writer of the domain files does, so the script names the files that are
 * really written. Stages are counted from 0 in the code and from 1 in the texts.
 */
#include "plantext.h"

#include "formattext.h"
#include "texts.h"

#include <algorithm>
#include <vector>

namespace toravel::plan {

using ddrescue::ERescueStatus;
using insight::kNoHead;

namespace {

// Rows in columns two blanks apart, the first column to the left, the others to the right, with no
// blank at a line's end: plan.txt is a file, never cut to a terminal's width as toravel-cli's
// tables are.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
    // Two passes, since a cell can be padded only when the widest of its column is known. Rows may
    // differ in length; the widths grow to the longest.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Widths are display columns and not bytes: "无磁头" has nine bytes in UTF-8 but fills
            // fewer columns.
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    }
    std::string strTable;
    for (const auto& row : rows) {
        std::string strLine;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Cannot go below zero, as the width is the largest of its column. In a later column
            // of width 5, "12" gets the two blanks between columns, three of padding and then its
            // digits.
            const std::string strPad(widths[c] - DisplayWidth(row[c]), ' ');
            strLine += c == 0 ? row[c] + strPad : "  " + strPad + row[c];
        }
        // For a line of blanks alone find_last_not_of gives npos, and npos + 1 is 0, so the whole
        // line is erased.
        strLine.erase(strLine.find_last_not_of(' ') + 1);
        strTable += strLine + "\n";
    }
    return strTable;
}

// The user's text for a comment of the script: nothing that ends the line.
std::string CommentText(std::string strText) {
    // A line break in a path would end the comment and leave the rest as a command. The cast
    // matters: where char is signed, UTF-8 bytes from 0x80 up would be negative, pass for control
    // characters and turn into "?".
    for (char& ch : strText) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
            ch = '?';
        }
    }
    return strText;
}

std::string HeadList(const std::vector<unsigned>& heads) {
    std::string strList;
    for (const unsigned nHead : heads) {
        strList += (strList.empty() ? "" : "、") + HeadText(nHead);
    }
    return strList;
}

} // namespace

std::string StageHeads(const std::vector<unsigned>& heads) {
    const std::string strList = HeadList(heads);
    // The size is tested first, so heads[0] is not read from an empty list. "无磁头" alone goes
    // without the word for head, but among numbered heads it follows it.
    return heads.size() == 1 && heads[0] == kNoHead
               ? strList
               : std::string(texts::kColumnHead) + " " + strList;
}

namespace {

std::string CodeList(std::uint16_t nCodes) {
    std::string strList;
    // Bit c stands for code c: 0x0012 has bits 1 and 4 set and gives "1、4".
    for (unsigned c = 0; c < 16; ++c) {
        if ((nCodes >> c & 1u) != 0) {
            strList += (strList.empty() ? "" : "、") + std::to_string(c);
        }
    }
    return strList;
}

} // namespace

std::string OrderList(const std::vector<unsigned>& order) {
    std::string strList;
    for (const unsigned nHead : order) {
        // Writes the plain word none and not HeadText's wording, since the list must be fit to be
        // given to --order again.
        strList += (strList.empty() ? "" : ",") +
                   (nHead == kNoHead ? std::string("none") : std::to_string(nHead));
    }
    return strList;
}

namespace {

std::string StageText(int nStage) {
    // A negative stage means that the head is in none. Stage 0 shows as 1, the number in
    // "stage1.domain".
    return nStage < 0 ? std::string(texts::kPlanStageNone) : std::to_string(nStage + 1);
}

std::string TitleText(const PlanSources& sources) {
    // End() is one past the last LBA, so 1000 LBAs from 0 read as 0 to 999. The range must not be
    // empty, or the last would lie before the first.
    return FormatText(
        texts::kPlanTitle,
        {sources.strMap, sources.nFormat == insight::EMapFormat::Udma ? "UDMA Map" : "Velmar Map",
         Thousands(sources.range.nFirst), Thousands(sources.range.End() - 1),
         Thousands(sources.range.nCount), sources.nSectorSize, sources.strSectorSizeFrom});
}

} // namespace

std::string StageFileName(std::size_t nStage) {
    return "stage" + std::to_string(nStage + 1) + ".domain";
}

std::string HeadText(unsigned nHead) {
    return nHead == kNoHead ? std::string(texts::kRowNoHead) : std::to_string(nHead);
}

const char* HealthText(EHealth nHealth) {
    return nHealth == EHealth::Healthy ? texts::kHealthHealthy
           : nHealth == EHealth::Weak  ? texts::kHealthWeak
                                       : texts::kHealthBad;
}

const char* SectorSizeText(insight::ESectorSizeSource nSource) {
    switch (nSource) {
    case insight::ESectorSizeSource::Given:
        return texts::kSectorSizeGiven;
    case insight::ESectorSizeSource::CommandLine:
        return texts::kSectorSizeCommandLine;
    default:
        return texts::kSectorSizeDefault;
    }
}

std::string ShareText(std::uint64_t nPart, std::uint64_t nWhole) {
    // A part of 120 in a whole of 100 goes on as 100 of 100. A whole of zero reaches FormatShare
    // as 0 of 0, as for a head with no bytes tried.
    return FormatShare(std::min(nPart, nWhole), nWhole);
}

std::string PlanTable(const ImagingPlan& plan, const PlanSources& sources) {
    // Decides on the rescue columns in the header and in the rows alike, and on the notes below.
    // The two must be changed together: eleven columns with a rescue mapfile, seven without.
    const bool bRescue = !sources.strRescue.empty();
    std::string strText = TitleText(sources) + "\n";
    if (bRescue) {
        strText += FormatText(texts::kPlanRescue, {sources.strRescue}) + "\n";
    }
    if (!sources.strWithin.empty()) {
        strText += FormatText(texts::kPlanWithin, {sources.strWithin}) + "\n";
    }
    strText +=
        FormatText(texts::kPlanCreator, {sources.strCreator, sources.strCommandLine}) + "\n\n";
    strText +=
        (sources.order.empty() ? std::string(texts::kPlanRanked)
                               : FormatText(texts::kPlanOrdered, {OrderList(sources.order)})) +
        "\n";

    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header = {texts::kColumnHead, texts::kColumnHealth, texts::kColumnLbas,
                                       texts::kColumnOffCode};
    if (bRescue) {
        header.insert(header.end(), {texts::kColumnTried, texts::kColumnBadShare,
                                     texts::kColumnNonTrimmedShare, texts::kColumnNonScrapedShare});
    }
    header.insert(header.end(),
                  {texts::kColumnMedianStretch, texts::kColumnKept, texts::kColumnStage});
    rows.push_back(header);
    for (const HeadRank& head : plan.heads) {
        std::vector<std::string> row = {HeadText(head.nHead), HealthText(head.nHealth),
                                        Thousands(head.nLbas),
                                        ShareText(head.nOffLbas, head.nLbas)};
        if (bRescue) {
            row.push_back(Thousands(head.nTriedBytes));
            // In the order of the three share columns in the header. The shares are of the bytes
            // tried, not of the head's LBAs, and rescue is indexed by the status's own number.
            for (const ERescueStatus nStatus :
                 {ERescueStatus::BadSector, ERescueStatus::NonTrimmed, ERescueStatus::NonScraped}) {
                const std::uint64_t nPart = head.rescue[static_cast<unsigned>(nStatus)];
                row.push_back(ShareText(nPart, head.nTriedBytes));
            }
        }
        row.insert(row.end(), {Thousands(head.nMedianStretch), Thousands(head.nKeptBytes),
                               StageText(head.nStage)});
        rows.push_back(row);
    }
    strText += Table(rows) + "\n";
    // No bad codes given means that a code other than the plan's main one counts as off, so the
    // note names that code instead of a list.
    strText += (sources.nBadCodes != 0
                    ? FormatText(texts::kPlanOffCodeGiven, {CodeList(sources.nBadCodes)})
                    : FormatText(texts::kPlanOffCodeMain, {std::uint32_t{plan.nMainCode}})) +
               "\n";
    if (bRescue) {
        strText += std::string(texts::kPlanRescueShares) + "\n";
    }
    strText += FormatText(texts::kPlanHealthRule, {bRescue ? texts::kPlanHealthRuleRescue : ""}) +
               "\n" + texts::kPlanMedianNote + "\n\n";

    strText += std::string(texts::kPlanStagesTitle) + "\n";
    std::vector<std::vector<std::string>> stages = {{texts::kColumnStage, texts::kColumnHeads,
                                                     texts::kColumnHealth, texts::kColumnDomainFile,
                                                     texts::kColumnKept, texts::kColumnSkipSize}};
    // Numbered by position, which also gives the file name, so row 2 goes with stage2.domain.
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        const PlanStage& stage = plan.stages[s];
        stages.push_back({FormatText(texts::kPlanStageNumber, {static_cast<std::uint32_t>(s + 1)}),
                          HeadList(stage.heads), HealthText(stage.nHealth), StageFileName(s),
                          Thousands(stage.nBytes), Thousands(stage.nSkipBytes)});
    }
    return strText + Table(stages) + "\n" + texts::kPlanRun + "\n";
}

std::string PlanScriptMarker() {
    // Cut before "由", so that the creator and command line of one run stay out of the marker. The
    // title must keep that character ahead of its first placeholder: without it find gives npos
    // and the marker would be the unfilled title. A change to the words before it makes folders
    // written earlier unknown.
    const std::string strTitle = texts::kPlanScriptTitle;
    return "#!/bin/sh\n" + strTitle.substr(0, strTitle.find("由"));
}

std::string PlanScript(const ImagingPlan& plan, const PlanSources& sources) {
    const std::string strAbout = TitleText(sources);
    // CommentText is applied to the filled-in lines, so the title and about texts must each be a
    // single line. The refusal text lands between double quotes in the shell and may hold no
    // quote, dollar sign, backquote or backslash. The test of IN stands ahead of the first
    // ddrescue command, and set -e then ends the script when a stage fails, before a later one
    // starts.
    std::string strScript = "#!/bin/sh\n" +
                            CommentText(FormatText(texts::kPlanScriptTitle,
                                                   {sources.strCreator, sources.strCommandLine})) +
                            "\n" + CommentText(FormatText(texts::kPlanScriptAbout, {strAbout})) +
                            "\n#\n" + texts::kPlanScriptFillIn +
                            "\n"
                            "IN=/dev/sdX\n"
                            "OUT=disk.img\n"
                            "MAPFILE=disk.mapfile\n" +
                            texts::kPlanScriptOptions +
                            "\n"
                            "OPTIONS=\n"
                            "\n"
                            "PLAN=$(dirname \"$0\")\n"
                            "if [ \"$IN\" = /dev/sdX ]; then\n"
                            "    echo \"" +
                            texts::kPlanScriptRefusal +
                            "\" >&2\n"
                            "    exit 2\n"
                            "fi\n"
                            "set -e\n";
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        const PlanStage& stage = plan.stages[s];
        // Goes in without CommentText, as it is filled with numbers and fixed words alone. The
        // text has to bring its own "#", for none is put before it.
        strScript += "\n" +
                     FormatText(texts::kPlanScriptStage,
                                {static_cast<std::uint32_t>(s + 1), StageHeads(stage.heads),
                                 HealthText(stage.nHealth), Thousands(stage.nBytes),
                                 Thousands(stage.nSkipBytes)}) +
                     "\n";
        // Stage 2 with 512-byte sectors and a skip of 65536 gives -b 512 --skip-size=65536 -m
        // "$PLAN/stage2.domain". Sizes are bare digits, since ddrescue would not take grouped
        // ones. $OPTIONS is unquoted so that it splits into words and vanishes when empty, while
        // the quoted paths may hold blanks. The stages share one mapfile, so each goes on from
        // what the earlier ones rescued.
        strScript += "ddrescue $OPTIONS -b " + std::to_string(sources.nSectorSize) +
                     " --skip-size=" + std::to_string(stage.nSkipBytes) + " -m \"$PLAN/" +
                     StageFileName(s) + "\" \"$IN\" \"$OUT\" \"$MAPFILE\"\n";
    }
    return strScript;
}

std::string StagePurpose(const ImagingPlan& plan, std::size_t nStage) {
    // nStage is not checked and must be below the number of stages.
    const PlanStage& stage = plan.stages[nStage];
    std::string strHeads;
    for (const unsigned nHead : stage.heads) {
        strHeads += (strHeads.empty() ? "" : ", ") +
                    (nHead == kNoHead ? std::string("none") : std::to_string(nHead));
    }
    // Each line starts with "#" and ends with a line break, as the text goes into the mapfile as
    // it is. Heads 1 and none read "1, none".
    return "# A domain for ddrescue --domain-mapfile (-m), not a rescue mapfile: stage " +
           std::to_string(nStage + 1) +
           " of the imaging plan in plan.sh.\n# Finished (+): " + "the LBAs of heads " + strHeads +
           " (numbered as in the UDMA map) left to image.\n";
}

} // namespace toravel::plan
