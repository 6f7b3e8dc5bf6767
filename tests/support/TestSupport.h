#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skivora::test {

// The delimiter of the paths that the program writes, for paths that a test compares
// with its log or hands to it.
#ifdef _WIN32
inline constexpr const char* Delim = "\\";
#else
inline constexpr const char* Delim = "/";
#endif

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, ending with "/".
    const std::string& Path() const { return path_; }
    std::u16string Path16() const;

private:
    std::string path_;
};

// A fresh folder on another file system than /tmp (the /dev/shm tmpfs), removed with
// everything in it when the object goes; not usable where /dev/shm is missing or is not
// a file system of its own.
class ShmDir {
public:
    ShmDir();
    ~ShmDir();
    ShmDir(const ShmDir&) = delete;
    ShmDir& operator=(const ShmDir&) = delete;

    bool Usable() const { return !path_.empty(); }
    // The folder's path, ending with "/".
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A file system of its own, small enough to fill in a test, for the object's life: a
// tmpfs of the given size on Linux (mounted only by root). On Windows a folder on the
// small volume that the test's runner made and named in SKIVORA_SMALL_VOLUME, whatever
// its size. Not usable where there is none.
class SmallVolume {
public:
    explicit SmallVolume(std::size_t bytes);
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool Usable() const { return !path_.empty(); }
    // The folder's path, ending with the delimiter.
    const std::string& Path() const { return path_; }
    // Fills the volume with files named "fill-N" of one block each, until no more fit;
    // how many were written.
    int Fill() const;

private:
    TempDir holder_;
    std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the object's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR into a temporary home, with a
// user-dirs.dirs that names the Desktop and Documents folders under it. On Windows the
// current user's shell folders (Desktop, Documents, local application data) point into
// it instead, and TMP and TEMP.
class FakeHome {
public:
    FakeHome();
    const std::string& Home() const { return home_.Path(); }
    std::string Desktop() const { return home_.Path() + "Desktop" + Delim; }
    std::string Documents() const { return home_.Path() + "Documents" + Delim; }
    std::string AppData() const { return home_.Path() + ".local" + Delim + "share" + Delim; }
    std::string Temp() const { return home_.Path() + "tmp" + Delim; }

private:
    TempDir home_;
    ScopedEnv homeEnv_, configEnv_, dataEnv_, tmpEnv_;
#ifdef _WIN32
    // The registry values that name the shell folders, put back when the home goes.
    class ShellFolders {
    public:
        explicit ShellFolders(const FakeHome& home);
        ~ShellFolders();
        ShellFolders(const ShellFolders&) = delete;
        ShellFolders& operator=(const ShellFolders&) = delete;

    private:
        struct Saved {
            std::string Name;
            std::optional<std::u16string> Value;
            unsigned long Type = 0;
        };
        std::vector<Saved> saved_;
    };
    ShellFolders shellFolders_;
#endif
};

// Polls the condition until it holds or the deadline passes; true when it held.
// Deadlines are generous: they bound a failing run, never pace a passing one.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));

std::string ReadFileBytes(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder);
void WriteFileBytes(const std::string& path, std::string_view bytes);
bool Exists(const std::string& path);

// UTF-16LE bytes of a UTF-16 text, and back.
std::string Utf16Le(std::u16string_view text);
std::u16string FromUtf16Le(std::string_view bytes);
// UTF-8 to UTF-16 and back for test literals, as file names cross.
std::u16string U16(std::string_view utf8);
std::string U8(std::u16string_view text);

}  // namespace skivora::test

namespace skivora::test {

// A child process started with the current environment (tests set HOME and XDG_*
// through FakeHome first). Killed on destruction if still running.
class ChildProcess {
public:
    explicit ChildProcess(const std::string& program);
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const { return pid_; }
    void Signal(int signal);
    // Waits for the exit up to the deadline; the exit status, or nullopt on time-out.
    std::optional<int> Wait(std::chrono::milliseconds deadline = std::chrono::seconds(20));

private:
    int pid_ = -1;
};

// Another process that holds a file open (creating it if needed) until the object
// goes, as a program that is still writing it would.
class HeldFile {
public:
    explicit HeldFile(const std::string& path);
    ~HeldFile() { Release(); }
    void Release();

private:
    int pid_ = -1;
    int release_ = -1;
};

// Lowers the largest file size this process may write, so that a write fails for
// real: tests run as root, where permission bits stop nothing.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(unsigned long long bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    unsigned long long oldLimit_ = 0;
    void (*oldSignal_)(int) = nullptr;
};

// Sees every open of one file by any process, through an inotify watch on the file
// itself, which follows it through renames. A move's in-use check opens the file, so
// each attempt to move it shows here: a test waits for the attempt instead of sleeping.
class OpenWatch {
public:
    using Clock = std::chrono::steady_clock;

    // The file must exist; opens before this are not seen.
    explicit OpenWatch(const std::string& path);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The next open not yet returned, as the steady clock read when the test learnt of
    // it (never before the open itself); nullopt when none came within the deadline.
    std::optional<Clock::time_point> Next(
        std::chrono::milliseconds deadline = std::chrono::seconds(20));

private:
    int fd_ = -1;
    std::deque<Clock::time_point> seen_;
};

// Gives a program started in this home a Settings.xml of its own: the default target
// folder, then the elements given (the program's defaults stand for the rest).
void WriteProgramSettings(const FakeHome& home, const std::string& elements);

// Waits until a program started in this home moves new Desktop files: a probe file
// is made again and again until one arrives in the default target folder.
bool WaitUntilWatching(const FakeHome& home);

// The log as text, and its lines without their CR LF.
std::vector<std::u16string> LogLines(const std::string& path);

}  // namespace skivora::test
