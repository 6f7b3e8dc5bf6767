/*
 * Splits native paths as plain text, then does the system calls a move needs through descriptors:
 * open the parent, write, compare, rename, remove. OpenParent's handle and NameOf's name together
 * address an item in the calls that take a folder and a name. Calls that can fail return 0 or the
 * errno value, except SyncFolder, which reports nothing, and OpenParent, whose handle the caller
 * must test.
 */
#include "Native.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace skivora::platform::native {

std::string StripSlashes(std::string path) {
    // Stopping at one character keeps the root: "/a//" becomes "/a" and "//" becomes "/".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

ErrorCode WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A write may take only part of the bytes; the next round continues after them.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Expects trailing slashes to be gone: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".", but
// "/a/" would give "/a".
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Fd OpenParent(const std::string& path) {
    return Fd(open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Inode numbers are unique only within one device, so both must match.
bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool Unchanged(const struct stat& before, const struct stat& now) {
    return SameInode(before, now) && (before.st_mode & S_IFMT) == (now.st_mode & S_IFMT) &&
           before.st_size == now.st_size && SameTime(before.st_mtim, now.st_mtim) &&
           SameTime(before.st_ctim, now.st_ctim);
}

// An existing target is left alone and the call returns EEXIST.
ErrorCode RenameNoReplace(int fromFolder, const std::string& from, int toFolder,
                          const std::string& to) {
    // Called directly so that older C libraries without the wrapper work the same.
    if (syscall(SYS_renameat2, fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) ==
        0) {
        return 0;
    }
    return errno;
}

ErrorCode RemoveIfSame(int folder, const std::string& name, const struct stat& expected,
                       int flags) {
    struct stat now;
    // Without following links, a link is compared and removed as itself, not as its target.
    if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!SameInode(now, expected)) {
        return EBUSY;
    }
    return unlinkat(folder, name.c_str(), flags) == 0 ? 0 : errno;
}

}  // namespace skivora::platform::native
