/*
 * Turns the figures of a benchmark run into a Markdown report and, through gnuplot, a picture of
 * latency curves. Lists of row descriptions each name a key; the table functions look that key up
 * in results.figures, pick the mover, reduce the repetitions to a median or a total, then format,
 * divide and judge it. NaN means not measured and infinity means lost throughout, so both must
 * travel unchanged from the results down to Fixed. Markdown joins the tables with prose filled in
 * from the run's shape, whose flags choose the sections.
 */
#include "Report.h"

#include <sys/prctl.h>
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
#include <tuple>

namespace skivora::bench {

namespace {

// How a figure of a burst of another size is compared with Skivora's.
enum class Scale {
    Same,          // as it stands: the figure does not grow with the burst
    PerFile,       // per file: the figure grows with the burst's size
    SameSizeOnly,  // only between bursts of one size: a lag, which no division makes fair
};

// Rows fills this by position, so the order of the fields matters. The two trailing booleans are
// settleIncluded and then total; swapping them in an entry still compiles but changes both how the
// figure is reduced and whether ratios are printed.
struct Row {
    // Must equal the key in results.figures, or Table leaves the row out without a word. A key
    // that begins with "burst_" also makes BurstFiles look up burst sizes.
    std::string key;
    std::string label;
    int decimals;
    // Text for the target column only. The judgement is made by met, so a changed target has to be
    // changed in both places.
    std::string target;
    // Judges Skivora's figure, given the limit's (NaN when not measured).
    std::function<bool(double skivora, double limit)> met;
    // Has an effect only where two movers' burst sizes differ, which BurstFiles reports for
    // "burst_" keys alone; on other rows both sizes are 0 and the plain ratio is taken.
    Scale scale = Scale::Same;
    // Skivora's figure holds the settle period and the others' hold nothing like it, so
    // a ratio between them would mostly measure that deliberate wait: it is left out.
    bool settleIncluded = false;
    // A count of failures: the total over every repetition, not their median.
    bool total = false;
};

// Describes the rows of the main table, in the order they are printed. The settle period is used
// for the wording only: the keys with "settled" must already hold figures with the period
// subtracted, as nothing is subtracted here.
std::vector<Row> Rows(int settleMs) {
    // Goes into the labels of the rows that set settleIncluded, so that the reader sees why Table
    // prints "n/a" for their ratios. Label and flag have to be kept together.
    const std::string with =
        " — Skivora's includes the " + std::to_string(settleMs) + " ms settle period";
    const std::string after =
        " after the settle period (Skivora's − " + std::to_string(settleMs) + " ms)";
    const std::string sent = " (arrival in target − just before the harness's rename)";
    const std::string closed = " (arrival in target − just before the writer's close)";
    const std::string lag = "burst: last file in target − the harness's last rename (a lag)";
    // Exact comparison, so a lost (infinite) figure fails too. What it proves depends on the
    // reduction: repetitions of 0, 0 and 1 fail in a total row, where the sum is 1, but pass in a
    // median row such as the idle ones, where the median is 0.
    auto zero = [](double s, double) { return s == 0; };
    // Only burst_settled_floor is judged against the limit's figure: with a limit of 2 s, 3.0 s is
    // met and 3.1 s is not. If the limit was not measured the row counts as not met, instead of
    // being left blank. The other judges ignore their second argument and hold the bound
    // themselves. A null judge leaves the "met" cell empty.
    return {
        {"latency_lost", "latency: files that never arrived, total", 0, "0", zero, Scale::Same,
         false, true},
        {"latency_p50", "latency p50, ms" + sent + with, 3, "", nullptr, Scale::Same, true},
        {"latency_p95", "latency p95, ms" + sent + with, 3, "", nullptr, Scale::Same, true},
        {"latency_p99", "latency p99, ms" + sent + with, 3, "", nullptr, Scale::Same, true},
        {"latency_settled_p50", "latency p50" + after + ", ms" + sent, 3, "≤ 0.5",
         [](double s, double) { return s <= 0.5; }},
        {"latency_settled_p95", "latency p95" + after + ", ms" + sent, 3, "", nullptr},
        {"latency_settled_p99", "latency p99" + after + ", ms" + sent, 3, "≤ 5",
         [](double s, double) { return s <= 5; }},
        {"burst_lost", "burst: files that never arrived, total", 0, "0", zero, Scale::Same, false,
         true},
        {"burst_seconds", "burst: first harness rename → last file in target, s" + with, 3, "",
         nullptr, Scale::PerFile, true},
        {"burst_floor",
         "burst: first harness rename → last file in target, against the feed and the loop one "
         "after the other, s" +
             with,
         3, "", nullptr, Scale::PerFile, true},
        {"burst_drain", lag + ", ms" + with, 1, "", nullptr, Scale::SameSizeOnly, true},
        {"burst_rate", "burst: files per second" + with, 0, "", nullptr, Scale::Same, true},
        {"burst_settled_seconds",
         "burst: first harness rename → last file in target" + after + ", s", 3, "", nullptr,
         Scale::PerFile},
        {"burst_settled_floor",
         "burst: first harness rename → last file in target" + after +
             ", against the feed and the loop one after the other, s",
         3, "≤ 1.5× feed + loop", [](double s, double l) { return !std::isnan(l) && s <= 1.5 * l; },
         Scale::PerFile},
        {"burst_settled_drain", lag + after + ", ms", 1, "", nullptr, Scale::SameSizeOnly},
        {"burst_settled_rate", "burst: files per second" + after, 0, "", nullptr},
        {"burst_feed", "burst: the harness's own renames onto the Desktop, s", 3, "", nullptr,
         Scale::PerFile},
        {"burst_cpu", "burst: mover's CPU ms (utime+stime)", 0, "", nullptr, Scale::PerFile},
        {"inplace_lost", "written in place: files that never arrived, total", 0, "0", zero,
         Scale::Same, false, true},
        {"inplace_early",
         "written in place: files taken while the writer still had them open (faults), total", 0,
         "0", zero, Scale::Same, false, true},
        {"inplace_p50", "written in place p50, ms" + closed + with, 3, "", nullptr, Scale::Same,
         true},
        {"inplace_p95", "written in place p95, ms" + closed + with, 3, "", nullptr, Scale::Same,
         true},
        {"inplace_p99", "written in place p99, ms" + closed + with, 3, "", nullptr, Scale::Same,
         true},
        {"inplace_settled_p50", "written in place p50" + after + ", ms" + closed, 3, "", nullptr},
        {"inplace_settled_p95", "written in place p95" + after + ", ms" + closed, 3, "", nullptr},
        {"inplace_settled_p99", "written in place p99" + after + ", ms" + closed, 3, "", nullptr},
        {"inplace_retried",
         "written in place: files later than close + settle period + 900 ms (taken at a later "
         "try)",
         0, "", nullptr},
        {"idle_cpu_headless", "idle, no windows: CPU ms (utime+stime)", 0, "0", zero},
        {"idle_run_headless", "idle, no windows: run time ms (schedstat)", 3, "", nullptr},
        {"idle_wakeups_headless", "idle, no windows: wake-ups", 0, "0", zero},
        {"idle_threads_headless", "idle, no windows: threads started or ended", 0, "", nullptr},
        {"idle_rss_headless", "idle, no windows: RSS MiB", 1, "", nullptr},
        {"idle_cpu_x11", "idle, windows loaded, Xvfb and a tray host: CPU ms (utime+stime)", 0, "0",
         zero},
        {"idle_run_x11", "idle, windows loaded, Xvfb and a tray host: run time ms (schedstat)", 3,
         "", nullptr},
        {"idle_wakeups_x11", "idle, windows loaded, Xvfb and a tray host: wake-ups", 0, "0", zero},
        {"idle_threads_x11", "idle, windows loaded, Xvfb and a tray host: threads started or ended",
         0, "", nullptr},
        {"idle_rss_x11", "idle, windows loaded, Xvfb and a tray host: RSS MiB", 1, "≤ 40",
         [](double s, double) { return s <= 40; }},
        {"idle_cpu_windows",
         "idle, windows loaded, offscreen (no display, no tray): CPU ms (utime+stime)", 0, "",
         nullptr},
        {"idle_run_windows",
         "idle, windows loaded, offscreen (no display, no tray): run time ms (schedstat)", 3, "",
         nullptr},
        {"idle_wakeups_windows", "idle, windows loaded, offscreen (no display, no tray): wake-ups",
         0, "", nullptr},
        {"idle_threads_windows",
         "idle, windows loaded, offscreen (no display, no tray): threads started or ended", 0, "",
         nullptr},
        {"idle_rss_windows", "idle, windows loaded, offscreen (no display, no tray): RSS MiB", 1,
         "", nullptr},
    };
}

// Writes one figure for a table cell, for example 1.23456 with 3 decimals as "1.235". The two
// special values become words here, so callers can hand over a summary without checking it first.
std::string Fixed(double value, int decimals) {
    // NaN and infinity have to be caught before the formatting, which would print them as "nan"
    // and "inf".
    if (std::isnan(value)) {
        return "—";
    }
    if (std::isinf(value)) {
        return "lost";
    }
    // A number too long for the buffer is cut off by snprintf, not written past the end.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Gives the quotient as text, for example 6 and 4 as "1.50×". Anything that has no meaningful
// quotient, a lost or unmeasured figure included, becomes a dash, which also keeps a zero
// denominator away from the division.
std::string Ratio(double numerator, double denominator) {
    // A figure after the settle period can come out at or below zero, where a ratio
    // says nothing.
    if (!std::isfinite(numerator) || !std::isfinite(denominator) || numerator <= 0 ||
        denominator <= 0) {
        return "—";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f×", numerator / denominator);
    return text;
}

// Reduces one mover's repetitions in a row to the single number that is shown and judged.
// Repetitions of 3, 5 and 4 give a median of 4, or a total of 12 when the row asks for one.
double Summary(const Results& results, const Row& row, Mover mover) {
    const auto figure = results.figures.find(row.key);
    // Looked up with find because the results are const and because a missing entry has to read as
    // not measured, not as a zero.
    if (figure == results.figures.end()) {
        return NAN;
    }
    const auto values = figure->second.find(mover);
    // The empty list is caught here so that a total with no repetitions shows a dash. Summed, it
    // would come out as 0 and pass a "0" target that nobody measured.
    if (values == figure->second.end() || values->second.empty()) {
        return NAN;
    }
    // Failures are summed because a median would hide them: one lost file in one of five
    // repetitions has a median of 0 but a total of 1.
    if (row.total) {
        double sum = 0;
        for (const double value : values->second) {
            sum += value;
        }
        return sum;
    }
    // Median sorts its own copy, so the stored values keep the order of the repetitions.
    return Median(values->second);
}

// The burst's size for a burst figure, else 0.
std::size_t BurstFiles(const Results& results, const Row& row, Mover mover) {
    // rfind with position 0 tests for a prefix. Keys such as "scale_burst_…" do not match, since
    // the prefix must stand at the very start.
    if (row.key.rfind("burst_", 0) != 0) {
        return 0;
    }
    const auto files = results.burstCounts.find(mover);
    // A mover without a recorded size gives 0, the same value that rows outside the burst get.
    return files == results.burstCounts.end() ? 0 : files->second;
}

// What one mover's figure in a row counts: repetitions, and files in each.
std::string CountedBy(const Results& results, const std::string& key, Mover mover) {
    // Built in three steps: the repetitions, then the files, then the failures, as in "5 reps ×
    // 1000 files (1 with files lost)". An empty string tells Counted to leave the mover out.
    const auto figure = results.files.find(key);
    if (figure == results.files.end()) {
        return "";
    }
    const auto files = figure->second.find(mover);
    if (files == figure->second.end() || files->second.empty()) {
        return "";
    }
    // Uses at, which throws std::out_of_range on a missing key. Whoever fills results.files for a
    // key and mover must therefore fill results.figures for the same pair.
    const std::vector<double>& values = results.figures.at(key).at(mover);
    // A repetition counts as failed when its figure is infinite. Rows that hold finite counts of
    // lost files get no such remark, since their figure already is the number.
    const auto failed =
        std::count_if(values.begin(), values.end(), [](double value) { return std::isinf(value); });
    std::string text = std::to_string(files->second.size()) + " reps";
    // Reading the front element relies on the empty check above.
    const std::size_t first = files->second.front();
    const bool same = std::all_of(files->second.begin(), files->second.end(),
                                  [&](std::size_t count) { return count == first; });
    // Equal counts are written once per repetition and unequal ones as a sum: 1000 and 1000 give
    // "2 reps × 1000 files", 500 and 1000 give "2 reps, 1500 files". Where every count is 0 the
    // files are not mentioned, as the figure does not count any.
    if (first != 0 && same) {
        text += " × " + std::to_string(first) + " files";
    } else if (!same) {
        std::size_t sum = 0;
        for (const std::size_t count : files->second) {
            sum += count;
        }
        text += ", " + std::to_string(sum) + " files";
    }
    if (failed != 0) {
        text += " (" + std::to_string(failed) + " with files lost)";
    }
    return text;
}

// The movers that Table reads and Counted names. Table fills its map from this list and later
// indexes the map directly, so a mover that has a column there but is missing here would show up
// as 0, not as a dash. The reference command is absent because it belongs to the paths table.
const Mover Columns[] = {Mover::Skivora, Mover::Limit, Mover::InotifyWait, Mover::Watchdog,
                         Mover::WatchdogNoHold};

// Joins what the movers counted into one cell and says it once when they agree. Movers with
// nothing recorded are skipped, so agreement is judged among the measured ones alone.
std::string Counted(const Results& results, const std::string& key,
                    const std::vector<Mover>& columns) {
    std::vector<std::pair<Mover, std::string>> parts;
    for (const Mover mover : columns) {
        std::string text = CountedBy(results, key, mover);
        if (!text.empty()) {
            parts.emplace_back(mover, std::move(text));
        }
    }
    // Safe to compute before the check for an empty list: all_of does not call its predicate on an
    // empty range, so parts[0] is not touched then.
    const bool same = std::all_of(parts.begin(), parts.end(),
                                  [&](const auto& part) { return part.second == parts[0].second; });
    if (parts.empty()) {
        return "";
    }
    // Agreement gives for example "5 reps × 1000 files each"; with a single mover the word "each"
    // is dropped.
    if (same) {
        return parts[0].second + (parts.size() > 1 ? " each" : "");
    }
    std::string text;
    for (const auto& [mover, part] : parts) {
        // Gives for example "Skivora: 5 reps × 1000 files; inotifywait + mv: 5 reps × 50 files".
        // The title is wrapped in std::string because adding two char pointers would not compile.
        text += (text.empty() ? "" : "; ") + std::string(MoverTitle(mover)) + ": " + part;
    }
    return text;
}

// The form for the main table, which asks about every mover of its columns. PathTable calls the
// other overload with its own three.
std::string Counted(const Results& results, const Row& row) {
    return Counted(results, row.key, std::vector<Mover>(std::begin(Columns), std::end(Columns)));
}

// A row of the paths table. Its figures are medians over the repetitions, or totals.
struct PathRow {
    // The part before the first underscore is the workload, by which PathTable finds the reference
    // command: "disk_done_settled" belongs to "disk". A workload name must therefore hold no
    // underscore itself.
    std::string key;
    std::string label;
    int decimals;
    // Not just text: an empty target is what tells PathTable to leave the row unjudged.
    std::string target;
    // Skivora's figure may be at most this many times the reference's; NaN: no target.
    double limit = NAN;
    // Skivora's figure holds its deliberate waits, so no ratio is given.
    bool waitsIncluded = false;
    // A sum over the repetitions, met only at exactly 0. Such rows leave the limit at NaN and get
    // no ratio.
    bool total = false;
};

// Lists the rows of the paths table. Two different waits apply: folders are held for the quiet
// delay and the big file for the settle period, so each group of labels has its own pair of
// phrases. As in Rows, the waits are worded here and subtracted elsewhere.
std::vector<PathRow> PathRows(int settleMs, int delayMs) {
    const std::string settle = std::to_string(settleMs) + " ms settle period";
    const std::string delay = std::to_string(delayMs) + " ms quiet delay";
    const std::string folderWaits = " — Skivora's includes the " + delay;
    const std::string folderAfter = " after the quiet delay (Skivora's − " + delay + ")";
    const std::string fileWaits = " — Skivora's includes the " + settle;
    const std::string fileAfter =
        " after the settle period (Skivora's − " + std::to_string(settleMs) + " ms)";
    const std::string whole = "the harness's rename onto the Desktop → ";
    std::vector<PathRow> rows;
    // Adds the rows that the folder workloads share. The key becomes the prefix of each row's key,
    // so it has to match both the keys of the figures and the name of the reference command.
    auto folder = [&](const std::string& key, const std::string& title, double limit) {
        char text[32];
        // The printed target is made from the same number that is judged, so the two cannot drift
        // apart. %g drops needless zeros: 12 prints as "12" and 1.2 as "1.2".
        std::snprintf(text, sizeof text, "≤ %g× reference", limit);
        const std::string target = text;
        // The closing "true" is total, the one before it waitsIncluded. ItemRow below has a
        // different order after the limit, so entries cannot be copied from one list to the other.
        rows.push_back({key + "_lost",
                        title + ": repetitions in which the folder never arrived "
                                "whole, total",
                        0, "0", NAN, false, true});
        // waitsIncluded is set, so a measured reference gives "n/a" here; the ratio appears in the
        // settled row that follows.
        rows.push_back({key + "_raw",
                        title + ": " + whole + "folder whole in the target, ms" + folderWaits, 1,
                        "", NAN, true});
        // The row the limit applies to: with a limit of 12 and a reference of 2 ms, up to 24 ms
        // meets the target.
        rows.push_back({key + "_settled",
                        title + ": " + whole + "folder whole in the target" + folderAfter + ", ms",
                        1, target, limit});
        // Only a move to another disk has two separate ends, the copy being complete and the
        // source being gone. Within one file system a single rename brings about both, so a second
        // row would say nothing new.
        if (key == "disk") {
            rows.push_back(
                {key + "_done_settled",
                 title + ": " + whole +
                     "folder gone from the Desktop (the copy whole in the target and the "
                     "source removed)" +
                     folderAfter + ", ms",
                 1, target, limit});
        }
        // waitsIncluded serves here to keep a ratio from being printed. The empty target leaves
        // the row unjudged.
        rows.push_back(
            {key + "_cpu",
             title + ": Skivora's CPU ms (utime+stime, clock-tick resolution), rename → end", 0, "",
             NAN, true});
    };
    // The numbers are the most that Skivora may take as a multiple of the reference command. They
    // are repeated as plain text in FloorTable's labels for the first two, which have to follow
    // when these change.
    folder("folder", "folder, same file system", 12);
    folder("nested", "nested folders, same file system", 4);
    folder("disk", "folder to another disk (loop-mounted ext4)", 1.2);
    // The big file does not go through the folder helper because it waits for the settle period,
    // not the quiet delay, and needs other words for its end points.
    rows.push_back({"big_lost",
                    "big file to tmpfs: repetitions in which the file never arrived "
                    "whole, total",
                    0, "0", NAN, false, true});
    rows.push_back({"big_raw",
                    "big file to tmpfs: " + whole + "file whole in the target, ms" + fileWaits, 1,
                    "", NAN, true});
    // A limit below 1 asks Skivora to be faster than the reference: against 500 ms, at most 200 ms
    // is met. Here the text and the number are written separately and must be changed together.
    rows.push_back({"big_settled",
                    "big file to tmpfs: " + whole + "file whole in the target" + fileAfter + ", ms",
                    1, "≤ 0.4× reference", 0.4});
    // Shown for information: with no target and a NaN limit the "met" cell stays empty, while the
    // ratio is still printed.
    rows.push_back({"big_done_settled",
                    "big file to tmpfs: " + whole +
                        "file gone from the Desktop (the move finished)" + fileAfter + ", ms",
                    1, "", NAN});
    rows.push_back(
        {"big_cpu",
         "big file to tmpfs: Skivora's CPU ms (utime+stime, clock-tick resolution), rename → "
         "end",
         0, "", NAN, true});
    return rows;
}

// The counterpart of Summary for rows of the paths table, with the same conventions: NaN when
// nothing was measured, a sum for total rows and the median for the rest.
double PathSummary(const Results& results, const PathRow& row, Mover mover) {
    const auto figure = results.figures.find(row.key);
    if (figure == results.figures.end()) {
        return NAN;
    }
    const auto values = figure->second.find(mover);
    // An empty list must end here, since its sum would be 0 and read as a target met.
    if (values == figure->second.end() || values->second.empty()) {
        return NAN;
    }
    if (row.total) {
        double sum = 0;
        for (const double value : values->second) {
            sum += value;
        }
        return sum;
    }
    return Median(values->second);
}

// Finds the first line that starts with the prefix and returns what follows its colon.
// /proc/cpuinfo repeats the model for each processor, so the first match is enough. A file that
// cannot be opened yields no lines and ends at "unknown".
std::string ReadLine(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            // Skips the colon and the one space after it: "model name\t: Some CPU" gives "Some
            // CPU". This relies on the line having at least one character after the colon, because
            // substr throws when its start lies beyond the end of the string.
            const std::size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

// Names the file system from the type number that statfs reports. An unlisted number is no loss,
// as DescribeMachine prints the number itself beside the name.
std::string FileSystemName(long type) {
    // Taken as unsigned so that a type with its top bit set, such as btrfs's, still matches its
    // case where long has 32 bits and would hold it as a negative number.
    switch (static_cast<unsigned long>(type)) {
        case 0xEF53:
            // These three share one type number, so the name cannot be narrower.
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

// Returns string literals, so the pointer stays valid for the whole run. The headings in Table
// spell the same names out by hand and have to be changed along with these.
const char* MoverTitle(Mover mover) {
    // There is no default case, which lets a compiler that warns about unhandled enumerators point
    // here when a mover is added.
    switch (mover) {
        case Mover::Skivora:
            return "Skivora";
        case Mover::Limit:
            return "rename loop (limit)";
        case Mover::InotifyWait:
            return "inotifywait + mv";
        case Mover::Watchdog:
            return "Python watchdog (default 0.5 s hold)";
        case Mover::WatchdogNoHold:
            return "Python watchdog, hold 0";
        case Mover::Reference:
            return "reference command";
    }
    // Reached only by a value that is not one of the enumerators.
    return "";
}

// Nearest-rank percentile: the result is one of the measured values, not a point between two. With
// 10 values, p = 0.5 gives the 5th smallest and p = 0.95 the largest. Lost files are infinite and
// sort last, so enough of them turn a high percentile into infinity. The values must hold no NaN,
// which would break the sort's ordering, and p must not be negative.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    // The rank counts from 1. Rounding up means that at least the fraction p of the values lies at
    // or below the chosen one.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    // p = 0 would give rank 0 and an index before the first element; the lower bound of 1 prevents
    // that. The upper bound guards the other end.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Takes a copy because it sorts, which ItemTable depends on when it lists the repetitions in their
// own order. Infinity is a valid input and NaN is not: 1, 2 and infinity give 2, so one lost
// repetition among three does not make the median lost.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    // An even count has two middle values: 1, 2, 4 and 9 give (2 + 4) / 2 = 3. If the upper one is
    // infinite the mean is too, so two repetitions with one lost read as lost.
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// Collects what stays the same for the whole run. The load and wake-up texts that Markdown prints
// with it have a value for the start and one for the end, so they are not filled in here.
Machine DescribeMachine(const std::string& folder) {
    Machine machine;
    machine.cpu = ReadLine("/proc/cpuinfo", "model name");
    // Counts the processors that are online, which can be fewer than the machine has.
    machine.cores = sysconf(_SC_NPROCESSORS_ONLN);
    utsname name;
    // On failure the field keeps its initial value and the report goes on, as the description is
    // not worth stopping a finished run for.
    if (uname(&name) == 0) {
        machine.kernel = name.release;
    }
    struct statfs info;
    // Asks about the folder the benchmark works in, since the mount under it decides what a rename
    // or a copy costs. The folder has to exist at this point.
    if (statfs(folder.c_str(), &info) == 0) {
        char magic[32];
        // An eight-digit type fills 25 characters and the terminator. Leading zeros are not
        // printed, so tmpfs reads "tmpfs (statfs type 0x1021994)".
        std::snprintf(magic, sizeof magic, " (statfs type 0x%lX)",
                      static_cast<unsigned long>(info.f_type));
        machine.fileSystem = FileSystemName(static_cast<long>(info.f_type)) + magic;
    }
    machine.folder = folder;
    return machine;
}

// Measures how late the machine wakes a sleeping thread, as a yardstick for the latencies in the
// report. Each round sleeps 1 ms and notes the excess. The count must be at least 1: the lines
// after the loop read the last element and subtract 1 from the size.
std::string WakeLateness(int sleeps) {
    // The old slack is kept so that it can be put back; the setting belongs to the calling thread
    // and would otherwise stay changed for whatever it does next.
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    // The kernel may delay a wake-up by the timer slack to group timers, which would be counted as
    // lateness. 1 ns is the smallest usable value, as 0 means going back to the thread's default.
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    std::vector<double> lateUs;
    lateUs.reserve(static_cast<std::size_t>(sleeps));
    const timespec step{0, 1'000'000};
    for (int i = 0; i < sleeps; ++i) {
        timespec before{}, after{};
        clock_gettime(CLOCK_MONOTONIC, &before);
        clock_nanosleep(CLOCK_MONOTONIC, 0, &step, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &after);
        // The nanosecond part can be negative when a second boundary lies between the two
        // readings, and the seconds part makes up for it. From 1.9995 s to 2.0006 s it is 1e9 −
        // 998,900,000 = 1,100,000 ns.
        const double slept = static_cast<double>(after.tv_sec - before.tv_sec) * 1e9 +
                             static_cast<double>(after.tv_nsec - before.tv_nsec);
        // Takes off the 1 ms asked for and turns nanoseconds into microseconds: 1,100,000 ns slept
        // is 100 µs late.
        lateUs.push_back((slept - 1e6) / 1e3);
    }
    // A failed query gives a negative number, which must not be handed back as a slack.
    if (slack > 0) {
        prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
    }
    std::sort(lateUs.begin(), lateUs.end());
    const auto at = [&](double q) {
        // Counts from 0 and rounds down, so it can differ by one place from Percentile: for 3000
        // sleeps and q = 0.5 it takes index 1500. The minimum keeps a q of 1 inside the list.
        return lateUs[std::min(lateUs.size() - 1, static_cast<std::size_t>(q * lateUs.size()))];
    };
    char text[128];
    std::snprintf(text, sizeof text, "p50 %.0f, p99 %.0f, max %.0f µs", at(0.5), at(0.99),
                  lateUs.back());
    return text;
}

// Reads the first three fields, the averages over 1, 5 and 15 minutes. They stay text, so they
// appear just as the kernel writes them. If the file cannot be read, only the two spaces are left.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Builds the main table with one column pair per alternative. The heading, the separator line and
// the row written at the end of the loop each spell out the same 13 columns, so a new column has
// to be added in all three.
std::string Table(const Results& results) {
    std::ostringstream out;
    out << "| figure | Skivora | limit | Skivora ÷ limit | inotifywait + mv | ÷ Skivora"
           " | Python watchdog (default 0.5 s hold) | ÷ Skivora | Python watchdog, hold 0"
           " | ÷ Skivora | target | met | counted |\n"
        << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|:-:|:-:|---|\n";
    for (const Row& row : Rows(results.settleMs)) {
        // A key without any figures means that its workload did not run, so the row is dropped. If
        // only some movers lack figures the row stays and they show a dash.
        if (results.figures.find(row.key) == results.figures.end()) {
            continue;
        }
        // Every mover in Columns gets an entry, NaN included. The lambdas below rely on this, as
        // operator[] would otherwise create a 0.
        std::map<Mover, double> value;
        for (const Mover mover : Columns) {
            value[mover] = Summary(results, row, mover);
        }
        const double skivora = value[Mover::Skivora];
        std::string met;
        // Without a judge or without a Skivora figure the cell stays empty. A lost figure is
        // infinite, not NaN, so it is still judged.
        if (row.met && !std::isnan(skivora)) {
            met = row.met(skivora, value[Mover::Limit]) ? "yes" : "**no**";
        }
        // The size that the row's other cells are compared with. Outside the burst rows it is 0
        // for every mover, so no size is printed there.
        const std::size_t skivoraFiles = BurstFiles(results, row, Mover::Skivora);
        // A burst of another size is shown with its size.
        auto cell = [&](Mover mover) {
            std::string text = Fixed(value[mover], row.decimals);
            const std::size_t files = BurstFiles(results, row, mover);
            // Gives for example "12.500 (50 files)". An unmeasured cell stays a bare dash, since a
            // size next to it would suggest that something ran.
            if (files != skivoraFiles && !std::isnan(value[mover])) {
                text += " (" + std::to_string(files) + " files)";
            }
            return text;
        };
        // The first argument is divided by the second. Skivora stands on top against the limit and
        // at the bottom against the alternatives, so for a time a value above 1 means slower than
        // the limit in one column and slower than Skivora in the others.
        auto ratio = [&](Mover top, Mover bottom) {
            const double a = value[top], b = value[bottom];
            // Tested before the settle period so that a dash keeps its meaning of not measured,
            // while "n/a" means left out on purpose.
            if (std::isnan(a) || std::isnan(b)) {
                return std::string("—");
            }
            if (row.settleIncluded) {
                return std::string("n/a");
            }
            const std::size_t topFiles = BurstFiles(results, row, top);
            const std::size_t bottomFiles = BurstFiles(results, row, bottom);
            // A figure such as files per second is already independent of the burst's size, so it
            // is divided as it stands even between bursts of different sizes.
            if (topFiles == bottomFiles || row.scale == Scale::Same) {
                return Ratio(a, b);
            }
            if (row.scale == Scale::SameSizeOnly) {
                return std::string("n/a (other size)");
            }
            // Each side is divided by its own number of files first. 10 s for 100 files against 2
            // s for 1000 files is 0.1 ÷ 0.002, shown as "50.00× per file".
            return Ratio(a / static_cast<double>(topFiles), b / static_cast<double>(bottomFiles)) +
                   " per file";
        };
        // The order of the cells must follow the heading exactly, because Markdown matches them by
        // position.
        out << "| " << row.label << " | " << cell(Mover::Skivora) << " | " << cell(Mover::Limit)
            << " | " << ratio(Mover::Skivora, Mover::Limit) << " | " << cell(Mover::InotifyWait)
            << " | " << ratio(Mover::InotifyWait, Mover::Skivora) << " | " << cell(Mover::Watchdog)
            << " | " << ratio(Mover::Watchdog, Mover::Skivora) << " | "
            << cell(Mover::WatchdogNoHold) << " | " << ratio(Mover::WatchdogNoHold, Mover::Skivora)
            << " | " << row.target << " | " << met << " | " << Counted(results, row) << " |\n";
    }
    return out.str();
}

// Builds the table for the folder and big-file workloads, with two yardsticks: the reference
// command and a single rename made by the harness. Its 10 columns are spelled out in the heading,
// in the separator and in the row below.
std::string PathTable(const Results& results) {
    std::ostringstream out;
    out << "| figure | Skivora | reference | reference command | Skivora ÷ reference | "
           "in-process renameat2 | Skivora ÷ renameat2 | target | met | counted |\n"
        << "|---|--:|--:|---|--:|--:|--:|:-:|:-:|---|\n";
    for (const PathRow& row : PathRows(results.settleMs, results.folderDelayMs)) {
        // Rows of workloads that were skipped or not asked for have no figures and are left out;
        // PathsSection gives the reasons below the table.
        if (results.figures.find(row.key) == results.figures.end()) {
            continue;
        }
        const double skivora = PathSummary(results, row, Mover::Skivora);
        const double reference = PathSummary(results, row, Mover::Reference);
        // In this table the limit's slot holds the time of the harness's own renameat2, not of the
        // burst's rename loop.
        const double rename = PathSummary(results, row, Mover::Limit);
        // "disk_done_settled" gives "disk", so all rows of one workload show the same command.
        const std::string workload = row.key.substr(0, row.key.find('_'));
        const auto command = results.references.find(workload);
        std::string met;
        // A row is judged only if it has a target and Skivora was measured. A lost figure is not
        // NaN and so reaches the judgement.
        if (!std::isnan(skivora) && !row.target.empty()) {
            // Totals must be exactly 0. For the rest both sides have to be finite: without that
            // test a lost reference would be infinite, and any figure would lie below it. An
            // unmeasured reference therefore makes the row "no", not blank.
            const bool ok = row.total ? skivora == 0
                                      : std::isfinite(skivora) && std::isfinite(reference) &&
                                            skivora <= row.limit * reference;
            met = ok ? "yes" : "**no**";
        }
        auto ratio = [&](double bottom) {
            // A count of failures has no sensible ratio, so total rows show a dash even when both
            // sides were measured.
            if (std::isnan(skivora) || std::isnan(bottom) || row.total) {
                return std::string("—");
            }
            return row.waitsIncluded ? std::string("n/a") : Ratio(skivora, bottom);
        };
        // The command is printed only beside a measured reference, as it would otherwise look as
        // if it had run. The rename column uses 3 decimals whatever the row says, because a time
        // below 0.05 ms would read as 0.0 with the row's single decimal.
        out << "| " << row.label << " | " << Fixed(skivora, row.decimals) << " | "
            << Fixed(reference, row.decimals) << " | "
            << (command == results.references.end() || std::isnan(reference)
                    ? "—"
                    : "`" + command->second + "`")
            << " | " << ratio(reference) << " | " << Fixed(rename, 3) << " | " << ratio(rename)
            << " | " << row.target << " | " << met << " | "
            << Counted(results, row.key, {Mover::Skivora, Mover::Reference, Mover::Limit})
            << " |\n";
    }
    return out.str();
}

namespace {

// A row of the tables whose figures are Skivora's alone, each repetition's value shown.
struct ItemRow {
    // Looked up under Mover::Skivora and no other mover. Figures that are not Skivora's, such as
    // the times of `mv` in FloorTable, have to be stored in that slot too in order to appear.
    std::string key;
    std::string label;
    int decimals;
    // Being non-empty is what makes the row judged. Apart from totals it then needs a limit as
    // well, since no value is at or below NaN and the row would read "no".
    std::string target;
    double limit = NAN;  // the ratio's target; NaN: none
    // The order here is limit, total, ratio, while PathRow has limit, waitsIncluded, total.
    // Entries that end after the target leave the limit at NaN and both flags off.
    bool total = false;
    // Only adds the "×" sign to the printed values. The division has been done before the figures
    // get here.
    bool ratio = false;
};

// Shared by the per-item, floor and scale tables. The row list may name more keys than the run
// produced, because rows without values are dropped; the callers use this to list each possible
// row without asking what was measured.
std::string ItemTable(const Results& results, const std::vector<ItemRow>& rows,
                      const std::string& column) {
    std::ostringstream out;
    out << "| figure | " << column << " | target | met | each repetition | counted |\n"
        << "|---|--:|:-:|:-:|---|---|\n";
    for (const ItemRow& row : rows) {
        const auto figure = results.figures.find(row.key);
        if (figure == results.figures.end()) {
            continue;
        }
        const auto values = figure->second.find(Mover::Skivora);
        // Unlike Table, this leaves out a row whose list is empty, as there is no second mover
        // whose cell would justify it.
        if (values == figure->second.end() || values->second.empty()) {
            continue;
        }
        double value = 0;
        if (row.total) {
            for (const double each : values->second) {
                value += each;
            }
        } else {
            // For ratio rows this is the median of the repetitions' own ratios, which can differ
            // from the ratio of two medians.
            value = Median(values->second);
        }
        // A lost value stays the plain word, without the sign that follows a number.
        const auto shown = [&](double each) {
            return row.ratio && std::isfinite(each) ? Fixed(each, row.decimals) + "×"
                                                    : Fixed(each, row.decimals);
        };
        std::string met;
        if (!row.target.empty()) {
            // A limit is inclusive: with 1.2 a value of exactly 1.2 is met. A lost value fails
            // because it is not finite, and an unmet target is set in bold to stand out.
            met = (row.total ? value == 0 : std::isfinite(value) && value <= row.limit) ? "yes"
                                                                                        : "**no**";
        }
        // Lists the repetitions in the order they were stored, for example "3.120, lost, 3.050",
        // so that a spread hidden by the median can be seen.
        std::string each;
        for (const double one : values->second) {
            each += (each.empty() ? "" : ", ") + shown(one);
        }
        out << "| " << row.label << " | " << shown(value) << " | " << row.target << " | " << met
            << " | " << each << " | " << CountedBy(results, row.key, Mover::Skivora) << " |\n";
    }
    return out.str();
}

}  // namespace

// Sets bursts of different contents and surroundings side by side. The ratios come in as figures
// of their own, one per repetition; this function only labels them and sets their targets.
std::string PerItemTable(const Results& results) {
    const std::string with =
        " — includes the " + std::to_string(results.settleMs) + " ms settle period";
    // Holds the unit ", s" already, so it fits only rows in seconds and must come last in a label.
    // The phrase for the raw rows has no unit, which is why ", s" stands before it there.
    const std::string after =
        " after the settle period (− " + std::to_string(results.settleMs) + " ms), s";
    const std::string span = "first harness rename → last file in target";
    // Lost files come first, then raw times, times after the wait, ratios and CPU. Each target is
    // written twice, as text and as the number that is judged, and both have to agree.
    const std::vector<ItemRow> rows = {
        {"item_onebyte_lost",
         "one-byte files onto an empty Desktop: files that never arrived, total", 0, "0", NAN,
         true},
        {"item_empty_lost", "empty files onto an empty Desktop: files that never arrived, total", 0,
         "0", NAN, true},
        {"item_crowded_lost", "empty files onto a crowded Desktop: files that never arrived, total",
         0, "0", NAN, true},
        {"item_onebyte_seconds", "one-byte files onto an empty Desktop: " + span + ", s" + with, 3,
         ""},
        {"item_empty_seconds", "empty files onto an empty Desktop: " + span + ", s" + with, 3, ""},
        {"item_crowded_seconds", "empty files onto a crowded Desktop: " + span + ", s" + with, 3,
         ""},
        {"item_onebyte_settled", "one-byte files onto an empty Desktop: " + span + after, 3, ""},
        {"item_empty_settled", "empty files onto an empty Desktop: " + span + after, 3, ""},
        {"item_crowded_settled", "empty files onto a crowded Desktop: " + span + after, 3, ""},
        {"item_ratio_empty",
         "empty files ÷ one-byte files, both onto an empty Desktop, after the settle period", 2,
         "≤ 1.5×", 1.5, false, true},
        {"item_ratio_crowded",
         "empty files onto a crowded Desktop ÷ onto an empty Desktop, after the settle period", 2,
         "≤ 1.2×", 1.2, false, true},
        {"item_rules_lost",
         "one-byte files, 20 sorting rules that match none: files that never arrived, total", 0,
         "0", NAN, true},
        {"item_rules_settled",
         "one-byte files onto an empty Desktop, 20 sorting rules that match none: " + span + after,
         3, ""},
        {"item_ratio_rules",
         "a burst with 20 rules against none: one-byte files, after the settle period", 2, "≤ 1.1×",
         1.1, false, true},
        {"item_cpu_ratio_rules", "a burst with 20 rules against none: Skivora's CPU (utime+stime)",
         2, "", NAN, false, true},
        {"item_cpu_ratio_empty",
         "empty files ÷ one-byte files, both onto an empty Desktop: Skivora's CPU (utime+stime)", 2,
         "", NAN, false, true},
        {"item_cpu_ratio_crowded",
         "empty files onto a crowded Desktop ÷ onto an empty Desktop: Skivora's CPU "
         "(utime+stime)",
         2, "", NAN, false, true},
        {"item_onebyte_cpu", "one-byte files onto an empty Desktop: Skivora's CPU ms (utime+stime)",
         0, ""},
        {"item_empty_cpu", "empty files onto an empty Desktop: Skivora's CPU ms (utime+stime)", 0,
         ""},
        {"item_crowded_cpu", "empty files onto a crowded Desktop: Skivora's CPU ms (utime+stime)",
         0, ""},
    };
    // All the values are Skivora's own here, so the column can carry its name; the floor and scale
    // tables pass a neutral heading.
    return ItemTable(results, rows, "Skivora");
}

// Compares Skivora with the least work the same job needs: `mv` plus a bare in-use check for
// folders, a bare copy for the big file. If Skivora takes 6 ms, `mv` 3 ms and the loop 2 ms, the
// floor is 5 ms and the ratio 1.20×, while against `mv` alone it would be 2.00×.
std::string FloorTable(const Results& results) {
    const std::string delay = std::to_string(results.folderDelayMs) + " ms";
    const std::string settle = std::to_string(results.settleMs) + " ms";
    const std::string whole = "the harness's rename onto the Desktop → ";
    std::vector<ItemRow> rows;
    // The third text repeats the limits that PathRows gives these two workloads and is only quoted
    // in a label. It has to be changed by hand when they change.
    for (const auto& [kind, title, oldTarget] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"folder", "folder, same file system", "12"},
             {"nested", "nested folders, same file system", "4"}}) {
        // The prefix keeps these figures apart from those of the paths table, which use the bare
        // workload name.
        const std::string key = "floor_" + kind;
        rows.push_back({key + "_loop_failures",
                        title + ": files the bare in-use loop could not open, lease or stat, total",
                        0, "0", NAN, true});
        // Uses the workload's own key without the prefix, so this is the same raw figure that the
        // paths table shows, repeated beside the settled one.
        rows.push_back({kind + "_raw",
                        title + ": Skivora, " + whole +
                            "folder whole in the target, ms — includes the " + delay +
                            " quiet delay (raw)",
                        1, ""});
        rows.push_back({key + "_skivora",
                        title + ": Skivora, " + whole +
                            "folder whole in the target after the quiet delay (− " + delay +
                            "), ms",
                        1, ""});
        rows.push_back({key + "_mv", title + ": `mv` of the same folder, ms", 1, ""});
        rows.push_back({key + "_loop",
                        title + ": the harness's bare in-use loop over the same folder's files "
                                "(per file: openat, F_SETLEASE F_RDLCK, fstat, F_SETLEASE F_UNLCK, "
                                "close), ms",
                        1, ""});
        // The sum is made within one repetition before it gets here, so the median shown need not
        // equal the sum of the two medians above it.
        rows.push_back({key + "_floor",
                        title + ": floor = `mv` + the bare in-use loop, both in the same "
                                "repetition, ms",
                        1, ""});
        // The row the folder target applies to. It is judged on the median, so single repetitions
        // above 1.5 can still end in a "yes"; they can be seen in the list beside it.
        rows.push_back({key + "_ratio",
                        title + ": Skivora after the quiet delay ÷ floor, same repetition", 2,
                        "≤ 1.5×", 1.5, false, true});
        // Kept without a target: the empty text leaves the "met" cell blank, and the label points
        // to the table where the old target is judged.
        rows.push_back({key + "_mv_ratio",
                        title +
                            ": Skivora after the quiet delay ÷ `mv` alone, same repetition (the "
                            "old ratio; its old target, ≤ " +
                            oldTarget + "× reference, stands in the paths table)",
                        2, "", NAN, false, true});
    }
    // The big file waits for the settle period, so these rows use that phrase and not the quiet
    // delay. They are written out singly because there is just one such workload.
    const std::string big = "big file to tmpfs: ";
    rows.push_back({"big_raw",
                    big + "Skivora, " + whole + "file whole in the target, ms — includes the " +
                        settle + " settle period (raw)",
                    1, ""});
    rows.push_back({"floor_big_skivora",
                    big + "Skivora, " + whole +
                        "file whole in the target after the settle period (− " + settle + "), ms",
                    1, ""});
    rows.push_back(
        {"floor_big_done",
         big + "Skivora, " + whole +
             "file gone from the Desktop (the move finished) after the settle period, ms",
         1, ""});
    // The text under "big_copy" says how the bare copy was made and goes into the label. It cannot
    // be mistaken for a workload's command, as PathTable cuts its keys at the first underscore and
    // so never looks for this name.
    const auto how = results.references.find("big_copy");
    rows.push_back({"floor_big_floor",
                    big + "floor = the harness's bare copy of the same file into the same tmpfs (" +
                        (how == results.references.end() ? std::string("—") : how->second) +
                        ", 4 MiB at a time, as the program copies), ms",
                    1, ""});
    rows.push_back({"floor_big_mv", big + "`mv` of the same file, ms", 1, ""});
    // Judged against the bare copy: 240 ms against 200 ms is 1.20×, just met.
    rows.push_back({"floor_big_ratio",
                    big + "Skivora (whole in the target) after the settle period ÷ bare copy, same "
                          "repetition",
                    2, "≤ 1.2×", 1.2, false, true});
    rows.push_back({"floor_big_done_ratio",
                    big + "Skivora (gone from the Desktop) after the settle period ÷ bare copy, "
                          "same repetition",
                    2, "", NAN, false, true});
    rows.push_back({"floor_big_mv_ratio",
                    big + "Skivora (whole in the target) after the settle period ÷ `mv`, same "
                          "repetition (the old ratio; its old target, ≤ 0.4× reference, stands in "
                          "the paths table)",
                    2, "", NAN, false, true});
    return ItemTable(results, rows, "figure's value");
}

// Sets a small case against a big one for bursts, folders, start-up and the log page. Most of the
// ratios are already divided by how much bigger the big case is, so 1.00× means growth in a
// straight line.
std::string ScaleTable(const Results& results) {
    const std::string delay = std::to_string(results.folderDelayMs) + " ms";
    const std::string settle = std::to_string(results.settleMs) + " ms";
    std::vector<ItemRow> rows;
    // The burst.
    const std::string span = "first harness rename → last file in target";
    // The sides' names are parts of the figures' keys and must match them letter for letter.
    // Losses are listed for both sizes before any time, hence the second loop over the same pairs.
    for (const auto& [side, title] : std::vector<std::pair<std::string, std::string>>{
             {"base", "burst, small"}, {"big", "burst, big"}}) {
        rows.push_back({"scale_burst_" + side + "_lost",
                        title + ": files that never arrived, total", 0, "0", NAN, true});
    }
    for (const auto& [side, title] : std::vector<std::pair<std::string, std::string>>{
             {"base", "burst, small"}, {"big", "burst, big"}}) {
        rows.push_back(
            {"scale_burst_" + side + "_seconds",
             title + ": " + span + ", s — includes the " + settle + " settle period (raw)", 3, ""});
        rows.push_back({"scale_burst_" + side + "_settled",
                        title + ": " + span + " after the settle period (− " + settle + "), s", 3,
                        ""});
    }
    // With 1000 files in 2 s and 10,000 in 22 s the value is 22 ÷ (10 × 2) = 1.10×, which meets
    // the target.
    rows.push_back({"scale_burst_ratio",
                    "burst, big after the settle period ÷ (files ratio × small after the settle "
                    "period), same repetition",
                    2, "≤ 1.2×", 1.2, false, true});
    // The limit is in megabytes here, so the ratio flag stays off and no "×" is printed.
    rows.push_back({"scale_burst_big_peak",
                    "burst, big: Skivora's peak RSS (VmHWM at the end), MB (10^6 bytes)", 1,
                    "≤ 100", 100});
    rows.push_back({"scale_burst_base_peak",
                    "burst, small: Skivora's peak RSS (VmHWM at the end), MB (10^6 bytes)", 1, ""});
    rows.push_back({"scale_burst_base_cpu", "burst, small: Skivora's CPU ms (utime+stime)", 0, ""});
    rows.push_back({"scale_burst_big_cpu", "burst, big: Skivora's CPU ms (utime+stime)", 0, ""});
    rows.push_back({"scale_burst_cpu_ratio",
                    "burst, big ÷ (files ratio × small): Skivora's CPU, same repetition", 2, "",
                    NAN, false, true});
    // The folders.
    const std::string whole = "the harness's rename onto the Desktop → folder whole in the target";
    // Both folder workloads get the same set of rows, the one for the source being gone included;
    // where a workload has no such figure ItemTable drops the row.
    for (const auto& [key, title] : std::vector<std::pair<std::string, std::string>>{
             {"scale_folder", "folder, same file system"},
             {"scale_tmpfs", "folder to another file system (tmpfs)"}}) {
        for (const char* side : {"base", "big"}) {
            // The side is a char pointer, so one operand has to be a std::string to compare the
            // letters and not the addresses.
            const std::string name = title + (side == std::string("base") ? ", small" : ", big");
            rows.push_back({key + "_" + side + "_lost",
                            name + ": repetitions in which the folder never arrived whole, total",
                            0, "0", NAN, true});
            rows.push_back(
                {key + "_" + side + "_raw",
                 name + ": " + whole + ", ms — includes the " + delay + " quiet delay (raw)", 1,
                 ""});
            rows.push_back({key + "_" + side + "_settled",
                            name + ": " + whole + " after the quiet delay (− " + delay + "), ms", 1,
                            ""});
            rows.push_back({key + "_" + side + "_done_settled",
                            name + ": the harness's rename → folder gone from the Desktop (copy "
                                   "whole, source removed) after the quiet delay, ms",
                            1, ""});
            rows.push_back({key + "_" + side + "_cpu",
                            name + ": Skivora's CPU ms (utime+stime), rename → end", 0, ""});
        }
        // These ratios carry no target and are there to be read. Each is made from two runs of the
        // same repetition, so a slow spell of the machine weighs on both sides.
        rows.push_back({key + "_ratio",
                        title + ": big ÷ (files ratio × small), whole in the target after the "
                                "quiet delay, same repetition",
                        2, "", NAN, false, true});
        rows.push_back({key + "_done_ratio",
                        title + ": big ÷ (files ratio × small), gone from the Desktop after the "
                                "quiet delay, same repetition",
                        2, "", NAN, false, true});
    }
    // The start-up.
    const std::string first =
        "the program's start → first new file in the target (renamed onto the Desktop every 5 ms "
        "from the start)";
    // Here "empty" and "crowded" describe the Desktop when the program starts. The ratio of the
    // two further down is not divided by the number of items, as the start should ideally cost the
    // same with either.
    for (const auto& [side, title] : std::vector<std::pair<std::string, std::string>>{
             {"empty", "start-up, empty Desktop"}, {"crowded", "start-up, crowded Desktop"}}) {
        // Counts whole starts, not files, so one failed start adds 1 whatever number of files was
        // offered.
        rows.push_back({"startup_" + side + "_lost",
                        title + ": starts after which no new file arrived, total", 0, "0", NAN,
                        true});
        rows.push_back(
            {"startup_" + side + "_raw",
             title + ": " + first + ", ms — includes the " + settle + " settle period (raw)", 1,
             ""});
        rows.push_back({"startup_" + side + "_settled",
                        title + ": " + first + " after the settle period (− " + settle + "), ms", 1,
                        ""});
        rows.push_back({"startup_" + side + "_cpu",
                        title + ": Skivora's CPU ms (utime+stime) from its start to that file", 0,
                        ""});
    }
    rows.push_back({"startup_ratio",
                    "start-up, crowded ÷ empty Desktop, after the settle period, same repetition",
                    2, "", NAN, false, true});
    rows.push_back({"startup_cpu_ratio",
                    "start-up, crowded ÷ empty Desktop: Skivora's CPU, same repetition", 2, "", NAN,
                    false, true});
    // The log page.
    for (const auto& [name, title] : std::vector<std::pair<std::string, std::string>>{
             {"ours-load", "log page, View log"},
             {"ours-down", "log page, search down (term 4 lines before the end)"},
             {"ours-up", "log page, search up (term on the 4th line)"}}) {
        // The names keep their hyphens, giving keys such as "log_ours-load_base_wall"; only the
        // parts around them are joined by underscores.
        const std::string key = "log_" + name;
        rows.push_back({key + "_base_wall", title + ", small log: wall ms", 1, ""});
        rows.push_back({key + "_big_wall", title + ", big log: wall ms", 1, ""});
        // Divided by the ratio of the logs' sizes in bytes, not by lines: a log 10 times as large
        // that takes 15 times as long gives 1.50×.
        rows.push_back({key + "_ratio",
                        title + ": big ÷ (bytes ratio × small), wall time, same run", 2, "", NAN,
                        false, true});
        rows.push_back({key + "_base_cpu", title + ", small log: CPU ms", 1, ""});
        rows.push_back({key + "_big_cpu", title + ", big log: CPU ms", 1, ""});
        rows.push_back({key + "_cpu_ratio",
                        title + ": big ÷ (bytes ratio × small), CPU time, same run", 2, "", NAN,
                        false, true});
        rows.push_back({key + "_base_peak", title + ", small log: peak RSS (VmHWM), MB", 1, ""});
        rows.push_back({key + "_big_peak", title + ", big log: peak RSS (VmHWM), MB", 1, ""});
        // The one log ratio left undivided. A peak of 60 MB against 40 MB reads 1.50× however much
        // larger the log is.
        rows.push_back(
            {key + "_peak_ratio",
             title + ": big ÷ small, peak RSS (not divided by the bytes ratio), same run", 2, "",
             NAN, false, true});
    }
    return ItemTable(results, rows, "figure's value");
}

namespace {

// Wraps PerItemTable in the explanation it needs. The prose takes the settle period from the shape
// while the table's labels take it from the results, so the caller must give both the same value.
std::string PerItemSection(const Results& results, const RunShape& shape) {
    std::ostringstream out;
    const std::string settle = std::to_string(shape.settleMs) + " ms";
    // The text describes steps that the harness carries out, the order of the three bursts among
    // them. It is fixed wording with only the counts filled in and has to be edited when those
    // steps change.
    out << "## Per-item cost\n\n"
        << "Each new item must cost the program the same whatever it holds and whatever the "
           "Desktop holds. Three bursts of "
        << shape.perItemBurst
        << " files each, staged and renamed onto the Desktop as in the burst workload, each "
           "with Skivora started fresh in a throw-away home of its own: one-byte files onto an "
           "empty Desktop; empty files (as `touch`, a new text file or a download's "
           "placeholder leaves them) onto an empty Desktop; and the same empty files onto a "
           "crowded Desktop, which holds "
        << shape.crowded
        << " empty files from before the program's start (not new, so they stay). The time "
           "runs from just before the harness's first rename until the target's watch reports "
           "the last file; after the settle period = that time − "
        << settle
        << ", the feed plus the program's own work after the wait, which the targets apply "
           "to. The three run back to back in every repetition, in turn about (odd "
           "repetitions one-byte first, even ones crowded first), and each repetition's ratio "
           "is of its own bursts; the ratio shown is the median of those ratios, each "
           "repetition's value beside it. A burst with files missing has no end (\"lost\", "
           "and counted in its total row), and its repetition's ratio is lost too.\n\n"
        << PerItemTable(results) << "\n";
    return out.str();
}

// Explains the two waits and the reference commands, then gives the table, what was not measured
// and the details of each workload. The delays come from the shape here and from the results
// inside PathTable, so the two have to agree.
std::string PathsSection(const Results& results, const RunShape& shape) {
    std::ostringstream out;
    const std::string settle = std::to_string(shape.settleMs) + " ms";
    const std::string delay = std::to_string(shape.folderDelayMs) + " ms";
    // The quiet delay appears twice in different forms: with its unit in the sentence, and as the
    // bare number that stands in the settings file.
    out << "## Folder and file-system paths\n\n"
        << "Skivora takes a new file only once it has stayed unchanged for its settle period ("
        << settle << "). A new folder does not keep that period: it waits, from the moment the "
        << "program saw it, until nothing inside it has changed for the quiet delay, here " << delay
        << " (the harness writes `MoveFolder` on and "
        << "`MoveFolderDelay` " << shape.folderDelayMs
        << " into the throw-away home's `Settings.xml` before the program starts; the program's "
           "default delay is 3000 ms). These waits are deliberate and are in Skivora's raw "
           "figures (no ratio is given there). The rows \"after\" subtract the wait that applies "
           "once (the quiet delay for a folder, the settle period for a file) and leave the "
           "program's own work: noticing the item, looking at every "
           "file inside for one in use, the parking rename and the move or copy, plus the lag "
           "of its timers. The targets apply to those rows.\n\n"
        << "The reference is the command a user runs for the same move, started as a process by "
           "the harness (posix_spawn) and timed from just before its start to just after its "
           "exit; it waits for nothing. The in-process renameat2 is one "
           "renameat2(RENAME_NOREPLACE) of the same folder from the Desktop into the target by "
           "the harness itself: the floor on one file system. Each figure is the median over "
           "the repetitions; the last column says how many repetitions, and how many files "
           "each counts. After every arrival the target's copy is counted (every file, every "
           "byte); a repetition whose item never arrived whole, or whose reference command "
           "failed, counts as an infinite time (\"lost\") and in the total row, never left "
           "out.\n\n"
        << PathTable(results) << "\n";
    // Names every skipped workload with its reason, without a filter, so that a row missing from
    // the table above is accounted for.
    if (!results.skipped.empty()) {
        out << "Not measured here:\n\n";
        for (const auto& [workload, why] : results.skipped) {
            out << "- **" << workload << "**: " << why << "\n";
        }
        out << "\n";
    }
    // The big file's size is given in bytes and in MiB: 1,073,741,824 bytes are 1024 MiB. Sizes
    // and counts come from the shape, so the text follows the options of the run.
    out << "Path workloads:\n\n"
        << "- **folder**: " << shape.folderFiles << " files of " << shape.fileBytes
        << " bytes in one folder, written in the staging folder beside the Desktop and flushed "
           "(syncfs), then renamed onto the Desktop in one rename; the target is on the same "
           "file system. The time runs from just before that rename until the harness's "
           "inotify watch on the target reports the folder's name (IN_MOVED_TO or IN_CREATE): "
           "the program puts a folder in place whole, by one rename. After the quiet delay = "
           "that time − "
        << delay << ". Reference: `mv Desktop/<folder> <target>/<folder>`.\n"
        << "- **nested**: the same with " << shape.nestedFiles << " files in "
        << shape.nestedFolders << " folders nested below the top folder in chains "
        << shape.nestedDepth << " deep, side by side, the files spread evenly over them.\n"
        << "- **disk**: " << shape.diskFiles << " files of " << shape.fileBytes
        << " bytes in one folder, as in *folder*, with the target on another file system: an "
           "ext4 image of "
        << shape.diskImageMb
        << " MiB (`truncate`, `mkfs.ext4 -q`) mounted on a loop device (`mount -o loop`) by "
           "the harness under its temporary folder, unmounted and removed at the end. The "
           "program copies the folder into a hidden staging folder in the target, flushes the "
           "target's file system once (syncfs), names the copy in one rename (\"whole in the "
           "target\") and then removes the source (\"gone from the Desktop\": the "
           "harness's watch on the Desktop reports the removal of the folder under its parking "
           "name). Reference: `sh -c 'cp -a \"$1\" \"$2\" && sync -f \"$2\" && rm -rf "
           "\"$1\"'`, the same copy, flush and removal as one command; it is compared with "
           "both of Skivora's end points. The target's file system is flushed before every "
           "timed part and every copy is removed after it.\n"
        << "- **big**: one file of " << shape.bigBytes << " bytes ("
        << shape.bigBytes / (1024 * 1024)
        << " MiB), written in the staging folder and flushed, "
           "renamed onto the Desktop, with the target on "
        << shape.bigTarget
        << ". The program copies it into an unnamed file (O_TMPFILE) and links it into place "
           "when whole (\"whole in the target\": IN_CREATE of its name), then removes the "
           "source (IN_DELETE on the Desktop). After the settle period = that time − "
        << settle << ". Reference: `mv Desktop/<file> <target>/<file>`.\n"
        << "- The reference runs before Skivora in odd repetitions and after it in even ones, "
           "each in a throw-away home of its own with nobody watching; Skivora is started "
           "fresh for every repetition and shown a probe file first.\n\n";
    return out.str();
}

// Must follow PathsSection in the report, because its text sends the reader to the paths table
// above for the old targets.
std::string FloorSection(const Results& results, const RunShape& shape) {
    std::ostringstream out;
    const std::string delay = std::to_string(shape.folderDelayMs) + " ms";
    const std::string settle = std::to_string(shape.settleMs) + " ms";
    out << "## Paths against their floors\n\n"
        << "`mv` waits for nothing and looks at nothing, so it is no floor for a mover that must "
           "not take a file that a program still has open. The floor of a folder on one file "
           "system is `mv` of the same folder plus what the in-use check must do for every file "
           "inside, done bare by the harness: for every file one openat (O_RDONLY | O_NONBLOCK | "
           "O_NOFOLLOW), one read lease (fcntl F_SETLEASE F_RDLCK, then F_UNLCK), one fstat and "
           "one close, the names listed before the timing starts. The floor of the big file is "
           "a bare copy of the same file into the same tmpfs by the harness, with the call the "
           "program uses (copy_file_range, and sendfile where the kernel refuses it between "
           "the two file systems), into a new file that is removed at once. Both parts of a "
           "floor, `mv` and Skivora run in the same repetition (the floor's parts just before "
           "`mv`, in its own throw-away home), and every ratio is of one repetition's own "
           "figures; the ratio shown is the median of those ratios, each repetition's value "
           "beside it. Skivora's figures are after its wait (the "
        << delay << " quiet delay for a folder, the " << settle
        << " settle period for a file), its raw figures beside them; the targets apply to the "
           "ratios to the floor. The old ratios to `mv` stay, labelled, and their old targets "
           "stand in the paths table above. A repetition in which anything was lost or failed "
           "has a lost ratio.\n\n"
        << FloorTable(results) << "\n";
    return out.str();
}

// Describes each scale workload with its small and big size, then gives the table and what was
// skipped. The small burst and folder have the sizes of the ordinary workloads, which is why
// shape.burst and shape.folderFiles appear here.
std::string ScaleSection(const Results& results, const RunShape& shape) {
    std::ostringstream out;
    const std::string delay = std::to_string(shape.folderDelayMs) + " ms";
    const std::string settle = std::to_string(shape.settleMs) + " ms";
    // The scale runs cannot have more repetitions than the run itself: with 5 asked for by
    // scaleReps and 3 by reps the text says 3.
    out << "## Scale\n\n"
        << "Each row sets a big case against a small one of the same run: the big one's figure "
           "÷ (how many times bigger it is × the small one's figure), so 1.00× is growth in a "
           "straight line. The two run back to back in every repetition, in turn about, each "
           "with Skivora started fresh in a throw-away home of its own; the ratio shown is the "
           "median of the repetitions' ratios, each beside it. "
        << std::min(shape.scaleReps, shape.reps)
        << " repetitions (`--scale-reps`). A lost run makes its repetition's ratio lost.\n\n"
        << "- **scale-burst**: the burst workload (files of " << shape.fileBytes
        << " bytes staged, then renamed onto the Desktop as fast as one thread can) with "
        << shape.burst << " files (small) and " << shape.scaleFiles
        << " files (big). After the settle period = first rename → last file in the target − "
        << settle
        << ". Peak RSS is the program's VmHWM read just before it is stopped, at the end of "
           "the burst.\n"
        << "- **scale-folder**: the *folder* workload (one folder renamed onto the Desktop, "
           "target on the same file system) with "
        << shape.folderFiles << " files (small) and " << shape.scaleFiles
        << " files (big); after the quiet delay = rename → folder whole in the target − " << delay
        << ".\n"
        << "- **scale-tmpfs**: the same two folders with the target on a tmpfs mounted by the "
           "harness (`mount -t tmpfs`), so the program copies them; whole in the target and "
           "gone from the Desktop as in *disk*.\n"
        << "- **startup**: the program (`" << shape.program
        << "`, offscreen) started in a throw-away home whose Desktop is empty, or holds "
        << shape.startupItems
        << " empty files from before its start (not new, so they stay). Start-up is defined "
           "as: from just before the harness starts the program to the moment the target's "
           "watch reports the first new file, where from the start on the harness renames a "
           "new file onto the Desktop every 5 ms until one arrives; a file renamed in before "
           "the program watches the Desktop is not new to it and stays. So the figure is the "
           "time until the program is watching and takes new files (within 5 ms) plus the "
        << settle << " settle period of that first file; after the settle period = that − "
        << settle << ".\n"
        << "- **scale-log**: the log page (`bench/logpage`, the program's own main window "
           "offscreen, each case a process of its own) on a log of "
        << shape.logLines << " lines";
    // The logs' real sizes are recorded while they are made, under the same "base" and "big" that
    // the figures' keys use.
    const auto lines = results.scaleLogLines.find("base");
    const auto bytes = results.scaleLogBytes.find("base");
    const auto bigLines = results.scaleLogLines.find("big");
    const auto bigBytes = results.scaleLogBytes.find("big");
    // All four numbers have to be there before any iterator is read. Otherwise, as when the log
    // workload did not run, the sentence falls back on the size that was asked for and says
    // "about".
    if (bytes != results.scaleLogBytes.end() && bigBytes != results.scaleLogBytes.end() &&
        lines != results.scaleLogLines.end() && bigLines != results.scaleLogLines.end()) {
        out << " (" << bytes->second << " bytes of UTF-16LE) against one of " << bigLines->second
            << " lines (" << bigBytes->second << " bytes)";
    } else {
        out << " against one of about " << shape.logBytes << " bytes";
    }
    out << ", the same lines throughout; both are written into a temporary folder "
           "under `--tmp` and deleted at the end. View log, and a search down and up for a "
           "word that occurs once near the far end, as in the log-page benchmark; "
        << shape.logReps
        << " repetition(s) (`--log-reps`). The ratios divide by the bytes ratio.\n\n"
        << ScaleTable(results) << "\n";
    for (const auto& [workload, why] : results.skipped) {
        // Workload names use a hyphen, unlike the figures' keys with their underscore. The filter
        // keeps reasons that belong to the folder and disk workloads out of this section.
        if (workload.rfind("scale-", 0) == 0) {
            out << "Not measured here: **" << workload << "**: " << why << "\n\n";
        }
    }
    return out.str();
}

}  // namespace

// Puts the whole report together: title, machine, the chosen sections, notes, picture and how to
// repeat the run. It writes no file but returns the text, and it reads the clock, so two calls
// with the same arguments can differ in the date line.
std::string Markdown(const Results& results, const Machine& machine, const RunShape& shape,
                     const std::string& plotName) {
    std::ostringstream out;
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    // gmtime gives UTC, which the fixed "UTC" in the format relies on. It returns a pointer to
    // storage shared by the whole process, so the value is formatted at once.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    const std::string settle = std::to_string(shape.settleMs) + " ms";

    // A classic run has its fixed title and command. For the others the first flag that is set
    // names the report, with paths before the per-item cost; whatever remains is called "scale".
    if (shape.classic) {
        out << "# Benchmarks\n\n"
            << "Written by `make bench` (`build-bench/bench/skivora_bench --report "
               "docs/benchmarks.md`) on ";
    } else {
        out << "# Benchmarks: "
            << (shape.paths     ? "folder and file-system paths"
                : shape.perItem ? "per-item cost"
                                : "scale")
            << "\n\n"
            << "Written by `" << shape.command << "` on ";
    }
    // This part appears in every report. The "3000 times" in the wake-up line is fixed text, so
    // the count passed to WakeLateness has to be the same for the sentence to be true.
    out << date << ". The program runs unchanged as a separate process with a throw-away home; "
        << "the harness only renames and writes files and watches the target folder"
        << (!shape.classic && shape.paths
                ? ", and runs the reference commands in homes of their own"
                : "")
        << ".\n\n"
        << "## Machine\n\n"
        << "- CPU: " << machine.cpu << ", " << machine.cores << " logical cores (nproc)\n"
        << "- Kernel: " << machine.kernel << " (uname -r)\n"
        << "- Temporary folder: `" << machine.folder << "`, file system " << machine.fileSystem
        << (shape.classic || !shape.paths
                ? "; Desktop, staging folder and target are all on it\n"
                : "; the Desktop and the staging folder are on it, and so is the "
                  "target of *folder* and *nested*; *disk* and *big* have their "
                  "targets on file systems of their own (below)\n")
        << "- Shared machine: load average (1, 5, 15 min, /proc/loadavg) " << machine.loadStart
        << " when the run began, " << machine.loadEnd << " when it ended\n"
        << "- Wake-up lateness of the harness's own thread sleeping 1 ms, 3000 times, timer "
           "slack 1 ns, while no mover runs: "
        << machine.wakeStart << " when the run began, " << machine.wakeEnd
        << " when it ended. Every mover's files pass through several such wake-ups, so the "
           "machine's own tail shows in every mover's p99\n"
        << "- Each row's last column says what its figure counts: repetitions, and files in "
           "each; a figure is the median over the repetitions (p50/p95/p99 first within each), "
           "except the rows marked \"total\", which add up every repetition\n\n";
    // The main table and its workloads belong to the classic run alone. The long text defines each
    // figure's start and end points, which the labels in Rows only hint at, so the two need to be
    // read and changed together.
    if (shape.classic) {
        out << "## Figures\n\n"
            << "Skivora takes a new file only once it has stayed unchanged for its settle period, "
            << "here " << settle
            << " (`--settle-ms`, the program's default; the harness is told the period, it "
            << "does not read it from the program). That wait is deliberate, and it is in every "
            << "time Skivora is measured by: the rows that say \"Skivora's includes the settle "
            << "period\" are those raw figures. The rows \"after the settle period\" subtract "
            << "the period once from Skivora's figure and leave what the program itself costs; "
            << "the targets apply to them. The rename loop and the alternatives wait for nothing: "
               "their figures are the same as measured in both kinds of row.\n\n"
            << "A file that never reached the target is not dropped: it counts as an infinite "
               "latency, so a percentile that lands on one reads \"lost\", a burst repetition "
               "with files missing has no end (\"lost\" as well, and counted in the last "
               "column), and the \"files that never arrived\" rows give the total.\n\n"
            << Table(results) << "\n"
            << "Ratios: Skivora ÷ limit shows the cost of watching over renaming alone (1.00× is "
            << "ideal); each alternative ÷ Skivora is above 1.00× where Skivora is faster or "
            << "lighter (below 1.00× for files per second). A burst of another size is shown with "
               "its size; a time that grows with the burst is then compared per file, and a lag "
               "is not compared at all (*n/a (other size)*): the time from the last rename to the "
               "last arrival does not grow in proportion to the files. A dash means not measured. "
               "*n/a* means left out on purpose: in a row that includes the settle period a ratio "
               "would mostly measure Skivora's deliberate wait, which the others do not have, so "
               "the alternatives are compared only with Skivora's figures after the settle period. "
               "A ratio is also left out where a figure after the settle period is zero or below, "
               "or lost.\n\n"
            << "## Workloads\n\n"
            << "- **latency**: " << shape.latency << " files of " << shape.fileBytes
            << " bytes, written completely in a staging folder beside the Desktop, then renamed "
            << "onto it one every " << shape.intervalMs
            << " ms. Latency = the moment the harness's inotify watch on the target reports the "
            << "file (IN_MOVED_TO or IN_CREATE) − the moment just before the harness's rename "
            << "onto the Desktop, both on CLOCK_MONOTONIC. p50/p95/p99 per repetition, then the "
            << "median. A file renamed in is complete, so Skivora's figure is its settle period "
            << "plus its own work; after the settle period = latency − " << settle << ".\n"
            << "- **burst**: " << shape.burst
            << " files staged the same way, then renamed onto the Desktop as fast as one thread "
            << "can; the time runs from just before the harness's first rename until the target's "
            << "watch reports the last file. The last file renamed in cannot be taken before its "
            << "settle period is over, so Skivora's time after the settle period = that time − "
            << settle << ", the feed plus the program's own work after the wait; likewise for the "
            << "lag and the files per second. The harness's own renames are timed too: they "
            << "compete with the mover for the cores and the Desktop folder, and the burst cannot "
            << "end before they do; the lag is the time from just after the harness's last rename "
            << "to the last arrival.\n"
            << "- inotifywait + mv starts one process per file, which makes its burst take "
            << "minutes here; it is given " << shape.inotifyWaitBurst
            << " files. Its burst time and CPU are compared per file, and its lag with nobody's.\n"
            << "- **limit**: the same " << shape.burst
            << " files, already on the Desktop, renamed into the target by a plain C++ loop of "
            << "renameat2(RENAME_NOREPLACE) with full paths and no watching. Its column in the "
            << "row of the harness's own renames is that feed with nobody watching or moving. "
            << "Every rename between two folders of one file system takes that file system's "
            << "rename lock, so a watched burst holds twice as many renames as the loop: the "
            << "feed's and the mover's. Skivora waits out the settle period before it moves "
            << "anything, so its renames do not overlap the feed's, and the feed and the loop one "
            << "after the other (both timed in the same repetition) are the floor the burst target "
            << "applies to.\n"
            << "- **written in place**: " << shape.inPlace << " files of " << shape.fileBytes
            << " bytes created directly on the Desktop, one every " << shape.intervalMs
            << " ms, each by a writer that writes half of it, keeps it open and unchanged for "
            << shape.inPlaceHoldMs
            << " ms (longer than the settle period, as a download that stalls), then writes the "
               "rest and closes it. A move while the file is open would still end with the whole "
               "content, because a rename on one file system keeps the writer's descriptor, so "
               "the check is on time instead: for every file the harness records the moment just "
               "before the writer's close and the moment the file is reported in the target, and "
               "looks, just before the close, whether the file is still on the Desktop. A file "
               "that arrived before its close, or had left the Desktop by then, was taken while "
               "still being written: a fault. Latency here = arrival − just before the close; "
               "after the settle period = latency − "
            << settle
            << ". A file first found open when its period is over settles again, so Skivora "
               "takes it one settle period after it was last changed; files later than close + "
               "settle period + 900 ms are counted as taken at a later try. With the program's "
               "open-file check disabled by hand (a build whose lease check always grants), the "
               "fault row counts nearly every file.\n"
            << "- **idle**: " << shape.idleSeconds
            << " s with nothing happening, after the mover is watching and one second has "
            << "passed. CPU = utime+stime from /proc/PID/stat (all threads, clock-tick "
            << "resolution); run time = /proc/PID/task/*/schedstat (ns); wake-ups = "
            << "voluntary_ctxt_switches summed over /proc/PID/task/*/status, per thread (a thread "
            << "that ends during the window takes its counts along, so threads started or ended "
            << "are counted too); RSS = VmRSS at the end. *No windows*: `" << shape.headlessProgram
            << "` without a display. *Windows loaded, Xvfb and a tray "
            << "host*: `" << shape.program
            << "` on a private Xvfb with trayer as the tray host and no session bus, as the X11 "
               "integration test runs it; measured only once its tray icon is docked in trayer. "
               "*Windows loaded, offscreen*: the same program with QT_QPA_PLATFORM=offscreen, "
               "without a display or a tray; kept for comparison, and not what a user runs.\n"
            << "- **alternatives**, given the same files and folders: "
            << "`bench/peers/inotifywait-mover.sh` (`inotifywait -m -e create -e moved_to "
            << "--format %f` piped into `while read` and `mv -n`) and "
               "`bench/peers/watchdog_mover.py` "
            << "(Debian's python3-watchdog under /usr/bin/python3, os.rename per created or "
            << "moved-in file). The watchdog script runs twice in every repetition. As written, "
            << "with the library's default, its inotify buffer holds every move-out event that "
            << "has no move-in beside it for 0.5 s (`InotifyBuffer.delay`), to pair the two "
            << "halves of a rename; the mover's own rename out of the Desktop is such an event, "
            << "and the buffer's queue is first in, first out, so every later file waits behind "
            << "it: most of that column's latency is this hold, which is what a user's "
            << "straightforward watchdog script gets. The column \"hold 0\" is the same script "
            << "with `InotifyBuffer.delay = 0`, which is what watchdog itself costs.\n"
            << "- Every mover is started fresh for every run and is first shown a probe file; "
            << "timing begins only after the probe reached the target.\n\n";
    }
    // These four flags are independent of each other and of classic, so one report can hold
    // several sections. Their order matters: the floors refer to the paths table as standing above
    // them.
    if (shape.perItem) {
        out << PerItemSection(results, shape);
    }
    if (shape.paths) {
        out << PathsSection(results, shape);
    }
    if (shape.floors) {
        out << FloorSection(results, shape);
    }
    if (shape.scale) {
        out << ScaleSection(results, shape);
    }
    // The heading is written only if something follows it, either a note or a count of missing
    // files.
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
    // An empty name leaves out the text as well as the image. The name goes into the link as it
    // is, so it has to be valid relative to where the report is stored.
    if (!plotName.empty()) {
        out << "## Latency distributions\n\n"
            << "Every latency of every repetition of the latency workload (arrival in the "
               "target − just before the harness's rename onto the Desktop) and of the "
               "written-in-place workload (arrival − just before the writer's close), as the "
               "fraction of files that arrived within a time (log scale); a file that never "
               "arrived keeps its curve below 1. Skivora's curves come twice: as measured, "
               "with the "
            << settle << " settle period, and after it (the period subtracted).\n\n"
            << "![latency CDF](" << plotName << ")\n\n";
    }
    out << "## Reproducing\n\n";
    // A classic run can be repeated with the make target; any other is repeated by its own command
    // line, which is quoted as it was given.
    if (shape.classic) {
        out << "`make bench`, or `build-bench/bench/skivora_bench --help` for the counts, "
            << "repetitions and programs; `--tmp /dev/shm` measures on tmpfs instead. "
            << "`--scale off` leaves out the scale rows (scale-burst, scale-folder, scale-tmpfs, "
               "startup, scale-log), which take most of the run.\n";
    } else {
        out << "`" << shape.command << "` (as root, for the mounts), with the program built "
            << "by `cmake --build <build folder> --target skivora_bench`; "
            << "`skivora_bench --help` for the counts and sizes.\n";
    }
    return out.str();
}

// Draws one cumulative curve per entry of results.latencies and says whether the picture was made.
// It returns false if there is nothing to draw, if the pipe cannot be opened, or if gnuplot ends
// with an error.
bool Plot(const Results& results, const std::string& png) {
    // Each curve follows the script inline, as gnuplot's '-' data, ended by "e".
    std::ostringstream curves;
    std::vector<std::string> titles;
    for (const auto& [title, values] : results.latencies) {
        // Skips an entry without a single finite value, empty lists included, as it would leave
        // gnuplot an inline block with no points in it.
        if (std::none_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); })) {
            continue;
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // Infinite values sort to the end, so the first one ends the curve. With 4 files of which
        // 1 was lost, the points stand at 0.25, 0.5 and 0.75, and the curve stops short of 1.
        for (std::size_t i = 0; i < sorted.size() && std::isfinite(sorted[i]); ++i) {
            // A log axis cannot show zero; no latency is below a microsecond anyway. A file
            // that never arrived has no point but stays in the count.
            curves << std::max(sorted[i], 0.001) << ' '
                   << static_cast<double>(i + 1) / static_cast<double>(sorted.size()) << '\n';
        }
        // Blocks and titles are added in the same pass and the same order, because gnuplot pairs
        // them by position; a skipped entry must be missing from both.
        curves << "e\n";
        titles.push_back(title);
    }
    // Checked before gnuplot is started, since a plot command without any curve would be an error.
    if (titles.empty()) {
        return false;
    }
    // Without this, a PNG that cannot be written would go to the terminal.
    FILE* gnuplot = popen("gnuplot >/dev/null", "w");
    // A null pointer means that the pipe or the process could not be made. popen starts a shell,
    // so a missing gnuplot does not show up here but in the exit status at the end.
    if (gnuplot == nullptr) {
        return false;
    }
    std::ostringstream script;
    // The path and, further down, the titles are put between single quotes unchanged, so neither
    // may contain a single quote. The axis label uses double quotes because gnuplot turns \n into
    // a line break only in those.
    script << "set terminal pngcairo size 960,600 font 'sans,10'\n"
           << "set output '" << png << "'\n"
           << "set logscale x\nset grid\nset key bottom right\n"
           << "set xlabel \"ms from just before the harness's rename onto the Desktop (written in "
              "place: just before the writer's close) to arrival in the target\\ncurves after "
              "the settle period: less the period\"\n"
           << "set ylabel 'fraction of files'\nset yrange [0:1]\n"
           << "set title 'Latency per mover (CDF)'\nplot ";
    // Each '-' takes the next inline block from the input, so there must be as many of them as
    // there are blocks. Steps suit the data: the fraction rises only at the moment a file arrives.
    for (std::size_t i = 0; i < titles.size(); ++i) {
        script << (i ? ", " : "") << "'-' using 1:2 with steps lw 2 title '" << titles[i] << "'";
    }
    // The line break ends the plot command; from there gnuplot reads the curves' points as data.
    script << "\n" << curves.str();
    const std::string text = script.str();
    std::fwrite(text.data(), 1, text.size(), gnuplot);
    // pclose closes the input, which tells gnuplot that the script is over, and waits for it to
    // exit. The picture is therefore finished when this returns true.
    return pclose(gnuplot) == 0;
}

}  // namespace skivora::bench
