#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skivora::bench {

// CLOCK_MONOTONIC in nanoseconds: the one clock both sides of every measurement use.
std::int64_t NowNs();
void SleepUntilNs(std::int64_t deadline);

// "l000042.dat": lower case throughout, because the program files its moves under
// lower-cased names and the arrival watch matches names exactly.
std::string WorkloadName(char prefix, std::size_t index);

// A throw-away home whose Desktop, target and staging folder share one file system,
// so that every rename between them is a plain rename.
class TempHome {
public:
    explicit TempHome(const std::string& parent);
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    std::string Root;
    std::string Desktop;
    std::string Target;
    std::string Staging;
    std::string Config;
    std::string Data;
    std::string Temp;
    std::string Runtime;

    // Writes the named files completely in the staging folder.
    void Stage(char prefix, std::size_t count, std::size_t bytes) const;
};

// Writes the program's Settings.xml into the home, as the program itself writes it
// (UTF-16LE behind its byte-order mark): the target folder and the folder settings;
// every other value is left to the program's defaults by leaving it out. sortRules
// rules are added that no workload name matches (WorkloadName): half of their patterns
// end in an extension of their own, half begin with a name of their own, so that every
// name is compared with both kinds.
void WriteSettings(const TempHome& home, const std::string& target, bool moveFolders,
                   int folderDelayMs, std::size_t sortRules = 0);

// Makes a folder tree at path: files of bytes each spread evenly over the top folder
// (folders == 0) or over folders nested below it in chains of depth folders each, and
// flushes it, so that write-back does not run during the timed part. Returns the
// files made.
std::size_t StageTree(const std::string& path, std::size_t files, std::size_t folders,
                      std::size_t depth, std::size_t bytes);
// Writes one file of bytes ('x' throughout) and flushes it.
void StageBigFile(const std::string& path, std::size_t bytes);

// The regular files below path (links not followed) and their bytes in all.
struct TreeCount {
    std::size_t files = 0;
    std::size_t bytes = 0;
    bool exists = false;
};
TreeCount CountTree(const std::string& path);
void RemoveTree(const std::string& path);
// Flushes the file system that holds path.
void FlushFileSystem(const std::string& path);

// Records, for each of several watches, the first moment a name that its match accepts
// shows up in one of its inotify events on its folder (not below it). The watches share
// one queue, read by one thread, so that events on different folders keep the order in
// which the kernel reported them.
class EventWatch {
public:
    struct Wanted {
        std::string folder;
        std::uint32_t mask;
        std::function<bool(const std::string&)> match;
    };
    explicit EventWatch(std::vector<Wanted> wanted);
    ~EventWatch();
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;

    // The moment on CLOCK_MONOTONIC for the watch at index, or -1 when nothing came within
    // deadline.
    std::int64_t Wait(std::size_t index, std::chrono::milliseconds deadline);

private:
    void Run();

    std::vector<Wanted> wanted_;
    std::vector<int> descriptors_;
    int fd_ = -1;
    int stopFd_ = -1;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::int64_t> when_;
    std::thread reader_;
};

// Runs a command to its end; the time is from just before the start to just after the
// end, on CLOCK_MONOTONIC.
struct CommandRun {
    int status = -1;  // the exit status; -1 when it did not start or was killed
    std::int64_t ns = 0;
};
// Its output and errors go to the file output.
CommandRun RunCommand(const std::vector<std::string>& argv,
                      const std::string& output = "/dev/null");

// A file system mounted by the harness for one run, under a temporary folder of its own:
// an ext4 image on a loop device, or a tmpfs. Unmounted and removed when it goes. Path
// is empty when it could not be mounted, and why says why.
class ScratchMount {
public:
    enum class Kind { LoopExt4, Tmpfs };
    ScratchMount(Kind kind, const std::string& parent, std::size_t megabytes);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    std::string Path;  // the mount point, with a trailing slash
    std::string why;

private:
    std::string root_;
    bool mounted_ = false;
};

// Records when each workload file first shows up in a folder. The reader runs on its
// own thread so that the time stamp is taken as soon as the kernel reports the name.
class ArrivalWatch {
public:
    ArrivalWatch(const std::string& folder, char prefix, std::size_t count);
    ~ArrivalWatch();
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // True once every file arrived; false when none arrived for the whole stall time.
    bool WaitAll(std::chrono::milliseconds stall);
    std::size_t Arrived();
    // Arrival times, -1 for files that never came; read after WaitAll.
    std::vector<std::int64_t> Times();
    bool Overflowed();

private:
    void Run();
    void Mark(const char* name, std::int64_t when);
    void Rescan(std::int64_t when);

    std::string folder_;
    char prefix_;
    int fd_ = -1;
    int stopFd_ = -1;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::int64_t> times_;
    std::size_t arrived_ = 0;
    bool overflowed_ = false;
    std::thread reader_;
};

// A mover running in its own process group, ended with SIGTERM (then SIGKILL).
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& output);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    // The exit status; -1 when it had to be killed.
    int Stop();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// The environment the movers see: the temporary home and no display.
std::vector<std::string> MoverEnvironment(const TempHome& home, bool offscreen);

// Renames probe files onto the Desktop until one reaches the target: only then is the
// mover known to be watching.
// target is where the mover puts files; empty: the home's own target folder.
bool WaitReady(const TempHome& home, Child& child, std::chrono::milliseconds deadline,
               const std::string& target = "");

struct ThreadCounters {
    double runNs = 0;           // the scheduler's run time, exact
    std::uint64_t wakeups = 0;  // voluntary context switches
};

struct ProcessCounters {
    double cpuMs = 0;  // utime + stime of every thread, in clock ticks' resolution
    std::map<pid_t, ThreadCounters> threads;
    std::uint64_t rssKiB = 0;
};
ProcessCounters ReadCounters(pid_t pid);
// The most memory the process ever had resident (VmHWM), in KiB; 0 when unknown.
std::uint64_t PeakRssKiB(pid_t pid);

// What the threads did between two readings. A thread that ended meanwhile took its
// counts with it; it is only counted, in ended.
struct IdleDelta {
    double runMs = 0;
    std::uint64_t wakeups = 0;
    std::size_t started = 0;
    std::size_t ended = 0;
};
IdleDelta Between(const ProcessCounters& before, const ProcessCounters& after);
bool MapsContain(pid_t pid, const std::string& needle);

}  // namespace skivora::bench
