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
// The watch ends (Failed, ENOENT) when the folder is removed or renamed.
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

// Watches a folder and every subfolder below it, for name changes at any depth.
class TreeWatch {
public:
    enum class Result { Changed, TimedOut, Stopped, Failed };

    TreeWatch();
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    ErrorCode Open(const std::u16string& folder);
    // Waits up to the given time for a change; a change re-arms the watch (subfolders
    // that appeared are watched from now on). A negative time waits without limit.
    Result Wait(std::int32_t milliseconds, ErrorCode& error, const StopSignal& stop);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace skivora::platform
