// Measures the program as a black box against the bare rename loop and two simple
// movers, and writes the figures as a markdown table with a latency plot.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Report.h"
#include "Sandbox.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace skivora::bench {

namespace {

// As many sorting rules as a user who sorts by kind in earnest keeps.
constexpr std::size_t kSortRules = 20;

struct Options {
    std::string program = SKIVORA_BIN;
    std::string headlessProgram = SKIVORA_HEADLESS_BIN;
    std::string peersDir = SKIVORA_BENCH_PEERS;
    std::string tmp = "/tmp";
    std::string report;
    std::string plot;
    std::string peers = "auto";
    std::set<std::string> workloads = {
        "latency", "burst", "in-place",    "idle",         "per-item",    "folder",  "nested",
        "disk",    "big",   "scale-burst", "scale-folder", "scale-tmpfs", "startup", "scale-log"};
    // Whether the heavy scale workloads run at all: off leaves them out whatever
    // --workloads names, for a quick run.
    bool scale = true;
    // The big side of every scale row; its small side is the workload's usual count.
    std::size_t scaleFiles = 100000;
    // Items already on the Desktop for the crowded start-up.
    std::size_t startupItems = 50000;
    // The scale rows are minutes each: fewer repetitions than the rest.
    std::size_t scaleReps = 3;
    std::string logpageProgram = SKIVORA_BENCH_LOGPAGE;
    std::size_t logBytes = std::size_t{1} << 30;
    std::size_t logLines = 1000000;
    std::size_t logReps = 1;
    std::size_t latency = 1000;
    std::size_t burst = 10000;
    std::size_t inotifyWaitBurst = 2000;
    std::size_t inPlace = 1000;
    // The per-item bursts, and the items already on the Desktop for the crowded one.
    std::size_t perItemBurst = 10000;
    std::size_t crowded = 50000;
    std::size_t reps = 5;
    std::size_t fileBytes = 4096;
    int idleSeconds = 30;
    int intervalMs = 5;
    int stallMs = 15000;
    // The program's own settle period. It is not read from the program, which runs as a
    // black box; a program built with another period is measured with this changed.
    int settleMs = 2000;
    // How long each in-place writer keeps its half-written file open; below zero: the
    // settle period and half a second, so that only an open-file check can save it.
    int inPlaceHoldMs = -1;
    // The folder and file-system paths.
    std::size_t folderFiles = 10000;
    std::size_t nestedFiles = 1000;
    std::size_t nestedFolders = 100;
    std::size_t nestedDepth = 10;
    std::size_t diskFiles = 10000;
    std::size_t diskImageMb = 1024;
    std::size_t bigBytes = std::size_t{1} << 30;
    // Written into the program's settings: how long a new folder must stay quiet.
    int folderDelayMs = 200;
    // The harness's whole command line, for the report.
    std::string command;
};

constexpr const char* Usage =
    "skivora_bench [options]\n"
    "  --program PATH           program measured (default: the built skivora)\n"
    "  --headless-program PATH  program for the idle figure without windows\n"
    "  --latency N              files for the latency workload (1000)\n"
    "  --interval-ms N          spacing of latency and in-place files (5)\n"
    "  --burst N                files for the burst workload (10000)\n"
    "  --inotifywait-burst N    files for the inotifywait + mv burst (2000)\n"
    "  --in-place N             files written in place (1000)\n"
    "  --per-item-burst N       files in each burst of the per-item workload (10000)\n"
    "  --crowded N              items already on the crowded Desktop (50000)\n"
    "  --in-place-hold-ms N     how long each in-place file stays open half written\n"
    "                           (settle period + 500)\n"
    "  --idle S                 seconds of idle measurement (30)\n"
    "  --reps N                 repetitions of every figure (5)\n"
    "  --file-bytes N           size of every file (4096)\n"
    "  --workloads LIST         comma list of latency,burst,in-place,idle,per-item,folder,\n"
    "                           nested,disk,big,scale-burst,scale-folder,scale-tmpfs,\n"
    "                           startup,scale-log (all)\n"
    "  --scale on|off           off leaves out the scale workloads (scale-burst,\n"
    "                           scale-folder, scale-tmpfs, startup, scale-log) (on)\n"
    "  --scale-files N          files in the big burst and folders of the scale rows (100000)\n"
    "  --scale-reps N           repetitions of the scale rows, at most --reps (3)\n"
    "  --startup-items N        items already on the Desktop for the crowded start-up (50000)\n"
    "  --logpage-program PATH   the log-page benchmark run by scale-log\n"
    "  --log-bytes N            size of the big log of scale-log (1073741824)\n"
    "  --log-lines N            lines of the log it is compared with (1000000)\n"
    "  --log-reps N             repetitions of every scale-log case (1)\n"
    "  --folder-files N         files in the folder dropped onto the Desktop (10000)\n"
    "  --folder-delay-ms N      quiet delay for folders, written into the settings (200)\n"
    "  --nested-files N         files in the nested folders (1000)\n"
    "  --nested-folders N       folders below the nested workload's top folder (100)\n"
    "  --nested-depth N         how deep each chain of nested folders goes (10)\n"
    "  --disk-files N           files in the folder moved to another disk (10000)\n"
    "  --disk-image-mb N        size of the loop-mounted ext4 image (1024)\n"
    "  --big-bytes N            size of the file moved to tmpfs (1073741824)\n"
    "  --peers auto|on|off      run the inotifywait and watchdog movers (auto)\n"
    "  --peers-dir DIR          where the peer movers are\n"
    "  --tmp DIR                parent of the temporary homes (/tmp)\n"
    "  --stall-ms N             give up when no file arrived for this long (15000)\n"
    "  --settle-ms N            how long the program lets a new file stay unchanged before\n"
    "                           it takes it; subtracted for its after-settle rows (2000)\n"
    "  --report FILE            write the markdown report (and a plot beside it)\n"
    "  --plot FILE              PNG for the latency plot (default: latency.png beside report)\n"
    "Exits 1 when any file failed to reach the target.\n";

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::cout << Usage;
            std::exit(0);
        }
        if (i + 1 >= argc) {
            throw std::invalid_argument("missing value for " + flag);
        }
        const std::string value = argv[++i];
        auto count = [&] { return static_cast<std::size_t>(std::stoul(value)); };
        if (flag == "--program") {
            options.program = value;
        } else if (flag == "--headless-program") {
            options.headlessProgram = value;
        } else if (flag == "--latency") {
            options.latency = count();
        } else if (flag == "--interval-ms") {
            options.intervalMs = std::stoi(value);
        } else if (flag == "--burst") {
            options.burst = count();
        } else if (flag == "--inotifywait-burst") {
            options.inotifyWaitBurst = count();
        } else if (flag == "--in-place") {
            options.inPlace = count();
        } else if (flag == "--per-item-burst") {
            options.perItemBurst = count();
        } else if (flag == "--crowded") {
            options.crowded = count();
        } else if (flag == "--in-place-hold-ms") {
            options.inPlaceHoldMs = std::stoi(value);
        } else if (flag == "--idle") {
            options.idleSeconds = std::stoi(value);
        } else if (flag == "--reps") {
            options.reps = count();
        } else if (flag == "--file-bytes") {
            options.fileBytes = count();
        } else if (flag == "--workloads") {
            options.workloads.clear();
            std::size_t start = 0;
            for (std::size_t comma; (comma = value.find(',', start)) != std::string::npos;
                 start = comma + 1) {
                options.workloads.insert(value.substr(start, comma - start));
            }
            options.workloads.insert(value.substr(start));
        } else if (flag == "--peers") {
            options.peers = value;
        } else if (flag == "--peers-dir") {
            options.peersDir = value;
        } else if (flag == "--tmp") {
            options.tmp = value;
        } else if (flag == "--stall-ms") {
            options.stallMs = std::stoi(value);
        } else if (flag == "--settle-ms") {
            options.settleMs = std::stoi(value);
        } else if (flag == "--folder-files") {
            options.folderFiles = count();
        } else if (flag == "--folder-delay-ms") {
            options.folderDelayMs = std::stoi(value);
        } else if (flag == "--nested-files") {
            options.nestedFiles = count();
        } else if (flag == "--nested-folders") {
            options.nestedFolders = count();
        } else if (flag == "--nested-depth") {
            options.nestedDepth = count();
        } else if (flag == "--disk-files") {
            options.diskFiles = count();
        } else if (flag == "--disk-image-mb") {
            options.diskImageMb = count();
        } else if (flag == "--big-bytes") {
            options.bigBytes = count();
        } else if (flag == "--scale") {
            if (value != "on" && value != "off") {
                throw std::invalid_argument("--scale takes on or off");
            }
            options.scale = value == "on";
        } else if (flag == "--scale-files") {
            options.scaleFiles = count();
        } else if (flag == "--scale-reps") {
            options.scaleReps = count();
        } else if (flag == "--startup-items") {
            options.startupItems = count();
        } else if (flag == "--logpage-program") {
            options.logpageProgram = value;
        } else if (flag == "--log-bytes") {
            options.logBytes = count();
        } else if (flag == "--log-lines") {
            options.logLines = count();
        } else if (flag == "--log-reps") {
            options.logReps = count();
        } else if (flag == "--report") {
            options.report = value;
        } else if (flag == "--plot") {
            options.plot = value;
        } else {
            throw std::invalid_argument("unknown option " + flag + "\n" + Usage);
        }
    }
    if (options.reps == 0) {
        throw std::invalid_argument("--reps must be at least 1");
    }
    if (!options.scale) {
        for (const char* heavy :
             {"scale-burst", "scale-folder", "scale-tmpfs", "startup", "scale-log"}) {
            options.workloads.erase(heavy);
        }
    }
    if (options.scaleReps == 0 || options.logReps == 0) {
        throw std::invalid_argument("--scale-reps and --log-reps must be at least 1");
    }
    if (options.settleMs < 0) {
        throw std::invalid_argument("--settle-ms must not be negative");
    }
    if (options.inPlaceHoldMs < 0) {
        options.inPlaceHoldMs = options.settleMs + 500;
    }
    if (options.folderDelayMs < 0) {
        throw std::invalid_argument("--folder-delay-ms must not be negative");
    }
    options.command = std::filesystem::proximate(argv[0]).string();
    for (int i = 1; i < argc; ++i) {
        options.command += std::string(" ") + argv[i];
    }
    return options;
}

bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string::npos) {
            return false;
        }
        start = colon + 1;
    }
}

// The full path of a program on PATH, or "" when there is none.
std::string Which(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) {
            return dir + "/" + name;
        }
        if (colon == std::string::npos) {
            return "";
        }
        start = colon + 1;
    }
}

std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// A ratio of two figures of one repetition: lost when either is.
double RepRatio(double top, double bottom) {
    return std::isfinite(top) && std::isfinite(bottom) && bottom > 0 ? top / bottom : INFINITY;
}

class Bench {
public:
    explicit Bench(Options options) : options_(std::move(options)) {
        results_.settleMs = options_.settleMs;
        results_.folderDelayMs = options_.folderDelayMs;
    }

    ~Bench() {
        if (!shmFallback_.empty()) {
            RemoveTree(shmFallback_);
        }
    }

    int Run();

private:
    struct Started {
        std::unique_ptr<Child> child;
        bool ready = false;
    };

    std::vector<std::string> Command(Mover mover, const TempHome& home, bool headless) const;
    Started Start(Mover mover, const TempHome& home, bool headless = false, bool offscreen = true,
                  const std::string& display = "", const std::string& target = "") const;
    bool Arrived(ArrivalWatch& watch, std::size_t count, const std::string& what);
    // Calls put for every file, one each interval; returns when each call began.
    std::vector<std::int64_t> Paced(std::size_t count,
                                    const std::function<void(std::size_t)>& put) const;
    // The settle period the mover keeps, in ms: Skivora's, or 0 for the others, which
    // take a file at once.
    double SettleMs(Mover mover) const;
    // The latencies in ms, a file that never arrived as an infinite one, recorded as
    // p50/p95/p99 under prefix, and again less the settle period under prefix_settled;
    // both pooled for the plot; the files lost under prefix_lost.
    std::vector<double> RecordLatencies(const std::string& prefix, Mover mover,
                                        const std::string& pool,
                                        const std::vector<std::int64_t>& sent,
                                        const std::vector<std::int64_t>& arrived);
    void Latency(Mover mover, std::size_t rep);
    void Burst(Mover mover, std::size_t rep);
    void Limit(std::size_t rep);
    void InPlace(std::size_t rep);
    // The burst three ways in one repetition: one-byte files and empty files onto an
    // empty Desktop, and empty files onto a crowded one.
    void PerItem(std::size_t rep);
    // One timed burst of files of bytes onto a Desktop that holds present items from
    // before the program's start; its figures go under key. Returns the time after the
    // settle period, the program's CPU meanwhile and its peak memory, infinite when files
    // were lost.
    struct BurstOutcome {
        double settled = INFINITY;  // s
        double cpuMs = INFINITY;
        double peakMb = INFINITY;  // the program's VmHWM at the end, 10^6 bytes
    };
    // sortRules: rules that match none of the names, in the settings (WriteSettings).
    BurstOutcome PerItemBurst(const std::string& key, const std::string& title, std::size_t bytes,
                              std::size_t present, std::size_t rep, std::size_t count,
                              std::size_t sortRules = 0);
    void Idle(std::size_t rep);
    // A folder dropped onto the Desktop in one rename: kind is "folder" or "nested" (same
    // file system as the target) or "disk" (the target on a loop-mounted ext4).
    void FolderPath(const std::string& kind, std::size_t rep);
    struct ReferenceOutcome {
        double mvMs = INFINITY;
        // The bare in-use loop over the same folder's files; NaN where not run.
        double loopMs = NAN;
    };
    ReferenceOutcome FolderReference(const std::string& kind, std::size_t rep,
                                     const std::string& target);
    struct FolderOutcome {
        double settled = INFINITY;      // ms after the quiet delay: whole in the target
        double doneSettled = INFINITY;  // ms after the quiet delay: gone from the Desktop
    };
    // Records under key (kind unless given) a folder of files (the kind's count unless
    // given).
    FolderOutcome FolderSkivora(const std::string& kind, std::size_t rep, const std::string& target,
                                const std::string& key = "", std::size_t files = 0);
    std::size_t FolderFiles(const std::string& kind) const;
    std::size_t StageFolder(const std::string& kind, const std::string& path,
                            std::size_t files) const;
    // What the program's in-use check must do for every file below path, done bare: one
    // open, one read lease taken and dropped, one fstat, one close. The names are listed
    // before the timing starts. Returns the ms, infinite when any file failed (counted in
    // failures).
    double BareInUseLoop(const std::string& path, std::size_t& failures) const;
    // The big file copied into the folder into by the harness, the way the program copies
    // (copy_file_range, else sendfile, in chunks of the program's size); the ms, infinite
    // when it failed. how says which call did the copy.
    double BareCopy(const std::string& source, const std::string& into, std::string& how) const;
    // The burst of options_.burst files and one of options_.scaleFiles, back to back.
    void ScaleBurst(std::size_t rep);
    // The folder of options_.folderFiles files and one of options_.scaleFiles, back to
    // back: on one file system, or to a tmpfs (kind "scale-tmpfs").
    void ScaleFolder(const std::string& kind, std::size_t rep);
    // From the program's start to the first new file moved, on an empty Desktop and on one
    // that holds options_.startupItems items.
    void Startup(std::size_t rep);
    // One start-up; returns {ms after the settle period, CPU ms}.
    std::pair<double, double> StartupOnce(const std::string& key, std::size_t present,
                                          std::size_t rep);
    // The log page on the big log against the 1M-line one, through the log-page benchmark.
    void ScaleLog();
    // A big file dropped onto the Desktop, the target on a tmpfs.
    void BigFile(std::size_t rep);
    // The file system the workload's target lives on, mounted at the first use; empty when
    // it cannot be had, and the workload is then reported as skipped with the reason.
    std::string PathTarget(const std::string& kind);
    void Report();

    Options options_;
    Results results_;
    std::vector<Mover> peers_;
    bool failed_ = false;
    std::string loadStart_ = LoadAverage();
    std::string wakeStart_;
    std::unique_ptr<ScratchMount> disk_;
    std::unique_ptr<ScratchMount> tmpfs_;
    std::unique_ptr<ScratchMount> scaleTmpfs_;
    // Used when no tmpfs of the harness's own can be mounted.
    std::string shmFallback_;
    std::string bigTarget_;
};

std::vector<std::string> Bench::Command(Mover mover, const TempHome& home, bool headless) const {
    const std::string desktop = WithoutSlash(home.Desktop);
    const std::string target = WithoutSlash(home.Target);
    switch (mover) {
        case Mover::InotifyWait:
            return {"/bin/sh", options_.peersDir + "/inotifywait-mover.sh", desktop, target};
        case Mover::Watchdog:
            return {"/usr/bin/python3", options_.peersDir + "/watchdog_mover.py", desktop, target};
        case Mover::WatchdogNoHold:
            return {"/usr/bin/python3", options_.peersDir + "/watchdog_mover.py", desktop, target,
                    "0"};
        default:
            return {headless ? options_.headlessProgram : options_.program};
    }
}

Bench::Started Bench::Start(Mover mover, const TempHome& home, bool headless, bool offscreen,
                            const std::string& display, const std::string& target) const {
    Started started;
    std::vector<std::string> env = MoverEnvironment(home, offscreen);
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
    }
    started.child = std::make_unique<Child>(Command(mover, home, headless), env,
                                            home.Root + "mover-output.txt");
    started.ready = WaitReady(home, *started.child, std::chrono::seconds(30), target);
    if (!started.ready) {
        std::ifstream output(home.Root + "mover-output.txt");
        std::cerr << "  " << MoverTitle(mover) << " never moved its probe; its output:\n"
                  << output.rdbuf() << "\n";
    }
    return started;
}

bool Bench::Arrived(ArrivalWatch& watch, std::size_t count, const std::string& what) {
    const bool all = watch.WaitAll(std::chrono::milliseconds(options_.stallMs));
    if (watch.Overflowed()) {
        results_.notes.push_back(what +
                                 ": the harness's own inotify queue overflowed; arrivals after "
                                 "that were found by listing the target every millisecond.");
    }
    if (!all) {
        const std::size_t missing = count - watch.Arrived();
        results_.missing += missing;
        results_.notes.push_back(what + ": " + std::to_string(missing) + " of " +
                                 std::to_string(count) + " files never arrived.");
        std::cerr << "  " << what << ": " << missing << " files missing\n";
        failed_ = true;
    }
    return all;
}

std::vector<std::int64_t> Bench::Paced(std::size_t count,
                                       const std::function<void(std::size_t)>& put) const {
    std::vector<std::int64_t> sent(count);
    const std::int64_t interval = static_cast<std::int64_t>(options_.intervalMs) * 1'000'000;
    const std::int64_t begin = NowNs() + interval;
    for (std::size_t i = 0; i < count; ++i) {
        SleepUntilNs(begin + static_cast<std::int64_t>(i) * interval);
        sent[i] = NowNs();
        put(i);
    }
    return sent;
}

double Bench::SettleMs(Mover mover) const {
    return mover == Mover::Skivora ? options_.settleMs : 0;
}

std::vector<double> Bench::RecordLatencies(const std::string& prefix, Mover mover,
                                           const std::string& pool,
                                           const std::vector<std::int64_t>& sent,
                                           const std::vector<std::int64_t>& arrived) {
    const double settle = SettleMs(mover);
    std::vector<double> ms, settled;
    std::size_t lost = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (arrived[i] >= 0) {
            ms.push_back(static_cast<double>(arrived[i] - sent[i]) / 1e6);
        } else {
            ms.push_back(INFINITY);
            ++lost;
        }
        settled.push_back(ms.back() - settle);
    }
    const std::size_t files = sent.size();
    results_.Add(prefix + "_lost", mover, static_cast<double>(lost), files);
    results_.Add(prefix + "_p50", mover, Percentile(ms, 0.50), files);
    results_.Add(prefix + "_p95", mover, Percentile(ms, 0.95), files);
    results_.Add(prefix + "_p99", mover, Percentile(ms, 0.99), files);
    results_.Add(prefix + "_settled_p50", mover, Percentile(settled, 0.50), files);
    results_.Add(prefix + "_settled_p95", mover, Percentile(settled, 0.95), files);
    results_.Add(prefix + "_settled_p99", mover, Percentile(settled, 0.99), files);
    if (settle > 0) {
        const std::string period = std::to_string(options_.settleMs) + " ms";
        auto& pooled = results_.latencies[pool + ", with the " + period + " settle period"];
        pooled.insert(pooled.end(), ms.begin(), ms.end());
        auto& after = results_.latencies[pool + ", after the settle period (− " + period + ")"];
        after.insert(after.end(), settled.begin(), settled.end());
        // Sooner than the period would mean that --settle-ms is not the program's.
        const auto early =
            std::count_if(settled.begin(), settled.end(), [](double m) { return m < 0; });
        if (early != 0) {
            results_.notes.push_back(
                pool + ": " + std::to_string(early) + " files arrived sooner than the " + period +
                " settle period after the moment their latency counts from (earliest " +
                std::to_string(*std::min_element(settled.begin(), settled.end())) +
                " ms after the period).");
        }
    } else {
        auto& pooled = results_.latencies[pool];
        pooled.insert(pooled.end(), ms.begin(), ms.end());
    }
    return ms;
}

void Bench::Latency(Mover mover, std::size_t rep) {
    const std::size_t count = options_.latency;
    TempHome home(options_.tmp);
    home.Stage('l', count, options_.fileBytes);
    ArrivalWatch watch(home.Target, 'l', count);
    Started started = Start(mover, home);
    const std::string what =
        std::string("latency, ") + MoverTitle(mover) + ", repetition " + std::to_string(rep + 1);
    if (!started.ready) {
        failed_ = true;
        results_.notes.push_back(what + ": the mover did not start.");
        return;
    }
    // Names are made ahead, so that the pacing times only the rename.
    std::vector<std::string> from(count), to(count);
    for (std::size_t i = 0; i < count; ++i) {
        from[i] = home.Staging + WorkloadName('l', i);
        to[i] = home.Desktop + WorkloadName('l', i);
    }
    const std::vector<std::int64_t> sent = Paced(count, [&](std::size_t i) {
        if (rename(from[i].c_str(), to[i].c_str()) != 0) {
            throw std::runtime_error("rename " + from[i] + ": " + std::strerror(errno));
        }
    });
    Arrived(watch, count, what);
    started.child->Stop();
    const std::vector<double> ms = RecordLatencies(
        "latency", mover, std::string(MoverTitle(mover)) + ", renamed in", sent, watch.Times());
    std::cerr << "  " << what << ": p50 " << Percentile(ms, 0.5) << " ms, p99 "
              << Percentile(ms, 0.99) << " ms (settle period " << SettleMs(mover) << " ms)\n";
}

void Bench::Burst(Mover mover, std::size_t rep) {
    // A mover that starts a process per file needs minutes for the full burst, so it
    // may get a smaller one; files per second stays comparable.
    const std::size_t count =
        mover == Mover::InotifyWait ? options_.inotifyWaitBurst : options_.burst;
    results_.burstCounts[mover] = count;
    TempHome home(options_.tmp);
    home.Stage('b', count, options_.fileBytes);
    ArrivalWatch watch(home.Target, 'b', count);
    Started started = Start(mover, home);
    const std::string what =
        std::string("burst, ") + MoverTitle(mover) + ", repetition " + std::to_string(rep + 1);
    if (!started.ready) {
        failed_ = true;
        results_.notes.push_back(what + ": the mover did not start.");
        return;
    }
    // Every figure counts this repetition, a failed one too.
    auto add = [&](const std::string& figure, double value) {
        results_.Add(figure, mover, value, count);
    };
    std::vector<std::string> from(count), to(count);
    for (std::size_t i = 0; i < count; ++i) {
        from[i] = home.Staging + WorkloadName('b', i);
        to[i] = home.Desktop + WorkloadName('b', i);
    }
    const ProcessCounters cpuBefore = ReadCounters(started.child->Pid());
    const std::int64_t begin = NowNs();
    for (std::size_t i = 0; i < count; ++i) {
        if (rename(from[i].c_str(), to[i].c_str()) != 0) {
            throw std::runtime_error("rename " + from[i] + ": " + std::strerror(errno));
        }
    }
    const std::int64_t renamed = NowNs();
    const bool all = Arrived(watch, count, what);
    add("burst_lost", static_cast<double>(count - watch.Arrived()));
    add("burst_feed", static_cast<double>(renamed - begin) / 1e9);
    if (!all) {
        // A burst with files missing never ended: it counts as a failed repetition.
        started.child->Stop();
        for (const char* figure :
             {"burst_seconds", "burst_settled_seconds", "burst_drain", "burst_settled_drain"}) {
            add(figure, INFINITY);
        }
        if (mover == Mover::Skivora) {
            add("burst_floor", INFINITY);
            add("burst_settled_floor", INFINITY);
        }
        add("burst_rate", 0);
        add("burst_settled_rate", 0);
        return;
    }
    const ProcessCounters cpuAfter = ReadCounters(started.child->Pid());
    started.child->Stop();
    // A shell pipeline's work is done by its children, which this cannot see.
    if (mover != Mover::InotifyWait) {
        add("burst_cpu", cpuAfter.cpuMs - cpuBefore.cpuMs);
    }
    std::int64_t last = 0;
    for (const std::int64_t at : watch.Times()) {
        last = std::max(last, at);
    }
    const double seconds = static_cast<double>(last - begin) / 1e9;
    // The last file cannot be taken before it stayed unchanged for the settle period
    // after its rename, so the period is subtracted once: what is left is the feed and
    // the mover's own work after the wait.
    const double settle = SettleMs(mover);
    const double settled = seconds - settle / 1e3;
    const double drain = static_cast<double>(last - renamed) / 1e6;
    add("burst_seconds", seconds);
    add("burst_settled_seconds", settled);
    if (mover == Mover::Skivora) {
        add("burst_floor", seconds);
        add("burst_settled_floor", settled);
    }
    // How far the mover lags behind the feed: the burst cannot end before the feed does.
    add("burst_drain", drain);
    add("burst_settled_drain", drain - settle);
    add("burst_rate", static_cast<double>(count) / seconds);
    add("burst_settled_rate", static_cast<double>(count) / settled);
    std::cerr << "  " << what << ": " << seconds << " s, " << settled
              << " s after the settle period (harness renames took "
              << static_cast<double>(renamed - begin) / 1e9 << " s)\n";
}

void Bench::Limit(std::size_t rep) {
    const std::size_t count = options_.burst;
    results_.burstCounts[Mover::Limit] = count;
    TempHome home(options_.tmp);
    home.Stage('b', count, options_.fileBytes);
    std::vector<std::string> staged(count), from(count), to(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = WorkloadName('b', i);
        staged[i] = home.Staging + name;
        from[i] = home.Desktop + name;
        to[i] = home.Target + name;
    }
    // The feed onto the Desktop with nobody watching or moving: what the harness's own
    // renames cost when they compete with no mover.
    const std::int64_t fed = NowNs();
    for (std::size_t i = 0; i < count; ++i) {
        if (rename(staged[i].c_str(), from[i].c_str()) != 0) {
            throw std::runtime_error("rename " + staged[i] + ": " + std::strerror(errno));
        }
    }
    const double feedSeconds = static_cast<double>(NowNs() - fed) / 1e9;
    results_.Add("burst_feed", Mover::Limit, feedSeconds, count);
    const std::int64_t begin = NowNs();
    for (std::size_t i = 0; i < count; ++i) {
        if (syscall(SYS_renameat2, AT_FDCWD, from[i].c_str(), AT_FDCWD, to[i].c_str(),
                    RENAME_NOREPLACE) != 0) {
            throw std::runtime_error("renameat2 " + from[i] + ": " + std::strerror(errno));
        }
    }
    const double seconds = static_cast<double>(NowNs() - begin) / 1e9;
    // The loop waits for nothing: the same figures stand in the rows with and after the
    // settle period.
    results_.Add("burst_seconds", Mover::Limit, seconds, count);
    results_.Add("burst_settled_seconds", Mover::Limit, seconds, count);
    // A watched burst renames every file twice, once onto the Desktop and once into the
    // target, and both renames take the file system's rename lock: the feed and the loop
    // one after the other are what no mover can beat.
    results_.Add("burst_floor", Mover::Limit, feedSeconds + seconds, count);
    results_.Add("burst_settled_floor", Mover::Limit, feedSeconds + seconds, count);
    results_.Add("burst_rate", Mover::Limit, static_cast<double>(count) / seconds, count);
    results_.Add("burst_settled_rate", Mover::Limit, static_cast<double>(count) / seconds, count);
    std::cerr << "  burst, rename loop, repetition " << rep + 1 << ": " << seconds << " s\n";
}

Bench::BurstOutcome Bench::PerItemBurst(const std::string& key, const std::string& title,
                                        std::size_t bytes, std::size_t present, std::size_t rep,
                                        std::size_t count, std::size_t sortRules) {
    auto add = [&](const std::string& figure, double value) {
        results_.Add(key + "_" + figure, Mover::Skivora, value, count);
    };
    TempHome home(options_.tmp);
    home.Stage('b', count, bytes);
    if (sortRules != 0) {
        WriteSettings(home, home.Target, false, options_.folderDelayMs, sortRules);
    }
    // There before the program starts, so not new: they stay, and only make the Desktop
    // bigger.
    for (std::size_t i = 0; i < present; ++i) {
        const std::string path = home.Desktop + WorkloadName('k', i);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw std::runtime_error("create " + path + ": " + std::strerror(errno));
        }
        close(fd);
    }
    if (present != 0) {
        FlushFileSystem(home.Desktop);
    }
    ArrivalWatch watch(home.Target, 'b', count);
    Started started = Start(Mover::Skivora, home);
    const std::string what = title + ", repetition " + std::to_string(rep + 1);
    if (!started.ready) {
        failed_ = true;
        results_.notes.push_back(what + ": the mover did not start.");
        add("lost", static_cast<double>(count));
        add("seconds", INFINITY);
        add("settled", INFINITY);
        return {};
    }
    std::vector<std::string> from(count), to(count);
    for (std::size_t i = 0; i < count; ++i) {
        from[i] = home.Staging + WorkloadName('b', i);
        to[i] = home.Desktop + WorkloadName('b', i);
    }
    const ProcessCounters cpuBefore = ReadCounters(started.child->Pid());
    const std::int64_t begin = NowNs();
    for (std::size_t i = 0; i < count; ++i) {
        if (rename(from[i].c_str(), to[i].c_str()) != 0) {
            throw std::runtime_error("rename " + from[i] + ": " + std::strerror(errno));
        }
    }
    const bool all = Arrived(watch, count, what);
    add("lost", static_cast<double>(count - watch.Arrived()));
    if (!all) {
        started.child->Stop();
        add("seconds", INFINITY);
        add("settled", INFINITY);
        return {};
    }
    const ProcessCounters cpuAfter = ReadCounters(started.child->Pid());
    const double peakMb = static_cast<double>(PeakRssKiB(started.child->Pid())) * 1024 / 1e6;
    started.child->Stop();
    std::int64_t last = 0;
    for (const std::int64_t at : watch.Times()) {
        last = std::max(last, at);
    }
    // As in the burst: the last file cannot go before its settle period is over.
    const double seconds = static_cast<double>(last - begin) / 1e9;
    const double settled = seconds - options_.settleMs / 1e3;
    add("seconds", seconds);
    add("settled", settled);
    add("cpu", cpuAfter.cpuMs - cpuBefore.cpuMs);
    add("peak", peakMb);
    std::cerr << "  " << what << ": " << seconds << " s, " << settled
              << " s after the settle period, CPU " << cpuAfter.cpuMs - cpuBefore.cpuMs
              << " ms, peak RSS " << peakMb << " MB\n";
    return {settled, cpuAfter.cpuMs - cpuBefore.cpuMs, peakMb};
}

void Bench::PerItem(std::size_t rep) {
    const std::string crowded = "per item, empty files onto a Desktop holding " +
                                std::to_string(options_.crowded) + " items";
    // Turn about, so that drift on a shared machine does not always favour one of them.
    const std::size_t burst = options_.perItemBurst;
    BurstOutcome oneByte, empty, full, sorted;
    auto runOneByte = [&] {
        oneByte = PerItemBurst("item_onebyte", "per item, one-byte files", 1, 0, rep, burst);
    };
    auto runSorted = [&] {
        sorted = PerItemBurst("item_rules",
                              "per item, one-byte files, " + std::to_string(kSortRules) +
                                  " sorting rules that match none",
                              1, 0, rep, burst, kSortRules);
    };
    auto runEmpty = [&] {
        empty = PerItemBurst("item_empty", "per item, empty files", 0, 0, rep, burst);
    };
    auto runFull = [&] {
        full = PerItemBurst("item_crowded", crowded, 0, options_.crowded, rep, burst);
    };
    if (rep % 2 == 0) {
        runOneByte();
        runSorted();
        runEmpty();
        runFull();
    } else {
        runFull();
        runEmpty();
        runSorted();
        runOneByte();
    }
    // Each repetition's ratio is of bursts run back to back; a lost burst has none.
    const std::size_t count = options_.perItemBurst;
    // A lost burst makes its repetition's ratio lost; a figure at zero or below (a tiny
    // burst, CPU under the clock tick) gives no ratio at all.
    auto ratio = [&](const std::string& key, double top, double bottom) {
        if (!std::isfinite(top) || !std::isfinite(bottom)) {
            results_.Add(key, Mover::Skivora, INFINITY, count);
        } else if (top > 0 && bottom > 0) {
            results_.Add(key, Mover::Skivora, top / bottom, count);
        }
    };
    ratio("item_ratio_empty", empty.settled, oneByte.settled);
    ratio("item_ratio_crowded", full.settled, empty.settled);
    ratio("item_ratio_rules", sorted.settled, oneByte.settled);
    // The program's own work, which a loaded machine's waits do not blur.
    ratio("item_cpu_ratio_empty", empty.cpuMs, oneByte.cpuMs);
    ratio("item_cpu_ratio_crowded", full.cpuMs, empty.cpuMs);
    ratio("item_cpu_ratio_rules", sorted.cpuMs, oneByte.cpuMs);
}

void Bench::InPlace(std::size_t rep) {
    const std::size_t count = options_.inPlace;
    TempHome home(options_.tmp);
    ArrivalWatch watch(home.Target, 'w', count);
    Started started = Start(Mover::Skivora, home);
    const std::string what = "written in place, repetition " + std::to_string(rep + 1);
    if (!started.ready) {
        failed_ = true;
        results_.notes.push_back(what + ": the program did not start.");
        return;
    }
    // Each writer writes half, holds the file open and unchanged for longer than the
    // settle period, then writes the rest and closes it: a file taken on quiet alone
    // would be taken while still open. One thread plays every writer in time order.
    const std::string half(options_.fileBytes / 2, 'w');
    const std::string rest(options_.fileBytes - half.size(), 'w');
    const std::int64_t interval = static_cast<std::int64_t>(options_.intervalMs) * 1'000'000;
    const std::int64_t hold = static_cast<std::int64_t>(options_.inPlaceHoldMs) * 1'000'000;
    std::vector<std::string> names(count), paths(count);
    for (std::size_t i = 0; i < count; ++i) {
        names[i] = WorkloadName('w', i);
        paths[i] = home.Desktop + names[i];
    }
    const int desktop = open(home.Desktop.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<int> fds(count, -1);
    std::vector<std::int64_t> closed(count, -1);
    std::size_t goneWhileOpen = 0;
    auto writeAll = [&](int fd, const std::string& bytes, std::size_t i) {
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("write " + paths[i] + ": " + std::strerror(errno));
        }
    };
    const std::int64_t begin = NowNs() + interval;
    for (std::size_t created = 0, finished = 0; finished < count;) {
        const std::int64_t createAt =
            created < count ? begin + static_cast<std::int64_t>(created) * interval : INT64_MAX;
        const std::int64_t finishAt = begin + static_cast<std::int64_t>(finished) * interval + hold;
        if (createAt <= finishAt) {
            SleepUntilNs(createAt);
            const int fd =
                open(paths[created].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                throw std::runtime_error("create " + paths[created] + ": " + std::strerror(errno));
            }
            writeAll(fd, half, created);
            fds[created++] = fd;
        } else {
            SleepUntilNs(finishAt);
            const int fd = fds[finished];
            writeAll(fd, rest, finished);
            // Where the file is just before the close: a mover that took it while it was
            // open has renamed it away from the Desktop.
            struct stat byName, byHandle;
            if (fstat(fd, &byHandle) != 0 ||
                fstatat(desktop, names[finished].c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0 ||
                byName.st_ino != byHandle.st_ino) {
                ++goneWhileOpen;
            }
            closed[finished] = NowNs();
            close(fd);
            fds[finished++] = -1;
        }
    }
    close(desktop);
    Arrived(watch, count, what);
    started.child->Stop();
    const std::vector<std::int64_t> arrived = watch.Times();
    const std::vector<double> ms =
        RecordLatencies("inplace", Mover::Skivora, "Skivora, written in place", closed, arrived);
    // Arrived before its writer closed it, or gone from the Desktop by then: taken while
    // it was still being written.
    std::size_t early = 0;
    for (std::size_t i = 0; i < count; ++i) {
        early += arrived[i] >= 0 && arrived[i] < closed[i] ? 1 : 0;
    }
    early = std::max(early, goneWhileOpen);
    results_.Add("inplace_early", Mover::Skivora, static_cast<double>(early), count);
    if (early != 0) {
        failed_ = true;
        results_.notes.push_back(what + ": " + std::to_string(early) +
                                 " files were taken while their writer still had them open.");
    }
    // A file found in use when its period is over settles again; any other failed move is
    // tried again after a second: either arrives well past the period after the close.
    const double late = options_.settleMs + 900.0;
    const double retried = static_cast<double>(std::count_if(
        ms.begin(), ms.end(), [&](double m) { return std::isfinite(m) && m > late; }));
    results_.Add("inplace_retried", Mover::Skivora, retried, count);
    std::size_t partial = 0;
    for (std::size_t i = 0; i < count; ++i) {
        struct stat info;
        if (arrived[i] >= 0 && stat((home.Target + names[i]).c_str(), &info) == 0 &&
            static_cast<std::size_t>(info.st_size) != options_.fileBytes) {
            ++partial;
        }
    }
    if (partial != 0) {
        failed_ = true;
        results_.notes.push_back(what + ": " + std::to_string(partial) +
                                 " files arrived incomplete.");
    }
    std::cerr << "  " << what << ": p50 " << Percentile(ms, 0.5) << " ms after the close, " << early
              << " taken while open, " << retried << " at a later try\n";
}

// A private X server with a tray host in it, as the X11 integration test runs one.
struct XSession {
    std::unique_ptr<Child> server;
    std::unique_ptr<Child> tray;
    std::string display;
    std::string why;  // why there is none
};

XSession StartXSession(const TempHome& home) {
    XSession session;
    const std::string xvfb = Which("Xvfb"), trayer = Which("trayer");
    if (xvfb.empty() || trayer.empty() || Which("xdotool").empty() || Which("xwininfo").empty()) {
        session.why = "Xvfb, trayer, xdotool or xwininfo is not installed";
        return session;
    }
    // The server picks a free display itself and writes its number to its output.
    const std::string output = home.Root + "xvfb-output.txt";
    session.server =
        std::make_unique<Child>(std::vector<std::string>{xvfb, "-displayfd", "1", "-screen", "0",
                                                         "1280x1024x24", "-nolisten", "tcp"},
                                MoverEnvironment(home, false), output);
    const std::int64_t end = NowNs() + 30'000'000'000;
    while (session.display.empty() && NowNs() < end && session.server->Running()) {
        std::ifstream in(output);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                session.display = ":" + line;
            }
        }
        SleepUntilNs(NowNs() + 20'000'000);
    }
    if (session.display.empty()) {
        session.why = "Xvfb did not start";
        return session;
    }
    std::vector<std::string> env = MoverEnvironment(home, false);
    env.push_back("DISPLAY=" + session.display);
    session.tray = std::make_unique<Child>(
        std::vector<std::string>{trayer, "--edge", "top", "--align", "right", "--widthtype",
                                 "request", "--height", "24", "--SetDockType", "true",
                                 "--transparent", "false"},
        env, home.Root + "trayer-output.txt");
    return session;
}

// Whether the program's icon is docked in trayer's panel on the display.
bool TrayIconDocked(const std::string& display) {
    const std::string command =
        "panel=$(DISPLAY=" + display +
        " xdotool search --classname '^panel$' 2>/dev/null | head -n 1) && [ -n \"$panel\" ] && "
        "DISPLAY=" +
        display + " xwininfo -tree -id \"$panel\" 2>/dev/null | grep -qi '(\"skivora\"'";
    return std::system(command.c_str()) == 0;
}

void Bench::Idle(std::size_t rep) {
    // The programs idle side by side: an idle process's counters do not depend on its
    // neighbours, and the run takes a third of the time.
    struct Mode {
        std::string name;
        bool windows;
        bool x11;
        std::unique_ptr<TempHome> home;
        XSession session;
        Started started;
        ProcessCounters before;
    };
    std::vector<Mode> modes;
    modes.push_back(
        {"headless", false, false, std::make_unique<TempHome>(options_.tmp), {}, {}, {}});
    modes.push_back({"x11", true, true, std::make_unique<TempHome>(options_.tmp), {}, {}, {}});
    modes.push_back({"windows", true, false, std::make_unique<TempHome>(options_.tmp), {}, {}, {}});
    const std::string when = ", repetition " + std::to_string(rep + 1);
    for (Mode& mode : modes) {
        if (mode.x11) {
            mode.session = StartXSession(*mode.home);
            if (mode.session.display.empty()) {
                results_.notes.push_back("idle, windows loaded under Xvfb" + when +
                                         ": not measured, " + mode.session.why + ".");
                continue;
            }
        }
        mode.started = Start(Mover::Skivora, *mode.home, !mode.windows, mode.windows && !mode.x11,
                             mode.session.display);
        if (!mode.started.ready) {
            failed_ = true;
            results_.notes.push_back("idle, " + mode.name + when + ": the program did not start.");
            continue;
        }
        if (mode.x11) {
            const std::int64_t end = NowNs() + 30'000'000'000;
            bool docked = false;
            while (!(docked = TrayIconDocked(mode.session.display)) && NowNs() < end) {
                SleepUntilNs(NowNs() + 100'000'000);
            }
            if (!docked) {
                failed_ = true;
                results_.notes.push_back("idle, windows loaded under Xvfb" + when +
                                         ": the tray icon never docked in trayer; not measured.");
                mode.started.ready = false;
            }
        }
    }
    SleepUntilNs(NowNs() + 1'000'000'000);
    for (Mode& mode : modes) {
        if (mode.started.ready) {
            mode.before = ReadCounters(mode.started.child->Pid());
        }
    }
    SleepUntilNs(NowNs() + static_cast<std::int64_t>(options_.idleSeconds) * 1'000'000'000);
    for (Mode& mode : modes) {
        if (!mode.started.ready) {
            continue;
        }
        const pid_t pid = mode.started.child->Pid();
        const ProcessCounters after = ReadCounters(pid);
        if (mode.windows) {
            // The platform plugin is loaded only once a GUI application object exists.
            const bool loaded = MapsContain(pid, mode.x11 ? "libqxcb" : "libqoffscreen");
            if (!loaded) {
                results_.notes.push_back("idle, " + mode.name + when +
                                         ": the program loaded no Qt platform plugin.");
            }
        }
        const IdleDelta delta = Between(mode.before, after);
        results_.Add("idle_cpu_" + mode.name, Mover::Skivora, after.cpuMs - mode.before.cpuMs);
        results_.Add("idle_run_" + mode.name, Mover::Skivora, delta.runMs);
        results_.Add("idle_wakeups_" + mode.name, Mover::Skivora,
                     static_cast<double>(delta.wakeups));
        results_.Add("idle_threads_" + mode.name, Mover::Skivora,
                     static_cast<double>(delta.started + delta.ended));
        results_.Add("idle_rss_" + mode.name, Mover::Skivora,
                     static_cast<double>(after.rssKiB) / 1024.0);
        std::cerr << "  idle, " << mode.name << when << ": " << after.cpuMs - mode.before.cpuMs
                  << " ms CPU, " << delta.runMs << " ms run, " << delta.wakeups << " wake-ups, "
                  << delta.started << " threads started, " << delta.ended << " ended, "
                  << after.rssKiB << " KiB\n";
    }
    // The program goes before its tray host and its server.
    for (Mode& mode : modes) {
        if (mode.started.child) {
            mode.started.child->Stop();
        }
        if (mode.session.tray) {
            mode.session.tray->Stop();
        }
        if (mode.session.server) {
            mode.session.server->Stop();
        }
    }
}

std::string Bench::PathTarget(const std::string& kind) {
    if (kind == "disk") {
        if (!disk_) {
            disk_ = std::make_unique<ScratchMount>(ScratchMount::Kind::LoopExt4, options_.tmp,
                                                   options_.diskImageMb);
            if (disk_->Path.empty()) {
                results_.skipped["disk"] = "no loop-mounted ext4 here: " + disk_->why;
                std::cerr << "  disk: skipped, " << disk_->why << "\n";
            }
        }
        return disk_->Path;
    }
    if (!tmpfs_) {
        // Room for the file and the little the probes and the program's log leave.
        const std::size_t megabytes = options_.bigBytes / (1024 * 1024) + 256;
        tmpfs_ = std::make_unique<ScratchMount>(ScratchMount::Kind::Tmpfs, options_.tmp, megabytes);
        if (!tmpfs_->Path.empty()) {
            bigTarget_ = "a tmpfs of " + std::to_string(megabytes) +
                         " MiB mounted by the harness (`mount -t tmpfs`)";
        } else {
            std::string pattern = "/dev/shm/skivora-bench-XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr) {
                shmFallback_ = pattern + "/";
                bigTarget_ = "/dev/shm (no tmpfs of the harness's own: " + tmpfs_->why + ")";
                results_.notes.push_back("big: the target is on " + bigTarget_ + ".");
            } else {
                results_.skipped["big"] = "no tmpfs of the harness's own (" + tmpfs_->why +
                                          ") and no folder in /dev/shm (" + std::strerror(errno) +
                                          ")";
                std::cerr << "  big: skipped, " << results_.skipped["big"] << "\n";
            }
        }
    }
    return !tmpfs_->Path.empty() ? tmpfs_->Path : shmFallback_;
}

std::size_t Bench::FolderFiles(const std::string& kind) const {
    return kind == "nested" ? options_.nestedFiles
           : kind == "disk" ? options_.diskFiles
                            : options_.folderFiles;
}

std::size_t Bench::StageFolder(const std::string& kind, const std::string& path,
                               std::size_t files) const {
    if (kind == "nested") {
        return StageTree(path, files, options_.nestedFolders, options_.nestedDepth,
                         options_.fileBytes);
    }
    return StageTree(path, files, 0, 0, options_.fileBytes);
}

double Bench::BareInUseLoop(const std::string& path, std::size_t& failures) const {
    // Every folder below path with the names of its files, listed ahead as the burst makes
    // its names ahead: the loop times the per-file work alone.
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;
    std::vector<std::string> pending{path};
    while (!pending.empty()) {
        const std::string folder = pending.back();
        pending.pop_back();
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_symlink()) {
                continue;
            }
            if (entry.is_directory()) {
                pending.push_back(entry.path().string());
            } else {
                files.push_back(entry.path().filename().string());
            }
        }
        folders.emplace_back(folder, std::move(files));
    }
    std::size_t failed = 0;
    const std::int64_t begin = NowNs();
    for (const auto& [folder, files] : folders) {
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) {
            failed += files.size();
            continue;
        }
        for (const std::string& name : files) {
            const int fd =
                openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                ++failed;
                continue;
            }
            struct stat info;
            if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0 || fstat(fd, &info) != 0 ||
                fcntl(fd, F_SETLEASE, F_UNLCK) != 0) {
                ++failed;
            }
            close(fd);
        }
        close(dir);
    }
    const double ms = static_cast<double>(NowNs() - begin) / 1e6;
    failures += failed;
    return failed == 0 ? ms : INFINITY;
}

double Bench::BareCopy(const std::string& source, const std::string& into, std::string& how) const {
    // The program's chunk: it looks at its lease between chunks.
    constexpr std::size_t Chunk = 4 << 20;
    const std::string to = into + "bare-copy.dat";
    const std::int64_t begin = NowNs();
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    how = "copy_file_range";
    bool first = true;
    while (ok) {
        const ssize_t copied = how == "copy_file_range"
                                   ? copy_file_range(in, nullptr, out, nullptr, Chunk, 0)
                                   : sendfile(out, in, nullptr, Chunk);
        if (copied > 0) {
            first = false;
        } else if (copied == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (first && how == "copy_file_range" &&
                   (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
            how = "sendfile";
        } else {
            ok = false;
        }
    }
    if (out >= 0) {
        ok = close(out) == 0 && ok;
    }
    if (in >= 0) {
        close(in);
    }
    const double ms = static_cast<double>(NowNs() - begin) / 1e6;
    struct stat copiedInfo, sourceInfo;
    ok = ok && stat(to.c_str(), &copiedInfo) == 0 && stat(source.c_str(), &sourceInfo) == 0 &&
         copiedInfo.st_size == sourceInfo.st_size;
    unlink(to.c_str());
    return ok ? ms : INFINITY;
}

void Bench::FolderPath(const std::string& kind, std::size_t rep) {
    std::string mount;
    if (kind == "disk") {
        mount = PathTarget(kind);
        if (mount.empty()) {
            return;
        }
    }
    // Drift on a shared machine spreads over both instead of favouring whoever runs first.
    ReferenceOutcome reference;
    FolderOutcome skivora;
    if (rep % 2 == 0) {
        reference = FolderReference(kind, rep, mount);
        skivora = FolderSkivora(kind, rep, mount);
    } else {
        skivora = FolderSkivora(kind, rep, mount);
        reference = FolderReference(kind, rep, mount);
    }
    if (!mount.empty()) {
        return;
    }
    // The floor on one file system: the move itself, and the look at every file that no
    // mover which refuses to take a file in use can skip. Both ratios are of this
    // repetition's own figures.
    const std::size_t files = FolderFiles(kind);
    const double floor = reference.mvMs + reference.loopMs;
    results_.Add("floor_" + kind + "_mv", Mover::Skivora, reference.mvMs, files);
    results_.Add("floor_" + kind + "_loop", Mover::Skivora, reference.loopMs, files);
    results_.Add("floor_" + kind + "_floor", Mover::Skivora, floor, files);
    results_.Add("floor_" + kind + "_skivora", Mover::Skivora, skivora.settled, files);
    results_.Add("floor_" + kind + "_ratio", Mover::Skivora, RepRatio(skivora.settled, floor),
                 files);
    results_.Add("floor_" + kind + "_mv_ratio", Mover::Skivora,
                 RepRatio(skivora.settled, reference.mvMs), files);
}

Bench::ReferenceOutcome Bench::FolderReference(const std::string& kind, std::size_t rep,
                                               const std::string& mount) {
    const bool across = !mount.empty();
    const std::string name = "f" + std::to_string(rep + 1);
    const std::string what = kind + ", reference, repetition " + std::to_string(rep + 1);
    TempHome home(options_.tmp);
    const std::size_t files = StageFolder(kind, home.Staging + name, FolderFiles(kind));
    const std::size_t bytes = files * options_.fileBytes;
    const std::string source = home.Desktop + name;
    if (rename((home.Staging + name).c_str(), source.c_str()) != 0) {
        throw std::runtime_error("rename " + home.Staging + name + ": " + std::strerror(errno));
    }
    std::string into = home.Target;
    if (across) {
        into = mount + "reference-" + kind + "-" + std::to_string(rep + 1) + "/";
        std::filesystem::create_directory(into);
    }
    FlushFileSystem(into);
    ReferenceOutcome outcome;
    if (!across) {
        std::size_t failures = 0;
        outcome.loopMs = BareInUseLoop(source, failures);
        results_.Add("floor_" + kind + "_loop_failures", Mover::Skivora,
                     static_cast<double>(failures), files);
        if (failures != 0) {
            failed_ = true;
            results_.notes.push_back(what + ": the bare in-use loop failed on " +
                                     std::to_string(failures) + " files.");
        }
    }
    const std::string to = into + name;
    std::vector<std::string> command;
    if (across) {
        command = {
            "/bin/sh", "-c",   "cp -a -- \"$1\" \"$2\" && sync -f -- \"$2\" && rm -rf -- \"$1\"",
            "sh",      source, to};
        results_.references[kind] =
            "sh -c 'cp -a -- \"$1\" \"$2\" && sync -f -- \"$2\" && rm -rf -- \"$1\"'";
    } else {
        command = {Which("mv"), source, to};
        results_.references[kind] = "mv";
    }
    const CommandRun run = RunCommand(command, home.Root + "reference-output.txt");
    const TreeCount copied = CountTree(to);
    const bool whole = run.status == 0 && copied.files == files && copied.bytes == bytes &&
                       !CountTree(source).exists;
    const double ms = whole ? static_cast<double>(run.ns) / 1e6 : INFINITY;
    outcome.mvMs = ms;
    if (!whole) {
        failed_ = true;
        results_.notes.push_back(what + ": exit status " + std::to_string(run.status) + ", " +
                                 std::to_string(copied.files) + " of " + std::to_string(files) +
                                 " files in the target.");
    }
    results_.Add(kind + "_lost", Mover::Reference, whole ? 0 : 1, files);
    results_.Add(kind + "_raw", Mover::Reference, ms, files);
    results_.Add(kind + "_settled", Mover::Reference, ms, files);
    if (across) {
        results_.Add(kind + "_done_settled", Mover::Reference, ms, files);
        RemoveTree(into);
        FlushFileSystem(mount);
    }
    std::cerr << "  " << what << ": " << ms << " ms";
    if (!across) {
        std::cerr << ", bare in-use loop " << outcome.loopMs << " ms";
        // One renameat2 of a folder with the same content.
        const std::string second = "r" + name;
        StageFolder(kind, home.Staging + second, files);
        if (rename((home.Staging + second).c_str(), (home.Desktop + second).c_str()) != 0) {
            throw std::runtime_error("rename " + home.Staging + second + ": " +
                                     std::strerror(errno));
        }
        const std::int64_t begin = NowNs();
        const bool renamed =
            syscall(SYS_renameat2, AT_FDCWD, (home.Desktop + second).c_str(), AT_FDCWD,
                    (home.Target + second).c_str(), RENAME_NOREPLACE) == 0;
        const double renameMs = renamed ? static_cast<double>(NowNs() - begin) / 1e6 : INFINITY;
        results_.Add(kind + "_raw", Mover::Limit, renameMs, files);
        results_.Add(kind + "_settled", Mover::Limit, renameMs, files);
        std::cerr << ", in-process renameat2 " << renameMs << " ms";
    }
    std::cerr << "\n";
    return outcome;
}

Bench::FolderOutcome Bench::FolderSkivora(const std::string& kind, std::size_t rep,
                                          const std::string& mount, const std::string& givenKey,
                                          std::size_t givenFiles) {
    const bool across = !mount.empty();
    const std::string key = givenKey.empty() ? kind : givenKey;
    const std::string name = "f" + std::to_string(rep + 1);
    const std::string what = key + ", Skivora, repetition " + std::to_string(rep + 1);
    TempHome home(options_.tmp);
    std::string into = home.Target;
    if (across) {
        into = mount + "skivora-" + key + "-" + std::to_string(rep + 1) + "/";
        std::filesystem::create_directory(into);
    }
    WriteSettings(home, into, true, options_.folderDelayMs);
    const std::size_t files =
        StageFolder(kind, home.Staging + name, givenFiles != 0 ? givenFiles : FolderFiles(kind));
    const std::size_t bytes = files * options_.fileBytes;
    // A new folder skips the settle period that files keep: it waits for its quiet delay
    // alone, from the moment the program saw it.
    const double waits = options_.folderDelayMs;
    // Every figure counts this repetition, a failed one too.
    auto add = [&](const std::string& figure, double value) {
        results_.Add(key + figure, Mover::Skivora, value, files);
    };
    auto cleanup = [&] {
        if (across) {
            RemoveTree(into);
            FlushFileSystem(mount);
        }
    };
    Started started = Start(Mover::Skivora, home, false, true, "", into);
    if (!started.ready) {
        failed_ = true;
        results_.notes.push_back(what + ": the program did not start.");
        add("_lost", 1);
        add("_raw", INFINITY);
        add("_settled", INFINITY);
        if (across) {
            add("_done_settled", INFINITY);
        }
        cleanup();
        return {};
    }
    FlushFileSystem(into);
    // The program parks a folder under a name of its own that ends with "_" and the
    // folder's name, and removes it under that name once it is copied.
    const std::string parked = "_" + name;
    EventWatch watch(
        {{into, IN_MOVED_TO | IN_CREATE, [&](const std::string& entry) { return entry == name; }},
         {home.Desktop, IN_DELETE | IN_MOVED_FROM, [&](const std::string& entry) {
              return entry.size() > parked.size() &&
                     entry.compare(entry.size() - parked.size(), parked.size(), parked) == 0;
          }}});
    const pid_t pid = started.child->Pid();
    const ProcessCounters before = ReadCounters(pid);
    // Generous, and growing with the folder: a file system busy with others' writes has
    // been seen to take 3 ms for every file removed.
    const std::int64_t slack = 120'000 + 5 * static_cast<std::int64_t>(files);
    const std::int64_t begin = NowNs();
    if (rename((home.Staging + name).c_str(), (home.Desktop + name).c_str()) != 0) {
        throw std::runtime_error("rename " + home.Staging + name + ": " + std::strerror(errno));
    }
    const std::int64_t arrived =
        watch.Wait(0, std::chrono::milliseconds(static_cast<std::int64_t>(waits) + slack));
    const std::int64_t done =
        across && arrived >= 0 ? watch.Wait(1, std::chrono::milliseconds(slack)) : -1;
    const ProcessCounters after = ReadCounters(pid);
    started.child->Stop();
    const TreeCount copied = CountTree(into + name);
    const bool whole = arrived >= 0 && copied.files == files && copied.bytes == bytes;
    const double ms = whole ? static_cast<double>(arrived - begin) / 1e6 : INFINITY;
    add("_lost", whole ? 0 : 1);
    add("_raw", ms);
    add("_settled", ms - waits);
    add("_cpu", after.cpuMs - before.cpuMs);
    if (!whole) {
        failed_ = true;
        results_.notes.push_back(
            what + ": " +
            (arrived < 0 ? std::string("the folder never arrived in the target")
                         : "the folder arrived with " + std::to_string(copied.files) + " of " +
                               std::to_string(files) + " files, " + std::to_string(copied.bytes) +
                               " of " + std::to_string(bytes) + " bytes") +
            ".");
    } else if (ms < waits) {
        results_.notes.push_back(what + ": the folder arrived " + std::to_string(ms) +
                                 " ms after the rename, sooner than the quiet delay.");
    }
    double doneMs = INFINITY;
    if (across) {
        if (whole && done >= 0) {
            doneMs = static_cast<double>(done - begin) / 1e6;
        } else if (whole) {
            failed_ = true;
            results_.notes.push_back(what + ": the source was not removed from the Desktop.");
        }
        add("_done_settled", doneMs - waits);
    }
    std::cerr << "  " << what << ": " << ms << " ms, " << ms - waits << " ms after the quiet delay";
    if (across) {
        std::cerr << ", source gone after " << doneMs - waits << " ms";
    }
    std::cerr << ", " << after.cpuMs - before.cpuMs << " ms CPU\n";
    cleanup();
    return {ms - waits, doneMs - waits};
}

void Bench::BigFile(std::size_t rep) {
    const std::string mount = PathTarget("big");
    if (mount.empty()) {
        return;
    }
    const std::string name = "big" + std::to_string(rep + 1) + ".dat";
    const std::size_t bytes = options_.bigBytes;
    const std::string when = ", repetition " + std::to_string(rep + 1);
    double mvMs = INFINITY, copyMs = INFINITY, skivoraMs = INFINITY, skivoraDoneMs = INFINITY;
    auto reference = [&] {
        TempHome home(options_.tmp);
        StageBigFile(home.Staging + name, bytes);
        const std::string source = home.Desktop + name;
        if (rename((home.Staging + name).c_str(), source.c_str()) != 0) {
            throw std::runtime_error("rename " + home.Staging + name + ": " + std::strerror(errno));
        }
        const std::string into = mount + "reference-" + std::to_string(rep + 1) + "/";
        std::filesystem::create_directory(into);
        // The floor: the same file copied into the same tmpfs by the harness itself, the way
        // the program copies, just before mv moves it; the copy is removed at once.
        std::string how;
        copyMs = BareCopy(source, into, how);
        results_.references["big_copy"] = how;
        if (!std::isfinite(copyMs)) {
            failed_ = true;
            results_.notes.push_back("big, bare copy" + when + ": the copy failed (" + how + ").");
        }
        results_.references["big"] = "mv";
        const CommandRun run =
            RunCommand({Which("mv"), source, into + name}, home.Root + "reference-output.txt");
        const TreeCount copied = CountTree(into + name);
        const bool whole = run.status == 0 && copied.files == 1 && copied.bytes == bytes &&
                           !CountTree(source).exists;
        const double ms = whole ? static_cast<double>(run.ns) / 1e6 : INFINITY;
        mvMs = ms;
        if (!whole) {
            failed_ = true;
            results_.notes.push_back("big, reference" + when + ": exit status " +
                                     std::to_string(run.status) + ", " +
                                     std::to_string(copied.bytes) + " of " + std::to_string(bytes) +
                                     " bytes in the target.");
        }
        for (const char* figure : {"big_raw", "big_settled", "big_done_settled"}) {
            results_.Add(figure, Mover::Reference, ms, 1);
        }
        results_.Add("big_lost", Mover::Reference, whole ? 0 : 1, 1);
        RemoveTree(into);
        std::cerr << "  big, reference" << when << ": " << ms << " ms, bare copy (" << how << ") "
                  << copyMs << " ms\n";
    };
    auto skivora = [&] {
        TempHome home(options_.tmp);
        const std::string into = mount + "skivora-" + std::to_string(rep + 1) + "/";
        std::filesystem::create_directory(into);
        WriteSettings(home, into, false, options_.folderDelayMs);
        StageBigFile(home.Staging + name, bytes);
        const double settle = options_.settleMs;
        auto add = [&](const char* figure, double value) {
            results_.Add(figure, Mover::Skivora, value, 1);
        };
        Started started = Start(Mover::Skivora, home, false, true, "", into);
        if (!started.ready) {
            failed_ = true;
            results_.notes.push_back("big, Skivora" + when + ": the program did not start.");
            add("big_lost", 1);
            for (const char* figure : {"big_raw", "big_settled", "big_done_settled"}) {
                add(figure, INFINITY);
            }
            RemoveTree(into);
            return;
        }
        auto named = [&](const std::string& entry) { return entry == name; };
        EventWatch watch({{into, IN_MOVED_TO | IN_CREATE, named},
                          {home.Desktop, IN_DELETE | IN_MOVED_FROM, named}});
        const pid_t pid = started.child->Pid();
        const ProcessCounters before = ReadCounters(pid);
        const std::int64_t begin = NowNs();
        if (rename((home.Staging + name).c_str(), (home.Desktop + name).c_str()) != 0) {
            throw std::runtime_error("rename " + home.Staging + name + ": " + std::strerror(errno));
        }
        const std::int64_t arrived =
            watch.Wait(0, std::chrono::milliseconds(options_.settleMs + 300'000));
        const std::int64_t done = arrived >= 0 ? watch.Wait(1, std::chrono::seconds(120)) : -1;
        const ProcessCounters after = ReadCounters(pid);
        started.child->Stop();
        const TreeCount copied = CountTree(into + name);
        const bool whole = arrived >= 0 && copied.files == 1 && copied.bytes == bytes;
        const double ms = whole ? static_cast<double>(arrived - begin) / 1e6 : INFINITY;
        const double doneMs =
            whole && done >= 0 ? static_cast<double>(done - begin) / 1e6 : INFINITY;
        if (!whole) {
            failed_ = true;
            results_.notes.push_back("big, Skivora" + when + ": " + std::to_string(copied.bytes) +
                                     " of " + std::to_string(bytes) + " bytes in the target.");
        } else if (done < 0) {
            failed_ = true;
            results_.notes.push_back("big, Skivora" + when +
                                     ": the source was not removed from the Desktop.");
        }
        add("big_lost", whole ? 0 : 1);
        add("big_raw", ms);
        add("big_settled", ms - settle);
        add("big_done_settled", doneMs - settle);
        add("big_cpu", after.cpuMs - before.cpuMs);
        skivoraMs = ms - settle;
        skivoraDoneMs = doneMs - settle;
        RemoveTree(into);
        std::cerr << "  big, Skivora" << when << ": " << ms << " ms, " << ms - settle
                  << " ms after the settle period, source gone after " << doneMs - settle << " ms, "
                  << after.cpuMs - before.cpuMs << " ms CPU\n";
    };
    if (rep % 2 == 0) {
        reference();
        skivora();
    } else {
        skivora();
        reference();
    }
    auto add = [&](const std::string& figure, double value) {
        results_.Add("floor_big_" + figure, Mover::Skivora, value, 1);
    };
    add("mv", mvMs);
    add("floor", copyMs);
    add("skivora", skivoraMs);
    add("done", skivoraDoneMs);
    add("ratio", RepRatio(skivoraMs, copyMs));
    add("done_ratio", RepRatio(skivoraDoneMs, copyMs));
    add("mv_ratio", RepRatio(skivoraMs, mvMs));
}

void Bench::ScaleBurst(std::size_t rep) {
    const std::size_t small = options_.burst, big = options_.scaleFiles;
    BurstOutcome base, scaled;
    auto runBase = [&] {
        base = PerItemBurst("scale_burst_base", "scale, " + std::to_string(small) + "-file burst",
                            options_.fileBytes, 0, rep, small);
    };
    auto runBig = [&] {
        scaled = PerItemBurst("scale_burst_big", "scale, " + std::to_string(big) + "-file burst",
                              options_.fileBytes, 0, rep, big);
    };
    if (rep % 2 == 0) {
        runBase();
        runBig();
    } else {
        runBig();
        runBase();
    }
    const double times = static_cast<double>(big) / static_cast<double>(small);
    results_.Add("scale_burst_ratio", Mover::Skivora,
                 RepRatio(scaled.settled, times * base.settled), big);
    results_.Add("scale_burst_cpu_ratio", Mover::Skivora,
                 RepRatio(scaled.cpuMs, times * base.cpuMs), big);
}

void Bench::ScaleFolder(const std::string& kind, std::size_t rep) {
    std::string mount;
    if (kind == "scale-tmpfs") {
        if (!scaleTmpfs_) {
            // Room for the big folder, its blocks rounded up to pages, and a margin for
            // the probes and the program's log.
            const std::size_t page = 4096;
            const std::size_t perFile = (options_.fileBytes + page - 1) / page * page;
            const std::size_t megabytes = options_.scaleFiles * perFile / (1024 * 1024) + 512;
            scaleTmpfs_ =
                std::make_unique<ScratchMount>(ScratchMount::Kind::Tmpfs, options_.tmp, megabytes);
            if (scaleTmpfs_->Path.empty()) {
                results_.skipped[kind] = "no tmpfs of the harness's own: " + scaleTmpfs_->why;
                std::cerr << "  " << kind << ": skipped, " << scaleTmpfs_->why << "\n";
            }
        }
        mount = scaleTmpfs_->Path;
        if (mount.empty()) {
            return;
        }
    }
    const std::string key = kind == "scale-tmpfs" ? "scale_tmpfs" : "scale_folder";
    const std::size_t small = options_.folderFiles, big = options_.scaleFiles;
    FolderOutcome base, scaled;
    auto runBase = [&] { base = FolderSkivora("folder", rep, mount, key + "_base", small); };
    auto runBig = [&] { scaled = FolderSkivora("folder", rep, mount, key + "_big", big); };
    if (rep % 2 == 0) {
        runBase();
        runBig();
    } else {
        runBig();
        runBase();
    }
    const double times = static_cast<double>(big) / static_cast<double>(small);
    results_.Add(key + "_ratio", Mover::Skivora, RepRatio(scaled.settled, times * base.settled),
                 big);
    if (!mount.empty()) {
        results_.Add(key + "_done_ratio", Mover::Skivora,
                     RepRatio(scaled.doneSettled, times * base.doneSettled), big);
    }
}

std::pair<double, double> Bench::StartupOnce(const std::string& key, std::size_t present,
                                             std::size_t rep) {
    const std::string what = key + ", repetition " + std::to_string(rep + 1);
    auto add = [&](const std::string& figure, double value) {
        results_.Add(key + "_" + figure, Mover::Skivora, value);
    };
    TempHome home(options_.tmp);
    for (std::size_t i = 0; i < present; ++i) {
        const std::string path = home.Desktop + WorkloadName('k', i);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw std::runtime_error("create " + path + ": " + std::strerror(errno));
        }
        close(fd);
    }
    FlushFileSystem(home.Desktop);
    EventWatch watch({{home.Target, IN_MOVED_TO | IN_CREATE,
                       [](const std::string& entry) { return entry.rfind("start", 0) == 0; }}});
    const std::vector<std::string> command = Command(Mover::Skivora, home, false);
    const std::vector<std::string> env = MoverEnvironment(home, true);
    // From just before the program is started, a new file is renamed onto the Desktop
    // every 5 ms until one reaches the target: the first that the program takes as new.
    const std::int64_t begin = NowNs();
    Child child(command, env, home.Root + "mover-output.txt");
    const std::int64_t deadline = begin + 120'000'000'000;
    std::int64_t arrived = -1;
    for (std::size_t probe = 0; arrived < 0 && NowNs() < deadline && child.Running(); ++probe) {
        const std::string name = "start" + std::to_string(probe) + ".dat";
        const std::string staged = home.Staging + name;
        const int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, "start", 5) != 5) {
            throw std::runtime_error("write " + staged + ": " + std::strerror(errno));
        }
        close(fd);
        if (rename(staged.c_str(), (home.Desktop + name).c_str()) != 0) {
            throw std::runtime_error("rename " + staged + ": " + std::strerror(errno));
        }
        arrived = watch.Wait(0, std::chrono::milliseconds(5));
    }
    if (arrived < 0) {
        // A probe renamed in last may still be settling.
        arrived = watch.Wait(0, std::chrono::milliseconds(options_.settleMs + 5000));
    }
    const ProcessCounters counters = ReadCounters(child.Pid());
    child.Stop();
    if (arrived < 0) {
        failed_ = true;
        results_.notes.push_back(what +
                                 ": no new file reached the target within 120 s of the "
                                 "program's start.");
        add("lost", 1);
        add("raw", INFINITY);
        add("settled", INFINITY);
        return {INFINITY, INFINITY};
    }
    const double ms = static_cast<double>(arrived - begin) / 1e6;
    add("lost", 0);
    add("raw", ms);
    add("settled", ms - options_.settleMs);
    add("cpu", counters.cpuMs);
    std::cerr << "  " << what << ": first new file in the target " << ms << " ms after the start, "
              << ms - options_.settleMs << " ms after the settle period, " << counters.cpuMs
              << " ms CPU\n";
    return {ms - options_.settleMs, counters.cpuMs};
}

void Bench::Startup(std::size_t rep) {
    std::pair<double, double> empty, crowded;
    auto runEmpty = [&] { empty = StartupOnce("startup_empty", 0, rep); };
    auto runCrowded = [&] { crowded = StartupOnce("startup_crowded", options_.startupItems, rep); };
    if (rep % 2 == 0) {
        runEmpty();
        runCrowded();
    } else {
        runCrowded();
        runEmpty();
    }
    results_.Add("startup_ratio", Mover::Skivora, RepRatio(crowded.first, empty.first));
    results_.Add("startup_cpu_ratio", Mover::Skivora, RepRatio(crowded.second, empty.second));
}

void Bench::ScaleLog() {
    if (options_.logpageProgram.empty() || access(options_.logpageProgram.c_str(), X_OK) != 0) {
        results_.skipped["scale-log"] =
            "no log-page benchmark (`skivora_bench_logpage`): the build has no Qt windows";
        std::cerr << "  scale-log: skipped, no log-page benchmark\n";
        return;
    }
    TempHome home(options_.tmp);
    const std::string output = home.Root + "logpage-output.txt";
    std::cerr << "  scale-log: a log of " << options_.logLines << " lines against one of "
              << options_.logBytes << " bytes, " << options_.logReps << " repetitions\n";
    const CommandRun run =
        RunCommand({options_.logpageProgram, "--scale-bytes", std::to_string(options_.logBytes),
                    "--lines", std::to_string(options_.logLines), "--reps",
                    std::to_string(options_.logReps), "--tmp", options_.tmp},
                   output);
    // One line per case, size and repetition:
    // "scale <case> <base|big> <rep> <lines> <bytes> <wall ms> <cpu ms> <peak kB> <ok>".
    struct Sample {
        double wall = INFINITY, cpu = INFINITY, peakMb = INFINITY, bytes = 0;
    };
    std::map<std::string, std::map<std::string, std::map<int, Sample>>> samples;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
        char caseName[32], size[8];
        int rep = 0, ok = 0;
        long long lines = 0, bytes = 0, peakKb = 0;
        double wall = 0, cpu = 0;
        if (std::sscanf(line.c_str(), "scale %31s %7s %d %lld %lld %lf %lf %lld %d", caseName, size,
                        &rep, &lines, &bytes, &wall, &cpu, &peakKb, &ok) == 9) {
            Sample& sample = samples[caseName][size][rep];
            sample.bytes = static_cast<double>(bytes);
            if (ok == 1) {
                sample.wall = wall;
                sample.cpu = cpu;
                sample.peakMb = static_cast<double>(peakKb) * 1024 / 1e6;
            }
            results_.scaleLogLines[size] = static_cast<std::size_t>(lines);
            results_.scaleLogBytes[size] = static_cast<std::size_t>(bytes);
        }
    }
    if (run.status != 0) {
        failed_ = true;
        results_.notes.push_back("scale-log: the log-page benchmark ended with status " +
                                 std::to_string(run.status) + "; its output is in " + output +
                                 " until the harness ends.");
        std::ifstream text(output);
        std::cerr << text.rdbuf() << "\n";
    }
    for (const char* caseName : {"ours-load", "ours-down", "ours-up"}) {
        for (std::size_t rep = 0; rep < options_.logReps; ++rep) {
            const Sample base = samples[caseName]["base"][static_cast<int>(rep)];
            const Sample big = samples[caseName]["big"][static_cast<int>(rep)];
            const std::string key = std::string("log_") + caseName;
            if (!std::isfinite(base.wall) || !std::isfinite(big.wall)) {
                failed_ = true;
                results_.notes.push_back("scale-log, " + std::string(caseName) + ", repetition " +
                                         std::to_string(rep + 1) +
                                         ": a run failed or did not find its term.");
            }
            const double times = base.bytes > 0 ? big.bytes / base.bytes : INFINITY;
            results_.Add(key + "_base_wall", Mover::Skivora, base.wall);
            results_.Add(key + "_big_wall", Mover::Skivora, big.wall);
            results_.Add(key + "_base_cpu", Mover::Skivora, base.cpu);
            results_.Add(key + "_big_cpu", Mover::Skivora, big.cpu);
            results_.Add(key + "_base_peak", Mover::Skivora, base.peakMb);
            results_.Add(key + "_big_peak", Mover::Skivora, big.peakMb);
            results_.Add(key + "_ratio", Mover::Skivora, RepRatio(big.wall, times * base.wall));
            results_.Add(key + "_cpu_ratio", Mover::Skivora, RepRatio(big.cpu, times * base.cpu));
            // Memory that grows with the log is only part of the peak: plainly big ÷ small.
            results_.Add(key + "_peak_ratio", Mover::Skivora, RepRatio(big.peakMb, base.peakMb));
        }
    }
}

void Bench::Report() {
    Machine machine = DescribeMachine(options_.tmp);
    machine.loadStart = loadStart_;
    machine.loadEnd = LoadAverage();
    machine.wakeStart = wakeStart_;
    machine.wakeEnd = WakeLateness(3000);
    std::string plotName;
    if (!options_.report.empty()) {
        std::filesystem::path plot = options_.plot;
        if (plot.empty()) {
            plot = std::filesystem::path(options_.report).parent_path() / "latency.png";
        }
        std::error_code ignored;
        std::filesystem::create_directories(plot.parent_path(), ignored);
        if (results_.latencies.empty()) {
            // Only the paths ran: there is no latency to draw.
        } else if (Plot(results_, plot.string())) {
            plotName =
                std::filesystem::relative(std::filesystem::absolute(plot),
                                          std::filesystem::absolute(options_.report).parent_path())
                    .string();
        } else {
            results_.notes.push_back("gnuplot did not draw the latency plot.");
        }
    }
    RunShape shape;
    shape.latency = options_.latency;
    shape.burst = options_.burst;
    shape.inPlace = options_.inPlace;
    shape.perItemBurst = options_.perItemBurst;
    shape.crowded = options_.crowded;
    shape.reps = options_.reps;
    shape.fileBytes = options_.fileBytes;
    shape.idleSeconds = options_.idleSeconds;
    shape.intervalMs = options_.intervalMs;
    shape.settleMs = options_.settleMs;
    // The report names the programs as a reader of the repository finds them: relative
    // to where the harness ran (the repository, for make bench).
    shape.program = std::filesystem::proximate(options_.program).string();
    shape.headlessProgram = std::filesystem::proximate(options_.headlessProgram).string();
    shape.inotifyWaitBurst = options_.inotifyWaitBurst;
    shape.inPlaceHoldMs = options_.inPlaceHoldMs;
    shape.folderFiles = options_.folderFiles;
    shape.nestedFiles = options_.nestedFiles;
    shape.nestedFolders = options_.nestedFolders;
    shape.nestedDepth = options_.nestedDepth;
    shape.diskFiles = options_.diskFiles;
    shape.diskImageMb = options_.diskImageMb;
    shape.bigBytes = options_.bigBytes;
    shape.folderDelayMs = options_.folderDelayMs;
    shape.bigTarget = bigTarget_.empty() ? "a tmpfs" : bigTarget_;
    shape.command = options_.command;
    auto has = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](const char* name) { return options_.workloads.count(name) != 0; });
    };
    shape.classic = has({"latency", "burst", "in-place", "idle"});
    shape.paths = has({"folder", "nested", "disk", "big"});
    shape.perItem = has({"per-item"});
    shape.floors = has({"folder", "nested", "big"});
    shape.scale = has({"scale-burst", "scale-folder", "scale-tmpfs", "startup", "scale-log"});
    shape.scaleFiles = options_.scaleFiles;
    shape.scaleReps = options_.scaleReps;
    shape.startupItems = options_.startupItems;
    shape.logBytes = options_.logBytes;
    shape.logLines = options_.logLines;
    shape.logReps = options_.logReps;
    if (!options_.report.empty()) {
        std::ofstream(options_.report) << Markdown(results_, machine, shape, plotName);
        std::cerr << "report written to " << options_.report << "\n";
    }
    // A table is printed only when this run filled at least one of its rows.
    for (const std::string& table : {Table(results_), PerItemTable(results_), PathTable(results_),
                                     FloorTable(results_), ScaleTable(results_)}) {
        if (std::count(table.begin(), table.end(), '\n') > 2) {
            std::cout << "\n" << table;
        }
    }
    for (const std::string& note : results_.notes) {
        std::cout << "note: " << note << "\n";
    }
    std::cout << "machine: " << machine.cores << " cores, kernel " << machine.kernel << ", "
              << machine.folder << " on " << machine.fileSystem << ", load average "
              << machine.loadStart << " at the start, " << machine.loadEnd << " at the end\n"
              << "wake-up lateness of a 1 ms sleep: " << machine.wakeStart << " at the start, "
              << machine.wakeEnd << " at the end\n";
}

int Bench::Run() {
    wakeStart_ = WakeLateness(3000);
    const bool inotifyWait = OnPath("inotifywait");
    const bool watchdog =
        std::system("/usr/bin/python3 -c 'import watchdog.observers' >/dev/null 2>&1") == 0;
    if (options_.peers != "off") {
        if (inotifyWait) {
            peers_.push_back(Mover::InotifyWait);
        }
        if (watchdog) {
            peers_.push_back(Mover::Watchdog);
            peers_.push_back(Mover::WatchdogNoHold);
        }
        if (options_.peers == "on" && (!inotifyWait || !watchdog)) {
            throw std::runtime_error("--peers on, but inotifywait or python3-watchdog is missing");
        }
        if (!inotifyWait || !watchdog) {
            results_.notes.push_back(
                "Skipped the alternatives that are not installed (inotify-tools, "
                "python3-watchdog).");
        }
    }
    auto has = [&](const char* name) { return options_.workloads.count(name) != 0; };
    for (std::size_t rep = 0; rep < options_.reps; ++rep) {
        std::cerr << "repetition " << rep + 1 << " of " << options_.reps << "\n";
        // Movers take turns within a repetition, so drift on a shared machine spreads
        // over all of them instead of favouring whoever ran first.
        if (has("latency")) {
            Latency(Mover::Skivora, rep);
            for (const Mover peer : peers_) {
                Latency(peer, rep);
            }
        }
        if (has("burst")) {
            Limit(rep);
            Burst(Mover::Skivora, rep);
            for (const Mover peer : peers_) {
                Burst(peer, rep);
            }
        }
        if (has("in-place")) {
            InPlace(rep);
        }
        if (has("per-item")) {
            PerItem(rep);
        }
        if (has("idle")) {
            Idle(rep);
        }
        if (has("folder")) {
            FolderPath("folder", rep);
        }
        if (has("nested")) {
            FolderPath("nested", rep);
        }
        if (has("disk")) {
            FolderPath("disk", rep);
        }
        if (has("big")) {
            BigFile(rep);
        }
        // The scale rows take minutes each: they may run fewer repetitions.
        if (rep < options_.scaleReps) {
            if (has("scale-burst")) {
                ScaleBurst(rep);
            }
            if (has("scale-folder")) {
                ScaleFolder("scale-folder", rep);
            }
            if (has("scale-tmpfs")) {
                ScaleFolder("scale-tmpfs", rep);
            }
            if (has("startup")) {
                Startup(rep);
            }
        }
    }
    // Its repetitions are its own: each case of the log page runs in a process of its own,
    // and the big log is written once.
    if (has("scale-log")) {
        ScaleLog();
    }
    Report();
    return failed_ ? 1 : 0;
}

}  // namespace

}  // namespace skivora::bench

int main(int argc, char** argv) {
    // A mover that dies early must not end the harness through a broken pipe.
    signal(SIGPIPE, SIG_IGN);
    // Every in-place writer holds its file open for longer than the settle period, so
    // hundreds are open at once.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    try {
        skivora::bench::Bench bench(skivora::bench::Parse(argc, argv));
        return bench.Run();
    } catch (const std::exception& error) {
        std::cerr << "skivora_bench: " << error.what() << "\n";
        return 2;
    }
}
