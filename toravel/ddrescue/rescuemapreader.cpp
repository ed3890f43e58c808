/*
 * Turns the lines m_Lines delivers into a heading and then a chain of contiguous blocks.
 * ReadHeading starts at offset 0 and leaves the cursor just past the status line, where Next takes
 * over; Seek can instead put the reader straight among the blocks. Next has a quick route and a
 * field-splitting route, and both end in Check, which carries the expected start from one block to
 * the next.
 */
#include "rescuemapreader.h"

#include "ddrescue/mapnumbers.h"
#include "formattext.h"
#include "texts.h"

#include <array>
#include <string_view>

namespace toravel::ddrescue {

namespace {

using ELine = CMapLineReader::ELine;

// The line without its comment: '#' starts one at the line's start or after a blank.
std::string_view WithoutComment(std::string_view strLine) {
    for (std::size_t i = 0; i < strLine.size(); ++i) {
        // A '#' inside a field stays part of it: "a#b" is kept whole, while "a #b" leaves "a ".
        if (strLine[i] == '#' && (i == 0 || IsBlank(strLine[i - 1]))) {
            return strLine.substr(0, i);
        }
    }
    return strLine;
}

// Splits at blanks into at most nMax fields; the count may exceed nMax (then fields are missing).
std::size_t SplitFields(std::string_view strText, std::array<std::string_view, 4>& fields) {
    std::size_t nFields = 0;
    std::size_t i = 0;
    while (i < strText.size()) {
        while (i < strText.size() && IsBlank(strText[i])) {
            ++i;
        }
        // Without this exit, blanks at the line's end would count as one more, empty field.
        if (i == strText.size()) {
            break;
        }
        const std::size_t nStart = i;
        while (i < strText.size() && !IsBlank(strText[i])) {
            ++i;
        }
        // Counting goes on past the array's four, so five words return 5 with four stored and
        // callers can refuse the line by its count. The fields are views into strText and last
        // only as long as its characters do.
        if (nFields < fields.size()) {
            fields[nFields] = strText.substr(nStart, i - nStart);
        }
        ++nFields;
    }
    return nFields;
}

} // namespace

// Only a reference to the file is kept, so the file must outlive the reader.
CRescueMapReader::CRescueMapReader(const CRescueMapFile& file) : m_File(file), m_Lines(file) {}

// Restores everything Place() returns. With bAfterBlock false the next block may begin anywhere,
// so whoever starts mid-file that way must check the join with the block before.
void CRescueMapReader::Seek(const RescueMapPlace& place) {
    m_Lines.Seek(place.nOffset, place.nLine);
    m_nExpectedPos = place.nExpectedPos;
    m_bAfterBlock = place.bAfterBlock;
}

bool CRescueMapReader::ReadHeading(RescueHeading& heading, std::string& strFailure) {
    Seek(RescueMapPlace());
    heading = RescueHeading();
    std::string_view strLine;
    for (;;) {
        const ELine nLine = m_Lines.NextLine(strLine, strFailure);
        if (nLine == ELine::Failed) {
            return false;
        }
        if (nLine == ELine::End) {
            strFailure = FormatText(texts::kRescueMapNoStatus, {m_File.Path()});
            return false;
        }
        // Line() is the number of the line to be read next, hence one less for the line just
        // returned.
        const std::uint64_t nLineNumber = m_Lines.Line() - 1;
        const std::string_view strData = WithoutComment(strLine);
        std::array<std::string_view, 4> fields;
        const std::size_t nFields = SplitFields(strData, fields);
        if (nFields == 0) {
            // A comment: the command line may give the sector size.
            static constexpr std::string_view kCommandLine = "# Command line:";
            // Tests strLine, since strData has lost the comment. The search is limited to position
            // 0, so it matches a prefix only.
            if (strLine.rfind(kCommandLine, 0) == 0) {
                const std::string_view strCommand = strLine.substr(kCommandLine.size());
                const auto nSize = SectorSizeOfCommandLine(strCommand);
                // All three fields are set each time, so a later command line replaces an earlier
                // one entirely. An unreadable size does not stop the reading: it is recorded with
                // its line, which is at least 1, so 0 can mean no trouble.
                heading.nCommandSectorSize = nSize.value_or(0);
                heading.nBadSectorSizeLine = nSize ? 0 : nLineNumber;
                heading.strBadSectorSize = nSize ? std::string() : std::string(strCommand);
            }
            continue;
        }
        // The first line with any field is taken as the status line. With two fields nCurrentPass
        // stays 0, which is why a written pass of 0 is refused below.
        if (nFields < 2 || nFields > 3) {
            strFailure = m_File.InvalidLine(nLineNumber, texts::kRescueStatusFields);
            return false;
        }
        const auto nPos = ParseMapNumber(fields[0]);
        if (!nPos) {
            strFailure =
                m_File.InvalidLine(nLineNumber, FormatText(texts::kRescueBadNumber, {fields[0]}));
            return false;
        }
        if (fields[1].size() != 1 || !IsCurrentStatus(fields[1][0])) {
            strFailure = m_File.InvalidLine(
                nLineNumber, FormatText(texts::kRescueBadCurrentStatus, {fields[1]}));
            return false;
        }
        if (nFields == 3) {
            const auto nPass = ParseDecimal(fields[2]);
            if (!nPass || *nPass == 0) {
                strFailure =
                    m_File.InvalidLine(nLineNumber, FormatText(texts::kRescueBadPass, {fields[2]}));
                return false;
            }
            heading.nCurrentPass = *nPass;
        }
        heading.nCurrentPos = *nPos;
        heading.cCurrentStatus = fields[1][0];
        return true;
    }
}

CRescueMapReader::ENext CRescueMapReader::Next(RescueBlock& block, std::string& strFailure) {
    std::string_view strLine;
    for (;;) {
        // The usual line straight from the buffer; any other through NextLine.
        if (m_Lines.QuickBlock(block)) {
            return Check(block, m_Lines.Line() - 1, strFailure) ? ENext::Block : ENext::Failed;
        }
        const ELine nLine = m_Lines.NextLine(strLine, strFailure);
        if (nLine == ELine::Failed) {
            return ENext::Failed;
        }
        if (nLine == ELine::End) {
            return ENext::End;
        }
        const std::uint64_t nLineNumber = m_Lines.Line() - 1;
        std::array<std::string_view, 4> fields;
        const std::size_t nFields = SplitFields(WithoutComment(strLine), fields);
        // Blank and comment lines may stand between blocks; they still count in the line numbers.
        if (nFields == 0) {
            continue;
        }
        if (nFields != 3) {
            strFailure = m_File.InvalidLine(nLineNumber, texts::kRescueBlockFields);
            return ENext::Failed;
        }
        // The caller's block is filled as the fields are parsed, so after Failed it may hold part
        // of a refused line.
        for (std::size_t n = 0; n < 2; ++n) {
            const auto nValue = ParseMapNumber(fields[n]);
            if (!nValue) {
                strFailure = m_File.InvalidLine(nLineNumber,
                                                FormatText(texts::kRescueBadNumber, {fields[n]}));
                return ENext::Failed;
            }
            (n == 0 ? block.nPos : block.nSize) = *nValue;
        }
        const auto nStatus =
            fields[2].size() == 1 ? RescueStatusFromChar(fields[2][0]) : std::nullopt;
        if (!nStatus) {
            strFailure = m_File.InvalidLine(nLineNumber,
                                            FormatText(texts::kRescueBadBlockStatus, {fields[2]}));
            return ENext::Failed;
        }
        block.nStatus = *nStatus;
        return Check(block, nLineNumber, strFailure) ? ENext::Block : ENext::Failed;
    }
}

bool CRescueMapReader::Check(const RescueBlock& block, std::uint64_t nLineNumber,
                             std::string& strFailure) {
    // After a block at 0 of size 512 the next must begin at 512: 256 would overlap and 1024 would
    // leave a gap, and both are refused here.
    if (m_bAfterBlock && block.nPos != m_nExpectedPos) {
        strFailure = m_File.InvalidLine(
            nLineNumber, FormatText(texts::kRescueNotContiguous, {m_nExpectedPos, block.nPos}));
        return false;
    }
    // A block of size 0 would let the next one begin at the same position; refusing it keeps
    // positions strictly rising, as the index's binary searches need.
    if (block.nSize == 0) {
        strFailure = m_File.InvalidLine(nLineNumber, texts::kRescueZeroSize);
        return false;
    }
    // Compared by subtraction because nPos + nSize could wrap. With nPos at 2^64 - 512 the right
    // side is 511, so size 511 passes and 512 is refused.
    if (block.nSize > UINT64_MAX - block.nPos) {
        strFailure = m_File.InvalidLine(nLineNumber, texts::kRescuePast64Bits);
        return false;
    }
    // Reached by accepted blocks only, so a refused one leaves the expected start as it was.
    m_nExpectedPos = block.End();
    m_bAfterBlock = true;
    return true;
}

} // namespace toravel::ddrescue
