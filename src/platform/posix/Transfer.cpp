#include "platform/Transfer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Native.h"
#include "platform/Text.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace skivora::platform {

namespace {

using native::StripSlashes;

// Beyond this many files a folder's leases are taken and released one by one instead
// of being held together, so that a large folder cannot use up the process's
// descriptors. A program may then open such a file between its copy and its removal
// without waiting for the move; the removal leases it again and keeps it when anyone
// still has it open for writing or it changed since its copy.
constexpr std::size_t MaxHeldLeases = 512;

// Bytes copied between two looks at the leases: a program that opens a leased file
// waits at most for this much copying before the move gives way to it.
constexpr std::size_t CopyChunk = 4 << 20;

// Answers whether a copy in progress must stop (EBUSY) or may go on (0).
using CopyCheck = std::function<ErrorCode()>;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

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

// The folder that holds an item. The item itself, and everything inside it, is then
// reached only through this handle, so a folder renamed or swapped for a link
// meanwhile cannot redirect the work somewhere else.
Fd OpenParent(const std::string& path) {
    return Fd(open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same item with the same contents as far as the system can tell: a write changes
// the size or the modification time, and any change at all (a write, a rename, a new
// link, new permissions) the change time.
bool Unchanged(const struct stat& before, const struct stat& now) {
    return SameInode(before, now) && (before.st_mode & S_IFMT) == (now.st_mode & S_IFMT) &&
           before.st_size == now.st_size && SameTime(before.st_mtim, now.st_mtim) &&
           SameTime(before.st_ctim, now.st_ctim);
}

// The owner can be kept only with privileges; without them the mover owns the copy,
// as with any file the mover creates, and the move goes on.
void IgnoreOwnerFailure(int) {}

ErrorCode RenameNoReplace(int fromFolder, const std::string& from, int toFolder,
                          const std::string& to) {
    // Called directly so that older C libraries without the wrapper work the same.
    if (syscall(SYS_renameat2, fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) ==
        0) {
        return 0;
    }
    return errno;
}

// Removes the name only while it still names the expected item. Between the look and
// the removal another process could still put a different item under the name; the
// system has no "remove if it is this one", and the window is the two calls' length.
ErrorCode RemoveIfSame(int folder, const std::string& name, const struct stat& expected,
                       int flags = 0) {
    struct stat now;
    if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!SameInode(now, expected)) {
        return EBUSY;
    }
    return unlinkat(folder, name.c_str(), flags) == 0 ? 0 : errno;
}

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

// The names in a folder, read completely before anything below it is opened, so that
// a deep tree holds one listing open at a time.
class Folder {
public:
    Folder() = default;
    ~Folder() {
        if (dir_ != nullptr) {
            closedir(dir_);
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder called name in the open folder at; a link, even to a folder,
    // is refused (ELOOP or ENOTDIR).
    ErrorCode Open(int at, const std::string& name) {
        const int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        dir_ = fdopendir(fd);
        if (dir_ == nullptr) {
            const ErrorCode error = errno;
            close(fd);
            return error;
        }
        return 0;
    }

    int Fd() const { return dirfd(dir_); }

    // types, when given, gets each name's type as the listing tells it (DT_UNKNOWN
    // where the file system does not say).
    ErrorCode List(std::vector<std::string>& names, std::vector<unsigned char>* types = nullptr) {
        rewinddir(dir_);
        errno = 0;
        while (const dirent* entry = readdir(dir_)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                names.emplace_back(name);
                if (types != nullptr) {
                    types->push_back(entry->d_type);
                }
            }
        }
        return errno;
    }

private:
    DIR* dir_ = nullptr;
};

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

// A hidden folder of our own beside a target, where a copy grows until it is complete.
// A program ended in the middle of a copy leaves it behind, so it is marked for the
// next start (RemoveStagingDebris): it holds a file StagingMarker with
// StagingSignature, locked with flock for as long as the copy runs. The mark is written
// only after the lock is held, so a marked folder whose lock can be taken has no living
// writer. The copy itself goes into StagingContents beside the mark, so the mark never
// touches what is copied.
constexpr char StagingPrefix[] = ".skivora-staging-";
constexpr char StagingMarker[] = "owner";
constexpr char StagingContents[] = "copy";
constexpr std::string_view StagingSignature = "Skivora staging folder\n";

class StagingFolder {
public:
    StagingFolder() = default;
    ~StagingFolder() { Remove(); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Makes the folder in the open folder parent, which must outlive this object.
    ErrorCode Create(int parent) {
        Fd unused;
        if (const ErrorCode error = CreateUnique(parent, StagingPrefix, true, name_, unused)) {
            return error;
        }
        parent_ = parent;
        folder_ =
            Fd(openat(parent, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

    int Get() const { return folder_.Get(); }

    // Removes the folder and everything left in it, the mark last, so that a removal
    // cut short is completed at the next start.
    void Remove() {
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

private:
    int parent_ = -1;
    std::string name_;
    Fd folder_;
    Fd marker_;  // holds the lock
};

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

// A write lease is granted only while no other process has the file open. While it is
// held, another process that opens the file waits until the lease is given up or
// lowered (the kernel's lease signal is ignored, see PrepareProcess), and the holder
// can see that someone is waiting: that is how a move notices a program that opens
// the file in the middle of a copy.
class Lease {
public:
    Lease() = default;
    ~Lease() { Release(); }
    Lease(Lease&& other) noexcept : fd_(other.fd_), held_(other.held_), lowered_(other.lowered_) {
        other.fd_ = -1;
        other.held_ = false;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;

    // EBUSY when the file is open elsewhere; every other obstacle (a file system
    // without leases, a file we do not own, a file we may not read) lets the move go on
    // unguarded, and Held() says so. With readers allowed only a file open for writing
    // is refused, and the lease is the one Check lowers to: readers come in, writers
    // wait.
    ErrorCode Take(int folder, const char* name, bool readersAllowed = false) {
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

    int Fd() const { return fd_; }
    bool Held() const { return held_; }

    // EBUSY once another process waits to open the file. With readers allowed, one
    // that only reads is let in (the lease is lowered to a read lease, which still
    // keeps every writer waiting) and the move goes on: a reader loses nothing.
    ErrorCode Check(bool readersAllowed) {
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

    void Release() {
        if (fd_ >= 0) {
            // Closing the last descriptor ends the lease; no separate unlock is needed.
            close(fd_);
        }
        fd_ = -1;
        held_ = false;
    }

private:
    int fd_ = -1;
    bool held_ = false;
    bool lowered_ = false;
};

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

// Whether to flush each copied file on its own, or leave it to one flush of the whole
// file system before the copy is published (a folder of many files).
enum class Flush { EachFile, Later };

// Fills an open, empty file with the source's bytes, owner, mode and times, and
// flushes it when asked.
ErrorCode WriteCopy(int in, const struct stat& source, int out, const CopyCheck& check,
                    Flush flush = Flush::EachFile) {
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

// Recreates a link (what it points to, never what it points at) under a new name.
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

// What a folder move saw of one entry of the source when it leased the folder: the
// copy must find it like this, and the removal removes it only while it still is.
struct Entry {
    std::string name;
    struct stat info {};
    int lease = -1;               // index into the held leases, for a file
    std::vector<Entry> children;  // for a folder, in listing order
};

// How often a folder copy looks at all its leases. Looking at every one after every
// file would cost a large folder more than the copy; a program that opens one of its
// files waits at most this long (plus one chunk) before the move gives way.
constexpr std::int64_t TreeCheckMs = 10;

std::int64_t CoarseMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct TreeLeases {
    std::vector<Lease> held;
    std::int64_t lastCheck = 0;

    // EBUSY as soon as another process waits to open any file of the folder; between
    // two full looks less than TreeCheckMs apart it answers 0 unless forced.
    ErrorCode Check(bool force = false) {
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
};

// Records the open folder's entries, and everything below it, and takes a lease on
// every file; EBUSY as soon as one is open elsewhere.
ErrorCode LeaseTree(Folder& folder, Entry& entry, TreeLeases& leases) {
    std::vector<std::string> names;
    std::vector<unsigned char> types;
    if (const ErrorCode error = folder.List(names, &types)) {
        return error;
    }
    entry.children.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        Entry child;
        child.name = std::move(names[i]);
        if (types[i] == DT_REG) {
            // Listed as a file: leased first and described through the lease's own
            // descriptor, one walk to the name instead of two. Whatever it is by now is
            // what the descriptor shows; a link in its place is not opened.
            Lease lease;
            if (const ErrorCode error = lease.Take(folder.Fd(), child.name.c_str())) {
                return error;
            }
            if (lease.Fd() >= 0 && fstat(lease.Fd(), &child.info) == 0) {
                if (S_ISREG(child.info.st_mode) && lease.Held() &&
                    leases.held.size() < MaxHeldLeases) {
                    child.lease = static_cast<int>(leases.held.size());
                    leases.held.push_back(std::move(lease));
                }
                if (!S_ISDIR(child.info.st_mode)) {
                    entry.children.push_back(std::move(child));
                    continue;
                }
            }
        }
        if (fstatat(folder.Fd(), child.name.c_str(), &child.info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing: the check after the copy sees whether for good.
            continue;
        }
        if (S_ISDIR(child.info.st_mode)) {
            Folder sub;
            if (const ErrorCode error = sub.Open(folder.Fd(), child.name)) {
                return error;
            }
            if (const ErrorCode error = LeaseTree(sub, child, leases)) {
                return error;
            }
        } else if (S_ISREG(child.info.st_mode)) {
            Lease lease;
            if (const ErrorCode error = lease.Take(folder.Fd(), child.name.c_str())) {
                return error;
            }
            if (lease.Held() && leases.held.size() < MaxHeldLeases) {
                child.lease = static_cast<int>(leases.held.size());
                leases.held.push_back(std::move(lease));
            }
        }
        entry.children.push_back(std::move(child));
    }
    return 0;
}

ErrorCode CopyTree(Folder& from, Entry& entry, int to, TreeLeases& leases);

// A change found while copying or checking: the folder is not quiet, and the caller
// waits and tries again.
ErrorCode Changed(ErrorCode error) {
    return error == ENOENT || error == ELOOP || error == ENOTDIR ? EBUSY : error;
}

// Copies one recorded entry into the private staging folder, where no name can be
// taken away. The entry must still be as it was recorded, before and after.
ErrorCode CopyEntry(int from, Entry& entry, int to, TreeLeases& leases) {
    const struct stat& info = entry.info;
    const char* name = entry.name.c_str();
    if (S_ISDIR(info.st_mode)) {
        Folder sub;
        if (const ErrorCode error = sub.Open(from, entry.name)) {
            return Changed(error);
        }
        struct stat now;
        if (fstat(sub.Fd(), &now) != 0) {
            return errno;
        }
        if (!SameInode(now, info)) {
            return EBUSY;
        }
        if (mkdirat(to, name, 0700) != 0) {
            return errno;
        }
        const Fd out(openat(to, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!out.Valid()) {
            return errno;
        }
        return CopyTree(sub, entry, out.Get(), leases);
    }
    if (S_ISLNK(info.st_mode)) {
        return Changed(CopyLink(from, entry.name, info, to, entry.name));
    }
    if (!S_ISREG(info.st_mode)) {
        // A device, pipe or socket is a name, not contents: the node is made anew.
        struct stat now;
        if (fstatat(from, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
            return Changed(errno);
        }
        if (!Unchanged(info, now)) {
            return EBUSY;
        }
        return mknodat(to, name, info.st_mode, info.st_rdev) == 0 ? 0 : errno;
    }
    // A leased file is read through its lease: opening it again would wait for our
    // own lease to break.
    Fd own;
    int in = entry.lease >= 0 ? leases.held[static_cast<std::size_t>(entry.lease)].Fd() : -1;
    if (in < 0) {
        own = Fd(openat(from, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!own.Valid()) {
            return errno == EWOULDBLOCK ? EBUSY : Changed(errno);
        }
        in = own.Get();
    }
    struct stat before;
    if (fstat(in, &before) != 0) {
        return errno;
    }
    if (!Unchanged(info, before)) {
        return EBUSY;
    }
    const Fd out(openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Valid()) {
        return errno;
    }
    // The folder's copy is flushed as a whole before it is published.
    if (const ErrorCode error = WriteCopy(
            in, info, out.Get(), [&] { return leases.Check(); }, Flush::Later)) {
        return error;
    }
    struct stat after;
    if (fstat(in, &after) != 0) {
        return errno;
    }
    return Unchanged(info, after) ? 0 : EBUSY;
}

// Copies the recorded contents of the folder from into the empty folder to, then
// gives to the source folder's owner, mode and times (last, since filling it changes
// them).
ErrorCode CopyTree(Folder& from, Entry& entry, int to, TreeLeases& leases) {
    for (Entry& child : entry.children) {
        if (const ErrorCode busy = leases.Check()) {
            return busy;
        }
        if (const ErrorCode error = CopyEntry(from.Fd(), child, to, leases)) {
            return error;
        }
    }
    const struct stat& info = entry.info;
    IgnoreOwnerFailure(fchown(to, info.st_uid, info.st_gid));
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (fchmod(to, info.st_mode & 07777) != 0 || futimens(to, times) != 0) {
        return errno;
    }
    return 0;
}

// EBUSY unless the folder called entry.name in at still holds exactly the recorded
// entries, each unchanged: nothing new, nothing gone, nothing written or replaced.
ErrorCode VerifyTree(int at, const Entry& entry) {
    Folder folder;
    if (const ErrorCode error = folder.Open(at, entry.name)) {
        return Changed(error);
    }
    struct stat now;
    if (fstat(folder.Fd(), &now) != 0) {
        return errno;
    }
    if (!Unchanged(entry.info, now)) {
        return EBUSY;
    }
    std::vector<std::string> names;
    if (const ErrorCode error = folder.List(names)) {
        return error;
    }
    // The clock behind the times moves in steps, so an entry made within one step of
    // the recording would not show in the folder's times; the names show it.
    if (names.size() != entry.children.size()) {
        return EBUSY;
    }
    std::vector<const Entry*> recorded;
    recorded.reserve(entry.children.size());
    for (const Entry& child : entry.children) {
        recorded.push_back(&child);
    }
    std::sort(recorded.begin(), recorded.end(),
              [](const Entry* a, const Entry* b) { return a->name < b->name; });
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Entry& child = *recorded[i];
        if (names[i] != child.name) {
            return EBUSY;
        }
        if (S_ISDIR(child.info.st_mode)) {
            if (const ErrorCode error = VerifyTree(folder.Fd(), child)) {
                return error;
            }
            continue;
        }
        if (fstatat(folder.Fd(), child.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            return Changed(errno);
        }
        if (!Unchanged(child.info, now)) {
            return EBUSY;
        }
    }
    return 0;
}

// Removes one copied entry other than a folder, only while its name still holds it as
// it was copied and nobody has it open for writing; EBUSY keeps it.
ErrorCode RemoveCopiedFile(int folder, const Entry& entry, TreeLeases& leases) {
    const char* name = entry.name.c_str();
    struct stat now;
    Lease own;
    Lease* lease = entry.lease >= 0 ? &leases.held[static_cast<std::size_t>(entry.lease)] : nullptr;
    if (lease == nullptr && S_ISREG(entry.info.st_mode)) {
        // Not held since the copy: a program may have opened it meanwhile and would
        // write after the removal into a file that no longer has a name. A lease is
        // granted only while nobody has the file open for writing, and from then on a
        // program that opens it to write waits, and the look below sees it. Whatever
        // took the name since the copy is not opened.
        if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno;
        }
        if (!Unchanged(entry.info, now)) {
            return EBUSY;
        }
        if (const ErrorCode busy = own.Take(folder, name, true)) {
            return busy;
        }
        if (own.Fd() >= 0 && (fstat(own.Fd(), &now) != 0 || !Unchanged(entry.info, now))) {
            return EBUSY;
        }
        lease = &own;
    }
    // A program that opened the file since the copy may be about to write it.
    if (lease != nullptr) {
        if (const ErrorCode busy = lease->Check(true)) {
            return busy;
        }
    }
    // Replaced (another file renamed over it) or rewritten since its copy: what is
    // under the name now exists nowhere else.
    if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!Unchanged(entry.info, now)) {
        return EBUSY;
    }
    // An open that looked the name up just before the removal but reached the lease
    // only after the look above still gets the removed file, as for a single file.
    return unlinkat(folder, name, 0) == 0 ? 0 : errno;
}

// Removes the folder called entry.name in at, entry by entry, but only what was
// copied and is still as it was copied: an entry that changed or appeared since stays,
// and so do the folders that hold it. Returns the first reason something stayed.
ErrorCode RemoveCopied(int at, const Entry& entry, TreeLeases& leases) {
    ErrorCode first = 0;
    const auto note = [&first](ErrorCode error) {
        if (first == 0 && error != 0 && error != ENOENT) {
            first = error;
        }
    };
    {
        Folder folder;
        if (const ErrorCode error = folder.Open(at, entry.name)) {
            // Gone is gone: nothing stayed. A link in its place is not followed.
            return error == ENOENT ? 0 : Changed(error);
        }
        struct stat now;
        if (fstat(folder.Fd(), &now) != 0) {
            return errno;
        }
        if (!SameInode(entry.info, now)) {
            return EBUSY;
        }
        for (const Entry& child : entry.children) {
            note(S_ISDIR(child.info.st_mode) ? RemoveCopied(folder.Fd(), child, leases)
                                             : RemoveCopiedFile(folder.Fd(), child, leases));
        }
    }
    // Only an empty folder can be removed, so a folder that took this name meanwhile
    // loses nothing either.
    note(RemoveIfSame(at, entry.name, entry.info, AT_REMOVEDIR));
    return first;
}

// The folder called name in fromParent, recorded and leased as root, goes to to on
// another file system: copied whole into a hidden staging folder, checked unchanged,
// named in one step, and only then removed from the source.
ErrorCode MoveFolderAcross(int fromParent, Entry& root, TreeLeases& leases, const std::string& to,
                           ErrorCode* leftBehind) {
    const Fd toParent = OpenParent(to);
    if (!toParent.Valid()) {
        return errno;
    }
    const std::string toName = NameOf(to);
    struct stat existing;
    if (fstatat(toParent.Get(), toName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    // The copy grows in a hidden folder beside the target and takes the target's
    // name in one step, so nobody ever sees a half-copied folder under that name.
    StagingFolder staging;
    if (const ErrorCode error = staging.Create(toParent.Get())) {
        return error;
    }
    ErrorCode error = 0;
    {
        Folder source;
        Fd out;
        if (mkdirat(staging.Get(), StagingContents, 0700) == 0) {
            out = Fd(openat(staging.Get(), StagingContents,
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        struct stat now;
        if (!out.Valid()) {
            error = errno;
        } else if (const ErrorCode opened = source.Open(fromParent, root.name)) {
            error = Changed(opened);
        } else if (fstat(source.Fd(), &now) != 0) {
            error = errno;
        } else if (!SameInode(root.info, now)) {
            error = EBUSY;
        } else {
            error = CopyTree(source, root, out.Get(), leases);
        }
    }
    // Whatever was written or created inside while the copy ran would be lost with the
    // source: the folder must still be exactly what was copied.
    // One flush of the target's file system for the whole copy, files and folders,
    // before it takes its name: a crash after that finds it whole, or not at all.
    if (error == 0 && syncfs(staging.Get()) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = leases.Check(true);
    }
    if (error == 0) {
        error = VerifyTree(fromParent, root);
    }
    if (error == 0) {
        error = RenameNoReplace(staging.Get(), StagingContents, toParent.Get(), toName);
    }
    if (error != 0) {
        // A program waiting to open one of the files goes first; the staging folder
        // is ours alone and can go after.
        leases.held.clear();
        staging.Remove();
        return error;
    }
    staging.Remove();
    fsync(toParent.Get());
    const ErrorCode left = RemoveCopied(fromParent, root, leases);
    if (leftBehind != nullptr) {
        *leftBehind = left;
    }
    return 0;
}

// Moves a file or a link to another file system, described by source and held (for
// a file) by lease. The source name is removed only after the copy is whole in the
// target and only while it still names the very file that was copied, unchanged.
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

// An item named relative to a folder: the folder's descriptor (AT_FDCWD for a path of
// its own) and the name, and the item's whole path for the rare steps that go by path.
struct Source {
    int Folder = AT_FDCWD;
    std::string Name;
    std::string Path;
};

// Moves anything but a folder, described by source.
ErrorCode MoveNonFolder(const Source& from, const std::string& to, const struct stat& source) {
    Lease lease;
    if (S_ISREG(source.st_mode)) {
        if (const ErrorCode error = lease.Take(from.Folder, from.Name.c_str())) {
            return error;
        }
    }
    ErrorCode error = RenameNoReplace(from.Folder, from.Name, AT_FDCWD, to);
    if (error == 0) {
        return 0;
    }
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace rename: a hard link never replaces
        // either, and removing the old name completes the move.
        if (!S_ISREG(source.st_mode)) {
            return error;
        }
        if (linkat(from.Folder, from.Name.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
            return errno;
        }
        if (unlinkat(from.Folder, from.Name.c_str(), 0) != 0) {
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
    return MoveAcross(from.Path, to, source, lease);
}

// A link that leads to a folder counts as a folder, as a folder link does on Windows;
// the link is followed only to learn that.
bool LinkToFolder(const Source& from, const struct stat& source) {
    struct stat target;
    return S_ISLNK(source.st_mode) && fstatat(from.Folder, from.Name.c_str(), &target, 0) == 0 &&
           S_ISDIR(target.st_mode);
}

ErrorCode MoveAny(const Source& from, const std::u16string& from16, const std::u16string& to16,
                  bool folders) {
    struct stat source;
    if (fstatat(from.Folder, from.Name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (S_ISDIR(source.st_mode)) {
        return folders ? ShellMove(from16, to16, false) : EISDIR;
    }
    if (!folders && LinkToFolder(from, source)) {
        return EISDIR;
    }
    // A link, even to a folder, moves as the link itself.
    return MoveNonFolder(from, StripSlashes(ToNative(to16)), source);
}

ErrorCode MoveAny(const std::u16string& from16, const std::u16string& to16, bool folders) {
    const std::string from = StripSlashes(ToNative(from16));
    return MoveAny({AT_FDCWD, from, from}, from16, to16, folders);
}

// Opens the folder at path (described by source) through its parent, records what it
// holds and takes a lease on each of its files; EBUSY as soon as one is open elsewhere.
ErrorCode LeaseFolder(const std::string& path, const struct stat& source, Fd& parent, Entry& root,
                      TreeLeases& leases) {
    parent = OpenParent(path);
    if (!parent.Valid()) {
        return errno;
    }
    root.name = NameOf(path);
    root.info = source;
    Folder folder;
    if (const ErrorCode error = folder.Open(parent.Get(), root.name)) {
        return error;
    }
    // The folder looked at by its path must be the one opened through its parent's
    // handle: another swapped in between is not the folder that went quiet.
    struct stat opened;
    if (fstat(folder.Fd(), &opened) != 0) {
        return errno;
    }
    if (!SameInode(opened, source)) {
        return EBUSY;
    }
    return LeaseTree(folder, root, leases);
}

}  // namespace

ErrorCode MoveItem(const std::u16string& from, const std::u16string& to) {
    return MoveAny(from, to, true);
}

ErrorCode MoveFileItem(const std::u16string& from, const std::u16string& to) {
    return MoveAny(from, to, false);
}

ErrorCode MoveFileItem(const FolderPin& folder, const std::u16string& name,
                       const std::u16string& to) {
    const std::string native = ToNative(name);
    const std::u16string path = folder.Path() + name;
    return MoveAny({static_cast<int>(folder.Handle()), native, ToNative(path)}, path, to, false);
}

ErrorCode DeleteItem(const std::u16string& path16) {
    const std::string path = StripSlashes(ToNative(path16));
    const Fd parent = OpenParent(path);
    if (!parent.Valid()) {
        return errno;
    }
    const std::string name = NameOf(path);
    struct stat info;
    if (fstatat(parent.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (S_ISDIR(info.st_mode)) {
        return EISDIR;
    }
    if (S_ISLNK(info.st_mode)) {
        struct stat target;
        if (fstatat(parent.Get(), name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) {
            return EISDIR;
        }
    }
    // A file that a program holds open (a document in an editor) is in use; the lease
    // keeps everyone out from the look to the removal.
    Lease lease;
    if (S_ISREG(info.st_mode)) {
        if (const ErrorCode busy = lease.Take(parent.Get(), name.c_str())) {
            return busy;
        }
        if (lease.Fd() >= 0 && fstat(lease.Fd(), &info) != 0) {
            return errno;
        }
        if (const ErrorCode busy = lease.Check(false)) {
            return busy;
        }
    }
    return RemoveIfSame(parent.Get(), name, info);
}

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
    if (LinkToFolder({AT_FDCWD, from, from}, source)) {
        // The link itself moves, never what it points at; no lease is taken through it.
        const ErrorCode error = RenameNoReplace(AT_FDCWD, from, AT_FDCWD, to);
        if (error != EXDEV || rename) {
            return error;
        }
        struct stat existing;
        if (lstat(to.c_str(), &existing) == 0) {
            return EEXIST;
        }
        Lease none;
        return MoveAcross(from, to, source, none);
    }
    if (!S_ISDIR(source.st_mode)) {
        return ENOTDIR;
    }
    Fd parent;
    Entry root;
    // The leases stay until the folder is gone from the source: across file systems
    // they guard the copy and the removal, and they are read through.
    TreeLeases leases;
    if (const ErrorCode error = LeaseFolder(from, source, parent, root, leases)) {
        return error;
    }
    const ErrorCode error = RenameNoReplace(parent.Get(), root.name, AT_FDCWD, to);
    if (error != EXDEV || rename) {
        return error;
    }
    return MoveFolderAcross(parent.Get(), root, leases, to, leftBehind);
}

ErrorCode ParkAndMove(const std::u16string& from16, const std::u16string& parking16,
                      const std::u16string& to16, bool& parked, ErrorCode* leftBehind) {
    parked = false;
    if (leftBehind != nullptr) {
        *leftBehind = 0;
    }
    const std::string from = StripSlashes(ToNative(from16));
    const std::string parking = StripSlashes(ToNative(parking16));
    const std::string to = StripSlashes(ToNative(to16));
    struct stat source;
    if (lstat(from.c_str(), &source) != 0) {
        return errno;
    }
    if (!S_ISDIR(source.st_mode)) {
        // A link to a folder holds nothing of its own to keep: the steps one by one.
        if (const ErrorCode error = ShellMove(from16, parking16, true)) {
            return error;
        }
        parked = true;
        return ShellMove(parking16, to16, false, leftBehind);
    }
    Fd parent;
    Entry root;
    TreeLeases leases;
    if (const ErrorCode error = LeaseFolder(from, source, parent, root, leases)) {
        return error;
    }
    const Fd parkingParent = OpenParent(parking);
    if (!parkingParent.Valid()) {
        return errno;
    }
    const std::string parkingName = NameOf(parking);
    if (const ErrorCode error =
            RenameNoReplace(parent.Get(), root.name, parkingParent.Get(), parkingName)) {
        return error;
    }
    parked = true;
    // The rename gave the folder a new change time; it is still the folder that was
    // leased, and what is inside is checked entry by entry before anything is removed.
    struct stat now;
    if (fstatat(parkingParent.Get(), parkingName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!SameInode(now, root.info)) {
        return EBUSY;
    }
    root.info = now;
    root.name = parkingName;
    const ErrorCode error = RenameNoReplace(parkingParent.Get(), parkingName, AT_FDCWD, to);
    if (error != EXDEV) {
        return error;
    }
    return MoveFolderAcross(parkingParent.Get(), root, leases, to, leftBehind);
}

}  // namespace skivora::platform
