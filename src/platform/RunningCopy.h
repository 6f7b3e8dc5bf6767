#pragma once

#include <cstdint>
#include <string>

namespace skivora::platform {

enum class CopyMark {
    Sole,         // this process now holds the mark
    AnotherRuns,  // another running process holds it
    Unknown,      // the mark could not be made (no folder, no lock support)
};

// Marks this process as the running copy for the settings folder, for as long as it
// runs: an advisory lock on the file "Running.lock" there. The system drops the lock
// when the process ends in any way, so a crash leaves no stale mark, and copies that
// keep their settings in different folders (different users, a throw-away home) never
// see each other. Call once; a second call in the same process reports AnotherRuns.
CopyMark MarkRunningCopy(const std::u16string& folder);

// Whether the process at the other end of a connected local socket runs as this
// process's user. A later start hands the running copy commands (--exit among them) over
// such a socket, so a connection from anyone else is refused, whatever the socket's
// file permissions say. False for anything that is not a local socket, or when the
// system cannot tell.
bool PeerIsSameUser(std::intptr_t socket);

}  // namespace skivora::platform
