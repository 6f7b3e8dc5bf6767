#include "platform/RunningCopy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Text.h"

namespace skivora::platform {

CopyMark MarkRunningCopy(const std::u16string& folder) {
    std::string path = ToNative(folder);
    if (path.empty()) {
        return CopyMark::Unknown;
    }
    if (path.back() != '/') {
        path.push_back('/');
    }
    path += "Running.lock";
    // Close-on-exec, so that a program this one starts (a file manager) does not keep
    // the mark after this copy has ended.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return CopyMark::Unknown;
    }
    // flock belongs to the open file, so the mark lasts while this descriptor is open:
    // it is kept open on purpose until the process ends.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return CopyMark::Sole;
    }
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? CopyMark::AnotherRuns : CopyMark::Unknown;
}

bool PeerIsSameUser(std::intptr_t socket) {
    struct ucred peer {};
    socklen_t size = sizeof(peer);
    if (socket < 0 ||
        getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        size != sizeof(peer)) {
        return false;
    }
    return peer.uid == geteuid();
}

}  // namespace skivora::platform
