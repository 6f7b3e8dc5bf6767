#include "platform/Transfer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Native.h"
#include "platform/Text.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace skivora::platform {

namespace {

using native::StripSlashes;
using native::SyncFolder;

// Beyond this many files a folder's leases are taken and released one by one instead
// of being held together, so that a large folder cannot use up the process's
// descriptors; such a folder is then checked, but not guarded, until its rename.
constexpr std::size_t MaxHeldLeases = 512;

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The owner can be kept only with privileges; without them the mover owns the copy,
// as with any file the mover creates, and the move goes on.
void IgnoreOwnerFailure(int) {}

ErrorCode RenameNoReplace(const std::string& from, const std::string& to) {
    // Called directly so that older C libraries without the wrapper work the same.
    if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0) {
        return 0;
    }
    return errno;
}

// The names in a folder, read completely before anything below it is opened, so that
// a deep tree holds one listing open at a time.
ErrorCode ListFolder(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return errno;
    }
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    const ErrorCode error = errno;
    closedir(dir);
    return error;
}

// A write lease is granted only while no other process has the file open, and it is
// held so that nobody can open the file while it is being moved. Other processes that
// try to open it meanwhile wait until it is released (the kernel's lease signal is
// ignored, see PrepareProcess).
class Lease {
public:
    Lease() = default;
    ~Lease() { Release(); }
    Lease(Lease&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;

    // EBUSY when the file is open elsewhere; every other obstacle (a file system
    // without leases, a file we may not read) lets the move go on unguarded.
    ErrorCode Take(const std::string& path) {
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            // Someone else's lease makes a non-blocking open fail like this.
            return errno == EWOULDBLOCK ? EBUSY : 0;
        }
        if (fcntl(fd_, F_SETLEASE, F_WRLCK) != 0 && errno == EAGAIN) {
            Release();
            return EBUSY;
        }
        return 0;
    }

    int Fd() const { return fd_; }

    void Release() {
        if (fd_ >= 0) {
            // Closing the last descriptor ends the lease; no separate unlock is needed.
            close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// What a copy call returns when it refuses this pair of files before copying anything,
// so that the next way may be tried.
constexpr ErrorCode NotThisWay = -1;

// Runs one in-kernel copy call until the end of the file.
template <typename Copy, typename Refuses>
ErrorCode CopyInKernel(Copy copy, Refuses refuses) {
    for (bool first = true;;) {
        const ssize_t copied = copy();
        if (copied > 0) {
            first = false;
        } else if (copied == 0) {
            return 0;
        } else if (errno != EINTR) {
            return first && refuses(errno) ? NotThisWay : errno;
        }
    }
}

ErrorCode CopyBytes(int in, int out) {
    // copy_file_range lets the file systems share or offload the copy; it refuses
    // many pairs of file systems, and then sendfile, and finally plain reads, do it.
    ErrorCode error =
        CopyInKernel([&] { return copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0); },
                     [](int code) {
                         return code == EXDEV || code == EINVAL || code == ENOSYS ||
                                code == EOPNOTSUPP || code == EBADF;
                     });
    if (error == NotThisWay) {
        error = CopyInKernel([&] { return sendfile(out, in, nullptr, 1 << 30); },
                             [](int code) { return code == EINVAL || code == ENOSYS; });
    }
    if (error != NotThisWay) {
        return error;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(in, buffer.data(), buffer.size());
        if (got == 0) {
            return 0;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (const ErrorCode failed =
                native::WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(got)))) {
            return failed;
        }
    }
}

// Fills an open, empty file with the source's bytes, owner, mode and times, and
// flushes it.
ErrorCode WriteCopy(int in, const struct stat& source, int out) {
    if (source.st_size > 0) {
        // Reserving the space first turns a full disk into an early, clean failure.
        const int reserved = posix_fallocate(out, 0, source.st_size);
        if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
            return reserved;
        }
    }
    if (lseek(in, 0, SEEK_SET) < 0) {
        return errno;
    }
    if (const ErrorCode error = CopyBytes(in, out)) {
        return error;
    }
    IgnoreOwnerFailure(fchown(out, source.st_uid, source.st_gid));
    const timespec times[2] = {source.st_atim, source.st_mtim};
    if (fchmod(out, source.st_mode & 07777) != 0 || futimens(out, times) != 0 || fsync(out) != 0) {
        return errno;
    }
    return 0;
}

// Copies a file to a new name that must not exist. The copy is written unnamed and
// given its name only when complete, so a failure leaves nothing behind and a name
// that appeared meanwhile is never replaced.
ErrorCode PublishCopy(int in, const struct stat& source, const std::string& to) {
    const std::string folder = ParentOf(to);
    std::string tempName;
    int out = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (out < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return errno;
        }
        tempName = Join(folder, ".skivora-copy-XXXXXX");
        out = mkostemp(tempName.data(), O_CLOEXEC);
        if (out < 0) {
            return errno;
        }
    }
    ErrorCode error = WriteCopy(in, source, out);
    if (error == 0) {
        if (tempName.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(out);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                error = errno;
                if (error == ENOENT && linkat(out, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) {
                    error = 0;
                }
            }
        } else if (link(tempName.c_str(), to.c_str()) != 0) {
            error = errno;
        }
    }
    close(out);
    if (!tempName.empty()) {
        unlink(tempName.c_str());
    }
    if (error == 0) {
        SyncFolder(folder);
    }
    return error;
}

ErrorCode CopyLink(const std::string& from, const struct stat& source, const std::string& to) {
    std::string target(static_cast<std::size_t>(source.st_size) + 1, '\0');
    for (;;) {
        const ssize_t length = readlink(from.c_str(), target.data(), target.size());
        if (length < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    if (symlink(target.c_str(), to.c_str()) != 0) {
        return errno;
    }
    IgnoreOwnerFailure(lchown(to.c_str(), source.st_uid, source.st_gid));
    const timespec times[2] = {source.st_atim, source.st_mtim};
    utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

ErrorCode RemoveTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return errno;
    }
    if (!S_ISDIR(info.st_mode)) {
        return unlink(path.c_str()) == 0 ? 0 : errno;
    }
    std::vector<std::string> names;
    ErrorCode error = ListFolder(path, names);
    for (const std::string& name : names) {
        if (const ErrorCode failed = RemoveTree(Join(path, name)); failed != 0 && error == 0) {
            error = failed;
        }
    }
    if (rmdir(path.c_str()) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

ErrorCode CopyTree(const std::string& from, const std::string& to);

// Copies one item into the private staging folder, where no name can be taken away.
ErrorCode CopyEntry(const std::string& from, const std::string& to) {
    struct stat info;
    if (lstat(from.c_str(), &info) != 0) {
        return errno;
    }
    if (S_ISDIR(info.st_mode)) {
        if (mkdir(to.c_str(), 0700) != 0) {
            return errno;
        }
        return CopyTree(from, to);
    }
    if (S_ISLNK(info.st_mode)) {
        return CopyLink(from, info, to);
    }
    if (!S_ISREG(info.st_mode)) {
        return mknod(to.c_str(), info.st_mode, info.st_rdev) == 0 ? 0 : errno;
    }
    const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        return errno;
    }
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const ErrorCode error = errno;
        close(in);
        return error;
    }
    const ErrorCode error = WriteCopy(in, info, out);
    close(out);
    close(in);
    return error;
}

// Copies the contents of the folder from into the existing folder to, then gives to
// the source folder's owner, mode and times (last, since filling it changes them).
ErrorCode CopyTree(const std::string& from, const std::string& to) {
    struct stat info;
    if (lstat(from.c_str(), &info) != 0) {
        return errno;
    }
    std::vector<std::string> names;
    if (const ErrorCode error = ListFolder(from, names)) {
        return error;
    }
    for (const std::string& name : names) {
        if (const ErrorCode error = CopyEntry(Join(from, name), Join(to, name))) {
            return error;
        }
    }
    SyncFolder(to);
    IgnoreOwnerFailure(lchown(to.c_str(), info.st_uid, info.st_gid));
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (chmod(to.c_str(), info.st_mode & 07777) != 0 ||
        utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    return 0;
}

// Takes a lease on every file below the folder; EBUSY as soon as one is open elsewhere.
ErrorCode LeaseTree(const std::string& folder, std::vector<Lease>& leases) {
    std::vector<std::string> names;
    if (const ErrorCode error = ListFolder(folder, names)) {
        return error;
    }
    for (const std::string& name : names) {
        const std::string path = Join(folder, name);
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (const ErrorCode error = LeaseTree(path, leases)) {
                return error;
            }
        } else if (S_ISREG(info.st_mode)) {
            Lease lease;
            if (const ErrorCode error = lease.Take(path)) {
                return error;
            }
            if (leases.size() < MaxHeldLeases) {
                leases.push_back(std::move(lease));
            }
        }
    }
    return 0;
}

ErrorCode MoveFolderAcross(const std::string& from, const std::string& to) {
    struct stat existing;
    if (lstat(to.c_str(), &existing) == 0) {
        return EEXIST;
    }
    // The copy grows in a hidden folder beside the target and takes the target's
    // name in one step, so nobody ever sees a half-copied folder under that name.
    const std::string parent = ParentOf(to);
    std::string staging = Join(parent, ".skivora-staging-XXXXXX");
    if (mkdtemp(staging.data()) == nullptr) {
        return errno;
    }
    ErrorCode error = CopyTree(from, staging);
    if (error == 0) {
        error = RenameNoReplace(staging, to);
    }
    if (error != 0) {
        RemoveTree(staging);
        return error;
    }
    SyncFolder(parent);
    return RemoveTree(from);
}

// Moves anything but a folder, described by source.
ErrorCode MoveNonFolder(const std::string& from, const std::string& to, const struct stat& source) {
    Lease lease;
    if (S_ISREG(source.st_mode)) {
        if (const ErrorCode error = lease.Take(from)) {
            return error;
        }
    }
    ErrorCode error = RenameNoReplace(from, to);
    if (error == 0) {
        return 0;
    }
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace rename: a hard link never replaces
        // either, and removing the old name completes the move.
        if (!S_ISREG(source.st_mode)) {
            return error;
        }
        if (link(from.c_str(), to.c_str()) != 0) {
            return errno;
        }
        if (unlink(from.c_str()) != 0) {
            error = errno;
            unlink(to.c_str());
            return error;
        }
        return 0;
    }
    if (error != EXDEV) {
        return error;
    }

    // Across file systems the kernel refuses before looking at the target, so an
    // existing name is caught here rather than after a long copy; the copy's own
    // no-replace step still guards against a name that appears meanwhile.
    struct stat existing;
    if (lstat(to.c_str(), &existing) == 0) {
        return EEXIST;
    }
    if (S_ISREG(source.st_mode)) {
        int in = lease.Fd();
        if (in < 0) {
            in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (in < 0) {
                return errno;
            }
        }
        error = PublishCopy(in, source, to);
        if (in != lease.Fd()) {
            close(in);
        }
    } else if (S_ISLNK(source.st_mode)) {
        error = CopyLink(from, source, to);
    } else {
        return EXDEV;
    }
    if (error != 0) {
        return error;
    }
    if (unlink(from.c_str()) != 0) {
        // Two copies must never stay behind: the source is still whole, so the copy goes.
        error = errno;
        unlink(to.c_str());
        return error;
    }
    return 0;
}

ErrorCode MoveAny(const std::u16string& from16, const std::u16string& to16, bool folders) {
    const std::string from = StripSlashes(ToNative(from16));
    struct stat source;
    if (lstat(from.c_str(), &source) != 0) {
        return errno;
    }
    if (S_ISDIR(source.st_mode)) {
        return folders ? ShellMove(from16, to16, false) : EISDIR;
    }
    return MoveNonFolder(from, StripSlashes(ToNative(to16)), source);
}

}  // namespace

ErrorCode MoveItem(const std::u16string& from, const std::u16string& to) {
    return MoveAny(from, to, true);
}

ErrorCode MoveFileItem(const std::u16string& from, const std::u16string& to) {
    return MoveAny(from, to, false);
}

ErrorCode DeleteItem(const std::u16string& path) {
    return unlink(ToNative(path).c_str()) == 0 ? 0 : errno;
}

ErrorCode ShellMove(const std::u16string& from16, const std::u16string& to16, bool rename,
                    ErrorCode* leftBehind) {
    if (leftBehind != nullptr) {
        *leftBehind = 0;
    }
    const std::string from = StripSlashes(ToNative(from16));
    const std::string to = StripSlashes(ToNative(to16));
    struct stat source;
    if (lstat(from.c_str(), &source) != 0) {
        return errno;
    }
    if (!S_ISDIR(source.st_mode)) {
        return ENOTDIR;
    }
    ErrorCode error = 0;
    {
        std::vector<Lease> leases;
        if (const ErrorCode busy = LeaseTree(from, leases)) {
            return busy;
        }
        error = RenameNoReplace(from, to);
        // The leases end here: copying reopens the files, and an open of our own would
        // have to wait for our own lease to break.
    }
    if (error != EXDEV || rename) {
        return error;
    }
    return MoveFolderAcross(from, to);
}

}  // namespace skivora::platform
