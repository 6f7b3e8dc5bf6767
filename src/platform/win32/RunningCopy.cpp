#include "platform/RunningCopy.h"

#include <windows.h>

#include "Native.h"

namespace skivora::platform {

CopyMark MarkRunningCopy(const std::u16string& folder) {
    if (folder.empty()) {
        return CopyMark::Unknown;
    }
    const std::u16string path = native::WithDelimiter(folder) + u"Running.lock";
    // Opened without sharing: a second opener, in this process or another, gets a sharing
    // violation for as long as this handle lives. The system closes it when the process
    // ends in any way, so a crash leaves no stale mark; the handle is not inherited, and
    // is kept open on purpose until the process ends.
    const HANDLE file = CreateFileW(native::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        return CopyMark::Sole;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? CopyMark::AnotherRuns : CopyMark::Unknown;
}

bool PeerIsSameUser(std::intptr_t) {
    // The Windows windows take no commands from later starts over a local socket; with
    // nothing to check, nothing is let in.
    return false;
}

}  // namespace skivora::platform
