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
// moved, the items that were there before the start stay, also when they were renamed
// meanwhile (a file and a folder), and the watcher goes on.
TEST(Overflow, LostChangesAreFoundOnTheDesktopAndTheWatcherGoesOn) {
    FakeHome home;
    const std::string log = home.AppData() + "Skivora/Log.txt";
    const std::string target = home.Documents() + "Skivora/";
    // Folders are moved too, so that a folder taken for new would go.
    WriteProgramSettings(home,
                         "<MoveFolder>true</MoveFolder><MoveFolderDelay>100</MoveFolderDelay>"
                         "<ExcludedExt><Ext>*.lnk</Ext></ExcludedExt>");
    WriteFileBytes(home.Desktop() + "there-before.txt", "old");
    WriteFileBytes(home.Desktop() + "K1.txt", "k1");
    std::filesystem::create_directory(home.Desktop() + "KD");
    WriteFileBytes(home.Desktop() + "KD/inner.txt", "kd");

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
    // Renamed while their news is lost: still the items that were there before.
    std::filesystem::rename(home.Desktop() + "K1.txt", home.Desktop() + "k1-renamed.txt");
    std::filesystem::rename(home.Desktop() + "KD", home.Desktop() + "kd-renamed");
    WriteFileBytes(home.Desktop() + "new-in-the-gap.txt", "gap");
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
        return Exists(target + "new-in-the-gap.txt");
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
    // The catch-up's report came with the lost files: the renamed items are in none.
    EXPECT_EQ(CountLines(log, u"renamed"), 0u);
    EXPECT_EQ(
        FolderNames(home.Desktop()),
        (std::vector<std::string>{"k1-renamed.txt", "kd-renamed", "kept.lnk", "there-before.txt"}));
    EXPECT_EQ(ReadFileBytes(home.Desktop() + "kd-renamed/inner.txt"), "kd");
}

}  // namespace
}  // namespace skivora::test
