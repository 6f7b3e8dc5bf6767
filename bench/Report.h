#pragma once

#include <map>
#include <string>
#include <vector>

namespace skivora::bench {

// The columns of the table, in order.
// Watchdog is the straightforward script, with the library's default hold of unpaired
// move-out events; WatchdogNoHold is the same script with that hold set to zero.
// Reference is the command a user would run for the same move (mv, or cp + sync + rm),
// shown only in the table of the folder and file-system paths.
enum class Mover { Skivora, Limit, InotifyWait, Watchdog, WatchdogNoHold, Reference };
const char* MoverTitle(Mover mover);

// Nearest-rank percentile of unsorted values, p in (0, 1]. A file that never arrived
// counts as an infinite latency, so it is never dropped: a percentile that lands on one
// is infinite, and the table says "lost".
double Percentile(std::vector<double> values, double p);
double Median(std::vector<double> values);

struct Results {
    // One value per repetition, keyed by figure and mover; infinite for a repetition
    // that failed (files that never arrived).
    std::map<std::string, std::map<Mover, std::vector<double>>> figures;
    // How many files each of those values counts (0: not a count of files).
    std::map<std::string, std::map<Mover, std::vector<std::size_t>>> files;
    // Every latency of every repetition, per curve of the plot; infinite for a file that
    // never arrived, which the curve leaves out while still counting it.
    std::map<std::string, std::vector<double>> latencies;
    // Files in the burst, per mover, when they differ.
    std::map<Mover, std::size_t> burstCounts;
    std::vector<std::string> notes;
    std::size_t missing = 0;
    // How long Skivora lets a new file stay unchanged before it takes it, in ms: its rows
    // that include this wait say so, and the rows after it subtract it. The other movers
    // take a file at once.
    int settleMs = 0;
    // How long a new folder must stay quiet before it moves, as written into the
    // program's settings for the folder paths.
    int folderDelayMs = 0;
    // The reference command of each path workload, as the report shows it.
    std::map<std::string, std::string> references;
    // The log-page scale run's two logs ("base", "big"): lines and bytes.
    std::map<std::string, std::size_t> scaleLogLines, scaleLogBytes;
    // Path workloads that could not run here, with the reason.
    std::map<std::string, std::string> skipped;

    void Add(const std::string& figure, Mover mover, double value, std::size_t counted = 0) {
        figures[figure][mover].push_back(value);
        files[figure][mover].push_back(counted);
    }
};

struct Machine {
    std::string cpu;
    long cores = 0;
    std::string kernel;
    std::string fileSystem;
    std::string folder;
    // /proc/loadavg when the run began and when it ended.
    std::string loadStart, loadEnd;
    // WakeLateness when the run began and when it ended.
    std::string wakeStart, wakeEnd;
};
Machine DescribeMachine(const std::string& folder);
std::string LoadAverage();

// How late a thread that sleeps 1 ms wakes on this machine, over this many sleeps, with
// the timer slack at its least: "p50 …, p99 …, max … µs". Every mover's chain of threads
// wakes several times per file, so a tail here shows in every mover's tail.
std::string WakeLateness(int sleeps);

struct RunShape {
    std::size_t latency = 0, burst = 0, inPlace = 0, reps = 0, fileBytes = 0;
    int idleSeconds = 0, intervalMs = 0, settleMs = 0;
    std::string program, headlessProgram;
    std::size_t inotifyWaitBurst = 0;
    std::size_t perItemBurst = 0, crowded = 0;
    int inPlaceHoldMs = 0;
    std::size_t folderFiles = 0, nestedFiles = 0, nestedFolders = 0, nestedDepth = 0, diskFiles = 0,
                diskImageMb = 0, bigBytes = 0;
    int folderDelayMs = 0;
    // Where the big file's target was: the harness's own tmpfs, or a fallback.
    std::string bigTarget;
    // The harness's command line, with its program relative to where it ran.
    std::string command;
    // Whether the run held the original workloads, the per-item bursts, and the folder and
    // file-system paths.
    bool classic = true, paths = false, perItem = false;
    // Whether it held the floors of the paths on one file system and to a tmpfs, and the
    // scale rows.
    bool floors = false, scale = false;
    std::size_t scaleFiles = 0, scaleReps = 0, startupItems = 0, logReps = 0;
    std::size_t logBytes = 0, logLines = 0;
};

// The figures table alone, also printed at the end of every run.
std::string Table(const Results& results);
// The table of the per-item bursts: empty files against one-byte files, and a crowded
// Desktop against an empty one.
std::string PerItemTable(const Results& results);
// The table of the folder and file-system paths, each against its reference command.
std::string PathTable(const Results& results);
// The paths against their floors: mv with the bare in-use loop, and the bare copy.
std::string FloorTable(const Results& results);
// The rows at ten times the size and more, each against the smaller size of its own run.
std::string ScaleTable(const Results& results);
std::string Markdown(const Results& results, const Machine& machine, const RunShape& shape,
                     const std::string& plotName);
// Draws the latency distributions with gnuplot; false when it could not.
bool Plot(const Results& results, const std::string& png);

}  // namespace skivora::bench
