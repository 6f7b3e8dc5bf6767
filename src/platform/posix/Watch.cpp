#include "platform/Watch.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Native.h"
#include "platform/Text.h"

namespace skivora::platform {

namespace {

constexpr std::size_t ReadBufferSize = 65536;

// Waits on the descriptors, retrying after signals; the time counts from the first call.
int PollFor(pollfd* fds, nfds_t count, std::int32_t milliseconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int timeout = milliseconds;
        if (milliseconds >= 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            timeout = spent >= milliseconds ? 0 : static_cast<int>(milliseconds - spent);
        }
        const int ready = poll(fds, count, timeout);
        if (ready >= 0 || errno != EINTR) {
            return ready;
        }
    }
}

int StopFd(const StopSignal& stop) {
    return static_cast<int>(stop.Handle());
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

StopSignal::StopSignal() : handle_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
    if (handle_ >= 0) {
        close(static_cast<int>(handle_));
    }
}

void StopSignal::Raise() {
    raised_ = true;
    // The counter is never read back, so the descriptor stays readable for every
    // waiter, now and later.
    const std::uint64_t one = 1;
    while (write(static_cast<int>(handle_), &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

bool StopSignal::IsRaised() const {
    return raised_;
}

bool StopSignal::WaitFor(std::int32_t milliseconds) const {
    pollfd fd{static_cast<int>(handle_), POLLIN, 0};
    return PollFor(&fd, 1, milliseconds) > 0 && (fd.revents & POLLIN) != 0;
}

bool StopSignal::WaitFor(std::int32_t milliseconds, const StopSignal& other) const {
    pollfd fds[2] = {{static_cast<int>(handle_), POLLIN, 0}, {StopFd(other), POLLIN, 0}};
    return PollFor(fds, 2, milliseconds) > 0 && ((fds[0].revents | fds[1].revents) & POLLIN) != 0;
}

struct FolderWatch::State {
    int fd = -1;
    int wd = -1;
    // Watches on a folder above, each for one name in it and the events that end the
    // watch when they befall that name.
    struct Above {
        int wd;
        std::string name;
        std::uint32_t ends;
    };
    std::vector<Above> above;
    // A watch that ended right after a batch reports its end on the following read,
    // so the names that vanished with the folder still arrive.
    ErrorCode pendingFailure = 0;
    // The kernel queues a rename's old and new name one after the other, but a read can
    // end between them. An old name that ends a read waits here for the next one, so
    // that its new name still reads as a rename and not as a new item.
    bool holding = false;
    std::uint32_t heldCookie = 0;
    std::string heldName;
    alignas(inotify_event) char buffer[ReadBufferSize];

    ~State() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

FolderWatch::FolderWatch() = default;
FolderWatch::~FolderWatch() = default;

ErrorCode FolderWatch::Open(const std::u16string& folder) {
    auto state = std::make_unique<State>();
    state->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (state->fd < 0) {
        return errno;
    }
    const std::string path = native::StripSlashes(ToNative(folder));
    state->wd = inotify_add_watch(state->fd, path.c_str(),
                                  IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                      IN_CLOSE_WRITE | IN_MOVE_SELF | IN_ONLYDIR);
    if (state->wd < 0) {
        return errno;
    }
    // A folder that the program holds open is not reported as deleted while it is held,
    // so its removal is seen where its name goes: in the folder above it. The name at
    // the end of the path going (removed or renamed, a link as well as a folder) ends
    // the watch; when a link on the way leads elsewhere, so does the removal of the
    // folder it reaches. That folder's rename it reports itself (IN_MOVE_SELF).
    auto watchName = [&state](const std::string& item, std::uint32_t ends) {
        const std::size_t slash = item.find_last_of('/');
        if (slash == std::string::npos || slash + 1 >= item.size()) {
            return;
        }
        const std::string parent = slash == 0 ? "/" : item.substr(0, slash);
        const int wd =
            inotify_add_watch(state->fd, parent.c_str(), ends | IN_ONLYDIR | IN_MASK_ADD);
        if (wd >= 0) {
            state->above.push_back({wd, item.substr(slash + 1), ends});
        }
    };
    watchName(path, IN_DELETE | IN_MOVED_FROM);
    if (char* real = realpath(path.c_str(), nullptr)) {
        if (path != real) {
            watchName(real, IN_DELETE);
        }
        free(real);
    }
    state_ = std::move(state);
    return 0;
}

FolderWatch::Result FolderWatch::Read(ChangeBatch& batch, ErrorCode& error,
                                      const StopSignal& stop) {
    batch.clear();
    error = 0;
    if (!state_) {
        error = EBADF;
        return Result::Failed;
    }
    if (state_->pendingFailure != 0) {
        error = state_->pendingFailure;
        return Result::Failed;
    }
    for (;;) {
        pollfd fds[2] = {{StopFd(stop), POLLIN, 0}, {state_->fd, POLLIN, 0}};
        if (PollFor(fds, 2, -1) < 0) {
            error = errno;
            return Result::Failed;
        }
        if (fds[0].revents & POLLIN) {
            return Result::Stopped;
        }
        if (fds[1].revents == 0) {
            continue;
        }
        const ssize_t length = read(state_->fd, state_->buffer, sizeof(state_->buffer));
        if (length < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            error = errno;
            return Result::Failed;
        }

        std::vector<const inotify_event*> events;
        std::unordered_map<std::uint32_t, std::size_t> movedFrom;  // cookie -> count
        std::unordered_map<std::uint32_t, std::size_t> movedTo;
        bool overflow = false;
        ErrorCode ended = 0;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(state_->buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
            } else if (event->wd != state_->wd) {
                const std::string_view name(event->name, strnlen(event->name, event->len));
                for (const State::Above& watched : state_->above) {
                    if (event->wd == watched.wd && event->len != 0 &&
                        (event->mask & watched.ends) != 0 && watched.name == name) {
                        ended = ENOENT;
                    }
                }
            } else if (event->mask & (IN_IGNORED | IN_UNMOUNT | IN_MOVE_SELF)) {
                // A folder renamed away no longer is the folder its path names: what
                // now takes that name was never asked to be watched.
                ended = ENOENT;
            } else if (event->len != 0) {
                events.push_back(event);
                if (event->mask & IN_MOVED_FROM) {
                    ++movedFrom[event->cookie];
                } else if (event->mask & IN_MOVED_TO) {
                    ++movedTo[event->cookie];
                }
            }
        }
        const bool held = state_->holding;
        state_->holding = false;
        if (overflow) {
            // The system discarded changes, so this read cannot be trusted to be whole:
            // its records are dropped and the caller rescans. ENOBUFS names the cause.
            error = ENOBUFS;
            return Result::Overflow;
        }

        std::size_t last = std::string::npos;
        if (held) {
            const bool paired = movedTo.count(state_->heldCookie) != 0;
            if (paired) {
                ++movedFrom[state_->heldCookie];
            }
            last =
                AppendChangeRecordAfter(batch, last, paired ? ActionRenamedOldName : ActionRemoved,
                                        FromNative(state_->heldName));
        }
        if (!events.empty() && ended == 0) {
            // Held only while more is already queued: a move out of the folder, which
            // has no new name here, is then reported at once.
            const inotify_event* tail = events.back();
            pollfd more{state_->fd, POLLIN, 0};
            if ((tail->mask & IN_MOVED_FROM) && movedTo.count(tail->cookie) == 0 &&
                PollFor(&more, 1, 0) > 0 && (more.revents & POLLIN)) {
                state_->holding = true;
                state_->heldCookie = tail->cookie;
                state_->heldName.assign(tail->name, strnlen(tail->name, tail->len));
                events.pop_back();
            }
        }
        for (const inotify_event* event : events) {
            std::uint32_t action = 0;
            if (event->mask & IN_CREATE) {
                action = ActionAdded;
            } else if (event->mask & IN_DELETE) {
                action = ActionRemoved;
            } else if (event->mask & IN_MOVED_FROM) {
                action = movedTo.count(event->cookie) ? ActionRenamedOldName : ActionRemoved;
            } else if (event->mask & IN_MOVED_TO) {
                action = movedFrom.count(event->cookie) ? ActionRenamedNewName : ActionAdded;
            } else if (event->mask & IN_CLOSE_WRITE) {
                // A writer closed the item: the news that a busy file may be free now.
                action = ActionModified;
            } else {
                continue;
            }
            // The kernel pads the name with zero bytes; the name ends at the first one.
            const std::string_view name(event->name, strnlen(event->name, event->len));
            last = AppendChangeRecordAfter(batch, last, action, FromNative(name));
        }

        if (ended != 0) {
            if (batch.empty()) {
                error = ended;
                return Result::Failed;
            }
            state_->pendingFailure = ended;
        }
        if (!batch.empty()) {
            return Result::Batch;
        }
    }
}

namespace {

// Where a folder path stops reaching a folder: the nearest folder on the way that is
// there, and the name in it that has to come next. Both are empty when the path
// reaches a folder. Links are followed, to a limit that stops a loop of them.
struct MissingStep {
    std::string folder;
    std::string name;
    bool operator==(const MissingStep&) const = default;
};

MissingStep FirstMissingStep(std::string path) {
    constexpr int LinkLimit = 40;
    int links = 0;
    std::string reached = "/";
    std::size_t at = 0;
    for (;;) {
        while (at < path.size() && path[at] == '/') {
            ++at;
        }
        if (at >= path.size()) {
            return {};
        }
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string name = path.substr(at, end - at);
        const std::string next = (reached == "/" ? "/" : reached + "/") + name;
        struct stat info;
        if (lstat(next.c_str(), &info) != 0) {
            return {reached, name};
        }
        if (S_ISLNK(info.st_mode) && links < LinkLimit) {
            ++links;
            std::string target(PATH_MAX, '\0');
            const ssize_t length = readlink(next.c_str(), target.data(), target.size());
            if (length <= 0) {
                return {reached, name};
            }
            target.resize(static_cast<std::size_t>(length));
            // The link's target takes its place; a relative one counts from its folder.
            path = (target.front() == '/' ? target : reached + "/" + target) + path.substr(end);
            reached = "/";
            at = 0;
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            return {reached, name};
        }
        reached = next;
        at = end;
    }
}

}  // namespace

bool AwaitFolder(const std::u16string& folder, const StopSignal& stop) {
    const std::string path = ToNative(folder);
    for (;;) {
        if (stop.IsRaised()) {
            return false;
        }
        const MissingStep missing = FirstMissingStep(path);
        if (missing.folder.empty()) {
            return true;
        }
        const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        const int wd = fd < 0 ? -1
                              : inotify_add_watch(fd, missing.folder.c_str(),
                                                  IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF |
                                                      IN_MOVE_SELF | IN_ONLYDIR);
        if (wd < 0) {
            // Without a watch (none left to the user) the path is looked at now and then.
            if (fd >= 0) {
                close(fd);
            }
            if (stop.WaitFor(1000)) {
                return false;
            }
            continue;
        }
        // What came before the watch was in place is found by looking once more.
        bool changed = !(FirstMissingStep(path) == missing);
        while (!changed) {
            pollfd fds[2] = {{StopFd(stop), POLLIN, 0}, {fd, POLLIN, 0}};
            if (PollFor(fds, 2, -1) < 0 || (fds[0].revents & POLLIN)) {
                break;
            }
            alignas(inotify_event) char buffer[4096];
            const ssize_t length = read(fd, buffer, sizeof buffer);
            if (length < 0) {
                // EAGAIN or EINTR: nothing to read after all; anything else: look again.
                changed = errno != EAGAIN && errno != EINTR;
                continue;
            }
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // The name that was missing came, or the folder above it went.
                changed = changed ||
                          (event->mask &
                           (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0 ||
                          (event->len != 0 &&
                           missing.name ==
                               std::string_view(event->name, strnlen(event->name, event->len)));
            }
        }
        close(fd);
    }
}

struct TreeWatch::State {
    struct Folder {
        // inotify names a folder only by its watch number; the path is needed to watch
        // the subfolders that appear in it.
        std::string path;
        std::vector<Tree> owners;
    };

    int fd = -1;
    int wakeFd = -1;
    std::unordered_map<int, Folder> folders;
    // The watch numbers each tree holds, so that a tree can let go of exactly its own.
    std::unordered_map<Tree, std::vector<int>> trees;
    alignas(inotify_event) char buffer[ReadBufferSize];

    ~State() {
        if (fd >= 0) {
            close(fd);
        }
        if (wakeFd >= 0) {
            close(wakeFd);
        }
    }

    // Watches the folder for the owners. 0, or the error of inotify_add_watch.
    ErrorCode WatchOne(const std::string& path, const std::vector<Tree>& owners) {
        constexpr std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
        const int wd = inotify_add_watch(fd, path.c_str(), mask);
        if (wd < 0) {
            return errno;
        }
        // The same folder reached again (moved within a tree, or into another tree)
        // keeps its number; its path is the one it has now.
        Folder& folder = folders[wd];
        folder.path = path;
        for (const Tree owner : owners) {
            if (std::find(folder.owners.begin(), folder.owners.end(), owner) ==
                folder.owners.end()) {
                folder.owners.push_back(owner);
                trees[owner].push_back(wd);
            }
        }
        return 0;
    }

    // Watches the folder and every folder below it; links are never followed, so the
    // watch never leaves the tree. The walk keeps its own list instead of recursing, so
    // a hostile depth cannot exhaust the stack, and reads each listing whole before going
    // deeper, so it holds at most one listing open. Returns the error for the top folder,
    // or a lack of watches anywhere; a subfolder that went meanwhile is left out.
    ErrorCode WatchTree(const std::string& top, const std::vector<Tree>& owners,
                        const StopSignal* stop) {
        if (const ErrorCode error = WatchOne(top, owners)) {
            return error;
        }
        std::vector<std::string> pending{top};
        while (!pending.empty()) {
            if (stop != nullptr && stop->IsRaised()) {
                return 0;
            }
            const std::string path = std::move(pending.back());
            pending.pop_back();
            std::vector<std::string> children;
            if (DIR* dir = opendir(path.c_str())) {
                while (const dirent* entry = readdir(dir)) {
                    const std::string_view name = entry->d_name;
                    if (name == "." || name == "..") {
                        continue;
                    }
                    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
                        children.push_back(path + "/" + entry->d_name);
                    }
                }
                closedir(dir);
            }
            for (std::string& child : children) {
                if (!IsDirectory(child)) {
                    continue;
                }
                const ErrorCode error = WatchOne(child, owners);
                if (error == ENOSPC || error == ENOMEM) {
                    return error;
                }
                if (error == 0) {
                    pending.push_back(std::move(child));
                }
            }
        }
        return 0;
    }

    void Remove(Tree tree) {
        const auto found = trees.find(tree);
        if (found == trees.end()) {
            return;
        }
        for (const int wd : found->second) {
            const auto folder = folders.find(wd);
            if (folder == folders.end()) {
                continue;
            }
            std::erase(folder->second.owners, tree);
            if (folder->second.owners.empty()) {
                inotify_rm_watch(fd, wd);
                folders.erase(folder);
            }
        }
        trees.erase(found);
    }

    // The system ended a watch (its folder is gone): nobody holds it any more.
    void Forget(int wd) {
        const auto folder = folders.find(wd);
        if (folder == folders.end()) {
            return;
        }
        for (const Tree owner : folder->second.owners) {
            if (const auto tree = trees.find(owner); tree != trees.end()) {
                std::erase(tree->second, wd);
            }
        }
        folders.erase(folder);
    }
};

TreeWatch::TreeWatch() = default;
TreeWatch::~TreeWatch() = default;

ErrorCode TreeWatch::Open() {
    auto state = std::make_unique<State>();
    state->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (state->fd < 0) {
        return errno;
    }
    state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0) {
        return errno;
    }
    state_ = std::move(state);
    return 0;
}

ErrorCode TreeWatch::Add(Tree tree, const std::u16string& folder, const StopSignal& stop) {
    if (!state_) {
        return EBADF;
    }
    const std::string path = native::StripSlashes(ToNative(folder));
    struct stat entry {};
    if (lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        // A link to a folder is moved as the link: what it points to is not the item,
        // and watching it would reach outside. It waits the delay with nothing to watch.
        return 0;
    }
    const ErrorCode error = state_->WatchTree(path, {tree}, &stop);
    if (error != 0) {
        state_->Remove(tree);
    }
    return error;
}

void TreeWatch::Remove(Tree tree) {
    if (state_) {
        state_->Remove(tree);
    }
}

TreeWatch::Result TreeWatch::Wait(std::int32_t milliseconds, const StopSignal& stop,
                                  ErrorCode& error) {
    error = 0;
    if (!state_) {
        error = EBADF;
        return Result::Failed;
    }
    pollfd fds[3] = {
        {StopFd(stop), POLLIN, 0}, {state_->wakeFd, POLLIN, 0}, {state_->fd, POLLIN, 0}};
    const int ready = PollFor(fds, 3, milliseconds);
    if (ready < 0) {
        error = errno;
        return Result::Failed;
    }
    if (fds[0].revents & POLLIN) {
        return Result::Stopped;
    }
    if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        while (read(state_->wakeFd, &count, sizeof(count)) < 0 && errno == EINTR) {
        }
        return Result::Woken;
    }
    return ready == 0 ? Result::TimedOut : Result::Ready;
}

void TreeWatch::Wake() {
    if (!state_) {
        return;
    }
    const std::uint64_t one = 1;
    while (write(state_->wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

ErrorCode TreeWatch::Read(std::vector<Tree>& changed) {
    if (!state_) {
        return EBADF;
    }
    // New subfolders are watched only after the queue is empty, and their whole
    // subtree is walked, because names may have been created in them before their
    // watch existed.
    std::vector<std::pair<std::string, std::vector<Tree>>> newFolders;
    bool overflow = false;
    for (;;) {
        const ssize_t length = read(state_->fd, state_->buffer, sizeof(state_->buffer));
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                break;
            }
            return errno;
        }
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(state_->buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            const auto folder = state_->folders.find(event->wd);
            // Events still queued for a tree that was let go of are nobody's.
            if (folder == state_->folders.end()) {
                continue;
            }
            changed.insert(changed.end(), folder->second.owners.begin(),
                           folder->second.owners.end());
            if (event->mask & IN_IGNORED) {
                state_->Forget(event->wd);
                continue;
            }
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
                event->len != 0) {
                newFolders.emplace_back(
                    folder->second.path + "/" +
                        std::string(event->name, strnlen(event->name, event->len)),
                    folder->second.owners);
            }
        }
    }
    for (const auto& [path, owners] : newFolders) {
        // A folder that cannot be watched any more was already named as changed; its
        // tree then relies on the in-use check of the move for what happens inside.
        state_->WatchTree(path, owners, nullptr);
    }
    if (overflow) {
        // The system discarded changes: which trees they touched is unknown.
        for (const auto& tree : state_->trees) {
            changed.push_back(tree.first);
        }
    }
    return 0;
}

std::size_t TreeWatch::FolderCount() const {
    return state_ ? state_->folders.size() : 0;
}

}  // namespace skivora::platform
