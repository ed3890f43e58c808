#include "streamguard.h"

namespace toravel::platform {

namespace {

// Windows marks the error codes of applications with bit 29; no errno comes near it either.
constexpr int kStandardOutputError = 0x20000001;
constexpr int kStandardErrorError = 0x20000002;

// The files noted by GuardStandardStreams, written once before any thread starts.
struct GuardedStream {
    bool bGuarded = false;
    FileIdentity identity;
};
GuardedStream g_Output;
GuardedStream g_Error;

} // namespace

void GuardStandardStreams() {
    g_Output.bGuarded = QueryStandardStreamIdentity(StandardStream::Output, g_Output.identity);
    g_Error.bGuarded = QueryStandardStreamIdentity(StandardStream::Error, g_Error.identity);
}

void ProbeGuardedFile(std::string_view strPathUtf8) {
    if (!g_Output.bGuarded && !g_Error.bGuarded) {
        return;
    }
    const Handle hFile = OpenFile(strPathUtf8, Access::ReadOnlyExisting);
    if (hFile != kInvalidHandle) {
        CloseHandle(hFile);
    }
}

int StandardStreamError(StandardStream nStream) {
    return nStream == StandardStream::Output ? kStandardOutputError : kStandardErrorError;
}

int RefuseGuardedFile(Handle hFile) {
    if (!g_Output.bGuarded && !g_Error.bGuarded) {
        return 0;
    }
    FileIdentity identity;
    if (!QueryFileIdentity(hFile, identity)) {
        // A file that cannot be told apart from the streams' files is refused.
        const int nError = LastSystemError();
        return nError != 0 ? nError : StandardStreamError(StandardStream::Output);
    }
    if (g_Error.bGuarded && identity == g_Error.identity) {
        // The refusal could only be told on the stream that is the file: nothing is told at all.
        SilenceStandardStream(StandardStream::Error);
        SilenceStandardStream(StandardStream::Output);
        return StandardStreamError(StandardStream::Error);
    }
    if (g_Output.bGuarded && identity == g_Output.identity) {
        SilenceStandardStream(StandardStream::Output);
        return StandardStreamError(StandardStream::Output);
    }
    return 0;
}

} // namespace toravel::platform
