#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/System.h"

namespace skivora::platform {

// A batch of change records in the layout of the Windows FILE_NOTIFY_INFORMATION
// records, so that the engine decodes one format on every system: each record is a
// ChangeRecordHeader followed by the name in UTF-16 (no terminator), and records start
// on 4-byte boundaries. NextEntryOffset is 0 on the last record.
struct ChangeRecordHeader {
    std::uint32_t NextEntryOffset;
    std::uint32_t Action;
    std::uint32_t FileNameLength;  // in bytes
};

enum ChangeAction : std::uint32_t {
    ActionAdded = 1,
    ActionRemoved = 2,
    ActionModified = 3,
    ActionRenamedOldName = 4,
    ActionRenamedNewName = 5,
};

using ChangeBatch = std::vector<std::byte>;

// Appends one record to a batch (used by backends and by tests that build batches).
void AppendChangeRecord(ChangeBatch& batch, std::uint32_t action, const std::u16string& name);

// Appends a record after the one at lastOffset (npos for an empty batch) and returns
// where the new record starts, so that a backend builds a batch without walking it.
std::size_t AppendChangeRecordAfter(ChangeBatch& batch, std::size_t lastOffset,
                                    std::uint32_t action, const std::u16string& name);

// Raised once to end every wait that was given it; it stays raised.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Raise();
    bool IsRaised() const;
    // Waits until raised or until the time has passed; true when raised.
    bool WaitFor(std::int32_t milliseconds) const;
    // Waits until this signal or the other is raised, or until the time has passed; true
    // when either was raised. A negative time waits without limit.
    bool WaitFor(std::int32_t milliseconds, const StopSignal& other) const;
    std::intptr_t Handle() const { return handle_; }

private:
    std::intptr_t handle_ = -1;
    // Asked once per moved item: a flag costs nothing, a poll of the handle a system call.
    std::atomic<bool> raised_{false};
};

// Watches one folder, without its subfolders, for names that appear, vanish or change.
// ActionModified reports that a writer has closed the item (Linux), or that it was
// written (Windows): either way, news that a busy file may be free. The watch ends
// (Failed, ENOENT) when the folder is removed or renamed.
class FolderWatch {
public:
    enum class Result { Batch, Overflow, Stopped, Failed };

    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    ErrorCode Open(const std::u16string& folder);
    // Blocks until a batch arrives or the signal is raised. Overflow means the system
    // discarded changes; Failed means the watch has ended (error tells why).
    Result Read(ChangeBatch& batch, ErrorCode& error, const StopSignal& stop);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Blocks until a folder stands at the path, as it does again when a sync tool or a
// restore makes a removed folder anew: true once it is there, false when the signal was
// raised first. Links on the way are followed, as opening the folder follows them. It
// waits for news of the nearest folder above that is there, where the system gives such
// news (Linux), and otherwise looks at the path once a second.
bool AwaitFolder(const std::u16string& folder, const StopSignal& stop);

// Watches many folder trees, each a folder and every subfolder below it, for name
// changes at any depth, through one system watch: the system's watches are a scarce
// per-user resource (Linux allows 128 inotify instances to a user, shared with every
// other program), so a thousand trees must not cost a thousand of them. Each tree
// carries a number of the caller's choosing. One folder can lie in two trees (a
// folder moved into another watched one); it is watched once and reported for both.
//
// Add, Remove and Read change the watch's bookkeeping and are called by one thread at
// a time (the caller's lock). Wait only blocks on the system and Wake may be called by
// any thread, so a waiting thread need not hold that lock while it sleeps.
class TreeWatch {
public:
    using Tree = std::uint64_t;
    enum class Result { Ready, TimedOut, Woken, Stopped, Failed };

    TreeWatch();
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    // Takes the system watch; call once, before the other calls.
    ErrorCode Open();
    // Watches the folder and every folder below it as the tree's, never following a
    // link out of it. Fails for the top folder (gone, no folder), or when the system
    // runs out of watches anywhere in the tree (ENOSPC), which would leave changes
    // unseen; a subfolder that vanishes during the walk is simply left out. A raised
    // stop cuts the walk of a huge tree short (the tree is then only partly watched).
    // On failure nothing of the tree stays watched.
    ErrorCode Add(Tree tree, const std::u16string& folder, const StopSignal& stop);
    // Stops watching the tree; folders that another tree holds stay watched for it.
    void Remove(Tree tree);
    // Blocks until a change is queued (Ready), the time has passed (negative: no
    // limit), Wake was called, or the signal was raised.
    Result Wait(std::int32_t milliseconds, const StopSignal& stop, ErrorCode& error);
    // Ends a Wait in progress, or the next one if none is.
    void Wake();
    // Takes every change queued so far without blocking and appends each tree it
    // touched (a tree may appear more than once). Subfolders that appeared are watched
    // from now on. When the system dropped changes, every tree is named.
    ErrorCode Read(std::vector<Tree>& changed);
    // How many folders are watched, shared ones counted once.
    std::size_t FolderCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace skivora::platform
