#include "Lease.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace skivora::platform::native {

ErrorCode Lease::Take(int folder, const char* name, bool readersAllowed) {
    fd_ = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        // Someone else's lease makes a non-blocking open fail like this.
        return errno == EWOULDBLOCK ? EBUSY : 0;
    }
    if (fcntl(fd_, F_SETLEASE, readersAllowed ? F_RDLCK : F_WRLCK) == 0) {
        held_ = true;
        lowered_ = readersAllowed;
    } else if (errno == EAGAIN) {
        Release();
        return EBUSY;
    }
    return 0;
}

ErrorCode Lease::Check(bool readersAllowed) {
    if (!held_) {
        return 0;
    }
    // While a break is pending this reports what the lease is being lowered to.
    const int state = fcntl(fd_, F_GETLEASE);
    if (state == F_WRLCK || (state == F_RDLCK && lowered_)) {
        return 0;
    }
    if (state == F_RDLCK && readersAllowed && fcntl(fd_, F_SETLEASE, F_RDLCK) == 0) {
        lowered_ = true;
        return 0;
    }
    return EBUSY;
}

void Lease::Release() {
    if (fd_ >= 0) {
        // Closing the last descriptor ends the lease; no separate unlock is needed.
        close(fd_);
    }
    fd_ = -1;
    held_ = false;
}

namespace {

// How often a folder copy looks at all its leases. Looking at every one after every
// file would cost a large folder more than the copy; a program that opens one of its
// files waits at most this long (plus one chunk) before the move gives way.
constexpr std::int64_t TreeCheckMs = 10;

std::int64_t CoarseMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

ErrorCode TreeLeases::Check(bool force) {
    const std::int64_t now = CoarseMs();
    if (!force && now - lastCheck < TreeCheckMs) {
        return 0;
    }
    lastCheck = now;
    for (Lease& lease : held) {
        if (const ErrorCode busy = lease.Check(true)) {
            return busy;
        }
    }
    return 0;
}

}  // namespace skivora::platform::native
