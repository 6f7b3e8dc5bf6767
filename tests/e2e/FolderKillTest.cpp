#include <signal.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace skivora::test {
namespace {

void WriteSettings(const FakeHome& home, int delay) {
    WriteProgramSettings(home, "<MoveFolder>true</MoveFolder><MoveFolderDelay>" +
                                   std::to_string(delay) +
                                   "</MoveFolderDelay><ExcludedExt></ExcludedExt>");
}

// The program killed while a folder waits to be quiet: the next start takes it up again
// and moves it, instead of finding it on the Desktop as an old item.
TEST(FolderKill, FolderWaitingWhenTheProgramIsKilledMovesAtTheNextStart) {
    FakeHome home;
    const std::string record = home.AppData() + "Skivora/Folders.txt";
    const std::string target = home.Documents() + "Skivora/";
    WriteSettings(home, 600000);
    {
        ChildProcess program(SKIVORA_BIN);
        ASSERT_TRUE(WaitUntilWatching(home));
        std::filesystem::create_directories(home.Home() + "Holiday/day1");
        WriteFileBytes(home.Home() + "Holiday/day1/beach.jpg", "beach");
        std::filesystem::rename(home.Home() + "Holiday", home.Desktop() + "Holiday");
        // Recorded once it is taken, before its quiet wait.
        ASSERT_TRUE(WaitUntil([&] { return Exists(record); }));
        program.Signal(SIGKILL);
        ASSERT_TRUE(program.Wait().has_value());
    }
    ASSERT_TRUE(Exists(home.Desktop() + "Holiday/day1/beach.jpg"));

    WriteSettings(home, 200);
    ChildProcess program(SKIVORA_BIN);
    ASSERT_TRUE(WaitUntil([&] { return Exists(target + "holiday/day1/beach.jpg"); }));
    EXPECT_EQ(ReadFileBytes(target + "holiday/day1/beach.jpg"), "beach");
    EXPECT_FALSE(Exists(home.Desktop() + "Holiday"));
    EXPECT_TRUE(WaitUntil([&] { return !Exists(record); }));
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.Wait().has_value());
}

}  // namespace
}  // namespace skivora::test
