/*
 * Maps an errno value to the reason shown under a failure: the two stream refusal codes first,
 * then the errno values with a text in texts.h, and strerror for the rest.
 */
#include "formattext.h"
#include "platform/streamguard.h"
#include "platform/systemreason.h"
#include "texts.h"

#include <cerrno>
#include <cstring>

namespace toravel {

std::string SystemReason(int nCode) {
    // The stream codes come from a function that is not constexpr, so they cannot be case labels
    // and are compared ahead of the switch.
    if (nCode == platform::StandardStreamError(platform::StandardStream::Output)) {
        return texts::kReasonStdoutIsFile;
    }
    if (nCode == platform::StandardStreamError(platform::StandardStream::Error)) {
        return texts::kReasonStderrIsFile;
    }
    switch (nCode) {
    case 0:
        return {};
    case ENOENT:
        return texts::kReasonNotFound;
    case EACCES:
    case EPERM:
        return texts::kReasonAccessDenied;
    case EISDIR:
        return texts::kReasonIsDirectory;
    case ENOSPC:
    case EDQUOT:
        return texts::kReasonNoSpace;
    case EIO:
        return texts::kReasonIoError;
    case EROFS:
        return texts::kReasonReadOnly;
    case ENAMETOOLONG:
        return texts::kReasonNameTooLong;
    case ELOOP:
    case EMLINK:
        return texts::kReasonTooManyLinks;
    case ETXTBSY:
    case EBUSY:
    case EWOULDBLOCK: // a lock held by another program
        return texts::kReasonInUse;
    default:
        break;
    }
    // The C locale's text (the program never sets another), which no other thread changes.
    const char* pszText = std::strerror(nCode);
    // Without a text the number itself is shown; %u takes it unsigned, so -1 would read
    // 4294967295.
    if (pszText == nullptr || *pszText == '\0') {
        return FormatText(texts::kReasonSystemCode, {static_cast<std::uint32_t>(nCode)});
    }
    return pszText;
}

} // namespace toravel
