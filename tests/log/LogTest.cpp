#include "log/Log.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace skivora {
namespace {

using test::U16;
using test::Utf16Le;

constexpr platform::LocalTime Started{2006, 12, 14, 17, 1, 2};

// The stamp of a time on the day the tests start, in the user's formats: the C locale's
// on Linux ("12/14/06 17:01:02"), en-US under Wine. Read once the test has set the locale.
std::u16string Stamp(int hour, int minute, int second) {
    return platform::FormatTimeStamp({2006, 12, 14, hour, minute, second});
}

std::u16string StartedStamp() {
    return Stamp(17, 1, 2);
}

std::u16string Entry(std::u16string_view stamp, std::u16string_view text) {
    return std::u16string(stamp) + u"-> " + std::u16string(text) + u"\r\n";
}

std::u16string StopLines(std::u16string_view stamp) {
    return Entry(stamp, u"Log stopped") + u"===============================\r\n";
}

std::u16string ExpectedUser() {
    return platform::AccountName().value_or(u"Unknown user");
}

class LogTest : public ::testing::Test {
protected:
    // Time stamps follow the user's formats; the C locale makes them predictable.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }

    TLogger::Clock Clock() {
        return [this] { return now_; };
    }
    std::string LogPath() const { return dir_.Path() + "operations.log"; }
    std::u16string LogPath16() const { return U16(LogPath()); }
    std::string FileBytes() const { return test::ReadFileBytes(LogPath()); }

    test::ScopedEnv locale_{"LC_ALL", "C"};
    test::TempDir dir_;
    platform::LocalTime now_ = Started;
};

struct ContentCase {
    const char* name;
    std::optional<std::u16string> before;  // the file's text ahead of Open, if it exists
    std::function<void(TLogger&, platform::LocalTime&)> act;
    std::function<std::u16string(const std::u16string& user)> expected;
};

TEST_F(LogTest, WritesExactBytes) {
    const std::vector<ContentCase> cases = {
        {"entry of several lines, then stop", std::nullopt,
         [](TLogger& log, platform::LocalTime& now) {
             log.Open();
             log.Add(u"first\r\nsecond \u00e4\u20ac\U0001F600");
             now.Second = 3;
             log.Close();
         },
         [](const std::u16string& user) {
             return Entry(StartedStamp(), u"Log started by: " + user) +
                    Entry(StartedStamp(), u"first\r\nsecond \u00e4\u20ac\U0001F600") +
                    StopLines(Stamp(17, 1, 3));
         }},
        {"an existing file is continued, not replaced", u"older entry\r\n",
         [](TLogger& log, platform::LocalTime&) { log.Open(); },
         [](const std::u16string& user) {
             return u"older entry\r\n" + Entry(StartedStamp(), u"Log started by: " + user);
         }},
        {"at midnight the date stands alone", std::nullopt,
         [](TLogger& log, platform::LocalTime& now) {
             now = {2006, 12, 14, 0, 0, 0};
             log.Open();
             log.Add(u"on the hour");
         },
         [](const std::u16string& user) {
             return Entry(Stamp(0, 0, 0), u"Log started by: " + user) +
                    Entry(Stamp(0, 0, 0), u"on the hour");
         }},
        {"clear leaves only its own line", u"older entry\r\n",
         [](TLogger& log, platform::LocalTime& now) {
             log.Open();
             log.Add(u"gone");
             now.Minute = 5;
             log.Clear();
         },
         [](const std::u16string& user) {
             return Entry(Stamp(17, 5, 2), u"Log cleared by: " + user);
         }},
        {"entries after clear follow it directly", std::nullopt,
         [](TLogger& log, platform::LocalTime&) {
             log.Open();
             log.Add(u"a long line that moves the end of the file well past the cleared line");
             log.Clear();
             log.WriteLine(u"raw");
         },
         [](const std::u16string& user) {
             return Entry(StartedStamp(), u"Log cleared by: " + user) + u"raw\r\n";
         }},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.Path() + "operations.log";
        if (c.before) {
            test::WriteFileBytes(path, Utf16Le(*c.before));
        }
        platform::LocalTime now = Started;
        TLogger log([&now] { return now; });
        ASSERT_EQ(log.UserName(), ExpectedUser());
        log.SetFileName(U16(path));
        c.act(log, now);
        const std::u16string expected = c.expected(ExpectedUser());
        EXPECT_EQ(test::ReadFileBytes(path), Utf16Le(expected));
        if (log.IsOpen()) {
            EXPECT_EQ(test::U8(log.ReadAll()), test::U8(expected));
        }
    }
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
    constexpr int Threads = 8;
    constexpr int LinesEach = 10000;
    for (bool synchronized : {false, true}) {
        SCOPED_TRACE(synchronized ? "synchronized" : "unsynchronized");
        test::TempDir dir;
        const std::string path = dir.Path() + "operations.log";
        TLogger log(Clock());
        log.SetFileName(U16(path));
        log.Open();
        ASSERT_TRUE(log.IsOpen());
        log.SetSynchronized(synchronized);

        std::atomic<int> writing{Threads};
        std::atomic<int> written{0};
        std::atomic<int> tornSnapshots{0};
        std::atomic<int> snapshots{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&log, &writing, &written, t] {
                for (int n = 0; n < LinesEach; ++n) {
                    log.Add(U16("thread " + std::to_string(t) + " line " + std::to_string(n)));
                    ++written;
                }
                --writing;
            });
        }
        if (synchronized) {
            // Readers share the lock, so they must never catch a line half written.
            threads.emplace_back([&] {
                // Reads are spaced by progress: back-to-back shared locks would starve writers.
                int seen = 0;
                while (writing.load() > 0) {
                    if (written.load() < seen + 2000) {
                        std::this_thread::yield();
                        continue;
                    }
                    seen = written.load();
                    const std::u16string text = log.ReadAll();
                    ++snapshots;
                    if (text.size() < 2 || text.substr(text.size() - 2) != u"\r\n") {
                        ++tornSnapshots;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(tornSnapshots.load(), 0) << "of " << snapshots.load();

        const std::string text = test::U8(test::FromUtf16Le(test::ReadFileBytes(path)));
        const std::string start =
            test::U8(StartedStamp()) + "-> Log started by: " + test::U8(ExpectedUser());
        const std::string prefix = test::U8(StartedStamp()) + "-> thread ";
        std::vector<int> next(Threads, 0);
        std::size_t lines = 0;
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t end = text.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos) << "unterminated tail at byte " << pos;
            const std::string_view line(text.data() + pos, end - pos);
            pos = end + 2;
            if (lines++ == 0) {
                ASSERT_EQ(line, start);
                continue;
            }
            ASSERT_TRUE(line.starts_with(prefix)) << line;
            int t = -1;
            int n = -1;
            const char* p = line.data() + prefix.size();
            const char* last = line.data() + line.size();
            auto [afterThread, e1] = std::from_chars(p, last, t);
            const std::string_view middle = " line ";
            ASSERT_TRUE(e1 == std::errc() && t >= 0 && t < Threads) << line;
            ASSERT_TRUE(std::string_view(afterThread, last - afterThread).starts_with(middle))
                << line;
            auto [afterLine, e2] = std::from_chars(afterThread + middle.size(), last, n);
            ASSERT_TRUE(e2 == std::errc() && afterLine == last) << line;
            // One thread's appends are sequential, so its numbers arrive in order.
            ASSERT_EQ(n, next[t]) << line;
            ++next[t];
        }
        EXPECT_EQ(lines, std::size_t{1} + Threads * LinesEach);
        for (int t = 0; t < Threads; ++t) {
            EXPECT_EQ(next[t], LinesEach) << "thread " << t;
        }
    }
}

TEST_F(LogTest, SecondLoggerOnSameFileStaysClosed) {
    TLogger first(Clock());
    first.SetFileName(LogPath16());
    first.Open();
    first.Add(u"mine");
    ASSERT_TRUE(first.IsOpen());
    const std::string before = FileBytes();
    {
        TLogger second(Clock());
        second.SetFileName(LogPath16());
        second.Open();
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(second.FileName(), u"");
        second.Add(u"intruder");
        second.Clear();
        EXPECT_EQ(second.ReadAll(), u"Log not opened");
    }
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(first.FileName(), LogPath16());
    first.Add(u"still mine");
    EXPECT_EQ(FileBytes(), before + Utf16Le(Entry(StartedStamp(), u"still mine")));
}

#ifndef _WIN32
// Windows lets no other writer at the log while it is open.
TEST_F(LogTest, ReadAllDropsOddLastByte) {
    TLogger log(Clock());
    log.SetFileName(LogPath16());
    log.Open();
    {
        std::ofstream out(LogPath(), std::ios::binary | std::ios::app);
        out << Utf16Le(u"X") << '\x41';
    }
    EXPECT_EQ(log.ReadAll(), Entry(StartedStamp(), u"Log started by: " + ExpectedUser()) + u"X");
}
#endif

TEST_F(LogTest, SetFileNameClosesOnlyForAnotherName) {
    TLogger log(Clock());
    log.SetFileName(LogPath16());
    log.Open();
    const std::string started =
        Utf16Le(Entry(StartedStamp(), u"Log started by: " + ExpectedUser()));

    log.SetFileName(LogPath16());
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(FileBytes(), started);

    // Names compare exactly: a name differing only in case is another file.
    const std::u16string other = U16(dir_.Path() + "OPERATIONS.log");
    now_.Second = 9;
    log.SetFileName(other);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.FileName(), other);
    EXPECT_EQ(FileBytes(), started + Utf16Le(StopLines(Stamp(17, 1, 9))));
#ifndef _WIN32
    // Windows names files without regard to case: there it is the same file.
    EXPECT_FALSE(test::Exists(dir_.Path() + "OPERATIONS.log"));
#endif
}

TEST_F(LogTest, FailedOpenForgetsTheName) {
    test::WriteFileBytes(dir_.Path() + "plain", "");
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing folder", dir_.Path() + "missing/operations.log"},
        {"folder in the way", dir_.Path()},
        {"file used as a folder", dir_.Path() + "plain/operations.log"},
        // Opens, but refuses every write, so only the lost start line can tell.
        {"start line cannot be written", "/dev/full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path == "/dev/full" && !test::Exists(c.path)) {
            continue;
        }
        TLogger log(Clock());
        log.SetFileName(U16(c.path));
        log.Open();
        // Reading an endless device would never return, so stop here when still open.
        ASSERT_FALSE(log.IsOpen());
        EXPECT_EQ(log.FileName(), u"");
        EXPECT_EQ(log.ReadAll(), u"Log not opened");
    }
    EXPECT_FALSE(test::Exists(dir_.Path() + "missing"));
    EXPECT_EQ(test::ReadFileBytes(dir_.Path() + "plain"), "");
}

// What a log file holds, read strictly: every line complete and stamped, the numbered
// entries found, and the counts of the lost ones in the order they stand.
struct ReadBack {
    std::string error;  // empty when the file is well-formed
    std::vector<std::pair<int, int>> entries;
    std::vector<long long> lost;
    std::vector<std::string> texts;  // every stamped line's text, in order
};

int Dots(int n, int padding) {
    return padding >= 0 ? padding : n % 7 + 1;
}

ReadBack ReadStrictly(const std::string& bytes, int padding) {
    ReadBack back;
    if (bytes.size() % 2 != 0) {
        back.error = "odd size";
        return back;
    }
    const std::string text = test::U8(test::FromUtf16Le(bytes));
    const std::string stamp = test::U8(StartedStamp()) + "-> ";
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            back.error = "unterminated tail: " + text.substr(pos);
            return back;
        }
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        if (line == std::string(31, '=')) {
            continue;
        }
        if (!line.starts_with(stamp)) {
            back.error = "unstamped line: " + line;
            return back;
        }
        const std::string body = line.substr(stamp.size());
        back.texts.push_back(body);
        int writer = -1;
        int n = -1;
        long long count = -1;
        char rest = 0;
        if (std::sscanf(body.c_str(), "File: w%d n%d %c", &writer, &n, &rest) >= 2) {
            // The padding is dots; a cut entry would lose some, or its line end.
            const std::size_t dots = body.size() - body.find_last_not_of('.') - 1;
            if (dots != static_cast<std::size_t>(Dots(n, padding))) {
                back.error = "cut entry: " + line;
                return back;
            }
            back.entries.emplace_back(writer, n);
        } else if (std::sscanf(body.c_str(), "Log entries lost: %lld", &count) == 1) {
            back.lost.push_back(count);
        } else if (!body.starts_with("Log started by: ") && body != "Log stopped" &&
                   body != "after") {
            back.error = "unknown line: " + line;
            return back;
        }
    }
    return back;
}

// The entry's length varies with its number, so that one entry in a few straddles the
// end of the room that is left, as a real disk filling up meets it.
std::u16string Numbered(int writer, int n, int padding) {
    return U16("File: w" + std::to_string(writer) + " n" + std::to_string(n) + " " +
               std::string(Dots(n, padding), '.'));
}

// A disk that fills up under the log: an entry that does not fit leaves nothing behind,
// each lost entry is counted once, and the count is written as soon as the log can be
// written again, once; the log tells of failing and of writing again once each.
TEST_F(LogTest, AFullDiskLosesWholeEntriesAndCountsThem) {
    const struct {
        const char* name;
        int writers;
        int entriesEach;
        // Blocks given back one at a time while the writers run, as other programs free
        // space now and then.
        bool spaceComesAndGoes;
        // The stop writes the count when no entry comes after the space.
        bool stopAfterSpace;
    } cases[] = {
        {"one writer, the next entry after the space", 1, 300, false, false},
        {"one writer, the stop after the space", 1, 300, false, true},
        {"eight writers while space comes and goes", 8, 600, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SmallVolume volume(64 * 1024);
        if (!volume.Usable()) {
            GTEST_SKIP() << "needs a small file system of its own (a tmpfs, mounted as root)";
        }
        const std::string path = volume.Path() + "Log.txt";
        TLogger log(Clock());
        std::atomic<int> changes{0};
        log.SetStateListener([&changes] { ++changes; });
        log.SetFileName(U16(path));
        log.Open();
        ASSERT_TRUE(log.IsOpen());
        // One writer's entries are all as long; chosen so that they do not fill the rest
        // of the last block exactly, so one of them must be cut back.
        int padding = -1;
        if (c.writers == 1) {
            const std::size_t room = 4096 - test::ReadFileBytes(path).size() % 4096;
            for (padding = 1; padding < 40; ++padding) {
                const std::size_t size =
                    Utf16Le(Entry(StartedStamp(), Numbered(0, 0, padding))).size();
                if (room % size != 0 && room / size > 2) {
                    break;
                }
            }
            ASSERT_LT(padding, 40);
        }
        const int blocks = volume.Fill();
        ASSERT_GT(blocks, 4);

        std::atomic<int> attempted{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < c.writers; ++w) {
            threads.emplace_back([&, w] {
                for (int n = 0; n < c.entriesEach; ++n) {
                    log.Add(Numbered(w, n, padding));
                    ++attempted;
                }
            });
        }
        if (c.spaceComesAndGoes) {
            // Half the blocks, one every 200 entries, and none near the end, so that the
            // run ends failing and the other half makes room for the count afterwards.
            for (int freed = 0; freed < blocks / 2; ++freed) {
                if (!test::WaitUntil([&] { return attempted.load() >= freed * 200; })) {
                    ADD_FAILURE() << "the writers stopped";
                    break;
                }
                std::filesystem::remove(volume.Path() + "fill-" + std::to_string(freed));
            }
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        const ReadBack full = ReadStrictly(test::ReadFileBytes(path), padding);
        ASSERT_EQ(full.error, "");
        EXPECT_TRUE(log.Failing());
        EXPECT_GT(log.LostEntries(), 0);
        if (!c.spaceComesAndGoes) {
            EXPECT_EQ(changes.load(), 1) << "failing is told once, not once per lost entry";
            EXPECT_TRUE(full.lost.empty());
        }

        for (const std::string& name : test::FolderNames(volume.Path())) {
            if (name.starts_with("fill-")) {
                std::filesystem::remove(volume.Path() + name);
            }
        }
        if (c.stopAfterSpace) {
            log.Close();
        } else {
            log.Add(u"after");
            EXPECT_FALSE(log.Failing());
            EXPECT_EQ(log.LostEntries(), 0);
        }
        const ReadBack back = ReadStrictly(test::ReadFileBytes(path), padding);
        ASSERT_EQ(back.error, "");
        // Every entry is either in the file, once, or counted.
        std::vector<std::vector<int>> seen(c.writers, std::vector<int>(c.entriesEach, 0));
        for (const auto& [w, n] : back.entries) {
            ASSERT_TRUE(w >= 0 && w < c.writers && n >= 0 && n < c.entriesEach);
            ++seen[w][n];
        }
        long long present = 0;
        for (const auto& writer : seen) {
            for (const int times : writer) {
                EXPECT_LE(times, 1);
                present += times;
            }
        }
        long long counted = 0;
        for (const long long count : back.lost) {
            EXPECT_GT(count, 0);
            counted += count;
        }
        EXPECT_LT(present, c.writers * c.entriesEach);
        EXPECT_EQ(present + counted, c.writers * c.entriesEach);
        if (!c.spaceComesAndGoes) {
            ASSERT_EQ(back.lost.size(), 1u);
            // The count stands between the last entry that fitted and what came after.
            ASSERT_GE(back.texts.size(), 2u);
            const std::string next = c.stopAfterSpace ? "Log stopped" : "after";
            EXPECT_EQ(back.texts.back(), next);
            EXPECT_EQ(back.texts[back.texts.size() - 2],
                      "Log entries lost: " + std::to_string(back.lost.front()));
            EXPECT_EQ(changes.load(), c.stopAfterSpace ? 1 : 2);
        }
    }
}

#ifndef _WIN32
// Pipes, links and a child made by fork are POSIX's own ways to get this wrong.
// Whatever lies under the log's name, logging never waits and never writes anywhere
// but a regular file of that name: the lines are dropped instead.
TEST_F(LogTest, ALogThatCannotBeWrittenDropsItsLinesAtOnce) {
    const std::string other = dir_.Path() + "other.txt";
    const struct {
        const char* name;
        std::function<void(const std::string& log)> make;
    } cases[] = {
        {"a pipe that nobody reads",
         [](const std::string& log) { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }},
        {"a link to another file",
         [&](const std::string& log) { ASSERT_EQ(symlink(other.c_str(), log.c_str()), 0); }},
        {"a folder", [](const std::string& log) { ASSERT_EQ(mkdir(log.c_str(), 0700), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        const std::string log = home.Path() + "Log.txt";
        test::WriteFileBytes(other, "not the log");
        c.make(log);
        // In a child of its own, so that a logger stuck in a write cannot stop the test.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TLogger logger(Clock());
            logger.SetFileName(U16(log));
            logger.Open();
            const bool closed = !logger.IsOpen() && logger.FileName().empty();
            // Far more than a pipe's buffer holds.
            for (int line = 0; line < 4000; ++line) {
                logger.Add(u"File: some name moved to the target folder");
            }
            logger.Close();
            _exit(closed ? 0 : 1);
        }
        int status = -1;
        const bool ended =
            test::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        EXPECT_TRUE(ended) << "logging blocked";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the log was opened";
        EXPECT_EQ(test::ReadFileBytes(other), "not the log");
    }
}
#endif

}  // namespace
}  // namespace skivora
