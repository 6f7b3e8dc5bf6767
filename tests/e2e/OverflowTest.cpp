#include <signal.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace skivora::test {
namespace {

int QueueLimit() {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    int limit = 16384;
    in >> limit;
    return limit;
}

std::size_t CountLines(const std::string& log, std::u16string_view text) {
    std::size_t count = 0;
    for (const auto& line : LogLines(log)) {
        count += line.find(text) != std::u16string::npos;
    }
    return count;
}

// More changes than the system queues while the watcher is held: they are lost and
// one line says so. The Desktop is then listed once: the files that came meanwhile are
// moved, those that were there before the start stay, and the watcher goes on.
TEST(Overflow, LostChangesAreFoundOnTheDesktopAndTheWatcherGoesOn) {
    FakeHome home;
    const std::string log = home.AppData() + "Skivora/Log.txt";
    const std::string target = home.Documents() + "Skivora/";
    WriteFileBytes(home.Desktop() + "there-before.txt", "old");

    ChildProcess program(SKIVORA_BIN);
    ASSERT_TRUE(WaitUntilWatching(home));

    program.Signal(SIGSTOP);
    // Kept names (the first-run patterns keep *.lnk) make changes without log entries.
    const int pairs = QueueLimit() / 2 + 1000;
    for (int i = 0; i < pairs; ++i) {
        const std::string name = home.Desktop() + "f" + std::to_string(i) + ".lnk";
        WriteFileBytes(name, "");
        std::filesystem::remove(name);
    }
    // Their news is lost for certain: the queue is full.
    const int lost = 50;
    for (int i = 0; i < lost; ++i) {
        WriteFileBytes(home.Desktop() + "lost" + std::to_string(i) + ".txt", std::to_string(i));
    }
    WriteFileBytes(home.Desktop() + "kept.lnk", "");
    program.Signal(SIGCONT);
    // Until the watcher has drained the full queue, new changes are lost as well.
    ASSERT_TRUE(
        WaitUntil([&] { return CountLines(log, u"-> Byte return error. Error code: ") > 0; }));

    WriteFileBytes(home.Desktop() + "after.txt", "a");
    EXPECT_TRUE(WaitUntil([&] { return Exists(target + "after.txt"); }));
    EXPECT_TRUE(WaitUntil([&] {
        for (int i = 0; i < lost; ++i) {
            if (!Exists(target + "lost" + std::to_string(i) + ".txt")) {
                return false;
            }
        }
        return true;
    }));
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.Wait().has_value());

    EXPECT_EQ(CountLines(log, u"-> Byte return error. Error code: "), 1u);
    EXPECT_EQ(CountLines(log, u"File: after.txt moved"), 1u);
    for (int i = 0; i < lost; ++i) {
        const std::string name = "lost" + std::to_string(i) + ".txt";
        EXPECT_EQ(ReadFileBytes(target + name), std::to_string(i));
        EXPECT_EQ(CountLines(log, u"File: " + U16(name) + u" moved"), 1u) << name;
    }
    EXPECT_EQ(FolderNames(home.Desktop()),
              (std::vector<std::string>{"kept.lnk", "there-before.txt"}));
}

}  // namespace
}  // namespace skivora::test
