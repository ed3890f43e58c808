/*
 * Decides whether a folder may take a plan's files and clears what an earlier plan left there.
 * CheckPlanFolder only looks; PreparePlanFolder creates the folder or, after the same check,
 * removes the old script. A folder with entries is accepted only when replacing was asked for and
 * its plan.sh starts with the plan marker. InputAmong and RemoveOldStages compare file identities,
 * so that a plan's own input files are recognised whatever path names them.
 */
#include "planfolder.h"

#include "plan/plantext.h"
#include "platform/folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace toravel::plan {

namespace {

constexpr const char* kScriptName = "plan.sh";

// Whether the file begins with strStart.
bool BeginsWith(const std::string& strPath, const std::string& strStart) {
    // A script that is missing or cannot be opened counts as unmarked, which makes a folder with
    // entries Foreign.
    const platform::Handle hFile = platform::OpenFile(strPath, platform::Access::ReadOnlyExisting);
    if (hFile == platform::kInvalidHandle) {
        return false;
    }
    std::string strBytes(strStart.size(), '\0');
    std::size_t nRead = 0;
    const bool bRead = platform::ReadUpTo(hFile, strBytes.data(), strBytes.size(), 0, nRead);
    platform::CloseHandle(hFile);
    // A file shorter than the marker reads fewer bytes and does not match.
    return bRead && nRead == strStart.size() && strBytes == strStart;
}

std::string Utf8Name(const std::filesystem::path& path) {
    // u8string gives UTF-8 whatever the locale; its char8_t bytes are copied unchanged into a
    // plain string.
    const std::u8string strName = path.filename().u8string();
    return std::string(strName.begin(), strName.end());
}

// Which file strPath names; false when it cannot be opened or asked.
bool IdentityOf(const std::string& strPath, platform::FileIdentity& identity) {
    const platform::Handle hFile = platform::OpenFile(strPath, platform::Access::ReadOnlyExisting);
    if (hFile == platform::kInvalidHandle) {
        return false;
    }
    const bool bKnown = platform::QueryFileIdentity(hFile, identity);
    platform::CloseHandle(hFile);
    return bKnown;
}

// Which of inputs the file at strPath is, when it is one (a file that cannot be asked is none).
std::optional<std::size_t> InputOf(const std::string& strPath,
                                   const std::vector<platform::FileIdentity>& inputs) {
    platform::FileIdentity identity;
    if (!IdentityOf(strPath, identity)) {
        return std::nullopt;
    }
    const auto it = std::find(inputs.begin(), inputs.end(), identity);
    return it == inputs.end()
               ? std::nullopt
               : std::optional<std::size_t>(static_cast<std::size_t>(it - inputs.begin()));
}

// The stage number in a name stage<N>.domain; 0 for any other name.
std::size_t StageNumber(const std::string& strName) {
    const std::string strPrefix = "stage";
    const std::string strSuffix = ".domain";
    // The "<=" asks for at least one character between prefix and suffix, so "stage.domain" gives
    // 0.
    if (strName.size() <= strPrefix.size() + strSuffix.size() ||
        strName.compare(0, strPrefix.size(), strPrefix) != 0 ||
        strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) != 0) {
        return 0;
    }
    std::size_t nNumber = 0;
    for (std::size_t i = strPrefix.size(); i < strName.size() - strSuffix.size(); ++i) {
        // Checked before the next digit is added, which rules out overflow: 10009 is the largest
        // number accepted, and "stage10010.domain" gives 0.
        if (strName[i] < '0' || strName[i] > '9' || nNumber > 1000) {
            return 0;
        }
        nNumber = nNumber * 10 + static_cast<std::size_t>(strName[i] - '0');
    }
    return nNumber;
}

} // namespace

std::string PlanFilePath(const std::string& strFolder, const std::string& strName) {
    const bool bSeparated =
        !strFolder.empty() && (strFolder.back() == '/' || strFolder.back() == '\\');
    // Both "plans" and "plans/" give "plans/plan.sh".
    return strFolder + (bSeparated ? "" : "/") + strName;
}

EPlanFolder CheckPlanFolder(const std::string& strFolder, bool bReplace) {
    const std::filesystem::path folder = platform::PathFromUtf8(strFolder);
    std::error_code error;
    // Does not follow a link, so a link to a folder is reported as NotFolder and a dangling one is
    // not taken for a free name.
    const std::filesystem::file_status status = std::filesystem::symlink_status(folder, error);
    // Tested before error, which may be set for a missing name too.
    if (status.type() == std::filesystem::file_type::not_found) {
        return EPlanFolder::Ready;
    }
    if (!error && !std::filesystem::is_directory(status)) {
        return EPlanFolder::NotFolder;
    }
    // is_empty reuses error, so it runs only while error is clear; otherwise it could wipe out the
    // first failure.
    const bool bEmpty = !error && std::filesystem::is_empty(folder, error);
    if (error) {
        // Callers read the reason for Failed from LastSystemError, which the std::filesystem calls
        // report through error instead.
        platform::SetLastSystemError(error.value());
        return EPlanFolder::Failed;
    }
    if (bEmpty) {
        return EPlanFolder::Ready;
    }
    if (!bReplace) {
        return EPlanFolder::NotEmpty;
    }
    return BeginsWith(PlanFilePath(strFolder, kScriptName), PlanScriptMarker())
               ? EPlanFolder::Ready
               : EPlanFolder::Foreign;
}

EPlanFolder PreparePlanFolder(const std::string& strFolder, bool bReplace) {
    // Creating comes first and the check only when the name exists, so a new folder needs no
    // separate look beforehand.
    if (platform::CreateFolder(strFolder)) {
        return EPlanFolder::Ready;
    }
    if (!platform::IsExistsError(platform::LastSystemError())) {
        return EPlanFolder::Failed;
    }
    const EPlanFolder nFolder = CheckPlanFolder(strFolder, bReplace);
    const std::string strScript = PlanFilePath(strFolder, kScriptName);
    // A Ready folder without a marked script is an empty one: there is nothing to remove, and
    // Ready is returned as it is.
    if (nFolder != EPlanFolder::Ready || !BeginsWith(strScript, PlanScriptMarker())) {
        return nFolder;
    }
    return platform::RemoveFile(strScript) ? EPlanFolder::Ready : EPlanFolder::Failed;
}

std::optional<std::size_t> InputAmong(const std::string& strFolder,
                                      const std::vector<std::string>& names,
                                      const std::vector<platform::FileIdentity>& inputs,
                                      std::string& strPath) {
    for (const std::string& strName : names) {
        // Overwritten for each name, so strPath names an input only when an index is returned.
        strPath = PlanFilePath(strFolder, strName);
        const std::optional<std::size_t> nInput = InputOf(strPath, inputs);
        if (nInput) {
            return nInput;
        }
    }
    return std::nullopt;
}

void RemoveOldStages(const std::string& strFolder, std::size_t nStages,
                     const std::vector<platform::FileIdentity>& inputs) {
    std::error_code error;
    // Names are gathered first and removed afterwards, because it is unspecified whether a
    // directory iterator notices changes made during the walk.
    std::vector<std::string> old;
    for (std::filesystem::directory_iterator it(platform::PathFromUtf8(strFolder), error), end;
         !error && it != end; it.increment(error)) {
        const std::string strName = Utf8Name(it->path());
        // Other names give 0, which is never greater than nStages. With three stages,
        // stage3.domain stays and stage4.domain is listed.
        if (StageNumber(strName) > nStages) {
            old.push_back(PlanFilePath(strFolder, strName));
        }
    }
    for (const std::string& strPath : old) {
        platform::FileIdentity identity;
        // A file whose identity cannot be read is kept, since it might be one of the inputs.
        if (IdentityOf(strPath, identity) &&
            std::find(inputs.begin(), inputs.end(), identity) == inputs.end()) {
            platform::RemoveFile(strPath);
        }
    }
}

} // namespace toravel::plan
