#include <filesystem>
#include <thread>

#include "EngineFixture.h"
#include "engine/MoveFolder.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

class FolderMove : public EngineTest {
protected:
    void StartMoving(std::int32_t delay, bool moveRenamed = false) {
        StartEngine([&](TOptions& o) {
            o.MoveFolder = true;
            o.MoveFolderDelay = delay;
            o.MoveRenamed = moveRenamed;
        });
    }

    // Makes a folder with content beside the Desktop and moves it in as one new item.
    void ArriveFolder(const std::string& name, int files = 1) {
        const std::string staging = home_.Home() + name;
        fs::create_directories(staging + "/sub");
        for (int i = 0; i < files; ++i) {
            WriteFileBytes(staging + "/sub/f" + std::to_string(i), "data");
        }
        fs::rename(staging, Desktop() + name);
    }
};

TEST_F(FolderMove, QuietFolderMovesWithItsOwnEntry) {
    StartMoving(100);
    ArriveFolder("Photos");
    EXPECT_EQ(
        WaitForEntryNaming(u"movement initialized"),
        (Entry{u">> Operation report for 1 files <<", u"Folder: photos movement initialized"}));
    EXPECT_EQ(WaitForEntryNaming(u"Folder: photos moved"), Entry{u"Folder: photos moved"});
    EXPECT_EQ(ReadFileBytes(Target() + "photos/sub/f0"), "data");
    EXPECT_FALSE(Exists(Desktop() + "Photos"));
}

TEST_F(FolderMove, FolderIsLeftAloneWhileMoveFolderIsOff) {
    StartEngine();
    ArriveFolder("Stay");
    Settle();
    EXPECT_TRUE(Exists(Desktop() + "Stay/sub/f0"));
    for (const Entry& entry : Entries()) {
        for (const auto& line : entry) {
            EXPECT_EQ(line.find(u"stay"), std::u16string::npos) << "a line about the folder";
        }
    }
}

TEST_F(FolderMove, EveryArrivingFileRestartsTheQuietDelay) {
    StartMoving(400);
    fs::create_directory(Desktop() + "Copying");
    // A copy that takes longer than the delay: each file arrives well within it.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(Exists(Desktop() + "Copying")) << "moved while files were arriving";
        WriteFileBytes(Desktop() + "Copying/part" + std::to_string(i), "p");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(WaitForEntryNaming(u"Folder: copying moved"), Entry{u"Folder: copying moved"});
    EXPECT_EQ(std::distance(fs::directory_iterator(Target() + "copying"), fs::directory_iterator()),
              12);
}

TEST_F(FolderMove, FileHeldOpenInsideKeepsTheFolderUntilItIsClosed) {
    StartMoving(100);
    fs::create_directories(home_.Home() + "Busy/deep");
    HeldFile writer(home_.Home() + "Busy/deep/log.txt");
    fs::rename(home_.Home() + "Busy", Desktop() + "Busy");
    ASSERT_FALSE(WaitForEntryNaming(u"Folder: busy movement initialized").empty());
    // Many quiet periods pass; each parking attempt must fail while the file is open.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(Exists(Desktop() + "Busy/deep/log.txt"));
    writer.Release();
    EXPECT_EQ(WaitForEntryNaming(u"Folder: busy moved"), Entry{u"Folder: busy moved"});
    EXPECT_TRUE(Exists(Target() + "busy/deep/log.txt"));
}

TEST_F(FolderMove, ParkingRenameStartsNothingEvenWhenRenamedItemsAreMoved) {
    StartMoving(100, true);
    ArriveFolder("Album");
    ASSERT_FALSE(WaitForEntryNaming(u"Folder: album moved").empty());
    Settle();
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 3u) << "an entry beyond the batch, the move and the marker";
    EXPECT_EQ(entries[0][1], u"Folder: album movement initialized");
}

TEST_F(FolderMove, SameNamedFolderInTheTargetIsRenamedAsideFirst) {
    StartMoving(100);
    fs::create_directory(Target() + "docs");
    WriteFileBytes(Target() + "docs/old", "old");
    ArriveFolder("Docs");
    const Entry entry = WaitForEntryNaming(u"Folder: docs moved");
    ASSERT_EQ(entry.size(), 2u);
    EXPECT_TRUE(entry[0].starts_with(u"Folder: " + Target16() + u"docs renamed to: " + Target16() +
                                     u"Rename"));
    const std::u16string aside = entry[0].substr(entry[0].rfind(u' ') + 1);
    EXPECT_EQ(ReadFileBytes(U8(aside) + "/old"), "old");
    EXPECT_EQ(ReadFileBytes(Target() + "docs/sub/f0"), "data");
}

TEST_F(FolderMove, ExistingFolderIsNeverMergedWhenRenamingAsideIsOff) {
    StartEngine([](TOptions& o) {
        o.MoveFolder = true;
        o.MoveFolderDelay = 100;
        o.RenameFolder = false;
    });
    fs::create_directory(Target() + "docs");
    ArriveFolder("docs");
    const Entry entry = WaitForEntryNaming(u"Folder: docs not moved");
    EXPECT_EQ(entry, Entry{u"Folder: docs not moved. Error code: 17"});
    EXPECT_TRUE(fs::is_empty(Target() + "docs"));
}

TEST_F(FolderMove, FolderGoneBeforeTheWatchIsReportedNotMoved) {
    StartMoving(100);
    platform::StopSignal stop;
    ThreadSet threads;
    TMoveDirectory(EngineContext{*options_, threads, stop, nullptr}, u"gone", u"gone").Execute();
    EXPECT_EQ(Entries().back(), Entry{u"Folder: gone not moved. Error code: 2"});
}

// Renamed away during its quiet wait, the folder is not there to park any more: the
// move ends with one line instead of retrying at every delay for the rest of the run.
TEST_F(FolderMove, FolderRenamedAwayDuringTheQuietWaitEndsItsMove) {
    StartMoving(100);
    ArriveFolder("Draft");
    ASSERT_FALSE(WaitForEntryNaming(u"Folder: draft movement initialized").empty());
    fs::rename(Desktop() + "Draft", Desktop() + "Final");
    EXPECT_EQ(WaitForEntryNaming(u"Folder: draft not moved"),
              Entry{u"Folder: draft not moved. Error code: 2"});
    EXPECT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_TRUE(Exists(Desktop() + "Final/sub/f0"));
}

TEST_F(FolderMove, StopDuringTheQuietWaitReturnsAndLeavesTheFolder) {
    StartMoving(600000);
    ArriveFolder("Slow");
    ASSERT_FALSE(WaitForEntryNaming(u"Folder: slow movement initialized").empty());
    // Without an interrupted wait this would block for ten minutes.
    monitor_->Stop();
    EXPECT_EQ(Entries().back(), Entry{u"Folder: slow not moved. Error code: 125"});
    EXPECT_TRUE(Exists(Desktop() + "Slow/sub/f0"));
}

}  // namespace
}  // namespace skivora::test
