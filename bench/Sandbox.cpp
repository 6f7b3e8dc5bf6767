/*
 * Builds throwaway home folders and scratch mounts for timing programs that move files, fills them
 * with workloads, runs the movers and measures arrivals and process costs. Settings, environment
 * and readiness probes take their paths from a TempHome, so that has to be built first. A watch
 * must exist before the files it times are moved in, since the kernel reports nothing that came
 * earlier. Its reader thread stamps events with NowNs and shares them with the waiting caller
 * under one lock. Destructors stop the threads, end the children, unmount and delete, so object
 * lifetimes decide when cleanup happens.
 */
#include "Sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX leaves the declaration of environ to the program. RunCommand passes it on whole,
// MoverEnvironment filters it.
extern char** environ;

namespace skivora::bench {

namespace {

// Makes one level only, so callers create parents first. A path that already exists is accepted
// and keeps the mode it had; other errors throw.
void MakeFolder(const std::string& path, mode_t mode = 0755) {
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        throw std::runtime_error("mkdir " + path + ": " + std::strerror(errno));
    }
}

// Replaces the file's content with a single write call and treats a short write as failure, which
// suits small files. StageBigFile loops instead, because there a partial write is expected.
void WriteWhole(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    }
    const bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!whole) {
        throw std::runtime_error("write " + path);
    }
}

// Follows symbolic links, so a dangling link counts as absent, as does a path that stat cannot
// reach for another reason.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Streams until end of file rather than asking for the size, because files under /proc report a
// size of 0. A file that cannot be opened gives an empty string, which the /proc readers below
// turn into zeros.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// UTF-8 to UTF-16LE bytes; the harness's own paths are valid UTF-8.
std::string Utf16Le(const std::string& text) {
    std::string out;
    // Appends one 16-bit unit, low byte first.
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    // The lead byte gives the sequence length and its payload bits, and each following byte adds
    // six more. For example C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9, written as E9 00.
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1   ? byte
                             : length == 2 ? byte & 0x1F
                             : length == 3 ? byte & 0x0F
                                           : byte & 0x07;
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += length;
        // Code points above 0xFFFF do not fit one unit and become a surrogate pair. U+1F600 leaves
        // 0xF600 after the subtraction, whose upper ten bits give 0xD83D and lower ten bits
        // 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 + (code >> 10));
            unit(0xDC00 + (code & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

// Escapes what would break XML element text. Quotes stay as they are, so the result is not meant
// for attribute values. Each input character is looked at once, so the ampersands added here are
// not escaped again.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// Monotonic, so a change of the wall clock during a run cannot bend a latency. The values have
// meaning only as differences or as deadlines for SleepUntilNs.
std::int64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The deadline is absolute, so a sleep cut short by a signal resumes towards the same moment
// instead of starting its full length again. A deadline already past returns at once.
// clock_nanosleep returns its error code directly and does not set errno.
void SleepUntilNs(std::int64_t deadline) {
    timespec at{static_cast<time_t>(deadline / 1'000'000'000),
                static_cast<long>(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// ArrivalWatch::Mark parses this format back into the index, so the two must change together.
// WorkloadName('b', 42) is "b000042.dat"; an index above 999999 just grows wider and still parses.
std::string WorkloadName(char prefix, std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "%c%06zu.dat", prefix, index);
    return name;
}

// Root, Desktop, Target and Staging end in a slash and are joined to names directly; Config, Data,
// Temp and Runtime do not, and need one added.
TempHome::TempHome(const std::string& parent) {
    std::string pattern = parent + "/skivora-bench-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so pattern holds the real
    // path from here on.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    Root = pattern + "/";
    Desktop = Root + "Desktop/";
    Target = Root + "Documents/Skivora/";
    Staging = Root + "staging/";
    Config = Root + ".config";
    Data = Root + ".local/share";
    Temp = Root + "tmp";
    Runtime = Root + "run";
    // Parents stand before their children in this list because MakeFolder makes a single level.
    for (const std::string& folder :
         {Desktop, Root + "Documents/", Target, Staging, Config, Root + ".local/", Data, Temp}) {
        MakeFolder(folder);
    }
    // The XDG rules want the runtime folder open to its owner alone, hence the mode that differs
    // from the other folders.
    MakeFolder(Runtime, 0700);
    // Points the desktop and documents folders into this home. $HOME is left for the reader of the
    // file to expand, and MoverEnvironment sets it to Root.
    WriteWhole(Config + "/user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
}

// Errors are swallowed because a destructor must not throw. Processes that use this home should be
// stopped before it goes, or they may write into folders that are being removed.
TempHome::~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
}

// Fills the staging folder, not the Desktop, with files numbered 0 to count - 1. Being under the
// same root, they can then be released by a rename, which shows each file whole and copies no
// bytes.
void TempHome::Stage(char prefix, std::size_t count, std::size_t bytes) const {
    const std::string content(bytes, 'x');
    for (std::size_t i = 0; i < count; ++i) {
        WriteWhole(Staging + WorkloadName(prefix, i), content);
    }
    // The staged bytes are written back now, so that the file system's write-back of
    // them does not run during, and add to, the timed part.
    const int folder = open(Staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        syncfs(folder);
        close(folder);
    }
}

// Writes the settings file below home.Data, the folder that MoverEnvironment hands over as
// XDG_DATA_HOME. The target is escaped because it is free text; the other values are numbers and
// fixed words.
void WriteSettings(const TempHome& home, const std::string& target, bool moveFolders,
                   int folderDelayMs, std::size_t sortRules) {
    const std::string folder = home.Data + "/Skivora";
    MakeFolder(folder);
    std::string rules;
    // With no rules the SortRules element is left out altogether. Otherwise rules are numbered
    // from 1: the first sends *.kind1, *.other1 and scan-1-* to the subfolder "Kind 1", so no two
    // rules share a pattern.
    if (sortRules != 0) {
        rules = "\t<SortRules>\r\n";
        for (std::size_t i = 0; i < sortRules; ++i) {
            const std::string n = std::to_string(i + 1);
            rules += "\t\t<Rule>\r\n\t\t\t<Patterns>*.kind" + n + "; *.other" + n + "; scan-" + n +
                     "-*</Patterns>\r\n\t\t\t<Subfolder>Kind " + n +
                     "</Subfolder>\r\n\t\t\t<ForFolders>false</ForFolders>\r\n\t\t</Rule>\r\n";
        }
        rules += "\t</SortRules>\r\n";
    }
    const std::string text =
        "<Skivora>\r\n\t<DestinationFolder>" + Escaped(target) +
        "</DestinationFolder>\r\n\t<MoveFolder>" + (moveFolders ? "true" : "false") +
        "</MoveFolder>\r\n\t<MoveFolderDelay>" + std::to_string(folderDelayMs) +
        "</MoveFolderDelay>\r\n" + rules + "</Skivora>\r\n";
    // The two leading bytes are the UTF-16LE byte order mark. They are added as raw bytes, outside
    // the conversion, which would otherwise treat them as text.
    WriteWhole(folder + "/Settings.xml", "\xFF\xFE" + Utf16Le(text));
}

// Spreads the files over the folders in turn and returns the number written. With folders at 0
// they all lie in the top folder; otherwise the top folder holds only subfolders.
std::size_t StageTree(const std::string& path, std::size_t files, std::size_t folders,
                      std::size_t depth, std::size_t bytes) {
    MakeFolder(path);
    std::vector<std::string> holders;
    if (folders == 0) {
        holders.push_back(path);
    } else {
        // Chains of depth folders each, side by side under the top folder.
        depth = std::max<std::size_t>(depth, 1);
        std::string parent = path;
        // Every depth-th folder starts again at the top. Five folders at depth 2 give d000/d001,
        // d002/d003 and a last chain of d004 alone. The depth was raised to at least 1 above,
        // since a 0 would divide by zero here.
        for (std::size_t i = 0; i < folders; ++i) {
            if (i % depth == 0) {
                parent = path;
            }
            char name[32];
            std::snprintf(name, sizeof name, "/d%03zu", i);
            parent += name;
            MakeFolder(parent);
            holders.push_back(parent);
        }
    }
    const std::string content(bytes, 'x');
    for (std::size_t i = 0; i < files; ++i) {
        // Folder i % holders.size() gets file i, so the counts per folder differ by at most one.
        // The index runs on across folders, which keeps names unique in the whole tree.
        WriteWhole(holders[i % holders.size()] + "/" + WorkloadName('b', i), content);
    }
    FlushFileSystem(path);
    return files;
}

// Writes in pieces of 1 MiB so that memory use does not grow with the file. It syncs before
// returning, to keep write-back of these bytes out of a timing that follows.
void StageBigFile(const std::string& path, std::size_t bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    }
    const std::string chunk(1 << 20, 'x');
    for (std::size_t written = 0; written < bytes;) {
        // The last piece is cut to what remains: 2.5 MiB takes two full pieces and one of 512 KiB.
        // A short write only advances the count, and the next round writes the rest.
        const std::size_t size = std::min(chunk.size(), bytes - written);
        const ssize_t done = write(fd, chunk.data(), size);
        if (done <= 0) {
            close(fd);
            throw std::runtime_error("write " + path + ": " + std::strerror(errno));
        }
        written += static_cast<std::size_t>(done);
    }
    syncfs(fd);
    close(fd);
}

// Counts regular files and their bytes, for a folder or a single file. Links are looked at
// themselves and not followed, so a link to a file adds nothing. An error ends the walk with what
// was counted so far.
TreeCount CountTree(const std::string& path) {
    TreeCount count;
    std::error_code error;
    count.exists = std::filesystem::exists(std::filesystem::symlink_status(path, error));
    for (std::filesystem::recursive_directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
        const auto status = it->symlink_status(error);
        if (!error && std::filesystem::is_regular_file(status)) {
            ++count.files;
            count.bytes += static_cast<std::size_t>(it->file_size(error));
        }
    }
    // On a plain file the directory iterator fails at once and the loop above does not run, so the
    // file is counted here as a tree of one.
    if (count.exists && std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) {
        count.files = 1;
        count.bytes = static_cast<std::size_t>(std::filesystem::file_size(path, error));
    }
    return count;
}

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// syncfs flushes the whole file system that holds the path, so one call on the top folder covers
// the tree under it. A path that cannot be opened is passed over silently.
void FlushFileSystem(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

// Times the first event that matches each wanted entry; -1 means not seen yet. when_ takes its
// size from wanted_, so wanted_ has to be declared before it in the class.
EventWatch::EventWatch(std::vector<Wanted> wanted)
    : wanted_(std::move(wanted)), when_(wanted_.size(), -1) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0 || stopFd_ < 0) {
        throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
    }
    for (const Wanted& one : wanted_) {
        // Two watches on one folder share its descriptor; their masks add up.
        const int wd =
            inotify_add_watch(fd_, one.folder.c_str(), one.mask | IN_ONLYDIR | IN_MASK_ADD);
        if (wd < 0) {
            throw std::runtime_error("inotify on " + one.folder + ": " + std::strerror(errno));
        }
        descriptors_.push_back(wd);
    }
    // The thread starts last because Run reads descriptors_ and wanted_, which must be complete by
    // then. Events that arrive before it runs wait in the kernel's queue.
    reader_ = std::thread([this] { Run(); });
}

EventWatch::~EventWatch() {
    const std::uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
        std::perror("eventfd");
    }
    // The join comes before the closes: the reader still polls both descriptors, and a closed
    // number could be handed out again for something else.
    reader_.join();
    close(fd_);
    close(stopFd_);
}

void EventWatch::Run() {
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
        // The array is set up afresh each round, so after an interrupted poll its revents are zero
        // and the read below finds nothing or real events. Stop is tested first and wins over
        // events still queued.
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents & POLLIN) {
            return;
        }
        const ssize_t length = read(fd_, buffer, sizeof buffer);
        // One time serves all events of this read. It is taken before the lock, so waiting for a
        // caller that holds the lock does not count as latency.
        const std::int64_t when = NowNs();
        if (length <= 0) {
            continue;
        }
        std::lock_guard guard(lock_);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Events without a name concern the watched folder itself, and there is nothing to
            // match.
            if (event->len == 0) {
                continue;
            }
            // One event may satisfy several entries, since entries on the same folder share a
            // descriptor. Each entry checks its own mask again because the kernel's mask is the
            // sum of them, and keeps its first time only.
            for (std::size_t i = 0; i < wanted_.size(); ++i) {
                if (when_[i] < 0 && descriptors_[i] == event->wd &&
                    (event->mask & wanted_[i].mask) != 0 && wanted_[i].match(event->name)) {
                    when_[i] = when;
                }
            }
        }
        changed_.notify_all();
    }
}

// Returns the time of the event, or -1 when the deadline passes first. An event seen before the
// call returns at once. The index is the entry's position in the list given to the constructor and
// is not checked.
std::int64_t EventWatch::Wait(std::size_t index, std::chrono::milliseconds deadline) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, deadline, [&] { return when_[index] >= 0; });
    return when_[index];
}

// argv must not be empty and its first entry must be a path, since posix_spawn does not search
// PATH. The time runs from just before the spawn until the process is reaped. The status is set
// only after a normal exit; a failed spawn or a death by signal leaves its default.
CommandRun RunCommand(const std::vector<std::string>& argv, const std::string& output) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // The actions run in the order they were added, so error output joins the file only because
    // descriptor 1 is already open on it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    CommandRun run;
    pid_t pid = -1;
    const std::int64_t begin = NowNs();
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    int status = 0;
    if (error == 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    run.ns = NowNs() - begin;
    posix_spawn_file_actions_destroy(&actions);
    if (error == 0 && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

// A step that fails here leaves its reason in why and leaves Path unset, so a caller can skip the
// workload and report the cause. Mounting normally needs root.
ScratchMount::ScratchMount(Kind kind, const std::string& parent, std::size_t megabytes) {
    std::string pattern = parent + "/skivora-bench-mount-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        why = "mkdtemp " + pattern + ": " + std::strerror(errno);
        return;
    }
    root_ = pattern + "/";
    const std::string point = root_ + "mnt";
    const std::string output = root_ + "mount-output.txt";
    MakeFolder(point);
    const std::string size = std::to_string(megabytes) + "m";
    std::vector<std::string> mount;
    if (kind == Kind::LoopExt4) {
        const std::string image = root_ + "disk.img";
        // truncate makes a sparse image that takes disk space only as it is written. mkfs.ext4
        // needs -F because the image is a regular file and not a block device. Both append to one
        // output file, whose text becomes the reason.
        const CommandRun made = RunCommand({"/usr/bin/truncate", "-s", size, image}, output);
        const CommandRun formatted =
            made.status == 0 ? RunCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", image}, output)
                             : CommandRun{};
        if (formatted.status != 0) {
            why = "truncate or mkfs.ext4 failed: " + ReadText(output);
            return;
        }
        mount = {"/usr/bin/mount", "-o", "loop", image, point};
    } else {
        mount = {"/usr/bin/mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", point};
    }
    const CommandRun mounted = RunCommand(mount, output);
    if (mounted.status != 0) {
        why = "mount failed (status " + std::to_string(mounted.status) + "): " + ReadText(output);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) {
            why.pop_back();
        }
        return;
    }
    // Set only now, so the destructor does not try to unmount something that was never mounted.
    mounted_ = true;
    Path = point + "/";
}

ScratchMount::~ScratchMount() {
    if (mounted_) {
        const std::string point = root_ + "mnt";
        // A mover that was just ended may still hold a folder open there for a moment.
        bool done = false;
        // Tries for about five seconds, 50 attempts with 100 ms between them, then detaches
        // lazily. If even that fails the folder is left in place, as RemoveTree would walk into
        // the file system still mounted there.
        for (int attempt = 0; attempt < 50 && !done; ++attempt) {
            done = umount2(point.c_str(), 0) == 0;
            if (!done) {
                SleepUntilNs(NowNs() + 100'000'000);
            }
        }
        if (!done && umount2(point.c_str(), MNT_DETACH) != 0) {
            std::perror(("umount " + point).c_str());
            return;
        }
    }
    if (!root_.empty()) {
        RemoveTree(root_);
    }
}

// Slot i of times_ belongs to file i of the workload and holds -1 until that file arrives. The
// watch is in place when the constructor returns, so files may be released right after it.
ArrivalWatch::ArrivalWatch(const std::string& folder, char prefix, std::size_t count)
    : folder_(folder), prefix_(prefix), times_(count, -1) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A mover that copies would show IN_CREATE before the bytes; every mover here
    // renames, so the first of these events is the moment the whole file is there.
    if (fd_ < 0 || stopFd_ < 0 ||
        inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CREATE | IN_ONLYDIR) < 0) {
        throw std::runtime_error("inotify on " + folder + ": " + std::strerror(errno));
    }
    reader_ = std::thread([this] { Run(); });
}

ArrivalWatch::~ArrivalWatch() {
    const std::uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
        std::perror("eventfd");
    }
    reader_.join();
    close(fd_);
    close(stopFd_);
}

// Call with lock_ held. Other names are ignored, the probes of WaitReady among them, as no digit
// follows their first letter. Only the first sighting sets the time and adds to arrived_, so the
// repeats that Rescan brings do no harm and arrived_ equals the number of slots that are set.
void ArrivalWatch::Mark(const char* name, std::int64_t when) {
    if (name[0] != prefix_) {
        return;
    }
    char* end = nullptr;
    // Base 10 is given outright, because base 0 would read the leading zeros as octal.
    const unsigned long index = std::strtoul(name + 1, &end, 10);
    if (end == name + 1 || std::strcmp(end, ".dat") != 0 || index >= times_.size()) {
        return;
    }
    if (times_[index] < 0) {
        times_[index] = when;
        ++arrived_;
    }
}

// Lists the folder and marks each workload file found there. Files already known keep their
// earlier time, so new ones alone get this one.
void ArrivalWatch::Rescan(std::int64_t when) {
    DIR* dir = opendir(folder_.c_str());
    if (dir == nullptr) {
        return;
    }
    std::lock_guard guard(lock_);
    while (const dirent* entry = readdir(dir)) {
        Mark(entry->d_name, when);
    }
    closedir(dir);
    changed_.notify_all();
}

void ArrivalWatch::Run() {
    alignas(inotify_event) char buffer[1 << 16];
    // A copy for this thread, read without the lock; overflowed_ is the one other threads ask for.
    // Once set it stays set, as lost events cannot be recovered from the queue.
    bool overflowed = false;
    for (;;) {
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        // After an overflow the names are no longer reported one by one, so the folder
        // is listed every millisecond instead; the report says when that happened.
        const int ready = poll(fds, 2, overflowed ? 1 : -1);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents & POLLIN) {
            return;
        }
        if (overflowed) {
            // Empties the queue unread, otherwise poll would return at once every time and the 1
            // ms pause would be lost.
            while (read(fd_, buffer, sizeof buffer) > 0) {
            }
            Rescan(NowNs());
            continue;
        }
        if (!(fds[1].revents & POLLIN)) {
            continue;
        }
        const ssize_t length = read(fd_, buffer, sizeof buffer);
        const std::int64_t when = NowNs();
        if (length <= 0) {
            continue;
        }
        std::lock_guard guard(lock_);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // The overflow event carries no name. Names queued before it in the same buffer
                // have already been marked, and the listing finds the others.
                overflowed = overflowed_ = true;
            } else if (event->len != 0) {
                Mark(event->name, when);
            }
        }
        changed_.notify_all();
    }
}

// The limit applies to the gap between arrivals, not to the whole wait. With a stall of 2 s, files
// landing at 1.5, 3 and 4.5 s all count, while 2 s without a new one gives false. A watch for zero
// files returns true at once.
bool ArrivalWatch::WaitAll(std::chrono::milliseconds stall) {
    std::unique_lock guard(lock_);
    for (;;) {
        const std::size_t before = arrived_;
        if (changed_.wait_for(guard, stall,
                              [&] { return arrived_ == times_.size() || arrived_ != before; })) {
            if (arrived_ == times_.size()) {
                return true;
            }
            continue;
        }
        return false;
    }
}

std::size_t ArrivalWatch::Arrived() {
    std::lock_guard guard(lock_);
    return arrived_;
}

std::vector<std::int64_t> ArrivalWatch::Times() {
    std::lock_guard guard(lock_);
    return times_;
}

bool ArrivalWatch::Overflowed() {
    std::lock_guard guard(lock_);
    return overflowed_;
}

// The argument and environment arrays are built before the fork. Afterwards the child makes only
// system calls, because another thread may have held the allocator's lock at the moment of the
// fork. The environment given replaces the parent's entirely, and argv[0] must be a path.
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& output) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const std::string& var : env) {
        vars.push_back(const_cast<char*>(var.c_str()));
    }
    vars.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        // Its own group, so that a shell pipeline ends with all its members.
        setpgid(0, 0);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int null = open("/dev/null", O_RDONLY);
        if (out >= 0 && null >= 0) {
            dup2(null, 0);
            dup2(out, 1);
            dup2(out, 2);
        }
        // A blocked signal stays blocked across execve, so the mask is cleared to let the SIGTERM
        // from Stop through.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(args[0], args.data(), vars.data());
        // A program that cannot be started is not reported by the constructor; it shows up as a
        // child that soon ends with exit code 127.
        _exit(127);
    }
    // Parent and child both set the group, as either may run first. Stop signals the group, which
    // must exist by then.
    setpgid(pid_, pid_);
}

Child::~Child() {
    Stop();
}

// Reaps the child when it has ended and keeps its status. After that the process id may be reused,
// so reaped_ stops further waits on it.
bool Child::Running() {
    if (reaped_) {
        return false;
    }
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

// Asks the group to end, checks every 5 ms for up to 10 s, then kills it. Returns the raw status
// from waitpid, or -1 when the leader had to be killed. A second call, such as the destructor's,
// returns the stored value.
int Child::Stop() {
    if (!reaped_) {
        kill(-pid_, SIGTERM);
        const std::int64_t deadline = NowNs() + 10'000'000'000;
        while (Running() && NowNs() < deadline) {
            SleepUntilNs(NowNs() + 5'000'000);
        }
        if (!reaped_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            reaped_ = true;
            status_ = -1;
            return -1;
        }
        // The rest of the group (a pipeline's reader) may outlive its leader briefly.
        kill(-pid_, SIGKILL);
    }
    return status_;
}

// Copies the caller's environment without the variables that would lead a mover to the real home,
// display or session bus, then sets the paths of this home.
std::vector<std::string> MoverEnvironment(const TempHome& home, bool offscreen) {
    // The equals sign is part of each prefix, so only the exact name matches and a longer name
    // with the same beginning is kept.
    static const char* const dropped[] = {
        "HOME=",       "XDG_CONFIG_HOME=",         "XDG_DATA_HOME=",   "TMPDIR=",
        "DISPLAY=",    "WAYLAND_DISPLAY=",         "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR=",
        "XAUTHORITY=", "DBUS_SESSION_BUS_ADDRESS="};
    std::vector<std::string> env;
    for (char** var = environ; *var != nullptr; ++var) {
        bool keep = true;
        for (const char* prefix : dropped) {
            keep = keep && std::strncmp(*var, prefix, std::strlen(prefix)) != 0;
        }
        if (keep) {
            env.emplace_back(*var);
        }
    }
    // Root ends in a slash, which HOME by custom does not have.
    const std::string root = home.Root.substr(0, home.Root.size() - 1);
    env.push_back("HOME=" + root);
    env.push_back("XDG_CONFIG_HOME=" + home.Config);
    env.push_back("XDG_DATA_HOME=" + home.Data);
    env.push_back("TMPDIR=" + home.Temp);
    env.push_back("XDG_RUNTIME_DIR=" + home.Runtime);
    if (offscreen) {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    return env;
}

// Shows that the mover is working by moving probes through it until one arrives. False means the
// child ended, a probe could not be released, or time ran out. The deadline is checked between
// probes, so the call can run about 300 ms past it. A target given here must end in a slash.
bool WaitReady(const TempHome& home, Child& child, std::chrono::milliseconds deadline,
               const std::string& target) {
    const std::string into = target.empty() ? home.Target : target;
    const std::int64_t end = NowNs() + deadline.count() * 1'000'000;
    for (int probe = 0; NowNs() < end; ++probe) {
        const std::string name = "probe" + std::to_string(probe) + ".dat";
        WriteWhole(home.Staging + name, "probe");
        if (rename((home.Staging + name).c_str(), (home.Desktop + name).c_str()) != 0) {
            return false;
        }
        // A probe that came before the watch stays behind; the next one tries again. A
        // mover that lets new files settle first takes one only after a while, so
        // every probe made so far counts.
        const std::int64_t wait = NowNs() + 300'000'000;
        while (NowNs() < wait) {
            // A mover that waits 500 ms would deliver probe 0 while probe 1 is being waited for,
            // so looking for the newest alone could miss it.
            for (int made = 0; made <= probe; ++made) {
                if (Exists(into + "probe" + std::to_string(made) + ".dat")) {
                    // The others must not arrive during the timed part.
                    for (int other = 0; other <= probe; ++other) {
                        unlink((home.Desktop + "probe" + std::to_string(other) + ".dat").c_str());
                    }
                    return true;
                }
            }
            if (!child.Running()) {
                return false;
            }
            SleepUntilNs(NowNs() + 2'000'000);
        }
    }
    return false;
}

// The kernel's high-water mark of resident memory, over the life of the process. The leading
// newline ties the match to the start of a line. Returns 0 when the process is gone.
std::uint64_t PeakRssKiB(pid_t pid) {
    const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("\nVmHWM:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7));
}

ProcessCounters ReadCounters(pid_t pid) {
    ProcessCounters counters;
    const std::string base = "/proc/" + std::to_string(pid);
    // The process line sums every thread, those that ended included; the command
    // name may hold spaces, so the fields are counted from its closing parenthesis.
    const std::string stat = ReadText(base + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        // Skips the parenthesis and the space after it, so the first field read is number 3, the
        // state. Fields 14 and 15 are user and system time in clock ticks: 30 + 20 ticks at 100
        // per second make 500 ms.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int index = 3; fields >> field; ++index) {
            if (index == 14) {
                utime = std::stod(field);
            } else if (index == 15) {
                stime = std::stod(field);
                break;
            }
        }
        counters.cpuMs = (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(base + "/task", error)) {
        ThreadCounters thread;
        const std::string status = ReadText(task.path().string() + "/status");
        // The newline in the pattern keeps it from matching inside nonvoluntary_ctxt_switches. A
        // voluntary switch means the thread went to sleep, so the count stands for its wakeups.
        const std::size_t at = status.find("\nvoluntary_ctxt_switches:");
        if (at != std::string::npos) {
            thread.wakeups = std::stoull(status.substr(at + 26));
        }
        std::istringstream sched(ReadText(task.path().string() + "/schedstat"));
        // The first number in schedstat is the time spent on a CPU in nanoseconds, much finer than
        // the clock ticks used above.
        sched >> thread.runNs;
        counters.threads[static_cast<pid_t>(std::stol(task.path().filename().string()))] = thread;
    }
    const std::string status = ReadText(base + "/status");
    const std::size_t rss = status.find("\nVmRSS:");
    if (rss != std::string::npos) {
        counters.rssKiB = std::stoull(status.substr(rss + 7));
    }
    return counters;
}

// Subtracts per thread id. A thread that is only in the later snapshot counts in full, since all
// its work fell in between.
IdleDelta Between(const ProcessCounters& before, const ProcessCounters& after) {
    IdleDelta delta;
    for (const auto& [tid, now] : after.threads) {
        const auto then = before.threads.find(tid);
        if (then == before.threads.end()) {
            ++delta.started;
            delta.runMs += now.runNs / 1e6;
            delta.wakeups += now.wakeups;
        } else {
            delta.runMs += (now.runNs - then->second.runNs) / 1e6;
            delta.wakeups += now.wakeups - then->second.wakeups;
        }
    }
    // A thread that ended took its counters with it, so its last work is missing from the sums;
    // ended tells how many such threads there were.
    for (const auto& [tid, then] : before.threads) {
        delta.ended += after.threads.count(tid) == 0 ? 1 : 0;
    }
    return delta;
}

// Searches the list of mapped files, for instance to tell whether a process has loaded a certain
// library. A process that is gone, or whose maps may not be read, gives false.
bool MapsContain(pid_t pid, const std::string& needle) {
    return ReadText("/proc/" + std::to_string(pid) + "/maps").find(needle) != std::string::npos;
}

}  // namespace skivora::bench
