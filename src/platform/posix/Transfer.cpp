#include "platform/Transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "FileCopy.h"
#include "FolderTree.h"
#include "Lease.h"
#include "Native.h"
#include "platform/Text.h"

namespace skivora::platform {

namespace {

using native::Entry;
using native::Fd;
using native::Folder;
using native::Lease;
using native::LeaseTree;
using native::MoveAcross;
using native::MoveFolderAcross;
using native::NameOf;
using native::OpenParent;
using native::RemoveIfSame;
using native::RenameNoReplace;
using native::SameInode;
using native::StripSlashes;
using native::TreeLeases;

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
