#include "FileCopy.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Native.h"
#include "StagingFolder.h"

namespace skivora::platform::native {

namespace {

// Bytes copied between two looks at the leases: a program that opens a leased file
// waits at most for this much copying before the move gives way to it.
constexpr std::size_t CopyChunk = 4 << 20;

// What a copy call returns when it refuses this pair of files before copying anything,
// so that the next way may be tried.
constexpr ErrorCode NotThisWay = -1;

// Runs one in-kernel copy call chunk by chunk until the end of the file.
template <typename Copy, typename Refuses>
ErrorCode CopyInKernel(Copy copy, Refuses refuses, const CopyCheck& check) {
    for (bool first = true;;) {
        const ssize_t copied = copy();
        if (copied > 0) {
            first = false;
            if (const ErrorCode stop = check()) {
                return stop;
            }
        } else if (copied == 0) {
            return 0;
        } else if (errno != EINTR) {
            return first && refuses(errno) ? NotThisWay : errno;
        }
    }
}

// Pairs of file systems (by device) that copy_file_range refused: a folder of
// thousands of files then asks once, not once per file.
class RefusedPairs {
public:
    bool Refused(dev_t from, dev_t to) {
        std::lock_guard guard(lock_);
        return pairs_.count({from, to}) != 0;
    }
    void Add(dev_t from, dev_t to) {
        std::lock_guard guard(lock_);
        pairs_.insert({from, to});
    }

private:
    std::mutex lock_;
    std::set<std::pair<dev_t, dev_t>> pairs_;
};

RefusedPairs& CopyRangeRefusals() {
    static RefusedPairs pairs;
    return pairs;
}

ErrorCode CopyBytes(int in, int out, const CopyCheck& check) {
    // copy_file_range lets the file systems share or offload the copy; it refuses
    // many pairs of file systems, and then sendfile, and finally plain reads, do it.
    struct stat inInfo {
    }, outInfo{};
    const bool known = fstat(in, &inInfo) == 0 && fstat(out, &outInfo) == 0;
    ErrorCode error = NotThisWay;
    if (!known || !CopyRangeRefusals().Refused(inInfo.st_dev, outInfo.st_dev)) {
        error =
            CopyInKernel([&] { return copy_file_range(in, nullptr, out, nullptr, CopyChunk, 0); },
                         [](int code) {
                             return code == EXDEV || code == EINVAL || code == ENOSYS ||
                                    code == EOPNOTSUPP || code == EBADF;
                         },
                         check);
        if (error == NotThisWay && known) {
            CopyRangeRefusals().Add(inInfo.st_dev, outInfo.st_dev);
        }
    }
    if (error == NotThisWay) {
        error = CopyInKernel([&] { return sendfile(out, in, nullptr, CopyChunk); },
                             [](int code) { return code == EINVAL || code == ENOSYS; }, check);
    }
    if (error != NotThisWay) {
        return error;
    }
    std::vector<char> buffer(1 << 16);
    for (std::size_t sinceCheck = 0;;) {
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
        sinceCheck += static_cast<std::size_t>(got);
        if (sinceCheck >= CopyChunk) {
            sinceCheck = 0;
            if (const ErrorCode stop = check()) {
                return stop;
            }
        }
    }
}

}  // namespace

ErrorCode WriteCopy(int in, const struct stat& source, int out, const CopyCheck& check,
                    Flush flush) {
    struct statfs where {};
    // On a memory file system a reservation writes the whole file once more before the
    // copy does, and a full one fails the write as cleanly.
    const bool inMemory =
        fstatfs(out, &where) == 0 && (where.f_type == TMPFS_MAGIC || where.f_type == RAMFS_MAGIC);
    if (source.st_size > 0 && !inMemory) {
        // Reserving the space first turns a full disk into an early, clean failure. The
        // system call, not posix_fallocate, which would write zeros where the file
        // system cannot reserve.
        if (fallocate(out, 0, 0, source.st_size) != 0 && errno != EOPNOTSUPP && errno != EINVAL &&
            errno != ENOSYS) {
            return errno;
        }
    }
    if (lseek(in, 0, SEEK_SET) < 0) {
        return errno;
    }
    if (const ErrorCode error = CopyBytes(in, out, check)) {
        return error;
    }
    IgnoreOwnerFailure(fchown(out, source.st_uid, source.st_gid));
    const timespec times[2] = {source.st_atim, source.st_mtim};
    if (fchmod(out, source.st_mode & 07777) != 0 || futimens(out, times) != 0 ||
        (flush == Flush::EachFile && fsync(out) != 0)) {
        return errno;
    }
    return 0;
}

namespace {

// Copies a file to a new name in folder that must not exist. The copy is written
// unnamed and given its name only when complete, so a failure (or a check that stops
// it) leaves nothing behind and a name that appeared meanwhile is never replaced.
// copy describes the published file, so that it can be told apart later.
ErrorCode PublishCopy(int in, const struct stat& source, int folder, const std::string& name,
                      const CopyCheck& check, struct stat& copy) {
    // Where the file system cannot make an unnamed file, the copy grows in a staging
    // folder of its own, which a crash cannot leave behind for good.
    StagingFolder staging;
    bool staged = false;
    Fd out(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!out.Valid()) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return errno;
        }
        if (const ErrorCode error = staging.Create(folder)) {
            return error;
        }
        out = Fd(openat(staging.Get(), StagingContents,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.Valid()) {
            return errno;
        }
        staged = true;
    }
    ErrorCode error = WriteCopy(in, source, out.Get(), check);
    if (error == 0 && fstat(out.Get(), &copy) != 0) {
        error = errno;
    }
    if (error == 0) {
        if (!staged) {
            const std::string self = "/proc/self/fd/" + std::to_string(out.Get());
            if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                error = errno;
                if (error == ENOENT &&
                    linkat(out.Get(), "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
                    error = 0;
                }
            }
        } else if (linkat(staging.Get(), StagingContents, folder, name.c_str(), 0) != 0) {
            error = errno;
        }
    }
    out.Reset();
    staging.Remove();
    if (error == 0) {
        fsync(folder);
    }
    return error;
}

}  // namespace

ErrorCode CopyLink(int fromFolder, const std::string& from, const struct stat& source, int toFolder,
                   const std::string& to) {
    std::string target(static_cast<std::size_t>(source.st_size) + 1, '\0');
    for (;;) {
        const ssize_t length = readlinkat(fromFolder, from.c_str(), target.data(), target.size());
        if (length < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    // A link's target never changes in place; a different link is a different item.
    struct stat now;
    if (fstatat(fromFolder, from.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!Unchanged(source, now)) {
        return EBUSY;
    }
    if (symlinkat(target.c_str(), toFolder, to.c_str()) != 0) {
        return errno;
    }
    IgnoreOwnerFailure(
        fchownat(toFolder, to.c_str(), source.st_uid, source.st_gid, AT_SYMLINK_NOFOLLOW));
    const timespec times[2] = {source.st_atim, source.st_mtim};
    utimensat(toFolder, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

ErrorCode MoveAcross(const std::string& from, const std::string& to, const struct stat& source,
                     Lease& lease) {
    const Fd fromParent = OpenParent(from);
    const Fd toParent = OpenParent(to);
    if (!fromParent.Valid() || !toParent.Valid()) {
        return errno;
    }
    const std::string fromName = NameOf(from);
    const std::string toName = NameOf(to);
    struct stat copy;
    if (S_ISLNK(source.st_mode)) {
        if (const ErrorCode error =
                CopyLink(fromParent.Get(), fromName, source, toParent.Get(), toName)) {
            return error;
        }
        if (fstatat(toParent.Get(), toName.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno;
        }
        if (const ErrorCode error = RemoveIfSame(fromParent.Get(), fromName, source)) {
            // Two copies must never stay behind: the source is still there, so the copy
            // goes.
            RemoveIfSame(toParent.Get(), toName, copy);
            return error;
        }
        return 0;
    }
    if (!S_ISREG(source.st_mode)) {
        return EXDEV;
    }
    Fd own;
    int in = lease.Fd();
    if (in < 0) {
        own = Fd(openat(fromParent.Get(), fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!own.Valid()) {
            return errno;
        }
        in = own.Get();
    }
    struct stat before;
    if (fstat(in, &before) != 0) {
        return errno;
    }
    if (!S_ISREG(before.st_mode)) {
        return EBUSY;
    }
    // With the lease held, a program that opens the file meanwhile waits for us; the
    // copy gives way to it within one chunk, and the move fails as "in use".
    if (const ErrorCode error = PublishCopy(
            in, before, toParent.Get(), toName, [&] { return lease.Check(true); }, copy)) {
        return error;
    }
    // Without a lease (a file we do not own, a file system without leases) a writer
    // cannot be seen coming, only its traces: any write since the copy began changes
    // the size, the modification or the change time. A write of the same size within
    // one step of the file system's clock, or one made after these looks through a
    // descriptor opened before the move, is not seen; only the lease excludes those.
    ErrorCode error = 0;
    struct stat now;
    if (fstat(in, &now) != 0 || !Unchanged(before, now)) {
        error = EBUSY;
    }
    if (error == 0) {
        // A program that opened the file just before: it may be about to write.
        error = lease.Check(true);
    }
    if (error == 0) {
        // The Desktop entry must still name the file that was copied; an item that
        // took its name meanwhile is not ours to remove.
        error = RemoveIfSame(fromParent.Get(), fromName, before);
        // An open that looked the name up before the removal but reached the lease
        // only after the last look above still gets the removed file; that window is
        // the length of two system calls and cannot be closed: the system has no
        // "remove unless someone is opening it".
    }
    if (error != 0) {
        // Two copies must never stay behind: the source is still whole, so the copy
        // goes.
        RemoveIfSame(toParent.Get(), toName, copy);
        return error;
    }
    return 0;
}

}  // namespace skivora::platform::native
