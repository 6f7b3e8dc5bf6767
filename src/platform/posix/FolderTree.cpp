#include "FolderTree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "FileCopy.h"
#include "StagingFolder.h"

namespace skivora::platform::native {

namespace {

// Beyond this many files a folder's leases are taken and released one by one instead
// of being held together, so that a large folder cannot use up the process's
// descriptors. A program may then open such a file between its copy and its removal
// without waiting for the move; the removal leases it again and keeps it when anyone
// still has it open for writing or it changed since its copy.
constexpr std::size_t MaxHeldLeases = 512;

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace skivora::platform::native
