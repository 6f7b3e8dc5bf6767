#pragma once

#include <map>
#include <string>
#include <vector>

namespace skivora::bench {

// The columns of the table, in order.
enum class Mover { Skivora, Limit, InotifyWait, Watchdog };
const char* MoverTitle(Mover mover);

// Nearest-rank percentile of unsorted values, p in (0, 1].
double Percentile(std::vector<double> values, double p);
double Median(std::vector<double> values);

struct Results {
    // One value per repetition, keyed by figure and mover.
    std::map<std::string, std::map<Mover, std::vector<double>>> figures;
    // Every latency of every repetition, per curve of the plot.
    std::map<std::string, std::vector<double>> latencies;
    // Files in the burst, per mover, when they differ.
    std::map<Mover, std::size_t> burstCounts;
    std::vector<std::string> notes;
    std::size_t missing = 0;
    // How long Skivora lets a new file stay unchanged before it takes it, in ms: its rows
    // that include this wait say so, and the rows after it subtract it. The other movers
    // take a file at once.
    int settleMs = 0;

    void Add(const std::string& figure, Mover mover, double value) {
        figures[figure][mover].push_back(value);
    }
};

struct Machine {
    std::string cpu;
    long cores = 0;
    std::string kernel;
    std::string fileSystem;
    std::string folder;
};
Machine DescribeMachine(const std::string& folder);

struct RunShape {
    std::size_t latency = 0, burst = 0, inPlace = 0, reps = 0, fileBytes = 0;
    int idleSeconds = 0, intervalMs = 0, settleMs = 0;
    std::string program, headlessProgram;
    std::size_t inotifyWaitBurst = 0;
};

// The figures table alone, also printed at the end of every run.
std::string Table(const Results& results);
std::string Markdown(const Results& results, const Machine& machine, const RunShape& shape,
                     const std::string& plotName);
// Draws the latency distributions with gnuplot; false when it could not.
bool Plot(const Results& results, const std::string& png);

}  // namespace skivora::bench
