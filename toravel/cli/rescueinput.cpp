/*
 * Turns the two rescue options into an opened mapfile with a settled sector size. The options are
 * first stored as text; CRescueInput::Open then parses the size, reads the mapfile, picks the
 * sector size and records the file's identity, stopping at the first step that fails. The title
 * and the names for the reports describe that result, so they have meaning only after Open has
 * returned kExitDone.
 */
#include "rescueinput.h"

#include "cli/commandresult.h"
#include "cli/optionnumbers.h"
#include "formattext.h"
#include "texts.h"

#include <CLI/CLI.hpp>

namespace toravel::cli {

using namespace insight;

void AddRescueOptions(CLI::App& command, RescueOptions& options) {
    command
        .add_option("--mapfile", options.strMapfile,
                    "GNU ddrescue 的映射文件（mapfile）：按磁头给出各救援状态")
        ->type_name("路径");
    command
        .add_option("--sector-size", options.strSectorSize,
                    "扇区字节数（默认取映射中记录的命令行的 -b，否则 512）")
        ->type_name("字节数");
}

int CheckSectorSizeUse(const RescueOptions& options) {
    if (!options.strSectorSize.empty() && options.strMapfile.empty()) {
        return ReportUsage(FormatText(texts::kSectorSizeWithoutMapfile, {options.strSectorSize}));
    }
    return kExitDone;
}

int CRescueInput::Open(const RescueOptions& options, std::uint64_t nGivenSectorSize, bool bJson) {
    if (nGivenSectorSize == 0 && !options.strSectorSize.empty()) {
        // The least size is 1 because 0 stands for no size given; 1048576 is the largest accepted.
        const auto nSize = ParseNumber(options.strSectorSize, 1, std::uint64_t{1} << 20);
        if (!nSize) {
            return ReportUsage(FormatText(texts::kBadSectorSize, {options.strSectorSize}));
        }
        nGivenSectorSize = *nSize;
    }
    std::string strFailure;
    if (!m_Index.Open(options.strMapfile, strFailure, ScanThreads())) {
        // Only a file that cannot be opened or read has a reason of the system's.
        const bool bSystem = strFailure == FormatText(texts::kOpenFailed, {options.strMapfile}) ||
                             strFailure == FormatText(texts::kLoadFailed, {options.strMapfile});
        // The message is what tells the failures apart here, so the system's error number goes
        // along only with the two texts compared above; the others get 0.
        return ReportFailure(SystemFailure(strFailure, bSystem ? platform::LastSystemError() : 0),
                             bJson);
    }
    // The mapfile must have been read by now, since the command line recorded in it is one source
    // of the size.
    if (!ChooseSectorSize(m_Index, nGivenSectorSize, m_nSectorSize, m_nSource, strFailure)) {
        return ReportFailure(SystemFailure(strFailure, 0), bJson);
    }
    if (!m_Index.File().QueryIdentity(m_Identity)) {
        return ReportFailure(SystemFailure(FormatText(texts::kOpenFailed, {options.strMapfile}),
                                           platform::LastSystemError()),
                             bJson);
    }
    // Set last, so that after a failed step AddInput adds nothing.
    m_bOpen = true;
    return kExitDone;
}

void CRescueInput::AddInput(std::vector<platform::FileIdentity>& inputs,
                            std::vector<std::string>& inputPaths) const {
    // One entry goes to each vector, which keeps identities and paths at matching indexes.
    if (m_bOpen) {
        inputs.push_back(m_Identity);
        inputPaths.push_back(m_Index.File().Path());
    }
}

std::string CRescueInput::Title() const {
    const char* pszSource = m_nSource == ESectorSizeSource::Given ? texts::kSectorSizeGiven
                            : m_nSource == ESectorSizeSource::CommandLine
                                ? texts::kSectorSizeCommandLine
                                : texts::kSectorSizeDefault;
    return FormatText(texts::kRescueTitle, {m_Index.File().Path(), m_nSectorSize, pszSource});
}

const char* CRescueInput::SectorSizeSourceName() const {
    return m_nSource == ESectorSizeSource::Given         ? "given"
           : m_nSource == ESectorSizeSource::CommandLine ? "commandLine"
                                                         : "default";
}

} // namespace toravel::cli
