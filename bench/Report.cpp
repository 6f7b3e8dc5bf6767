#include "Report.h"

#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace skivora::bench {

namespace {

struct Row {
    std::string key;
    std::string label;
    int decimals;
    std::string target;
    // Judges Skivora's median, given the limit's median (NaN when not measured).
    std::function<bool(double skivora, double limit)> met;
    // A figure that grows with the burst's size, so a burst of another size is compared
    // per file.
    bool perFile = false;
    // Skivora's figure holds the settle period and the others' hold nothing like it, so
    // a ratio between them would mostly measure that deliberate wait: it is left out.
    bool settleIncluded = false;
};

std::vector<Row> Rows(int settleMs) {
    const std::string with =
        " — Skivora's includes the " + std::to_string(settleMs) + " ms settle period";
    const std::string after =
        " after the settle period (Skivora's − " + std::to_string(settleMs) + " ms)";
    return {
        {"latency_p50", "latency p50, ms" + with, 3, "", nullptr, false, true},
        {"latency_p95", "latency p95, ms" + with, 3, "", nullptr, false, true},
        {"latency_p99", "latency p99, ms" + with, 3, "", nullptr, false, true},
        {"latency_settled_p50", "latency p50" + after + ", ms", 3, "≤ 0.5",
         [](double s, double) { return s <= 0.5; }},
        {"latency_settled_p95", "latency p95" + after + ", ms", 3, "", nullptr},
        {"latency_settled_p99", "latency p99" + after + ", ms", 3, "≤ 5",
         [](double s, double) { return s <= 5; }},
        {"burst_seconds", "burst: last file in target, s" + with, 3, "", nullptr, true, true},
        {"burst_floor",
         "burst: last file in target, against the feed and the loop one after the other, s" + with,
         3, "", nullptr, true, true},
        {"burst_drain", "burst: last file in target after the harness's last rename, ms" + with, 1,
         "", nullptr, true, true},
        {"burst_rate", "burst: files per second" + with, 0, "", nullptr, false, true},
        {"burst_settled_seconds", "burst: last file in target" + after + ", s", 3, "", nullptr,
         true},
        {"burst_settled_floor",
         "burst: last file in target" + after +
             ", against the feed and the loop one after the other, s",
         3, "≤ 1.5× feed + loop", [](double s, double l) { return !std::isnan(l) && s <= 1.5 * l; },
         true},
        {"burst_settled_drain",
         "burst: last file in target after the harness's last rename" + after + ", ms", 1, "",
         nullptr, true},
        {"burst_settled_rate", "burst: files per second" + after, 0, "", nullptr},
        {"burst_feed", "burst: the harness's own renames onto the Desktop, s", 3, "", nullptr,
         true},
        {"burst_cpu", "burst: mover's CPU ms (utime+stime)", 0, "", nullptr},
        {"inplace_p50", "written in place p50, ms" + with, 3, "", nullptr, false, true},
        {"inplace_p95", "written in place p95, ms" + with, 3, "", nullptr, false, true},
        {"inplace_p99", "written in place p99, ms" + with, 3, "", nullptr, false, true},
        {"inplace_settled_p50", "written in place p50" + after + ", ms", 3, "", nullptr},
        {"inplace_settled_p95", "written in place p95" + after + ", ms", 3, "", nullptr},
        {"inplace_settled_p99", "written in place p99" + after + ", ms", 3, "", nullptr},
        {"inplace_retried",
         "written in place: files > settle period + 900 ms (taken at a later try)", 0, "", nullptr},
        {"idle_cpu_headless", "idle, no windows: CPU ms (utime+stime)", 0, "0",
         [](double s, double) { return s == 0; }},
        {"idle_run_headless", "idle, no windows: run time ms (schedstat)", 3, "", nullptr},
        {"idle_wakeups_headless", "idle, no windows: wake-ups", 0, "0",
         [](double s, double) { return s == 0; }},
        {"idle_threads_headless", "idle, no windows: threads started or ended", 0, "", nullptr},
        {"idle_rss_headless", "idle, no windows: RSS MiB", 1, "", nullptr},
        {"idle_cpu_windows", "idle, windows loaded: CPU ms (utime+stime)", 0, "0",
         [](double s, double) { return s == 0; }},
        {"idle_run_windows", "idle, windows loaded: run time ms (schedstat)", 3, "", nullptr},
        {"idle_wakeups_windows", "idle, windows loaded: wake-ups", 0, "0",
         [](double s, double) { return s == 0; }},
        {"idle_threads_windows", "idle, windows loaded: threads started or ended", 0, "", nullptr},
        {"idle_rss_windows", "idle, windows loaded: RSS MiB", 1, "≤ 40",
         [](double s, double) { return s <= 40; }},
    };
}

std::string Fixed(double value, int decimals) {
    if (std::isnan(value)) {
        return "—";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Ratio(double numerator, double denominator) {
    // A figure after the settle period can come out at or below zero, where a ratio
    // says nothing.
    if (std::isnan(numerator) || std::isnan(denominator) || numerator <= 0 || denominator <= 0) {
        return "—";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f×", numerator / denominator);
    return text;
}

double MedianOf(const Results& results, const std::string& key, Mover mover) {
    const auto figure = results.figures.find(key);
    if (figure == results.figures.end()) {
        return NAN;
    }
    const auto values = figure->second.find(mover);
    if (values == figure->second.end() || values->second.empty()) {
        return NAN;
    }
    return Median(values->second);
}

// The burst's size for a per-file figure, else 1.
std::size_t BurstFiles(const Results& results, const Row& row, Mover mover) {
    if (!row.perFile) {
        return 1;
    }
    const auto files = results.burstCounts.find(mover);
    return files == results.burstCounts.end() || files->second == 0 ? 1 : files->second;
}

std::string ReadLine(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            const std::size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

std::string FileSystemName(long type) {
    switch (static_cast<unsigned long>(type)) {
        case 0xEF53:
            return "ext2/ext3/ext4";
        case 0x01021994:
            return "tmpfs";
        case 0x9123683E:
            return "btrfs";
        case 0x58465342:
            return "xfs";
        case 0x794C7630:
            return "overlayfs";
        case 0x2FC12FC1:
            return "zfs";
        default:
            return "unknown";
    }
}

}  // namespace

const char* MoverTitle(Mover mover) {
    switch (mover) {
        case Mover::Skivora:
            return "Skivora";
        case Mover::Limit:
            return "rename loop (limit)";
        case Mover::InotifyWait:
            return "inotifywait + mv";
        case Mover::Watchdog:
            return "Python watchdog";
    }
    return "";
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

Machine DescribeMachine(const std::string& folder) {
    Machine machine;
    machine.cpu = ReadLine("/proc/cpuinfo", "model name");
    machine.cores = sysconf(_SC_NPROCESSORS_ONLN);
    utsname name;
    if (uname(&name) == 0) {
        machine.kernel = name.release;
    }
    struct statfs info;
    if (statfs(folder.c_str(), &info) == 0) {
        char magic[32];
        std::snprintf(magic, sizeof magic, " (statfs type 0x%lX)",
                      static_cast<unsigned long>(info.f_type));
        machine.fileSystem = FileSystemName(static_cast<long>(info.f_type)) + magic;
    }
    machine.folder = folder;
    return machine;
}

std::string Table(const Results& results) {
    std::ostringstream out;
    out << "| figure (median) | Skivora | limit | Skivora ÷ limit | inotifywait + mv | ÷ Skivora"
           " | Python watchdog | ÷ Skivora | target | met |\n"
        << "|---|--:|--:|--:|--:|--:|--:|--:|:-:|:-:|\n";
    for (const Row& row : Rows(results.settleMs)) {
        if (results.figures.find(row.key) == results.figures.end()) {
            continue;
        }
        const double skivora = MedianOf(results, row.key, Mover::Skivora);
        const double limit = MedianOf(results, row.key, Mover::Limit);
        const double inotify = MedianOf(results, row.key, Mover::InotifyWait);
        const double watchdog = MedianOf(results, row.key, Mover::Watchdog);
        std::string met;
        if (row.met && !std::isnan(skivora)) {
            met = row.met(skivora, limit) ? "yes" : "**no**";
        }
        // A burst of another size is shown with its size and compared per file.
        auto cell = [&](Mover mover, double value) {
            std::string text = Fixed(value, row.decimals);
            const std::size_t files = BurstFiles(results, row, mover);
            if (files != BurstFiles(results, row, Mover::Skivora) && !std::isnan(value)) {
                text += " (" + std::to_string(files) + " files)";
            }
            return text;
        };
        auto perFile = [&](Mover mover, double value) {
            return value / static_cast<double>(BurstFiles(results, row, mover));
        };
        auto ratio = [&](Mover top, double topValue, Mover bottom, double bottomValue) {
            if (row.settleIncluded && !std::isnan(topValue) && !std::isnan(bottomValue)) {
                return std::string("n/a");
            }
            return Ratio(perFile(top, topValue), perFile(bottom, bottomValue));
        };
        out << "| " << row.label << " | " << cell(Mover::Skivora, skivora) << " | "
            << cell(Mover::Limit, limit) << " | "
            << ratio(Mover::Skivora, skivora, Mover::Limit, limit) << " | "
            << cell(Mover::InotifyWait, inotify) << " | "
            << ratio(Mover::InotifyWait, inotify, Mover::Skivora, skivora) << " | "
            << cell(Mover::Watchdog, watchdog) << " | "
            << ratio(Mover::Watchdog, watchdog, Mover::Skivora, skivora) << " | " << row.target
            << " | " << met << " |\n";
    }
    return out.str();
}

std::string Markdown(const Results& results, const Machine& machine, const RunShape& shape,
                     const std::string& plotName) {
    std::ostringstream out;
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));

    out << "# Benchmarks\n\n"
        << "Written by `make bench` (`build-bench/bench/skivora_bench --report "
           "docs/benchmarks.md`) on "
        << date << ". The program runs unchanged as a separate process with a throw-away home; "
        << "the harness only renames and writes files and watches the target folder.\n\n"
        << "## Machine\n\n"
        << "- CPU: " << machine.cpu << ", " << machine.cores << " logical cores (nproc)\n"
        << "- Kernel: " << machine.kernel << " (uname -r)\n"
        << "- Temporary folder: `" << machine.folder << "`, file system " << machine.fileSystem
        << "; Desktop, staging folder and target are all on it\n"
        << "- Shared machine: every figure is the median of " << shape.reps << " repetitions\n\n"
        << "## Figures\n\n"
        << "Skivora takes a new file only once it has stayed unchanged for its settle period, "
        << "here " << shape.settleMs
        << " ms (`--settle-ms`, the program's default; the harness is told the period, it "
        << "does not read it from the program). That wait is deliberate, and it is in every "
        << "time Skivora is measured by: the rows that say \"Skivora's includes the settle "
        << "period\" are those raw figures. The rows \"after the settle period\" subtract "
        << "the period once from Skivora's figure and leave what the program itself costs; "
        << "those are the ones to hold against figures from before the program had a settle "
        << "period (this file at commit 0a2fa61), and the targets apply to them. The rename "
        << "loop and the alternatives wait for nothing: their figures are the same as "
           "measured in both kinds of row.\n\n"
        << Table(results) << "\n"
        << "Ratios: Skivora ÷ limit shows the cost of watching over renaming alone (1.00× is "
        << "ideal); each alternative ÷ Skivora is above 1.00× where Skivora is faster or "
        << "lighter (below 1.00× for files per second). A burst of another size is compared per "
           "file. A dash means not measured. *n/a* means left out on purpose: in a row that "
           "includes the settle period a ratio would mostly measure Skivora's deliberate wait, "
           "which the others do not have, so the alternatives are compared only with Skivora's "
           "figures after the settle period. A ratio is also left out where a figure after the "
           "settle period is zero or below.\n\n"
        << "## Workloads\n\n"
        << "- **latency**: " << shape.latency << " files of " << shape.fileBytes
        << " bytes, written completely in a staging folder beside the Desktop, then renamed "
        << "onto it one every " << shape.intervalMs
        << " ms. Latency = arrival in the target (the harness's inotify watch on the target "
        << "reports IN_MOVED_TO or IN_CREATE) − the moment just before the harness's rename, "
        << "both on CLOCK_MONOTONIC. p50/p95/p99 per repetition, then the median. A file "
        << "renamed in is complete, so Skivora's figure is its settle period plus its own "
        << "work; after the settle period = latency − " << shape.settleMs << " ms.\n"
        << "- **burst**: " << shape.burst
        << " files staged the same way, then renamed onto the Desktop as fast as one thread "
        << "can; the time runs from the first rename until the last file is in the target. "
        << "The last file renamed in cannot be taken before its settle period is over, so "
        << "Skivora's time after the settle period = that time − " << shape.settleMs
        << " ms, the feed plus the program's own work after the wait; likewise for the lag "
        << "and the files per second.\n"
        << "- inotifywait + mv starts one process per file, which makes its burst take "
        << "minutes here; it is given " << shape.inotifyWaitBurst
        << " files, and its time is compared per file.\n"
        << "  The harness's own renames are timed too: they compete with the mover for the "
        << "cores and the Desktop folder, and the burst cannot end before they do; the lag "
        << "is the time from the harness's last rename to the last arrival.\n"
        << "- **limit**: the same " << shape.burst
        << " files, already on the Desktop, renamed into the target by a plain C++ loop of "
        << "renameat2(RENAME_NOREPLACE) with full paths and no watching. Its column in the "
        << "row of the harness's own renames is that feed with nobody watching or moving. "
        << "Every rename between two folders of one file system takes that file system's "
        << "rename lock, so a watched burst holds twice as many renames as the loop: the "
        << "feed's and the mover's. The row against the feed and the loop one after the "
        << "other compares with that floor (both timed in the same repetition). Skivora now "
        << "waits out the settle period before it moves anything, so its renames no longer "
        << "overlap the feed's, and the floor of the two one after the other is the fair one; "
        << "the burst target applies to the time after the settle period against it.\n"
        << "- **written in place**: " << shape.inPlace << " files of " << shape.fileBytes
        << " bytes created, written and closed directly on the Desktop, one every "
        << shape.intervalMs
        << " ms; latency from just before the create. The write takes microseconds, so the "
        << "file is quiet from about its create: Skivora's figure is the settle period of "
        << "quiet plus its own work, and what it measures now is mostly that the program "
        << "waits for the quiet file and then takes it; after the settle period = latency − "
        << shape.settleMs
        << " ms (the write included). A file found still open or locked when its period is "
        << "over settles again, a whole period more, and any other failed move is tried "
        << "again after 1000 ms: files later than the settle period + 900 ms are counted as "
        << "taken at a later try.\n"
        << "- **idle**: " << shape.idleSeconds
        << " s with nothing happening, after the mover is watching and one second has "
        << "passed. CPU = utime+stime from /proc/PID/stat (all threads, clock-tick "
        << "resolution); run time = /proc/PID/task/*/schedstat (ns); wake-ups = "
        << "voluntary_ctxt_switches summed over /proc/PID/task/*/status, per thread (a thread "
        << "that ends during the window takes its counts along, so threads started or ended "
        << "are counted too); RSS = VmRSS at the "
        << "end. *No windows*: `" << shape.headlessProgram
        << "` without a display. *Windows loaded*: `" << shape.program
        << "` with QT_QPA_PLATFORM=offscreen.\n"
        << "- **alternatives**, given the same files and folders: "
        << "`bench/peers/inotifywait-mover.sh` (`inotifywait -m -e create -e moved_to "
        << "--format %f` piped into `while read` and `mv -n`) and `bench/peers/watchdog_mover.py` "
        << "(Debian's python3-watchdog under /usr/bin/python3, os.rename per created or "
        << "moved-in file).\n"
        << "- Every mover is started fresh for every run and is first shown a probe file; "
        << "timing begins only after the probe reached the target.\n\n";
    if (!results.notes.empty() || results.missing != 0) {
        out << "## Notes from this run\n\n";
        for (const std::string& note : results.notes) {
            out << "- " << note << "\n";
        }
        if (results.missing != 0) {
            out << "- " << results.missing << " files in all never reached the target.\n";
        }
        out << "\n";
    }
    if (!plotName.empty()) {
        out << "## Latency distributions\n\n"
            << "Every latency of every repetition, as the fraction of files that arrived within "
            << "a time (log scale). Skivora's curves come twice: as measured, with the "
            << shape.settleMs << " ms settle period, and after it (the period subtracted).\n\n"
            << "![latency CDF](" << plotName << ")\n\n";
    }
    out << "## Reproducing\n\n"
        << "`make bench`, or `build-bench/bench/skivora_bench --help` for the counts, repetitions "
        << "and programs; `--tmp /dev/shm` measures on tmpfs instead.\n";
    return out.str();
}

bool Plot(const Results& results, const std::string& png) {
    // Each curve follows the script inline, as gnuplot's '-' data, ended by "e".
    std::ostringstream curves;
    std::vector<std::string> titles;
    for (const auto& [title, values] : results.latencies) {
        if (values.empty()) {
            continue;
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            // A log axis cannot show zero; no latency is below a microsecond anyway.
            curves << std::max(sorted[i], 0.001) << ' '
                   << static_cast<double>(i + 1) / static_cast<double>(sorted.size()) << '\n';
        }
        curves << "e\n";
        titles.push_back(title);
    }
    if (titles.empty()) {
        return false;
    }
    // Without this, a PNG that cannot be written would go to the terminal.
    FILE* gnuplot = popen("gnuplot >/dev/null", "w");
    if (gnuplot == nullptr) {
        return false;
    }
    std::ostringstream script;
    script << "set terminal pngcairo size 960,600 font 'sans,10'\n"
           << "set output '" << png << "'\n"
           << "set logscale x\nset grid\nset key bottom right\n"
           << "set xlabel 'arrival in target − arrival on Desktop, ms (curves after the settle "
              "period: less the period)'\n"
           << "set ylabel 'fraction of files'\nset yrange [0:1]\n"
           << "set title 'Latency per mover (CDF)'\nplot ";
    for (std::size_t i = 0; i < titles.size(); ++i) {
        script << (i ? ", " : "") << "'-' using 1:2 with steps lw 2 title '" << titles[i] << "'";
    }
    script << "\n" << curves.str();
    const std::string text = script.str();
    std::fwrite(text.data(), 1, text.size(), gnuplot);
    return pclose(gnuplot) == 0;
}

}  // namespace skivora::bench
