#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/System.h"

// Small helpers on native paths and descriptors that the Linux backend's files share.
namespace skivora::platform::native {

// The path without trailing slashes; the root stays "/".
std::string StripSlashes(std::string path);

// Flushes a folder's entries, so that a rename or a new name in it lasts. A folder
// that cannot be flushed (some file systems refuse) is left as it is.
void SyncFolder(const std::string& folder);

// Writes all the bytes, however many calls that takes.
ErrorCode WriteAll(int fd, std::string_view bytes);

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

std::string ParentOf(const std::string& path);

std::string NameOf(const std::string& path);

// The folder that holds an item. The item itself, and everything inside it, is then
// reached only through this handle, so a folder renamed or swapped for a link
// meanwhile cannot redirect the work somewhere else.
Fd OpenParent(const std::string& path);

bool SameInode(const struct stat& a, const struct stat& b);

// The same item with the same contents as far as the system can tell: a write changes
// the size or the modification time, and any change at all (a write, a rename, a new
// link, new permissions) the change time.
bool Unchanged(const struct stat& before, const struct stat& now);

// The owner can be kept only with privileges; without them the mover owns the copy,
// as with any file the mover creates, and the move goes on.
inline void IgnoreOwnerFailure(int) {}

ErrorCode RenameNoReplace(int fromFolder, const std::string& from, int toFolder,
                          const std::string& to);

// Removes the name only while it still names the expected item. Between the look and
// the removal another process could still put a different item under the name; the
// system has no "remove if it is this one", and the window is the two calls' length.
ErrorCode RemoveIfSame(int folder, const std::string& name, const struct stat& expected,
                       int flags = 0);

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

}  // namespace skivora::platform::native
