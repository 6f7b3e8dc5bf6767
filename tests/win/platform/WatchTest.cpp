#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "WinTestSupport.h"
#include "platform/Files.h"
#include "platform/Watch.h"
#include "support/TestSupport.h"

namespace skivora::test {
namespace {

using platform::FolderWatch;

// Reads batches until there are count records or 20 s have passed.
std::vector<std::pair<std::uint32_t, std::u16string>> ReadUntil(FolderWatch& watch,
                                                                std::size_t count) {
    platform::StopSignal stop;
    platform::StopSignal done;
    std::thread deadline([&] {
        if (!done.WaitFor(20000)) {
            stop.Raise();
        }
    });
    std::vector<std::pair<std::uint32_t, std::u16string>> all;
    while (all.size() < count) {
        platform::ChangeBatch batch;
        platform::ErrorCode error = 0;
        const FolderWatch::Result result = watch.Read(batch, error, stop);
        if (result != FolderWatch::Result::Batch) {
            ADD_FAILURE() << "read ended with " << static_cast<int>(result) << ", error " << error
                          << ", after " << all.size() << " records";
            break;
        }
        for (auto& record : Records(batch)) {
            all.push_back(std::move(record));
        }
    }
    done.Raise();
    deadline.join();
    return all;
}

// The system's own records are the batch: no decoding or re-encoding on Windows. The
// changes begin at once after Open: the system gathers them only from the first read
// on, so Open has already started one.
TEST(WinWatch, NamesThatComeRenameAndGoArriveAsRecords) {
    TempDir dir;
    FolderWatch watch;
    ASSERT_EQ(watch.Open(dir.Path16()), 0);
    WriteFileBytes(dir.Path() + "new.txt", "n");
    ASSERT_TRUE(MoveFileW(W(dir.Path16() + u"new.txt").c_str(),
                          W(dir.Path16() + u"renamed \u00e9.txt").c_str()));
    ASSERT_TRUE(CreateDirectoryW(W(dir.Path16() + u"sub").c_str(), nullptr));
    ASSERT_TRUE(DeleteFileW(W(dir.Path16() + u"renamed \u00e9.txt").c_str()));
    const auto records = ReadUntil(watch, 5);
    const std::vector<std::pair<std::uint32_t, std::u16string>> expected = {
        {platform::ActionAdded, u"new.txt"},
        {platform::ActionRenamedOldName, u"new.txt"},
        {platform::ActionRenamedNewName, u"renamed \u00e9.txt"},
        {platform::ActionAdded, u"sub"},
        {platform::ActionRemoved, u"renamed \u00e9.txt"},
    };
    // A write may add a modification record; only the name changes are asked for.
    std::vector<std::pair<std::uint32_t, std::u16string>> names;
    for (const auto& record : records) {
        if (record.first != platform::ActionModified) {
            names.push_back(record);
        }
    }
    EXPECT_EQ(names, expected);
}

// More changes than the 65,536-byte buffer holds between two reads: the read reports
// an overflow, however the system says so (0 bytes on Windows, FALSE with 1022 under
// Wine), and the watch goes on afterwards.
TEST(WinWatch, ChangesBeyondTheBufferAreAnOverflow) {
    TempDir dir;
    FolderWatch watch;
    ASSERT_EQ(watch.Open(dir.Path16()), 0);
    const std::string stem(60, 'n');
    for (int i = 0; i < 2000; ++i) {
        WriteFileBytes(dir.Path() + stem + std::to_string(i), "");
    }
    // The read in flight may end with the first few changes; one of the next ones then
    // finds more than its buffer holds. Without an overflow the deadline ends the reads.
    platform::StopSignal stop;
    platform::StopSignal done;
    std::thread deadline([&] {
        if (!done.WaitFor(20000)) {
            stop.Raise();
        }
    });
    platform::ChangeBatch batch;
    platform::ErrorCode error = 0;
    FolderWatch::Result result = FolderWatch::Result::Batch;
    while (result == FolderWatch::Result::Batch) {
        result = watch.Read(batch, error, stop);
    }
    done.Raise();
    deadline.join();
    EXPECT_EQ(result, FolderWatch::Result::Overflow);
    EXPECT_TRUE(batch.empty());
    WriteFileBytes(dir.Path() + "after.txt", "a");
    bool seen = false;
    for (int reads = 0; reads < 100 && !seen; ++reads) {
        for (const auto& record : ReadUntil(watch, 1)) {
            seen = seen || record.second == u"after.txt";
        }
    }
    EXPECT_TRUE(seen);
}

// A synchronous read is cancelled from another thread when the stop is raised; Wine
// fails the cancelled read with 997 where Windows gives 995, and both end as Stopped.
TEST(WinWatch, RaisingTheStopEndsABlockedRead) {
    TempDir dir;
    FolderWatch watch;
    ASSERT_EQ(watch.Open(dir.Path16()), 0);
    platform::StopSignal stop;
    std::atomic<bool> reading{false};
    FolderWatch::Result result = FolderWatch::Result::Batch;
    std::thread reader([&] {
        platform::ChangeBatch batch;
        platform::ErrorCode error = 0;
        reading = true;
        result = watch.Read(batch, error, stop);
    });
    ASSERT_TRUE(WaitUntil([&] { return reading.load(); }));
    stop.Raise();
    reader.join();
    EXPECT_EQ(result, FolderWatch::Result::Stopped);
}

TEST(WinWatch, ARemovedFolderEndsTheWatchAsMissing) {
    TempDir dir;
    const std::u16string folder = dir.Path16() + u"watched";
    ASSERT_TRUE(CreateDirectoryW(W(folder).c_str(), nullptr));
    FolderWatch watch;
    ASSERT_EQ(watch.Open(folder), 0);
    ASSERT_TRUE(RemoveDirectoryW(W(folder).c_str()));
    if (platform::FolderExists(folder)) {
        GTEST_SKIP() << "the removed folder still stands while the watch holds it open, as "
                        "Wine keeps it; Windows makes it unreachable at once";
    }
    platform::StopSignal stop;
    platform::ChangeBatch batch;
    platform::ErrorCode error = 0;
    // Windows may first report nothing more for the folder; the watch must end, not wait.
    FolderWatch::Result result = FolderWatch::Result::Batch;
    std::thread reader([&] { result = watch.Read(batch, error, stop); });
    const bool ended =
        WaitUntil([&] { return result != FolderWatch::Result::Batch; }, std::chrono::seconds(10));
    if (!ended) {
        stop.Raise();
    }
    reader.join();
    ASSERT_TRUE(ended) << "the read went on waiting on a removed folder";
    EXPECT_EQ(result, FolderWatch::Result::Failed);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

// A folder renamed away keeps the handle (it follows the folder), so the watch finds
// the path naming another folder, or none, and ends as missing; the wait for a folder
// of the name then ends once one is made, and the new folder is watched as the old was.
TEST(WinWatch, AFolderRenamedAwayEndsTheWatchUntilOneOfItsNameIsMade) {
    TempDir dir;
    const std::u16string folder = dir.Path16() + u"watched";
    ASSERT_TRUE(CreateDirectoryW(W(folder).c_str(), nullptr));
    FolderWatch watch;
    ASSERT_EQ(watch.Open(folder), 0);
    ASSERT_TRUE(MoveFileW(W(folder).c_str(), W(dir.Path16() + u"away").c_str())) << GetLastError();
    platform::StopSignal stop;
    platform::ChangeBatch batch;
    platform::ErrorCode error = 0;
    std::atomic<bool> ended{false};
    FolderWatch::Result result = FolderWatch::Result::Batch;
    std::thread reader([&] {
        while ((result = watch.Read(batch, error, stop)) == FolderWatch::Result::Batch) {
        }
        ended = true;
    });
    const bool read = WaitUntil([&] { return ended.load(); }, std::chrono::seconds(10));
    if (!read) {
        stop.Raise();
    }
    reader.join();
    ASSERT_TRUE(read) << "the read went on waiting on a folder renamed away";
    EXPECT_EQ(result, FolderWatch::Result::Failed);
    EXPECT_EQ(error, static_cast<platform::ErrorCode>(ERROR_FILE_NOT_FOUND));

    std::atomic<int> waited{-1};
    std::thread waiter([&] { waited = platform::AwaitFolder(folder, stop) ? 1 : 0; });
    EXPECT_EQ(waited.load(), -1);
    ASSERT_TRUE(CreateDirectoryW(W(folder).c_str(), nullptr));
    const bool back = WaitUntil([&] { return waited.load() != -1; }, std::chrono::seconds(10));
    if (!back) {
        stop.Raise();
    }
    waiter.join();
    ASSERT_EQ(waited.load(), 1) << "the wait went on after the folder was made";

    ASSERT_EQ(watch.Open(folder), 0);
    WriteFileBytes(U8(folder) + "\\again.txt", "a");
    const auto records = ReadUntil(watch, 1);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front(),
              (std::pair<std::uint32_t, std::u16string>{platform::ActionAdded, u"again.txt"}));
}

TEST(WinWatch, RaisingTheStopEndsTheWaitForAFolder) {
    TempDir dir;
    platform::StopSignal stop;
    std::atomic<int> waited{-1};
    std::thread waiter(
        [&] { waited = platform::AwaitFolder(dir.Path16() + u"missing", stop) ? 1 : 0; });
    const auto start = std::chrono::steady_clock::now();
    stop.Raise();
    waiter.join();
    EXPECT_EQ(waited.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(WinTreeWatch, ANameChangeAnywhereInATreeMakesItReady) {
    TempDir dir;
    const std::u16string tree = dir.Path16() + u"tree";
    ASSERT_TRUE(CreateDirectoryW(W(tree).c_str(), nullptr));
    platform::TreeWatch watch;
    ASSERT_EQ(watch.Open(), 0);
    platform::StopSignal stop;
    ASSERT_EQ(watch.Add(7, tree, stop), 0);
    EXPECT_EQ(watch.FolderCount(), 1u);
    platform::ErrorCode error = 0;
    EXPECT_EQ(watch.Wait(50, stop, error), platform::TreeWatch::Result::TimedOut);
    // A subfolder made after the watch began: Wine reports changes inside it (but not
    // inside subfolders that existed when the watch began).
    ASSERT_TRUE(CreateDirectoryW(W(tree + u"\\sub").c_str(), nullptr));
    EXPECT_EQ(watch.Wait(20000, stop, error), platform::TreeWatch::Result::Ready);
    std::vector<platform::TreeWatch::Tree> changed;
    ASSERT_EQ(watch.Read(changed), 0);
    EXPECT_EQ(changed, std::vector<platform::TreeWatch::Tree>{7});
    WriteFileBytes(U8(tree) + "\\sub\\deep.txt", "d");
    EXPECT_EQ(watch.Wait(20000, stop, error), platform::TreeWatch::Result::Ready);
    watch.Wake();
    changed.clear();
    ASSERT_EQ(watch.Read(changed), 0);
    EXPECT_EQ(changed, std::vector<platform::TreeWatch::Tree>{7});
    EXPECT_EQ(watch.Wait(20000, stop, error), platform::TreeWatch::Result::Woken);
    watch.Remove(7);
    EXPECT_EQ(watch.FolderCount(), 0u);
    stop.Raise();
    EXPECT_EQ(watch.Wait(-1, stop, error), platform::TreeWatch::Result::Stopped);
}

}  // namespace
}  // namespace skivora::test
