#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "Native.h"
#include "platform/LockNames.h"
#include "platform/Text.h"

// Older C library headers lack it; the system call takes it all the same.
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace skivora::platform {

namespace {

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// Closes and reports a failed close: on some file systems that is where a write error
// shows up.
ErrorCode CloseChecked(int fd) {
    if (close(fd) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

// The process id and a running count make a name no other writer here picks; O_EXCL
// settles the rare clash with a leftover of an earlier process.
std::string TemporarySuffix() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(getpid()) + "." + std::to_string(counter++);
}

// Creates ".<name>.<pid>.<count>" next to the target. Unlike mkstemp this opens with 0666, so
// the umask (and a default ACL) decide the mode exactly as for any new file, without
// the process-wide umask() call that would race with other threads.
int CreateTemporary(const std::string& folder, const std::string& name, std::string& path) {
    // Keep the temporary name within NAME_MAX even for a target with a long name.
    // Built by appending: GCC 12 at -O3 misreads "." + string as an overlapping copy.
    std::string stem(1, '.');
    stem.append(name, 0, 200).push_back('.');
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = folder + stem + TemporarySuffix();
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

namespace {

// A link to a folder is a folder, as a folder link is on Windows; the link is looked
// through only to learn that, never to act on what it names.
bool IsFolderOrFolderLink(const std::string& path, const struct stat& entry) {
    if (S_ISDIR(entry.st_mode)) {
        return true;
    }
    struct stat named {};
    return S_ISLNK(entry.st_mode) && stat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode);
}

}  // namespace

bool FileExists(const std::u16string& path) {
    const std::string native = ToNative(path);
    struct stat st {};
    return lstat(native.c_str(), &st) == 0 && !IsFolderOrFolderLink(native, st);
}

bool FolderExists(const std::u16string& path) {
    const std::string native = ToNative(path);
    struct stat st {};
    return lstat(native.c_str(), &st) == 0 && IsFolderOrFolderLink(native, st);
}

bool IsHiddenName(std::u16string_view name) {
    return !name.empty() && name.front() == u'.';
}

bool LockedByApplication(const std::u16string& folder, const std::u16string& name) {
    const std::string base = ToNative(folder);
    const std::string native = ToNative(name);
    for (const auto& [prefix, suffix] : LockForms) {
        const std::string lock = ToNative(prefix) + native + ToNative(suffix);
        struct stat st {};
        if (lstat((base + lock).c_str(), &st) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<ItemState> LookAtItem(const std::u16string& path) {
    const std::string native = ToNative(path);
    struct stat st {};
    if (lstat(native.c_str(), &st) != 0) {
        return std::nullopt;
    }
    auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
    };
    ItemState state;
    state.Device = st.st_dev;
    state.Identity = st.st_ino;
    state.Size = static_cast<std::uint64_t>(st.st_size);
    state.Modified = nanoseconds(st.st_mtim);
    state.Changed = nanoseconds(st.st_ctim);
    state.Folder = IsFolderOrFolderLink(native, st);
    return state;
}

ErrorCode ListFolder(const std::u16string& folder, std::vector<std::u16string>& names) {
    DIR* dir = opendir(ToNative(folder).c_str());
    if (dir == nullptr) {
        return errno;
    }
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(FromNative(name));
        }
    }
    const ErrorCode error = errno;
    closedir(dir);
    return error;
}

SettleTimes DefaultSettleTimes() {
    // Long enough for the steps of one save or the pauses of a download to pass, short
    // enough that a finished file still leaves the Desktop while the user looks.
    return {2000, 5000, 10000};
}

bool SameFolder(const std::u16string& a, const std::u16string& b) {
    struct stat first, second;
    return stat(ToNative(a).c_str(), &first) == 0 && stat(ToNative(b).c_str(), &second) == 0 &&
           S_ISDIR(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

FolderPin::~FolderPin() {
    if (handle_ >= 0) {
        close(Fd(handle_));
    }
}

ErrorCode FolderPin::Open(const std::u16string& folder) {
    const int fd = open(ToNative(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    if (handle_ >= 0) {
        close(Fd(handle_));
    }
    handle_ = fd;
    // The kernel resolves /proc/self/fd/N to the open folder itself, not to whatever its
    // old path names now; without /proc the folder's own path is all there is.
    const std::string pinned = "/proc/self/fd/" + std::to_string(fd);
    struct stat viaProc, opened;
    if (stat(pinned.c_str(), &viaProc) == 0 && fstat(fd, &opened) == 0 &&
        viaProc.st_dev == opened.st_dev && viaProc.st_ino == opened.st_ino) {
        path_ = FromNative(pinned + "/");
    } else {
        path_ = folder;
        if (path_.empty() || path_.back() != PathDelimiter) {
            path_.push_back(PathDelimiter);
        }
    }
    return 0;
}

ErrorCode CreateFolder(const std::u16string& path) {
    return mkdir(ToNative(path).c_str(), 0777) == 0 ? 0 : errno;
}

ErrorCode MakeOwnFolder(const std::u16string& path) {
    const std::string native = native::StripSlashes(ToNative(path));
    // mkdir never follows a link in the last place of the path, so whatever is there
    // stays untouched and is only looked at.
    if (mkdir(native.c_str(), 0777) == 0) {
        return 0;
    }
    const int error = errno;
    struct stat st {};
    if (error != EEXIST || lstat(native.c_str(), &st) != 0) {
        return error;
    }
    if (S_ISDIR(st.st_mode)) {
        return 0;
    }
    return S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
}

bool NameAllowed(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") {
        return false;
    }
    // A backslash is a name's own character here, but not on Windows, where the same
    // settings may be read.
    if (name.find_first_of(u"/\\", 0) != std::u16string_view::npos ||
        name.find(u'\0') != std::u16string_view::npos) {
        return false;
    }
    return ToNative(name).size() <= NAME_MAX;
}

ErrorCode CreateFolderTree(const std::u16string& path) {
    const std::string tree = native::StripSlashes(ToNative(path));
    if (tree.empty()) {
        return ENOENT;
    }
    // Walks down from the top so that every missing level is made in order; a level
    // that is already there (as a folder or a link to one) is passed through.
    for (std::size_t end = tree.find('/', 1);; end = tree.find('/', end + 1)) {
        const std::string level = tree.substr(0, end);
        if (!level.empty() && level.back() != '/' && mkdir(level.c_str(), 0777) != 0) {
            const int error = errno;
            struct stat st {};
            if (stat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                // Something other than a folder above the last level: say so the way
                // mkdir below it would.
                return error == EEXIST && end != std::string::npos ? ENOTDIR : error;
            }
        }
        if (end == std::string::npos) {
            return 0;
        }
    }
}

ErrorCode CreateNewFile(const std::u16string& path) {
    const int fd = open(ToNative(path).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    return CloseChecked(fd);
}

ErrorCode ReadWholeFile(const std::u16string& path, std::string& bytes, std::size_t limit) {
    bytes.clear();
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
    const int fd = open(ToNative(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    const int refused = fstat(fd, &st) != 0   ? errno
                        : S_ISREG(st.st_mode) ? 0
                        : S_ISDIR(st.st_mode) ? EISDIR
                                              : EINVAL;
    if (refused != 0) {
        close(fd);
        return refused;
    }
    char buffer[65536];
    for (;;) {
        // The file may grow while it is read, so the size looked at above is no bound.
        if (bytes.size() > limit) {
            close(fd);
            bytes.clear();
            return EFBIG;
        }
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            close(fd);
            bytes.clear();
            return error;
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return 0;
}

ErrorCode RemoveFile(const std::u16string& path) {
    if (unlink(ToNative(path).c_str()) != 0 && errno != ENOENT) {
        return errno;
    }
    return 0;
}

ErrorCode RenameItem(const std::u16string& from, const std::u16string& to) {
    // Called directly so that older C libraries without the wrapper work the same.
    if (syscall(SYS_renameat2, AT_FDCWD, ToNative(from).c_str(), AT_FDCWD, ToNative(to).c_str(),
                RENAME_NOREPLACE) != 0) {
        return errno;
    }
    return 0;
}

ErrorCode ReplaceFile(const std::u16string& path, std::string_view bytes) {
    const std::string target = ToNative(path);
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = target.substr(folder.size());
    if (name.empty()) {
        return EISDIR;
    }
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return EISDIR;
    }

    std::string temporary;
    const int fd = CreateTemporary(folder, name, temporary);
    if (fd < 0) {
        return errno;
    }
    ErrorCode error = native::WriteAll(fd, bytes);
    // Without the flush a crash right after the rename could leave an empty file in
    // place of the old one.
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    const ErrorCode closeError = CloseChecked(fd);
    if (error == 0) {
        error = closeError;
    }
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    // Makes the rename itself durable. The new contents are already in place, so a
    // folder that cannot be flushed is not a failure.
    native::SyncFolder(folder.empty() ? "." : folder);
    return 0;
}

LogFile::~LogFile() {
    Close();
}

ErrorCode LogFile::Open(const std::u16string& path) {
    Close();
    // A link would have the log appended to whatever it names, and a pipe without a
    // reader would block the first write that fills it, and every writer after it, for
    // good: only a regular file under this very name is taken. O_NONBLOCK keeps the
    // open itself from waiting on a pipe or a device; a regular file ignores it.
    const int fd =
        open(ToNative(path).c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    const int refused = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (refused != 0) {
        close(fd);
        return refused;
    }
    // flock belongs to the open file, so even a second LogFile in this same process is
    // refused while the first one holds the file.
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    handle_ = fd;
    return 0;
}

ErrorCode LogFile::Append(std::string_view bytes) {
    if (!IsOpen()) {
        return EBADF;
    }
    if (bytes.empty()) {
        return 0;
    }
    // With O_APPEND each write lands at the end. The lock keeps this process's other
    // appends out between a short write and its rest, or its cut: no other process
    // writes the file while this one holds it.
    const std::lock_guard guard(appending_);
    const int fd = Fd(handle_);
    std::size_t done = 0;
    ErrorCode error = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        if (written == 0) {
            error = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (error == 0 || done == 0) {
        return error;
    }
    // The offset stands just past the bytes that this call added.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < static_cast<off_t>(done)) {
        return end < 0 ? errno : EIO;
    }
    int cut;
    do {
        cut = ftruncate(fd, end - static_cast<off_t>(done));
    } while (cut != 0 && errno == EINTR);
    return error;
}

ErrorCode LogFile::ReadAll(std::string& bytes) const {
    bytes.clear();
    if (!IsOpen()) {
        return EBADF;
    }
    // pread leaves the file offset alone; appends go to the end regardless.
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t count = pread(Fd(handle_), buffer, sizeof buffer, offset);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            bytes.clear();
            return error;
        }
        if (count == 0) {
            return 0;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
}

ErrorCode LogFile::Truncate() {
    if (!IsOpen()) {
        return EBADF;
    }
    const std::lock_guard guard(appending_);
    return ftruncate(Fd(handle_), 0) == 0 ? 0 : errno;
}

void LogFile::Close() {
    if (IsOpen()) {
        close(Fd(handle_));
        handle_ = -1;
    }
}

}  // namespace skivora::platform
