// Measures the program as a black box against the bare rename loop and two simple
// movers, and writes the figures as a markdown table with a latency plot.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include <vector>

#include "Report.h"
#include "Sandbox.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace skivora::bench {

namespace {

struct Options {
    std::string program = SKIVORA_BIN;
    std::string headlessProgram = SKIVORA_HEADLESS_BIN;
    std::string peersDir = SKIVORA_BENCH_PEERS;
    std::string tmp = "/tmp";
    std::string report;
    std::string plot;
    std::string peers = "auto";
    std::set<std::string> workloads = {"latency", "burst", "in-place", "idle"};
    std::size_t latency = 1000;
    std::size_t burst = 10000;
    std::size_t inotifyWaitBurst = 2000;
    std::size_t inPlace = 1000;
    std::size_t reps = 5;
    std::size_t fileBytes = 4096;
    int idleSeconds = 30;
    int intervalMs = 5;
    int stallMs = 15000;
    // The program's own settle period. It is not read from the program, which runs as a
    // black box; a program built with another period is measured with this changed.
    int settleMs = 2000;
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
    "  --idle S                 seconds of idle measurement (30)\n"
    "  --reps N                 repetitions of every figure (5)\n"
    "  --file-bytes N           size of every file (4096)\n"
    "  --workloads LIST         comma list of latency,burst,in-place,idle (all)\n"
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
    if (options.settleMs < 0) {
        throw std::invalid_argument("--settle-ms must not be negative");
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

std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

class Bench {
public:
    explicit Bench(Options options) : options_(std::move(options)) {
        results_.settleMs = options_.settleMs;
    }

    int Run();

private:
    struct Started {
        std::unique_ptr<Child> child;
        bool ready = false;
    };

    std::vector<std::string> Command(Mover mover, const TempHome& home, bool headless) const;
    Started Start(Mover mover, const TempHome& home, bool headless = false,
                  bool offscreen = true) const;
    bool Arrived(ArrivalWatch& watch, std::size_t count, const std::string& what);
    // Calls put for every file, one each interval; returns when each call began.
    std::vector<std::int64_t> Paced(std::size_t count,
                                    const std::function<void(std::size_t)>& put) const;
    // The settle period the mover keeps, in ms: Skivora's, or 0 for the others, which
    // take a file at once.
    double SettleMs(Mover mover) const;
    // The latencies of the files that arrived, in ms, recorded as p50/p95/p99 under
    // prefix, and again less the settle period under prefix_settled; both pooled for the
    // plot.
    std::vector<double> RecordLatencies(const std::string& prefix, Mover mover,
                                        const std::string& pool,
                                        const std::vector<std::int64_t>& sent,
                                        const std::vector<std::int64_t>& arrived);
    void Latency(Mover mover, std::size_t rep);
    void Burst(Mover mover, std::size_t rep);
    void Limit(std::size_t rep);
    void InPlace(std::size_t rep);
    void Idle(std::size_t rep);
    void Report();

    Options options_;
    Results results_;
    std::vector<Mover> peers_;
    bool failed_ = false;
    bool windowsSeen_ = false;
};

std::vector<std::string> Bench::Command(Mover mover, const TempHome& home, bool headless) const {
    const std::string desktop = WithoutSlash(home.Desktop);
    const std::string target = WithoutSlash(home.Target);
    switch (mover) {
        case Mover::InotifyWait:
            return {"/bin/sh", options_.peersDir + "/inotifywait-mover.sh", desktop, target};
        case Mover::Watchdog:
            return {"/usr/bin/python3", options_.peersDir + "/watchdog_mover.py", desktop, target};
        default:
            return {headless ? options_.headlessProgram : options_.program};
    }
}

Bench::Started Bench::Start(Mover mover, const TempHome& home, bool headless,
                            bool offscreen) const {
    Started started;
    started.child =
        std::make_unique<Child>(Command(mover, home, headless), MoverEnvironment(home, offscreen),
                                home.Root + "mover-output.txt");
    started.ready = WaitReady(home, *started.child, std::chrono::seconds(30));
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
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (arrived[i] >= 0) {
            ms.push_back(static_cast<double>(arrived[i] - sent[i]) / 1e6);
            settled.push_back(ms.back() - settle);
        }
    }
    results_.Add(prefix + "_p50", mover, Percentile(ms, 0.50));
    results_.Add(prefix + "_p95", mover, Percentile(ms, 0.95));
    results_.Add(prefix + "_p99", mover, Percentile(ms, 0.99));
    results_.Add(prefix + "_settled_p50", mover, Percentile(settled, 0.50));
    results_.Add(prefix + "_settled_p95", mover, Percentile(settled, 0.95));
    results_.Add(prefix + "_settled_p99", mover, Percentile(settled, 0.99));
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
                " settle period after the harness's rename or create (earliest " +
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
    if (!Arrived(watch, count, what)) {
        started.child->Stop();
        return;
    }
    const ProcessCounters cpuAfter = ReadCounters(started.child->Pid());
    started.child->Stop();
    // A shell pipeline's work is done by its children, which this cannot see.
    if (mover != Mover::InotifyWait) {
        results_.Add("burst_cpu", mover, cpuAfter.cpuMs - cpuBefore.cpuMs);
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
    results_.Add("burst_seconds", mover, seconds);
    results_.Add("burst_settled_seconds", mover, settled);
    if (mover == Mover::Skivora) {
        results_.Add("burst_floor", mover, seconds);
        results_.Add("burst_settled_floor", mover, settled);
    }
    results_.Add("burst_feed", mover, static_cast<double>(renamed - begin) / 1e9);
    // How far the mover lags behind the feed: the burst cannot end before the feed does.
    results_.Add("burst_drain", mover, drain);
    results_.Add("burst_settled_drain", mover, drain - settle);
    results_.Add("burst_rate", mover, static_cast<double>(count) / seconds);
    results_.Add("burst_settled_rate", mover, static_cast<double>(count) / settled);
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
    results_.Add("burst_feed", Mover::Limit, feedSeconds);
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
    results_.Add("burst_seconds", Mover::Limit, seconds);
    results_.Add("burst_settled_seconds", Mover::Limit, seconds);
    // A watched burst renames every file twice, once onto the Desktop and once into the
    // target, and both renames take the file system's rename lock: the feed and the loop
    // one after the other are what no mover can beat.
    results_.Add("burst_floor", Mover::Limit, feedSeconds + seconds);
    results_.Add("burst_settled_floor", Mover::Limit, feedSeconds + seconds);
    results_.Add("burst_rate", Mover::Limit, static_cast<double>(count) / seconds);
    results_.Add("burst_settled_rate", Mover::Limit, static_cast<double>(count) / seconds);
    std::cerr << "  burst, rename loop, repetition " << rep + 1 << ": " << seconds << " s\n";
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
    const std::string content(options_.fileBytes, 'w');
    std::vector<std::string> paths(count);
    for (std::size_t i = 0; i < count; ++i) {
        paths[i] = home.Desktop + WorkloadName('w', i);
    }
    const std::vector<std::int64_t> sent = Paced(count, [&](std::size_t i) {
        const int fd = open(paths[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 ||
            write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
            throw std::runtime_error("write " + paths[i] + ": " + std::strerror(errno));
        }
        close(fd);
    });
    Arrived(watch, count, what);
    started.child->Stop();
    const std::vector<std::int64_t> arrived = watch.Times();
    const std::vector<double> ms =
        RecordLatencies("inplace", Mover::Skivora, "Skivora, written in place", sent, arrived);
    // A file found in use when its period is over settles again (a whole period more),
    // and any other failed move is tried again after a second: either arrives well past
    // the period.
    const double late = options_.settleMs + 900.0;
    const double retried = static_cast<double>(
        std::count_if(ms.begin(), ms.end(), [&](double m) { return m > late; }));
    results_.Add("inplace_retried", Mover::Skivora, retried);
    // A file moved while it was still being written would arrive short.
    std::size_t partial = 0;
    for (std::size_t i = 0; i < count; ++i) {
        struct stat info;
        if (arrived[i] >= 0 && stat((home.Target + WorkloadName('w', i)).c_str(), &info) == 0 &&
            static_cast<std::size_t>(info.st_size) != options_.fileBytes) {
            ++partial;
        }
    }
    if (partial != 0) {
        failed_ = true;
        results_.notes.push_back(what + ": " + std::to_string(partial) +
                                 " files arrived incomplete.");
    }
    std::cerr << "  " << what << ": p50 " << Percentile(ms, 0.5) << " ms, " << retried
              << " retried\n";
}

void Bench::Idle(std::size_t rep) {
    // Both programs idle side by side: an idle process's counters do not depend on its
    // neighbours, and the run takes half the time.
    struct Mode {
        std::string name;
        bool windows;
        std::unique_ptr<TempHome> home;
        Started started;
        ProcessCounters before;
    };
    std::vector<Mode> modes;
    modes.push_back({"headless", false, std::make_unique<TempHome>(options_.tmp), {}, {}});
    modes.push_back({"windows", true, std::make_unique<TempHome>(options_.tmp), {}, {}});
    for (Mode& mode : modes) {
        mode.started = Start(Mover::Skivora, *mode.home, !mode.windows, mode.windows);
        if (!mode.started.ready) {
            failed_ = true;
            results_.notes.push_back("idle, " + mode.name + ", repetition " +
                                     std::to_string(rep + 1) + ": the program did not start.");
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
            windowsSeen_ = windowsSeen_ || MapsContain(pid, "libqoffscreen");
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
        std::cerr << "  idle, " << mode.name << ", repetition " << rep + 1 << ": "
                  << after.cpuMs - mode.before.cpuMs << " ms CPU, " << delta.runMs << " ms run, "
                  << delta.wakeups << " wake-ups, " << delta.started << " threads started, "
                  << delta.ended << " ended, " << after.rssKiB << " KiB\n";
    }
    for (Mode& mode : modes) {
        if (mode.started.child) {
            mode.started.child->Stop();
        }
    }
}

void Bench::Report() {
    const Machine machine = DescribeMachine(options_.tmp);
    std::string plotName;
    if (!options_.report.empty()) {
        std::filesystem::path plot = options_.plot;
        if (plot.empty()) {
            plot = std::filesystem::path(options_.report).parent_path() / "latency.png";
        }
        std::error_code ignored;
        std::filesystem::create_directories(plot.parent_path(), ignored);
        if (Plot(results_, plot.string())) {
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
    shape.reps = options_.reps;
    shape.fileBytes = options_.fileBytes;
    shape.idleSeconds = options_.idleSeconds;
    shape.intervalMs = options_.intervalMs;
    shape.settleMs = options_.settleMs;
    shape.program = options_.program;
    shape.headlessProgram = options_.headlessProgram;
    shape.inotifyWaitBurst = options_.inotifyWaitBurst;
    if (!options_.report.empty()) {
        std::ofstream(options_.report) << Markdown(results_, machine, shape, plotName);
        std::cerr << "report written to " << options_.report << "\n";
    }
    std::cout << "\n" << Table(results_);
    for (const std::string& note : results_.notes) {
        std::cout << "note: " << note << "\n";
    }
    std::cout << "machine: " << machine.cores << " cores, kernel " << machine.kernel << ", "
              << machine.folder << " on " << machine.fileSystem << "\n";
}

int Bench::Run() {
    const bool inotifyWait = OnPath("inotifywait");
    const bool watchdog =
        std::system("/usr/bin/python3 -c 'import watchdog.observers' >/dev/null 2>&1") == 0;
    if (options_.peers != "off") {
        if (inotifyWait) {
            peers_.push_back(Mover::InotifyWait);
        }
        if (watchdog) {
            peers_.push_back(Mover::Watchdog);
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
        if (has("idle")) {
            Idle(rep);
        }
    }
    if (has("idle") && !windowsSeen_) {
        results_.notes.push_back(
            "`" + options_.program +
            "` loaded no Qt platform plugin: it has no windows yet, so the \"windows loaded\" "
            "idle rows measure it without them.");
    }
    Report();
    return failed_ ? 1 : 0;
}

}  // namespace

}  // namespace skivora::bench

int main(int argc, char** argv) {
    // A mover that dies early must not end the harness through a broken pipe.
    signal(SIGPIPE, SIG_IGN);
    try {
        skivora::bench::Bench bench(skivora::bench::Parse(argc, argv));
        return bench.Run();
    } catch (const std::exception& error) {
        std::cerr << "skivora_bench: " << error.what() << "\n";
        return 2;
    }
}
