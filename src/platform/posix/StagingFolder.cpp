#include "platform/Staging.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Native.h"
#include "StagingFolder.h"
#include "platform/Text.h"

namespace skivora::platform {

namespace native {

namespace {

// A name of our own in a folder: a file (opened for writing) or a folder (created).
// Only the caller knows it, so nobody else touches what is made under it.
ErrorCode CreateUnique(int folder, const char* prefix, bool isFolder, std::string& name, Fd& file) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        name = prefix + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(now.tv_nsec);
        if (isFolder) {
            if (mkdirat(folder, name.c_str(), 0700) == 0) {
                return 0;
            }
        } else {
            file = Fd(openat(folder, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (file.Valid()) {
                return 0;
            }
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

// Removes everything inside the open folder top, except the entry keep at its top
// level, through handles only: nothing is followed through a link, and nothing on
// another file system below it (a mount point) is entered. The walk keeps its own
// stack, so the depth of the tree costs heap and descriptors, never the call stack.
// Returns the first reason something stayed.
ErrorCode EmptyFolder(int top, const std::string& keep) {
    struct stat topInfo;
    if (fstat(top, &topInfo) != 0) {
        return errno;
    }
    struct Level {
        std::unique_ptr<Folder> folder;
        std::string name;
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    ErrorCode first = 0;
    const auto note = [&first](ErrorCode error) {
        if (first == 0 && error != 0 && error != ENOENT) {
            first = error;
        }
    };
    const auto enter = [&](int at, const std::string& name) -> ErrorCode {
        Level level{std::make_unique<Folder>(), name, {}, 0};
        ErrorCode error = level.folder->Open(at, name);
        if (error == EACCES && fchmodat(at, name.c_str(), 0700, AT_SYMLINK_NOFOLLOW) == 0) {
            // Our own copy took the source's mode; without root a folder that forbids
            // reading cannot otherwise be emptied.
            error = level.folder->Open(at, name);
        }
        if (error != 0) {
            return error;
        }
        struct stat info;
        if (fstat(level.folder->Fd(), &info) != 0) {
            return errno;
        }
        if (info.st_dev != topInfo.st_dev) {
            return EXDEV;
        }
        // Emptying needs write access to the folder itself, which the copy may have
        // taken away.
        if ((info.st_mode & 0700) != 0700) {
            fchmod(level.folder->Fd(), 0700);
        }
        if (const ErrorCode listed = level.folder->List(level.names)) {
            return listed;
        }
        stack.push_back(std::move(level));
        return 0;
    };
    if (const ErrorCode error = enter(top, ".")) {
        return error;
    }
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.names.size()) {
            const std::string name = level.name;
            stack.pop_back();
            if (!stack.empty() &&
                unlinkat(stack.back().folder->Fd(), name.c_str(), AT_REMOVEDIR) != 0) {
                note(errno);
            }
            continue;
        }
        const std::string child = level.names[level.next++];
        if (stack.size() == 1 && child == keep) {
            continue;
        }
        const int at = level.folder->Fd();
        if (unlinkat(at, child.c_str(), 0) == 0) {
            continue;
        }
        // A folder answers EISDIR on Linux (EPERM elsewhere).
        if (errno != EISDIR && errno != EPERM) {
            note(errno);
            continue;
        }
        note(enter(at, child));
    }
    return first;
}

}  // namespace

ErrorCode StagingFolder::Create(int parent) {
    Fd unused;
    if (const ErrorCode error = CreateUnique(parent, StagingPrefix, true, name_, unused)) {
        return error;
    }
    parent_ = parent;
    folder_ = Fd(openat(parent, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder_.Valid()) {
        const ErrorCode error = errno;
        unlinkat(parent, name_.c_str(), AT_REMOVEDIR);
        name_.clear();
        return error;
    }
    // Where the file system has no locks the folder stays unmarked: the copy goes
    // on, and only its leftovers after a crash are not recognised.
    Fd marker(openat(folder_.Get(), StagingMarker,
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (marker.Valid() && flock(marker.Get(), LOCK_EX | LOCK_NB) == 0 &&
        native::WriteAll(marker.Get(), StagingSignature) == 0) {
        marker_ = std::move(marker);
    }
    return 0;
}

void StagingFolder::Remove() {
    if (name_.empty()) {
        return;
    }
    if (EmptyFolder(folder_.Get(), StagingMarker) == 0) {
        unlinkat(folder_.Get(), StagingMarker, 0);
        marker_.Reset();
        unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
    }
    marker_.Reset();
    folder_.Reset();
    name_.clear();
}

namespace {

// Removes the staging folder called name in parent when it is marked as ours and no
// living copy holds it; anything else stays untouched.
ErrorCode RemoveLeftOverStaging(int parent, const std::string& name) {
    const Fd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid()) {
        return 0;
    }
    // O_NONBLOCK: whatever is under the mark's name, opening it must not wait.
    Fd marker(openat(folder.Get(), StagingMarker, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!marker.Valid() || fstat(marker.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) != StagingSignature.size()) {
        return 0;
    }
    std::string signature(StagingSignature.size(), '\0');
    if (pread(marker.Get(), signature.data(), signature.size(), 0) !=
            static_cast<ssize_t>(signature.size()) ||
        signature != StagingSignature) {
        return 0;
    }
    // A copy that still runs holds the lock.
    if (flock(marker.Get(), LOCK_EX | LOCK_NB) != 0) {
        return 0;
    }
    if (const ErrorCode error = EmptyFolder(folder.Get(), StagingMarker)) {
        return error;
    }
    if (unlinkat(folder.Get(), StagingMarker, 0) != 0) {
        return errno;
    }
    marker.Reset();
    struct stat self;
    if (fstat(folder.Get(), &self) != 0) {
        return errno;
    }
    return RemoveIfSame(parent, name, self, AT_REMOVEDIR);
}

}  // namespace

}  // namespace native

namespace {

using native::Fd;
using native::Folder;
using native::RemoveLeftOverStaging;
using native::StagingPrefix;
using native::StripSlashes;

}  // namespace

ErrorCode RemoveStagingDebris(const std::u16string& folder16) {
    const std::string folder = StripSlashes(ToNative(folder16));
    const Fd target(
        open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target.Valid()) {
        // A target that is not there holds no leftovers.
        return errno == ENOENT ? 0 : errno;
    }
    Folder listing;
    std::vector<std::string> names;
    if (const ErrorCode error = listing.Open(target.Get(), ".")) {
        return error;
    }
    if (const ErrorCode error = listing.List(names)) {
        return error;
    }
    ErrorCode first = 0;
    for (const std::string& name : names) {
        if (name.starts_with(StagingPrefix)) {
            const ErrorCode error = RemoveLeftOverStaging(target.Get(), name);
            if (first == 0 && error != ENOENT) {
                first = error;
            }
        }
    }
    return first;
}

}  // namespace skivora::platform
