// Times the log page on a big log against a bare QPlainTextEdit given the same file.
//
// Without --case the program is the driver: it writes the log into a temporary home,
// then runs itself once per case and repetition, so that every peak memory figure
// (VmHWM) belongs to one case alone, and prints the medians.

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextCursor>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "settings/Options.h"
#include "ui/qt/Main.h"

namespace fs = std::filesystem;

namespace {

// Rare words: each occurs once, so a search has to scan to reach it.
const QString NearEnd = QStringLiteral("Zebrafinch");
const QString NearStart = QStringLiteral("Quokka");

struct Settings {
    int lines = 1000000;
    int reps = 3;
    std::string out;  // the Markdown report, when given
    // Above zero: the scale run, the program's own cases on a log of --lines lines and on
    // one of about this many bytes.
    long long scaleBytes = 0;
    std::string tmp = "/tmp";
};

std::string LogPath(const std::string& home) {
    return home + "/.local/share/Skivora/Log.txt";
}

void SetHome(const std::string& home) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("TMPDIR", (home + "/tmp").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Lines shaped like the program's own: a time stamp, an arrow and a move, CR LF ended,
// about 72 bytes each in UTF-16LE. Written a block at a time, so that a log of a
// gigabyte never has to be held whole.
void WriteLog(const std::string& path, long long lines) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string bytes;
    for (long long i = 0; i < lines; ++i) {
        char line[64];
        const char* name = "Moved f";
        if (i == 3) {
            name = "Quokka f";
        } else if (i == lines - 4) {
            name = "Zebrafinch f";
        }
        std::snprintf(line, sizeof line, "16.12.26 %02lld:%02lld:%02lld -> %s%07lld\r\n",
                      (i / 3600) % 24, (i / 60) % 60, i % 60, name, i);
        for (const char* c = line; *c != 0; ++c) {
            bytes.push_back(*c);
            bytes.push_back('\0');
        }
        if (bytes.size() >= (1 << 22)) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            bytes.clear();
        }
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

long PeakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// Wall time, and the CPU time of the whole process over the same span: on a machine
// that others share, the CPU time moves less with their load.
class TStopwatch {
public:
    TStopwatch() { Restart(); }
    void Restart() {
        wall_ = std::chrono::steady_clock::now();
        cpu_ = CpuMs();
    }
    double WallMs() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_)
            .count();
    }
    double CpuSpentMs() const { return CpuMs() - cpu_; }

private:
    static double CpuMs() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }
    std::chrono::steady_clock::time_point wall_;
    double cpu_ = 0;
};

struct Timing {
    double wallMs = -1;
    double cpuMs = -1;
};

Timing Read(const TStopwatch& watch) {
    return {watch.WallMs(), watch.CpuSpentMs()};
}

// A bare box as a user of the toolkit would load a UTF-16LE file into it.
Timing ReferenceLoad(QPlainTextEdit& box, const std::string& path) {
    const TStopwatch watch;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(2);
    }
    QString text;
    {
        const QByteArray bytes = file.readAll();
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                                  bytes.size() / 2);
    }
    box.setPlainText(text);
    text.clear();
    QCoreApplication::processEvents();
    return Read(watch);
}

// One case, in this process; prints "<wall ms> <cpu ms> <peak kB> <found>".
int RunCase(const std::string& name, const std::string& home) {
    SetHome(home);
    int argc = 1;
    char arg0[] = "skivora_bench_logpage";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    Timing timing;
    bool found = false;
    const bool up = name.ends_with("-up");
    const QString term = up ? NearStart : NearEnd;
    if (name.starts_with("ours")) {
        skivora::TOptions options;
        skivora::TMainForm form(options);
        // As a user sees it: the window shown, on the page with the log.
        form.show();
        form.PageControl->setCurrentWidget(form.LogMemo->parentWidget());
        QCoreApplication::processEvents();
        TStopwatch watch;
        form.ViewLogButton->click();
        QCoreApplication::processEvents();
        if (name == "ours-load") {
            timing = Read(watch);
            found = form.LogText().size() > 0;
        } else {
            form.SearchEdit->setText(term);
            (up ? form.UpRadio : form.DownRadio)->setChecked(true);
            form.SetLogSelection(up ? static_cast<int>(form.LogText().size()) : 0, 0);
            QCoreApplication::processEvents();
            watch.Restart();
            form.SearchButton->click();
            QCoreApplication::processEvents();
            timing = Read(watch);
            found = form.LogMemo->textCursor().selectedText() == term;
        }
    } else {
        QPlainTextEdit box;
        box.setReadOnly(true);
        box.setLineWrapMode(QPlainTextEdit::NoWrap);
        box.resize(640, 400);
        // Left unshown, the stricter reference: shown, the box grows by about 250 MB at
        // its first paint after the load here, which would flatter the log page.
        QCoreApplication::processEvents();
        timing = ReferenceLoad(box, LogPath(home));
        found = true;
        if (name != "ref-load") {
            QTextCursor cursor(box.document());
            if (up) {
                cursor.movePosition(QTextCursor::End);
            }
            box.setTextCursor(cursor);
            QCoreApplication::processEvents();
            const TStopwatch watch;
            found = up ? box.find(term, QTextDocument::FindBackward) : box.find(term);
            QCoreApplication::processEvents();
            timing = Read(watch);
        }
    }
    std::printf("%.1f %.1f %ld %d\n", timing.wallMs, timing.cpuMs, PeakKb(), found ? 1 : 0);
    return 0;
}

struct Sample {
    Timing timing;
    long peakKb = -1;
    bool ok = false;
};

Sample RunChild(const std::string& self, const std::string& name, const std::string& home) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl(self.c_str(), self.c_str(), "--case", name.c_str(), "--home", home.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Sample sample;
    int found = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%lf %lf %ld %d", &sample.timing.wallMs, &sample.timing.cpuMs,
                    &sample.peakKb, &found) != 4) {
        return {};
    }
    sample.ok = found == 1;
    return sample;
}

template <typename T>
T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? T{} : values[values.size() / 2];
}

std::string Uptime() {
    std::string line;
    if (FILE* pipe = popen("uptime", "r")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            line = buffer;
        }
        pclose(pipe);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    const auto at = line.find("load average");
    return at == std::string::npos ? line : line.substr(at);
}

std::string MakeHome(const std::string& parent) {
    std::string pattern = parent + "/skivora-logpage-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    for (const char* sub : {"/.config", "/.local/share", "/tmp", "/Desktop", "/Documents"}) {
        fs::create_directories(pattern + sub);
    }
    std::ofstream(pattern + "/.config/user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    return pattern;
}

// The program's own cases on the small log and on the big one, in turn within every
// repetition; one line per run on stdout:
// "scale <case> <base|big> <rep> <lines> <bytes> <wall ms> <cpu ms> <peak kB> <ok>".
// Both logs are temporary and removed at the end, whatever the runs did.
int ScaleRun(const Settings& settings) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    struct Log {
        std::string size, home;
        long long lines = 0, bytes = 0;
    };
    std::vector<Log> logs(2);
    logs[0].size = "base";
    logs[0].home = MakeHome(settings.tmp);
    logs[0].lines = settings.lines;
    WriteLog(LogPath(logs[0].home), logs[0].lines);
    logs[0].bytes = static_cast<long long>(fs::file_size(LogPath(logs[0].home)));
    logs[1].size = "big";
    logs[1].home = MakeHome(settings.tmp);
    // The same lines, as many as make the size asked for.
    const double perLine = static_cast<double>(logs[0].bytes) / static_cast<double>(logs[0].lines);
    logs[1].lines = static_cast<long long>(static_cast<double>(settings.scaleBytes) / perLine) + 1;
    WriteLog(LogPath(logs[1].home), logs[1].lines);
    logs[1].bytes = static_cast<long long>(fs::file_size(LogPath(logs[1].home)));
    std::fprintf(stderr, "logs: %lld lines (%lld bytes) and %lld lines (%lld bytes)\n",
                 logs[0].lines, logs[0].bytes, logs[1].lines, logs[1].bytes);
    int failed = 0;
    for (int r = 0; r < settings.reps; ++r) {
        for (const char* name : {"ours-load", "ours-down", "ours-up"}) {
            for (int i = 0; i < 2; ++i) {
                // Turn about, so that drift in the machine's load does not favour one.
                const Log& log = logs[static_cast<std::size_t>((i + r) % 2)];
                const Sample sample = RunChild(self, name, log.home);
                failed += sample.ok ? 0 : 1;
                std::printf("scale %s %s %d %lld %lld %.1f %.1f %ld %d\n", name, log.size.c_str(),
                            r, log.lines, log.bytes, sample.timing.wallMs, sample.timing.cpuMs,
                            sample.peakKb, sample.ok ? 1 : 0);
                std::fflush(stdout);
            }
        }
    }
    for (const Log& log : logs) {
        fs::remove_all(log.home);
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    std::string caseName, home;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--case") {
            caseName = value;
        } else if (key == "--home") {
            home = value;
        } else if (key == "--lines") {
            settings.lines = std::atoi(value.c_str());
        } else if (key == "--reps") {
            settings.reps = std::max(1, std::atoi(value.c_str()));
        } else if (key == "--out") {
            settings.out = value;
        } else if (key == "--scale-bytes") {
            settings.scaleBytes = std::atoll(value.c_str());
        } else if (key == "--tmp") {
            settings.tmp = value;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--lines N] [--reps N] [--out report.md]\n"
                         "       %s --scale-bytes N [--lines N] [--reps N] [--tmp DIR]\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    if (!caseName.empty()) {
        return RunCase(caseName, home);
    }
    if (settings.scaleBytes > 0) {
        return ScaleRun(settings);
    }

    const std::string loadStart = Uptime();
    char pattern[] = "/tmp/skivora-logpage-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    home = made;
    for (const char* sub : {"/.config", "/.local/share", "/tmp", "/Desktop", "/Documents"}) {
        fs::create_directories(home + sub);
    }
    std::ofstream(home + "/.config/user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    WriteLog(LogPath(home), settings.lines);
    const auto logBytes = fs::file_size(LogPath(home));
    std::printf("log: %d lines, %.1f MB (UTF-16LE), %d repetitions, each a fresh process\n",
                settings.lines, static_cast<double>(logBytes) / 1e6, settings.reps);

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ours-load", "log page: View log"},
        {"ref-load", "QPlainTextEdit: read file + setPlainText"},
        {"ours-down", "log page: search down (term near the end)"},
        {"ref-down", "QPlainTextEdit::find down"},
        {"ours-up", "log page: search up (term near the start)"},
        {"ref-up", "QPlainTextEdit::find backward"},
    };
    // Repetitions outer, cases inner: a change in the machine's load over the run
    // falls on the program and its reference alike.
    struct Runs {
        std::vector<double> wall, cpu;
        std::vector<long> peak;
        int failed = 0;
    };
    std::map<std::string, Runs> runs;
    for (int r = 0; r < settings.reps; ++r) {
        for (const auto& [name, label] : cases) {
            const Sample sample = RunChild(self, name, home);
            Runs& run = runs[name];
            if (!sample.ok) {
                ++run.failed;
                continue;
            }
            run.wall.push_back(sample.timing.wallMs);
            run.cpu.push_back(sample.timing.cpuMs);
            run.peak.push_back(sample.peakKb);
        }
    }
    struct Medians {
        double wall, cpu;
        long peak;
    };
    std::map<std::string, Medians> medians;
    std::string table =
        "| Case | Wall time, median ms | CPU time, median ms | Peak RSS (VmHWM), median MB | "
        "Failed runs |\n"
        "|---|--:|--:|--:|--:|\n";
    for (const auto& [name, label] : cases) {
        const Runs& run = runs[name];
        const Medians m{Median(run.wall), Median(run.cpu), Median(run.peak)};
        medians[name] = m;
        std::printf("%-44s wall %8.1f ms  cpu %8.1f ms  peak %6.1f MB  failed %d/%d\n",
                    label.c_str(), m.wall, m.cpu, static_cast<double>(m.peak) / 1024, run.failed,
                    settings.reps);
        char row[256];
        std::snprintf(row, sizeof row, "| %s | %.1f | %.1f | %.1f | %d of %d |\n", label.c_str(),
                      m.wall, m.cpu, static_cast<double>(m.peak) / 1024, run.failed, settings.reps);
        table += row;
    }
    std::string ratios;
    for (const auto& [what, ours, ref] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"View log time", "ours-load", "ref-load"},
             {"search down time", "ours-down", "ref-down"},
             {"search up time", "ours-up", "ref-up"}}) {
        char row[200];
        std::snprintf(row, sizeof row, "- %s, log page / QPlainTextEdit: wall %.2f×, CPU %.2f×\n",
                      what.c_str(), medians[ours].wall / medians[ref].wall,
                      medians[ours].cpu / medians[ref].cpu);
        ratios += row;
    }
    long oursPeak = 0, refPeak = 0;
    for (const char* name : {"ours-load", "ours-down", "ours-up"}) {
        oursPeak = std::max(oursPeak, medians[name].peak);
    }
    for (const char* name : {"ref-load", "ref-down", "ref-up"}) {
        refPeak = std::max(refPeak, medians[name].peak);
    }
    char row[160];
    std::snprintf(
        row, sizeof row,
        "- peak RSS, highest case, log page / QPlainTextEdit: %.1f MB / %.1f MB = %.2f×\n",
        static_cast<double>(oursPeak) / 1024, static_cast<double>(refPeak) / 1024,
        static_cast<double>(oursPeak) / static_cast<double>(refPeak));
    ratios += row;
    const std::string loadEnd = Uptime();
    std::printf("%s", ratios.c_str());
    std::printf("%s at start, %s at end\n", loadStart.c_str(), loadEnd.c_str());
    fs::remove_all(home);

    if (!settings.out.empty()) {
        std::ofstream out(settings.out, std::ios::app);
        out << table << "\n"
            << ratios << "\nLoad: " << loadStart << " at start, " << loadEnd << " at end.\n\n";
    }
    return 0;
}
