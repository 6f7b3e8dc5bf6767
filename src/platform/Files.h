#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/System.h"

namespace skivora::platform {

// An item that exists and is not a folder; a symbolic link to anything but a folder
// counts as a file.
bool FileExists(const std::u16string& path);
// An item that exists and is a folder or a link to one, as a folder link is on Windows.
bool FolderExists(const std::u16string& path);

// True when both paths name the same existing folder (after links), as two spellings of
// one folder or a folder and a link to it do.
bool SameFolder(const std::u16string& a, const std::u16string& b);

// Holds a folder open and names it by a path that keeps reaching that very folder after
// it is renamed, or a link takes its old name: an item taken through Path() can only
// come from the folder that was opened. Where the system offers no such path, Path()
// is the folder's own.
class FolderPin {
public:
    FolderPin() = default;
    ~FolderPin();
    FolderPin(const FolderPin&) = delete;
    FolderPin& operator=(const FolderPin&) = delete;

    ErrorCode Open(const std::u16string& folder);
    // Ends with PathDelimiter; empty until opened.
    const std::u16string& Path() const { return path_; }
    // The open folder, for calls that name items relative to it; -1 until opened.
    std::intptr_t Handle() const { return handle_; }

private:
    std::intptr_t handle_ = -1;
    std::u16string path_;
};

// An item that the system's file managers hide by its name alone, as a name beginning
// with "." is on Linux. Applications keep their locks, swap files and unfinished saves
// under such names, so the item is theirs, not the user's.
bool IsHiddenName(std::u16string_view name);

// True while an application's lock for the item lies beside it: LibreOffice's
// ".~lock.<name>#", Emacs's ".#<name>" or vim's ".<name>.swp". Applications on Linux
// close a document between saves, so the lock is the only sign that one is still
// working on it. Where applications keep their files open instead, always false.
bool LockedByApplication(const std::u16string& folder, const std::u16string& name);

// What tells one state of an item from the next: a write changes the size or the
// times, a rename onto the name changes the identity.
struct ItemState {
    std::uint64_t Device = 0;
    std::uint64_t Identity = 0;
    std::uint64_t Size = 0;
    std::int64_t Modified = 0;  // nanoseconds
    std::int64_t Changed = 0;   // nanoseconds
    bool Folder = false;        // a folder or a link to one

    bool operator==(const ItemState&) const = default;
};

// The item's state without following a link of its own, or nullopt when it is gone.
std::optional<ItemState> LookAtItem(const std::u16string& path);

// How long a new file must stay unchanged before it is taken, and how long a name that
// went is remembered, so that a save that replaces a file is not taken for a new one.
// Applications on Linux close a file between writes and save under temporary names,
// so that nobody holding it open does not mean that nobody is working on it. Where
// applications hold their files open while they work, both are zero.
struct SettleTimes {
    std::int32_t Period = 0;  // milliseconds
    std::int32_t Memory = 0;  // milliseconds
    // How long an item found in use waits before it is looked at again when no writer's
    // close comes first (milliseconds).
    std::int32_t Busy = 10000;
};
SettleTimes DefaultSettleTimes();

// The names in a folder, without "." and "..".
ErrorCode ListFolder(const std::u16string& folder, std::vector<std::u16string>& names);

// One level; 0 on success, else the error (EEXIST when something is there).
ErrorCode CreateFolder(const std::u16string& path);
// With all missing parents; 0 when the folder exists afterwards.
ErrorCode CreateFolderTree(const std::u16string& path);

// Makes the folder when nothing has its name, and tells whether a folder of its own
// stands there afterwards: 0, or why not. Whatever else holds the name is neither
// followed nor replaced: a link or a junction (even to a folder) gives ELOOP on Linux
// and ERROR_CANT_ACCESS_FILE on Windows, a file ENOTDIR or ERROR_DIRECTORY.
ErrorCode MakeOwnFolder(const std::u16string& path);

// Whether this system lets an item in a folder have the name: one level (no delimiter of
// either system), not "." or "..", within the name length limit, and none of the
// characters or device names that the system refuses.
bool NameAllowed(std::u16string_view name);

// Creates a new empty file and closes it; fails with EEXIST when anything is there.
ErrorCode CreateNewFile(const std::u16string& path);

// Removes a file (never a folder); 0 also when there was none.
ErrorCode RemoveFile(const std::u16string& path);

// Gives an item another name in the same folder, never replacing anything (EEXIST on
// Linux). Nothing inside the item is opened or looked at, so a file held open inside
// does not stop it and it needs no free file handles: for giving a name back, where
// nothing moves.
ErrorCode RenameItem(const std::u16string& from, const std::u16string& to);

// Reads a whole regular file into bytes. Anything else fails at once without waiting
// for a writer (a pipe), and so does a file larger than limit (EFBIG), so that no file
// can stall or exhaust the reader.
ErrorCode ReadWholeFile(const std::u16string& path, std::string& bytes,
                        std::size_t limit = SIZE_MAX);

// Replaces the file's contents as one step: the bytes go to a temporary file in the
// same folder, are flushed, and the temporary file is renamed over the target. When
// anything fails, the old file stays whole and no temporary file is left.
ErrorCode ReplaceFile(const std::u16string& path, std::string_view bytes);

// A file opened for appending whole writes, held exclusively by this process with an
// advisory lock so that a second copy of the program cannot write it.
class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens an existing regular file; fails (EWOULDBLOCK on Linux) when another holder
    // has it. Anything else under the name (a link, a pipe, a device, a folder) is
    // refused at once, so that a write can never wait for a reader or land elsewhere.
    ErrorCode Open(const std::u16string& path);
    bool IsOpen() const { return handle_ >= 0; }
    // Adds the bytes at the end of the file, all of them or none: when the file system
    // takes only a part (a full disk), the file is cut back to its length before the
    // call, so that no reader ever meets a piece of an entry. 0 only when every byte was
    // written. Appends and cuts from any number of threads run one at a time, so a cut
    // never takes away bytes that another call reported written.
    ErrorCode Append(std::string_view bytes);
    // Reads the whole file from its start without moving the append position.
    ErrorCode ReadAll(std::string& bytes) const;
    ErrorCode Truncate();
    void Close();

private:
    std::intptr_t handle_ = -1;
    std::mutex appending_;
};

}  // namespace skivora::platform
