#ifndef _WIN32
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "EngineFixture.h"
#include "engine/MoveFolder.h"
#include "platform/Text.h"
#include "platform/Watch.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// The process's threads and inotify instances, sampled every few milliseconds on a
// thread of its own until the object goes; keeps the highest of each.
class PeakUse {
public:
    PeakUse()
        : thread_([this] {
              do {
                  Sample();
              } while (!done_.WaitFor(2));
          }) {}
    ~PeakUse() {
        done_.Raise();
        thread_.join();
    }

    static std::size_t Threads() {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
    }
    static std::size_t InotifyInstances() {
        std::size_t count = 0;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            char target[64] = {};
            const ssize_t length = readlink(fd.path().c_str(), target, sizeof target - 1);
            if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) ==
                                  "anon_inode:inotify") {
                ++count;
            }
        }
        return count;
    }

    std::atomic<std::size_t> MaxThreads{0};
    std::atomic<std::size_t> MaxInstances{0};

private:
    void Sample() {
        MaxThreads = std::max(MaxThreads.load(), Threads());
        MaxInstances = std::max(MaxInstances.load(), InotifyInstances());
    }

    platform::StopSignal done_;
    std::thread thread_;
};
#endif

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

#ifndef _WIN32
// Linux only: a watch on opens, inotify instances and mounts.
TEST_F(FolderMove, FileHeldOpenInsideKeepsTheFolderUntilItIsClosed) {
    StartMoving(100);
    fs::create_directories(home_.Home() + "Busy/deep");
    HeldFile writer(home_.Home() + "Busy/deep/log.txt");
    // Every attempt to park the folder opens the file inside to see whether it is in use.
    OpenWatch attempts(home_.Home() + "Busy/deep/log.txt");
    fs::rename(home_.Home() + "Busy", Desktop() + "Busy");
    ASSERT_FALSE(WaitForEntryNaming(u"Folder: busy movement initialized").empty());
    // Several quiet periods pass, each with its attempt, and each must fail.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(attempts.Next()) << "the folder was not tried again";
    }
    EXPECT_TRUE(Exists(Desktop() + "Busy/deep/log.txt"));
    writer.Release();
    EXPECT_EQ(WaitForEntryNaming(u"Folder: busy moved"), Entry{u"Folder: busy moved"});
    EXPECT_TRUE(Exists(Target() + "busy/deep/log.txt"));
}
#endif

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
    const std::int32_t before = platform::TickCount();
    ArriveFolder("Docs");
    const Entry entry = WaitForEntryNaming(u"Folder: docs moved");
    const std::int32_t after = platform::TickCount();
    ASSERT_EQ(entry.size(), 2u);
    EXPECT_TRUE(entry[0].starts_with(u"Folder: " + Target16() + u"docs renamed to: "));
    const std::u16string aside = entry[0].substr(entry[0].rfind(u' ') + 1);
    EXPECT_TRUE(IsAsideName(aside, Target16() + u"Rename", u"docs", before, after));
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
    EXPECT_EQ(entry, Entry{u"Folder: docs not moved. Error code: " + Code(platform::ExistsError)});
    EXPECT_TRUE(fs::is_empty(Target() + "docs"));
}

TEST_F(FolderMove, FolderGoneBeforeTheWatchIsReportedNotMoved) {
    StartMoving(100);
    platform::StopSignal stop;
    ThreadSet threads;
    TMoveDirectory(EngineContext{*options_, threads, stop, nullptr}, u"gone", u"gone").Execute();
    EXPECT_EQ(LastEntry(), Entry{u"Folder: gone not moved. Error code: 2"});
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

#ifndef _WIN32
// Linux only: a watch on opens, inotify instances and mounts.
// A thousand folders at once, far beyond the 128 inotify instances a user may have:
// they wait on one watch and no thread each, and every one of them moves.
TEST_F(FolderMove, ThousandFoldersAtOnceAllMoveWithinBoundedThreadsAndWatches) {
    constexpr int count = 1000;
    StartMoving(200);
    // Made beside the Desktop first, so the drop itself is quick.
    const std::string staging = home_.Home() + "staging/";
    for (int i = 0; i < count; ++i) {
        const std::string folder = staging + "f" + std::to_string(i);
        fs::create_directories(folder + "/sub");
        WriteFileBytes(folder + "/a.txt", "a");
        WriteFileBytes(folder + "/sub/b.txt", "b");
    }
    PeakUse peak;
    const std::size_t baseThreads = PeakUse::Threads();
    const std::size_t baseInstances = PeakUse::InotifyInstances();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i);
        fs::rename(staging + name, Desktop() + name);
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::distance(fs::directory_iterator(Target()), fs::directory_iterator()) ==
                   count;
        },
        std::chrono::seconds(120)));
    ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(60)));
    const auto took = std::chrono::steady_clock::now() - start;

    std::size_t moved = 0;
    for (const Entry& entry : Entries()) {
        if (entry.size() == 1 && entry[0].starts_with(u"Folder: f") &&
            entry[0].ends_with(u" moved")) {
            ++moved;
        }
    }
    EXPECT_EQ(moved, static_cast<std::size_t>(count));
    EXPECT_EQ(ReadFileBytes(Target() + "f999/sub/b.txt"), "b");
    EXPECT_TRUE(fs::is_empty(Desktop()));
    // One instance for all the waiting folders, beside the Desktop's own.
    EXPECT_LE(peak.MaxInstances.load(), baseInstances + 1);
    // The jobs' threads and the one waiting thread.
    EXPECT_LE(peak.MaxThreads.load(), baseThreads + ThreadSet::DefaultMaxThreads + 1);
    std::cout << "[ measured ] " << count << " folders in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms; peak threads " << peak.MaxThreads << " (base " << baseThreads
              << "), peak inotify instances " << peak.MaxInstances << " (base " << baseInstances
              << ")\n";
}
#endif

// The parking name adds "~dtrename", the ticks and "_" to the folder's name; for a
// folder name near the file system's limit that is too long, and waiting will not
// shorten it.
TEST_F(FolderMove, ParkingNameTooLongEndsWithOneLine) {
    StartMoving(100);
    const std::string name(243, 'n');
    ArriveFolder(name);
    const Entry entry = WaitForEntryNaming(u"Folder: " + U16(name) + u" not moved");
#ifdef _WIN32
    // Windows names a name too long in more ways than one (Wine: not found).
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_TRUE(entry[0].starts_with(u"Folder: " + U16(name) + u" not moved. Error code: "));
#else
    EXPECT_EQ(entry, Entry{u"Folder: " + U16(name) + u" not moved. Error code: 36"});
#endif
    EXPECT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_TRUE(Exists(Desktop() + name + "/sub/f0"));
}

// A target that became unusable while the folder waited (here: the Desktop itself) is
// seen right before the move; the folder is left under its own name.
TEST_F(FolderMove, TargetRefusedAtTheMoveLeavesTheFolderUnderItsName) {
    StartMoving(300);
    ArriveFolder("Late");
    ASSERT_FALSE(WaitForEntryNaming(u"Folder: late movement initialized").empty());
    options_->DestinationFolder = U16(Desktop());
    options_->Publish();
    const Entry entry = WaitForEntryNaming(u"is the Desktop folder");
    EXPECT_EQ(entry, Entry{u"Target folder: " + U16(Desktop()) +
                           u" is the Desktop folder. Nothing moved."});
    EXPECT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(FolderNames(Desktop()), std::vector<std::string>{"Late"});
}

#ifndef _WIN32
// Linux only: a watch on opens, inotify instances and mounts.
// A folder that holds a mount point arrives whole in a target on another file system,
// but its source cannot be removed entirely (a mount point is busy): the entry says
// that it moved and what stayed behind.
TEST_F(FolderMove, FolderWholeInTheTargetButPartlyLeftBehindSaysBoth) {
    ShmDir shm;
    const std::string staging = home_.Home() + "Held";
    fs::create_directories(staging + "/m");
    const bool mounted = mount("tmpfs", (staging + "/m").c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!shm.Usable() || !mounted) {
        GTEST_SKIP() << "needs /dev/shm as a file system of its own and a tmpfs mount (root)";
    }
    // Wherever the folder ends up, the mount goes at the end of the test.
    struct Unmount {
        std::string folder;
        ~Unmount() {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                if (entry.path().filename() == "m") {
                    umount2(entry.path().c_str(), MNT_DETACH);
                    return;
                }
            }
        }
    } unmount{Desktop()};
    WriteFileBytes(staging + "/top.txt", "top");
    WriteFileBytes(staging + "/m/inside.txt", "inside");
    StartEngine([&](TOptions& o) {
        o.MoveFolder = true;
        o.MoveFolderDelay = 100;
        o.DestinationFolder = U16(shm.Path());
    });
    const std::int32_t before = platform::TickCount();
    fs::rename(staging, Desktop() + "Held");

    const Entry entry = WaitForEntryNaming(u"Folder: held moved");
    const std::int32_t after = platform::TickCount();
    ASSERT_EQ(entry.size(), 2u);
    EXPECT_EQ(entry[0], u"Folder: held moved");
    const std::u16string head = u"Folder: ",
                         tail = u" not deleted. Error code: " + Code(platform::InUseError);
    ASSERT_TRUE(entry[1].starts_with(head) && entry[1].ends_with(tail)) << U8(entry[1]);
    EXPECT_TRUE(
        IsAsideName(entry[1].substr(head.size(), entry[1].size() - head.size() - tail.size()),
                    U16(Desktop()) + u"~dtrename", u"held", before, after));
    EXPECT_EQ(ReadFileBytes(shm.Path() + "held/top.txt"), "top");
    EXPECT_EQ(ReadFileBytes(shm.Path() + "held/m/inside.txt"), "inside");
}

// A file created in the parked folder while it is copied to another file system: the
// copy is not the folder any more, so the move gives up without a trace, the folder
// waits again under its parking name, and moves whole once it is quiet.
TEST_F(FolderMove, FolderChangedDuringACopyWaitsAgainAndMovesWhole) {
    ShmDir shm;
    if (!shm.Usable()) {
        GTEST_SKIP() << "needs /dev/shm as a file system of its own";
    }
    const std::string staging = home_.Home() + "Big";
    fs::create_directory(staging);
    {
        std::ofstream out(staging + "/big.bin", std::ios::binary);
        const std::string block(1 << 20, 'b');
        for (int i = 0; i < 128; ++i) {
            out << block;
        }
    }
    // The file's first read is the copy: parking and the in-use check only open it.
    const int reads = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(reads, 0);
    ASSERT_GE(inotify_add_watch(reads, (staging + "/big.bin").c_str(), IN_ACCESS), 0);
    StartEngine([&](TOptions& o) {
        o.MoveFolder = true;
        o.MoveFolderDelay = 100;
        o.DestinationFolder = U16(shm.Path());
    });
    fs::rename(staging, Desktop() + "Big");

    pollfd fd{reads, POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 20000), 1) << "the copy never read the file";
    close(reads);
    const std::vector<std::string> names = FolderNames(Desktop());
    ASSERT_EQ(names.size(), 1u);
    ASSERT_TRUE(names[0].starts_with("~dtrename")) << names[0];
    WriteFileBytes(Desktop() + names[0] + "/late.txt", "late");

    EXPECT_EQ(WaitForEntry([](const Entry& entry) {
                  return entry.back() == u"Folder: big moved" ||
                         entry.back().starts_with(u"Folder: big not moved");
              }),
              Entry{u"Folder: big moved"});
    EXPECT_EQ(ReadFileBytes(shm.Path() + "big/late.txt"), "late");
    EXPECT_EQ(fs::file_size(shm.Path() + "big/big.bin"), 128u << 20);
    EXPECT_TRUE(fs::is_empty(Desktop()));
}
#endif

#ifndef _WIN32
// Linux only: read-only and full targets are tmpfs mounts (tests run as root, where
// permission bits stop nothing).
// Whatever makes a folder's move fail, the folder is back on the Desktop under the name
// it had there, whole, and the log says why. With renamed items moved, getting its name
// back is still no arrival: it is not tried again.
TEST_F(FolderMove, FolderWhoseMoveFailsGetsItsNameBackAndIsNotTakenAgain) {
    struct Mounted {
        std::vector<std::string> points;
        ~Mounted() {
            for (const std::string& point : points) {
                umount2(point.c_str(), MNT_DETACH);
            }
        }
    } mounted;
    // Makes the target for a case and returns it; empty: cannot be made here.
    const auto tmpfs = [&](const std::string& folder, unsigned long flags, const char* options) {
        fs::create_directories(folder);
        if (mount("tmpfs", folder.c_str(), "tmpfs", flags, options) != 0) {
            return std::string();
        }
        mounted.points.push_back(folder);
        return folder;
    };
    struct Case {
        const char* title;
        std::string folder;  // as it arrives on the Desktop
        std::function<std::string()> makeTarget;
        platform::ErrorCode code;
        bool renameFolder = true;
    };
    const std::string home = home_.Home();
    const std::vector<Case> cases = {
        {"target removed", "Removed", [&] { return home + "Gone/"; }, ENOENT},
        {"name taken", "Taken",
         [&] {
             fs::create_directories(home + "Clash/taken");
             return home + "Clash/";
         },
         EEXIST, false},
        {"read-only target", "ReadOnly",
         [&] { return tmpfs(home + "ReadOnly/", MS_RDONLY, "size=1m"); }, EROFS},
        {"full target", "Full", [&] { return tmpfs(home + "Small/", 0, "size=64k"); }, ENOSPC},
    };
    const std::string bulk(256 << 10, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string target = c.makeTarget();
        if (target.empty()) {
            ADD_FAILURE() << "cannot mount a tmpfs for " << c.title << " (needs root)";
            continue;
        }
        StartEngine([&](TOptions& o) {
            o.MoveFolder = true;
            o.MoveFolderDelay = 100;
            o.MoveRenamed = true;
            o.RenameFolder = c.renameFolder;
            o.DestinationFolder = U16(target);
        });
        const std::string staging = home + "staging/" + c.folder;
        fs::create_directories(staging + "/sub");
        WriteFileBytes(staging + "/sub/bulk.bin", bulk);
        fs::rename(staging, Desktop() + c.folder);
        const std::u16string name = platform::LowerCase(U16(c.folder));
        EXPECT_EQ(WaitForEntryNaming(u"Folder: " + name + u" not moved"),
                  Entry{u"Folder: " + name + u" not moved. Error code: " + Code(c.code)});
        EXPECT_EQ(ReadFileBytes(Desktop() + c.folder + "/sub/bulk.bin"), bulk);

        // Batches are taken in order, so once a later file has moved the name given back
        // has been seen; a folder taken again would be waiting or moved by then.
        const std::string good = home + "Good/";
        fs::create_directories(good);
        options_->DestinationFolder = U16(good);
        options_->Publish();
        Settle("zz-" + U8(name));
        EXPECT_EQ(FolderNames(Desktop()), std::vector<std::string>{c.folder});
        std::size_t taken = 0;
        for (const Entry& entry : Entries()) {
            for (const std::u16string& line : entry) {
                taken += line == u"Folder: " + name + u" movement initialized";
            }
        }
        EXPECT_EQ(taken, 1u);
        StopEngine();
        fs::remove_all(Desktop() + c.folder);
    }
}

#endif

// The target and the delay are read at each step of a folder's wait, not once at its
// start: a folder that began to wait under the old values moves under the new ones.
TEST_F(FolderMove, TargetAndDelayChangedWhileAFolderWaitsAreUsed) {
    StartMoving(600000);
    ArriveFolder("Later");
    ASSERT_FALSE(WaitForEntryNaming(u"Folder: later movement initialized").empty());
    const std::string other = home_.Home() + "Other/";
    fs::create_directory(other);
    options_->DestinationFolder = U16(other);
    options_->MoveFolderDelay = 100;
    options_->Publish();
    // A change inside restarts the wait, which asks for the delay again; with the old
    // delay the folder would wait ten minutes. (At the folder's top: Wine reports
    // changes in a subfolder that was there when the watch began only now and then.)
    WriteFileBytes(Desktop() + "Later/late.txt", "late");
    EXPECT_EQ(WaitForEntry(
                  [](const Entry& entry) { return entry.front().starts_with(u"Folder: later "); }),
              Entry{u"Folder: later moved"});
    EXPECT_EQ(ReadFileBytes(other + "later/late.txt"), "late");
    EXPECT_FALSE(Exists(Target() + "later"));
    EXPECT_TRUE(fs::is_empty(Desktop()));
}

TEST_F(FolderMove, StopDuringTheQuietWaitReturnsAndLeavesTheFolder) {
    StartMoving(600000);
    ArriveFolder("Slow");
    ASSERT_FALSE(WaitForEntryNaming(u"Folder: slow movement initialized").empty());
    // Without an interrupted wait this would block for ten minutes.
    monitor_->Stop();
    EXPECT_EQ(LastEntry(),
              Entry{u"Folder: slow not moved. Error code: " + Code(platform::StoppedError)});
    EXPECT_TRUE(Exists(Desktop() + "Slow/sub/f0"));
}

}  // namespace
}  // namespace skivora::test
