/*
 * Gives the tests temporary folders, environment changes, child processes, file-open watches and
 * resource limits on Linux. The scoped types make their change in the constructor and undo it in
 * the destructor, so nested ones must end in reverse order. FakeHome combines a temporary folder
 * with environment variables, and the settings writer and the watch probe work inside it.
 * Environment, signal handling and file size limit belong to the whole process, so these changes
 * reach every thread.
 */
#include "support/TestSupport.h"

#include "platform/Text.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace skivora::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string.
    std::string pattern = "/tmp/skivora-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // Folder paths here end in a slash, so that callers can append a name directly.
    path_ = pattern + "/";
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // The permission change would follow a symlink and alter a folder outside this one, so
        // links are left out. It happens before the iterator moves on, which lets the walk enter a
        // folder that was closed.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

std::u16string TempDir::Path16() const {
    return U16(path_);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer. If the variable was
    // unset, old_ stays empty and the destructor unsets it again instead of leaving an empty
    // value.
    if (const char* old = getenv(name)) {
        old_ = old;
    }
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

// Offers a folder on another file system than /tmp. The path stays empty when /dev/shm is absent,
// shares the device of /tmp or refuses a new folder.
ShmDir::ShmDir() {
    struct stat shm, tmp;
    if (stat("/dev/shm", &shm) != 0 || stat("/tmp", &tmp) != 0 || shm.st_dev == tmp.st_dev) {
        return;
    }
    std::string pattern = "/dev/shm/skivora-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern + "/";
    }
}

ShmDir::~ShmDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

// The variables are set from home_.Path(), so home_ has to be declared before them in the class.
FakeHome::FakeHome()
    : homeEnv_("HOME", home_.Path()),
      configEnv_("XDG_CONFIG_HOME", home_.Path() + ".config"),
      dataEnv_("XDG_DATA_HOME", home_.Path() + ".local/share"),
      tmpEnv_("TMPDIR", home_.Path() + "tmp") {
    for (const char* sub : {".config", ".local/share", "tmp", "Desktop", "Documents"}) {
        fs::create_directories(home_.Path() + sub);
    }
    WriteFileBytes(home_.Path() + ".config/user-dirs.dirs",
                   "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// lstat does not follow links, so a dangling symlink counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace skivora::test

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace skivora::test {

ChildProcess::ChildProcess(const std::string& program)
    : ChildProcess(std::vector<std::string>{program}) {}

// The program is started by its path, without a PATH search, and gets the current environment,
// including changes made by ScopedEnv. argv must hold at least the program.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

// Forks a child that keeps the file open until Release. The child reports "y" or "n" over one
// pipe, so the constructor returns only once the file is held; the other pipe tells the child when
// to stop.
HeldFile::HeldFile(const std::string& path) {
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exit. The child's copy of the
        // release pipe's write end must go, or it would never see the end.
        close(release[1]);
        close(ready[0]);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        const char status = fd >= 0 ? 'y' : 'n';
        if (write(ready[1], &status, 1) != 1) {
            _exit(1);
        }
        char ignored;
        // Nothing is ever written to this pipe: the read blocks until the write end closes, then
        // returns 0.
        while (read(release[0], &ignored, 1) > 0) {
        }
        _exit(0);
    }
    // With this end left open, the read below would hang if the child died before reporting.
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char status = 0;
    const bool opened = read(ready[0], &status, 1) == 1 && status == 'y';
    close(ready[0]);
    if (!opened) {
        Release();
        throw std::runtime_error("the holding process could not open " + path);
    }
}

// Closing the pipe ends the child, and waiting for it means the file is no longer held on return.
// The reset pid_ makes a second call do nothing.
void HeldFile::Release() {
    if (pid_ > 0) {
        close(release_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::Signal(int signal) {
    kill(pid_, signal);
}

// Returns the raw waitpid status, to be read with macros such as WIFEXITED. After a timeout the
// child still runs and the destructor ends it.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds deadline) {
    int status = 0;
    const bool done = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
    if (!done) {
        return std::nullopt;
    }
    // The child is reaped and its id may be reused, so the destructor must not signal it.
    pid_ = -1;
    return status;
}

// The elements are inserted as raw XML. The destination is the same folder in which
// WaitUntilWatching looks for its probes.
void WriteProgramSettings(const FakeHome& home, const std::string& elements) {
    std::filesystem::create_directories(home.AppData() + "Skivora");
    WriteFileBytes(home.AppData() + "Skivora/Settings.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Skivora><DestinationFolder>" +
                       home.Documents() + "Skivora/</DestinationFolder>" + elements +
                       "</Skivora>\n");
}

bool WaitUntilWatching(const FakeHome& home) {
    const std::string target = home.Documents() + "Skivora/";
    int made = 0;
    int calls = 0;
    // A probe made before the watch began is never seen; a new one is. Each has a name
    // of its own: a name made again at once would be taken for a file saved again.
    const bool arrived = WaitUntil([&] {
        for (int i = 0; i < made; ++i) {
            if (Exists(target + "probe-" + std::to_string(i) + ".txt")) {
                return true;
            }
        }
        // Calls 0, 20, 40 and so on make a new probe; with the 5 ms pause of WaitUntil that is one
        // about every 100 ms.
        if (calls++ % 20 == 0) {
            // Written beside the Desktop and renamed in, so that it arrives whole.
            const std::string name = "probe-" + std::to_string(made++) + ".txt";
            fs::create_directories(home.Home() + "probe-staging");
            WriteFileBytes(home.Home() + "probe-staging/" + name, "p");
            fs::rename(home.Home() + "probe-staging/" + name, home.Desktop() + name);
        }
        return false;
    });
    // Only the Desktop is cleared; a probe that reached the target stays there.
    for (int i = 0; i < made; ++i) {
        std::filesystem::remove(home.Desktop() + "probe-" + std::to_string(i) + ".txt");
    }
    return arrived;
}

}  // namespace skivora::test

#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>

namespace skivora::test {

OpenWatch::OpenWatch(const std::string& path) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
        throw std::runtime_error("cannot watch " + path + " for opens");
    }
}

OpenWatch::~OpenWatch() {
    close(fd_);
}

std::optional<OpenWatch::Clock::time_point> OpenWatch::Next(std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (seen_.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd fd{fd_, POLLIN, 0};
        // A negative timeout would make poll wait forever, so time already run out becomes 0.
        if (poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left, 0))) <= 0) {
            return std::nullopt;
        }
        alignas(inotify_event) char buffer[4096];
        const ssize_t length = read(fd_, buffer, sizeof buffer);
        // Read right after the wake-up: the stamp is never earlier than the open.
        const auto now = Clock::now();
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length: a 16-byte header with a len of 16 moves on by 32 bytes.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_OPEN) {
                seen_.push_back(now);
            }
        }
    }
    const auto first = seen_.front();
    seen_.pop_front();
    return first;
}

SmallVolume::SmallVolume(std::size_t bytes) {
    const std::string at = holder_.Path() + "volume";
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // Mounting needs privileges. If it fails, path_ stays empty and the destructor has nothing to
    // unmount.
    if (mkdir(at.c_str(), 0755) == 0 &&
        mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0) {
        path_ = at + "/";
    }
}

// This body runs before holder_ is destroyed, so the volume is gone before its folder is deleted.
// A busy volume is detached lazily.
SmallVolume::~SmallVolume() {
    if (Usable()) {
        const std::string at = path_.substr(0, path_.size() - 1);
        if (umount(at.c_str()) != 0) {
            umount2(at.c_str(), MNT_DETACH);
        }
    }
}

// Returns how many whole blocks fitted. If three fit, fill-0 to fill-2 stay, the incomplete fill-3
// is removed and the result is 3.
int SmallVolume::Fill() const {
    // Whole blocks, so that no file ends in a block with room left in it.
    const std::string block(4096, 'f');
    for (int count = 0;; ++count) {
        const std::string name = path_ + "fill-" + std::to_string(count);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            return count;
        }
        const bool whole =
            write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
        close(fd);
        if (!whole) {
            unlink(name.c_str());
            return count;
        }
    }
}

ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long long bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    oldLimit_ = limit.rlim_cur;
    // Past the limit the kernel sends SIGXFSZ, which would end the test program.
    oldSignal_ = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so it can be raised again without privileges. Writes past it
    // then fail with EFBIG.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = oldLimit_;
    // The limit goes back before the signal handler, so SIGXFSZ stays ignored for as long as the
    // low limit holds.
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, oldSignal_);
}

}  // namespace skivora::test
