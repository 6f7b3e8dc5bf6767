#include "platform/Watch.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <tuple>
#include <vector>

#include "Native.h"
#include "platform/Files.h"

namespace skivora::platform {

namespace {

using native::Handle;
using native::LastError;

constexpr DWORD ReadBufferSize = 65536;

// The most handles one WaitForMultipleObjects takes.
constexpr std::size_t WaitLimit = MAXIMUM_WAIT_OBJECTS;

DWORD Timeout(std::int32_t milliseconds) {
    return milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
}

HANDLE EventOf(const StopSignal& stop) {
    return reinterpret_cast<HANDLE>(stop.Handle());
}

}  // namespace

// A manual-reset event: once set it stays set for every waiter, now and later.
StopSignal::StopSignal()
    : handle_(reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

StopSignal::~StopSignal() {
    if (handle_ != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

void StopSignal::Raise() {
    raised_ = true;
    SetEvent(reinterpret_cast<HANDLE>(handle_));
}

bool StopSignal::IsRaised() const {
    return raised_;
}

bool StopSignal::WaitFor(std::int32_t milliseconds) const {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), Timeout(milliseconds)) ==
           WAIT_OBJECT_0;
}

bool StopSignal::WaitFor(std::int32_t milliseconds, const StopSignal& other) const {
    const HANDLE events[2] = {reinterpret_cast<HANDLE>(handle_), EventOf(other)};
    const DWORD result = WaitForMultipleObjects(2, events, FALSE, Timeout(milliseconds));
    return result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1;
}

// The folder's identity (volume and file index), to tell whether its path still names it.
using FolderIdentity = std::tuple<DWORD, DWORD, DWORD>;

std::optional<FolderIdentity> IdentityOf(HANDLE folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder, &info)) {
        return std::nullopt;
    }
    return FolderIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

struct FolderWatch::State {
    Handle folder;
    std::u16string path;
    std::optional<FolderIdentity> identity;
    // The read in flight: one is issued as the watch opens, because the system records
    // a folder's changes only from the first read on, and a file that arrived before it
    // would never be reported. Each completed read is followed by the next at once.
    Handle done;
    OVERLAPPED overlapped{};
    bool pending = false;
    alignas(DWORD) std::byte buffer[ReadBufferSize];

    // The system writes into the buffer until the read has ended, so it ends first.
    ~State() {
        if (pending) {
            CancelIoEx(folder.Get(), &overlapped);
            DWORD ignored = 0;
            GetOverlappedResult(folder.Get(), &overlapped, &ignored, TRUE);
        }
    }

    ErrorCode Issue() {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = done.Get();
        ResetEvent(done.Get());
        if (!ReadDirectoryChangesW(folder.Get(), buffer, ReadBufferSize, FALSE,
                                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME,
                                   nullptr, &overlapped, nullptr)) {
            return LastError();
        }
        pending = true;
        return 0;
    }

    // A failure of a folder that is gone reads as the missing folder, as on every system.
    ErrorCode Failure(ErrorCode error) const {
        return FolderExists(path) ? error : static_cast<ErrorCode>(ERROR_FILE_NOT_FOUND);
    }
};

FolderWatch::FolderWatch() = default;
FolderWatch::~FolderWatch() = default;

ErrorCode FolderWatch::Open(const std::u16string& folder) {
    auto state = std::make_unique<State>();
    // List-directory access, sharing read, write and delete, and the backup-semantics
    // flag that a folder needs. The path is passed unchanged.
    state->folder = native::OpenFolder(folder, FILE_FLAG_OVERLAPPED);
    if (!state->folder.Valid()) {
        return LastError();
    }
    state->done = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->done.Valid()) {
        return LastError();
    }
    state->path = folder;
    state->identity = IdentityOf(state->folder.Get());
    if (const ErrorCode error = state->Issue(); error != 0) {
        return error;
    }
    state_ = std::move(state);
    return 0;
}

// Waits for the read in flight, whose records already have the layout of a ChangeBatch,
// or for the stop. A folder that is removed or renamed does not end a read that waits on
// its handle (the handle follows a renamed folder, and Wine does not end it on removal
// either), so while the read waits, the path is looked at once a second.
FolderWatch::Result FolderWatch::Read(ChangeBatch& batch, ErrorCode& error,
                                      const StopSignal& stop) {
    batch.clear();
    error = 0;
    if (!state_) {
        error = ERROR_INVALID_HANDLE;
        return Result::Failed;
    }
    State& state = *state_;
    for (;;) {
        if (stop.IsRaised()) {
            return Result::Stopped;
        }
        if (!state.pending) {
            if (const ErrorCode failure = state.Issue(); failure != 0) {
                error = state.Failure(failure);
                return Result::Failed;
            }
        }
        const HANDLE events[2] = {state.done.Get(), EventOf(stop)};
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, 1000);
        if (woken == WAIT_OBJECT_0 + 1) {
            return Result::Stopped;
        }
        if (woken == WAIT_TIMEOUT) {
            const Handle now = native::OpenFolder(state.path);
            if (!now.Valid() || IdentityOf(now.Get()) != state.identity) {
                error = ERROR_FILE_NOT_FOUND;
                return Result::Failed;
            }
            continue;
        }
        if (woken != WAIT_OBJECT_0) {
            error = LastError();
            return Result::Failed;
        }
        DWORD length = 0;
        const BOOL read =
            GetOverlappedResult(state.folder.Get(), &state.overlapped, &length, FALSE);
        const DWORD failure = read ? 0 : GetLastError();
        state.pending = false;
        if (stop.IsRaised()) {
            return Result::Stopped;
        }
        if (!read) {
            if (failure == ERROR_NOTIFY_ENUM_DIR) {
                // Wine reports an overflow as a failure with 1022 rather than 0 bytes.
                error = static_cast<ErrorCode>(failure);
                return Result::Overflow;
            }
            // The folder removed (ERROR_ACCESS_DENIED while it is being deleted) ends the
            // watch as a missing folder.
            error = state.Failure(static_cast<ErrorCode>(failure));
            return Result::Failed;
        }
        if (length == 0) {
            // The system's buffer overflowed and the changes were discarded.
            error = ERROR_NOTIFY_ENUM_DIR;
            return Result::Overflow;
        }
        batch.assign(state.buffer, state.buffer + length);
        // Read again at once; a failure shows at the next call.
        state.Issue();
        return Result::Batch;
    }
}

// A look at the path once a second, which the stop ends at once: a folder comes back
// seldom, and a change notification on the folder above (often the user's profile)
// would wake for every change made there.
bool AwaitFolder(const std::u16string& folder, const StopSignal& stop) {
    for (;;) {
        if (stop.IsRaised()) {
            return false;
        }
        if (FolderExists(folder)) {
            return true;
        }
        if (stop.WaitFor(1000)) {
            return false;
        }
    }
}

struct TreeWatch::State {
    // One change notification per tree, on the tree's top folder with its whole subtree.
    std::map<Tree, Handle> trees;
    Handle wake;
};

TreeWatch::TreeWatch() = default;
TreeWatch::~TreeWatch() {
    if (state_) {
        for (auto& [tree, handle] : state_->trees) {
            FindCloseChangeNotification(handle.Release());
        }
    }
}

ErrorCode TreeWatch::Open() {
    auto state = std::make_unique<State>();
    state->wake = Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!state->wake.Valid()) {
        return LastError();
    }
    state_ = std::move(state);
    return 0;
}

ErrorCode TreeWatch::Add(Tree tree, const std::u16string& folder, const StopSignal&) {
    if (!state_) {
        return ERROR_INVALID_HANDLE;
    }
    const std::u16string path = native::StripDelimiters(folder);
    const DWORD attributes = GetFileAttributesW(native::Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastError();
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return ERROR_DIRECTORY;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link to a folder is moved as the link: what it points to is not the item,
        // and watching it would reach outside. It waits the delay with nothing to watch.
        return 0;
    }
    const HANDLE change =
        FindFirstChangeNotificationW(native::Wide(path).c_str(), TRUE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
    if (change == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    Remove(tree);
    state_->trees.emplace(tree, Handle(change));
    return 0;
}

void TreeWatch::Remove(Tree tree) {
    if (!state_) {
        return;
    }
    const auto found = state_->trees.find(tree);
    if (found != state_->trees.end()) {
        FindCloseChangeNotification(found->second.Release());
        state_->trees.erase(found);
    }
}

// WaitForMultipleObjects takes 64 handles: with the stop and the wake that leaves 62
// trees for one wait. With more, each group is looked at in turn for a short slice.
TreeWatch::Result TreeWatch::Wait(std::int32_t milliseconds, const StopSignal& stop,
                                  ErrorCode& error) {
    error = 0;
    if (!state_) {
        error = ERROR_INVALID_HANDLE;
        return Result::Failed;
    }
    std::vector<HANDLE> changes;
    for (const auto& [tree, handle] : state_->trees) {
        changes.push_back(handle.Get());
    }
    constexpr std::size_t Group = WaitLimit - 2;
    const bool sliced = changes.size() > Group;
    const ULONGLONG start = GetTickCount64();
    for (std::size_t first = 0;; first = first + Group >= changes.size() ? 0 : first + Group) {
        std::vector<HANDLE> handles{EventOf(stop), state_->wake.Get()};
        const std::size_t count = std::min(Group, changes.size() - std::min(first, changes.size()));
        handles.insert(handles.end(), changes.begin() + static_cast<std::ptrdiff_t>(first),
                       changes.begin() + static_cast<std::ptrdiff_t>(first + count));
        DWORD slice = Timeout(milliseconds);
        if (milliseconds >= 0) {
            const ULONGLONG spent = GetTickCount64() - start;
            slice = spent >= static_cast<ULONGLONG>(milliseconds)
                        ? 0
                        : static_cast<DWORD>(milliseconds - spent);
        }
        if (sliced) {
            slice = std::min<DWORD>(slice, 20);
        }
        const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                    handles.data(), FALSE, slice);
        if (result == WAIT_OBJECT_0) {
            return Result::Stopped;
        }
        if (result == WAIT_OBJECT_0 + 1) {
            return Result::Woken;
        }
        if (result > WAIT_OBJECT_0 + 1 && result < WAIT_OBJECT_0 + handles.size()) {
            return Result::Ready;
        }
        if (result == WAIT_FAILED) {
            error = LastError();
            return Result::Failed;
        }
        if (milliseconds >= 0 && GetTickCount64() - start >= static_cast<ULONGLONG>(milliseconds)) {
            return Result::TimedOut;
        }
    }
}

void TreeWatch::Wake() {
    if (state_) {
        SetEvent(state_->wake.Get());
    }
}

ErrorCode TreeWatch::Read(std::vector<Tree>& changed) {
    if (!state_) {
        return ERROR_INVALID_HANDLE;
    }
    for (const auto& [tree, handle] : state_->trees) {
        if (WaitForSingleObject(handle.Get(), 0) == WAIT_OBJECT_0) {
            changed.push_back(tree);
            // Re-arms the notification for the next change.
            FindNextChangeNotification(handle.Get());
        }
    }
    return 0;
}

std::size_t TreeWatch::FolderCount() const {
    return state_ ? state_->trees.size() : 0;
}

}  // namespace skivora::platform
