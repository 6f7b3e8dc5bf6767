#include "platform/Watch.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Text.h"
#include "support/TestSupport.h"

namespace skivora::platform {
namespace {

using test::TempDir;
using test::U16;
using test::WaitUntil;
using test::WriteFileBytes;

using Record = std::pair<std::uint32_t, std::u16string>;

// Decodes a batch and checks its layout on the way: records on 4-byte boundaries,
// every record inside the batch, the last one ending the chain.
std::vector<Record> Decode(const ChangeBatch& batch) {
    std::vector<Record> records;
    std::size_t at = 0;
    for (;;) {
        EXPECT_EQ(at % 4, 0u);
        if (at + sizeof(ChangeRecordHeader) > batch.size()) {
            ADD_FAILURE() << "record header outside the batch at " << at;
            return records;
        }
        ChangeRecordHeader header;
        std::memcpy(&header, batch.data() + at, sizeof(header));
        if (at + sizeof(header) + header.FileNameLength > batch.size() ||
            header.FileNameLength % 2 != 0) {
            ADD_FAILURE() << "bad name length at " << at;
            return records;
        }
        std::u16string name(header.FileNameLength / 2, u'\0');
        std::memcpy(name.data(), batch.data() + at + sizeof(header), header.FileNameLength);
        records.emplace_back(header.Action, name);
        if (header.NextEntryOffset == 0) {
            return records;
        }
        at += header.NextEntryOffset;
    }
}

// Stops the reads of a test that would otherwise block for good.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds after = std::chrono::seconds(20))
        : thread_([this, after] {
              if (!done_.WaitFor(static_cast<std::int32_t>(after.count()))) {
                  stop_.Raise();
              }
          }) {}
    ~Deadline() {
        done_.Raise();
        thread_.join();
    }
    const StopSignal& Stop() const { return stop_; }

private:
    StopSignal stop_, done_;
    std::thread thread_;
};

// Reads batches until at least the wanted number of records arrived.
std::vector<Record> ReadRecords(FolderWatch& watch, std::size_t wanted) {
    Deadline deadline;
    std::vector<Record> records;
    while (records.size() < wanted) {
        ChangeBatch batch;
        ErrorCode error = 0;
        const auto result = watch.Read(batch, error, deadline.Stop());
        if (result != FolderWatch::Result::Batch) {
            ADD_FAILURE() << "read ended with " << static_cast<int>(result) << " error " << error;
            break;
        }
        EXPECT_FALSE(batch.empty());
        for (auto& record : Decode(batch)) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

TEST(WatchTest, AppendedRecordsChainOnAlignedOffsets) {
    ChangeBatch batch;
    const std::vector<Record> records = {
        {ActionAdded, u"a"}, {ActionRemoved, u""}, {ActionRenamedOldName, u"\u00e4bc"}};
    for (const auto& [action, name] : records) {
        AppendChangeRecord(batch, action, name);
    }
    EXPECT_EQ(Decode(batch), records);
    ChangeRecordHeader first;
    std::memcpy(&first, batch.data(), sizeof(first));
    EXPECT_EQ(first.NextEntryOffset, 16u);  // 12-byte header + 2-byte name, padded
}

struct FolderCase {
    const char* what;
    std::vector<std::string> before;  // files present before the watch opens
    std::function<void(const std::string& watched, const std::string& other)> act;
    std::vector<Record> expected;
};

TEST(WatchTest, FolderWatchReportsEachKindOfChange) {
    const std::vector<FolderCase> cases = {
        {"create",
         {},
         [](const std::string& watched, const std::string&) {
             WriteFileBytes(watched +
                                "\xc3\x9c"
                                "ber \xe2\x82\xac.txt",
                            "x");
         },
         // The writer's close is news of its own: a busy file may be free now.
         {{ActionAdded, u"\u00dcber \u20ac.txt"}, {ActionModified, u"\u00dcber \u20ac.txt"}}},
        {"written again",
         {"doc.txt"},
         [](const std::string& watched, const std::string&) {
             WriteFileBytes(watched + "doc.txt", "y");
         },
         {{ActionModified, u"doc.txt"}}},
        {"rename within",
         {"old.txt"},
         [](const std::string& watched, const std::string&) {
             ASSERT_EQ(rename((watched + "old.txt").c_str(), (watched + "new.txt").c_str()), 0);
         },
         {{ActionRenamedOldName, u"old.txt"}, {ActionRenamedNewName, u"new.txt"}}},
        {"move in",
         {},
         [](const std::string& watched, const std::string& other) {
             WriteFileBytes(other + "in.txt", "x");
             ASSERT_EQ(rename((other + "in.txt").c_str(), (watched + "in.txt").c_str()), 0);
         },
         {{ActionAdded, u"in.txt"}}},
        {"move out",
         {"out.txt"},
         [](const std::string& watched, const std::string& other) {
             ASSERT_EQ(rename((watched + "out.txt").c_str(), (other + "out.txt").c_str()), 0);
         },
         {{ActionRemoved, u"out.txt"}}},
        {"delete",
         {"gone.txt"},
         [](const std::string& watched, const std::string&) {
             ASSERT_EQ(unlink((watched + "gone.txt").c_str()), 0);
         },
         {{ActionRemoved, u"gone.txt"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir watched, other;
        for (const auto& name : c.before) {
            WriteFileBytes(watched.Path() + name, "x");
        }
        FolderWatch watch;
        ASSERT_EQ(watch.Open(watched.Path16()), 0);
        c.act(watched.Path(), other.Path());
        EXPECT_EQ(ReadRecords(watch, c.expected.size()), c.expected);
    }
}

// A read that fills the buffer can end between a rename's old and new name; the new
// name must still read as a rename, not as a new item.
TEST(WatchTest, FolderWatchPairsARenameSplitAcrossTwoReads) {
    TempDir watched;
    FolderWatch watch;
    ASSERT_EQ(watch.Open(watched.Path16()), 0);
    // A 15-byte name makes a 32-byte event (16-byte header, name padded to 16), so these
    // creations and the old name fill one 64 KiB read exactly.
    constexpr int Fill = 65536 / 32 - 1;
    auto name = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "fill-%010d", i);
        return std::string(text);
    };
    // Made without being opened for writing, so that each gives one event.
    for (int i = 0; i < Fill; ++i) {
        ASSERT_EQ(mknod((watched.Path() + name(i)).c_str(), S_IFREG | 0644, 0), 0);
    }
    ASSERT_EQ(
        rename((watched.Path() + name(0)).c_str(), (watched.Path() + "renamed-0000000").c_str()),
        0);
    const auto records = ReadRecords(watch, Fill + 2);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(Fill + 2));
    EXPECT_EQ(records[Fill], (Record{ActionRenamedOldName, U16(name(0))}));
    EXPECT_EQ(records[Fill + 1], (Record{ActionRenamedNewName, u"renamed-0000000"}));
}

TEST(WatchTest, FolderWatchIgnoresSubfolders) {
    TempDir watched;
    FolderWatch watch;
    ASSERT_EQ(watch.Open(watched.Path16()), 0);
    ASSERT_EQ(mkdir((watched.Path() + "sub").c_str(), 0755), 0);
    ASSERT_EQ(ReadRecords(watch, 1), (std::vector<Record>{{ActionAdded, u"sub"}}));

    WriteFileBytes(watched.Path() + "sub/inner.txt", "x");
    WriteFileBytes(watched.Path() + "marker", "x");
    EXPECT_EQ(ReadRecords(watch, 2),
              (std::vector<Record>{{ActionAdded, u"marker"}, {ActionModified, u"marker"}}));
}

TEST(WatchTest, FolderWatchKeepsInvalidUtf8NamesByteForByte) {
    TempDir watched;
    FolderWatch watch;
    ASSERT_EQ(watch.Open(watched.Path16()), 0);
    const std::string raw = "bad\xff\xc3(\x80.txt";
    WriteFileBytes(watched.Path() + raw, "x");
    const auto records = ReadRecords(watch, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (Record{ActionAdded, FromNative(raw)}));
    EXPECT_EQ(ToNative(records[0].second), raw);
}

TEST(WatchTest, FolderWatchReportsOverflowOnceAndGoesOn) {
    int limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    if (limit <= 0 || limit > 100000) {
        GTEST_SKIP() << "inotify queue limit " << limit << " is unknown or too large to fill";
    }
    TempDir watched;
    FolderWatch watch;
    ASSERT_EQ(watch.Open(watched.Path16()), 0);
    // Each file gives three events: created, closed after writing, deleted.
    const std::string churn = watched.Path() + "churn";
    for (int i = 0; i < limit / 2 + 100; ++i) {
        const int fd = open(churn.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_EQ(unlink(churn.c_str()), 0);
    }

    Deadline deadline;
    int overflows = 0;
    for (;;) {
        ChangeBatch batch;
        ErrorCode error = 0;
        const auto result = watch.Read(batch, error, deadline.Stop());
        if (result == FolderWatch::Result::Overflow) {
            EXPECT_EQ(error, ENOBUFS);
            EXPECT_TRUE(batch.empty());
            ++overflows;
            break;
        }
        ASSERT_EQ(result, FolderWatch::Result::Batch) << "error " << error;
        for (const auto& record : Decode(batch)) {
            ASSERT_EQ(record.second, u"churn");
        }
    }
    EXPECT_EQ(overflows, 1);

    WriteFileBytes(watched.Path() + "after", "x");
    EXPECT_EQ(ReadRecords(watch, 2),
              (std::vector<Record>{{ActionAdded, u"after"}, {ActionModified, u"after"}}));
}

TEST(WatchTest, FolderWatchStopsWhenSignalled) {
    TempDir watched;
    FolderWatch watch;
    ASSERT_EQ(watch.Open(watched.Path16()), 0);
    StopSignal stop;
    EXPECT_FALSE(stop.IsRaised());
    std::thread raiser([&stop] { stop.Raise(); });
    ChangeBatch batch;
    ErrorCode error = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(watch.Read(batch, error, stop), FolderWatch::Result::Stopped);
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The signal stays raised for every later wait.
    EXPECT_TRUE(stop.IsRaised());
    EXPECT_TRUE(stop.WaitFor(-1));
    EXPECT_EQ(watch.Read(batch, error, stop), FolderWatch::Result::Stopped);
}

// A wait on two signals ends with either; with neither raised it times out.
TEST(WatchTest, WaitOnTwoSignalsEndsWithEither) {
    for (const bool raiseOther : {false, true}) {
        SCOPED_TRACE(raiseOther ? "other raised" : "own raised");
        StopSignal own, other;
        EXPECT_FALSE(own.WaitFor(1, other));
        std::thread raiser([&] { (raiseOther ? other : own).Raise(); });
        EXPECT_TRUE(own.WaitFor(-1, other));
        raiser.join();
    }
}

TEST(WatchTest, FolderWatchFailsWhenFolderIsRemoved) {
    TempDir parent;
    const std::string folder = parent.Path() + "Desktop";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WriteFileBytes(folder + "/last.txt", "x");
    FolderWatch watch;
    ASSERT_EQ(watch.Open(U16(folder)), 0);
    ASSERT_EQ(unlink((folder + "/last.txt").c_str()), 0);
    ASSERT_EQ(rmdir(folder.c_str()), 0);

    Deadline deadline;
    std::vector<Record> records;
    ChangeBatch batch;
    ErrorCode error = 0;
    FolderWatch::Result result;
    while ((result = watch.Read(batch, error, deadline.Stop())) == FolderWatch::Result::Batch) {
        for (auto& record : Decode(batch)) {
            records.push_back(std::move(record));
        }
    }
    EXPECT_EQ(result, FolderWatch::Result::Failed);
    EXPECT_EQ(error, ENOENT);
    // The last names still arrive before the end.
    EXPECT_EQ(records, (std::vector<Record>{{ActionRemoved, u"last.txt"}}));
}

// However the watched folder goes, the watch ends as a missing folder. The folder may
// be reached through a link (a Desktop linked into a synced folder): then nothing in
// the link's folder sees the folder itself renamed, only the folder's own watch.
struct GoneCase {
    const char* what;
    bool linked;
    std::function<void(const std::string& real, const std::string& link)> act;
};

TEST(WatchTest, FolderWatchEndsWhenTheFolderGoesAnyWay) {
    const std::vector<GoneCase> cases = {
        {"renamed away", false,
         [](const std::string& real, const std::string&) {
             ASSERT_EQ(rename(real.c_str(), (real + "-away").c_str()), 0);
         }},
        {"linked folder renamed away", true,
         [](const std::string& real, const std::string&) {
             ASSERT_EQ(rename(real.c_str(), (real + "-away").c_str()), 0);
         }},
        {"linked folder removed", true,
         [](const std::string& real, const std::string&) { ASSERT_EQ(rmdir(real.c_str()), 0); }},
        {"link removed", true,
         [](const std::string&, const std::string& link) { ASSERT_EQ(unlink(link.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir parent;
        const std::string real = parent.Path() + "synced";
        ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
        const std::string link = parent.Path() + "Desktop";
        if (c.linked) {
            ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
        }
        FolderWatch watch;
        ASSERT_EQ(watch.Open(U16(c.linked ? link : real)), 0);
        c.act(real, link);
        Deadline deadline(std::chrono::seconds(5));
        ChangeBatch batch;
        ErrorCode error = 0;
        FolderWatch::Result result;
        while ((result = watch.Read(batch, error, deadline.Stop())) == FolderWatch::Result::Batch) {
        }
        EXPECT_EQ(result, FolderWatch::Result::Failed) << "the watch went on";
        EXPECT_EQ(error, ENOENT);
    }
}

// A folder that went comes back: the wait ends once a folder stands at the path, however
// it comes, also below a folder that went too, or at the end of a link. A file of the
// name is no folder.
// Whether the thread sleeps in the kernel, as a thread does that waits for news.
bool Asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

struct ComebackCase {
    const char* what;
    std::string path;  // below the test's folder
    std::function<void(const std::string&root)> before, act;
};

TEST(WatchTest, AwaitFolderEndsWhenTheFolderComesBack) {
    const std::vector<ComebackCase> cases = {
        {"made", "Desktop", [](const std::string&) {},
         [](const std::string& root) { ASSERT_EQ(mkdir((root + "Desktop").c_str(), 0755), 0); }},
        {"renamed in after a file of its name went", "Desktop",
         [](const std::string& root) {
             WriteFileBytes(root + "Desktop", "no folder");
             ASSERT_EQ(mkdir((root + "restoring").c_str(), 0755), 0);
         },
         [](const std::string& root) {
             ASSERT_EQ(unlink((root + "Desktop").c_str()), 0);
             ASSERT_EQ(rename((root + "restoring").c_str(), (root + "Desktop").c_str()), 0);
         }},
        {"its folder above made first", "home/Desktop", [](const std::string&) {},
         [](const std::string& root) {
             ASSERT_EQ(mkdir((root + "home").c_str(), 0755), 0);
             ASSERT_EQ(mkdir((root + "home/Desktop").c_str(), 0755), 0);
         }},
        {"at the end of a link", "Desktop",
         [](const std::string& root) {
             ASSERT_EQ(symlink("synced/Desktop", (root + "Desktop").c_str()), 0);
         },
         [](const std::string& root) {
             ASSERT_EQ(mkdir((root + "synced").c_str(), 0755), 0);
             ASSERT_EQ(mkdir((root + "synced/Desktop").c_str(), 0755), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        c.before(root.Path());
        const std::u16string path = U16(root.Path() + c.path);
        Deadline deadline;
        std::atomic<int> waited{-1};
        std::atomic<pid_t> tid{0};
        std::thread waiter([&] {
            tid = gettid();
            waited = AwaitFolder(path, deadline.Stop()) ? 1 : 0;
        });
        // The folder comes only once the waiter sleeps, so that the wait, not a first
        // look, is what sees it.
        ASSERT_TRUE(WaitUntil([&] { return tid != 0 && Asleep(tid); }));
        EXPECT_EQ(waited.load(), -1);
        c.act(root.Path());
        waiter.join();
        EXPECT_EQ(waited.load(), 1) << "the wait went on until the deadline";
    }
}

TEST(WatchTest, AwaitFolderEndsOnTheStop) {
    TempDir root;
    StopSignal stop;
    std::thread raiser([&stop] { stop.Raise(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(AwaitFolder(U16(root.Path() + "gone/Desktop"), stop));
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(WatchTest, OpenFailsForWhatIsNoFolder) {
    TempDir dir;
    WriteFileBytes(dir.Path() + "file", "x");
    const std::vector<std::pair<std::string, ErrorCode>> cases = {
        {dir.Path() + "missing", ENOENT},
        {dir.Path() + "file", ENOTDIR},
    };
    TreeWatch treeWatch;
    ASSERT_EQ(treeWatch.Open(), 0);
    StopSignal stop;
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        FolderWatch folderWatch;
        EXPECT_EQ(folderWatch.Open(U16(path)), expected);
        EXPECT_EQ(treeWatch.Add(1, U16(path), stop), expected);
        EXPECT_EQ(treeWatch.FolderCount(), 0u);
    }
}

using Trees = std::vector<TreeWatch::Tree>;

// Waits for the next change and returns the trees it touched, each once and sorted;
// empty when nothing changed in the time.
Trees NextChange(TreeWatch& watch, std::int32_t milliseconds = 20000) {
    StopSignal stop;
    ErrorCode error = 0;
    Trees changed;
    if (watch.Wait(milliseconds, stop, error) == TreeWatch::Result::Ready) {
        EXPECT_EQ(watch.Read(changed), 0);
    }
    EXPECT_EQ(error, 0);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

TEST(WatchTest, TreeWatchSeesChangesAtAnyDepth) {
    TempDir root;
    ASSERT_EQ(mkdir((root.Path() + "a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root.Path() + "a/b").c_str(), 0755), 0);
    TreeWatch watch;
    ASSERT_EQ(watch.Open(), 0);
    StopSignal stop;
    ASSERT_EQ(watch.Add(7, root.Path16(), stop), 0);
    EXPECT_EQ(watch.FolderCount(), 3u);
    // Quiet means a timeout, not a change.
    EXPECT_EQ(NextChange(watch, 50), Trees{});

    // A folder that existed before the watch opened.
    WriteFileBytes(root.Path() + "a/b/old-depth.txt", "x");
    EXPECT_EQ(NextChange(watch), Trees{7});

    // A folder created after the watch opened.
    ASSERT_EQ(mkdir((root.Path() + "new").c_str(), 0755), 0);
    EXPECT_EQ(NextChange(watch), Trees{7});
    WriteFileBytes(root.Path() + "new/file.txt", "x");
    EXPECT_EQ(NextChange(watch), Trees{7});

    // A subtree filled before its first event was read: its deeper folder was never
    // announced by a watch of its own, yet it must be watched afterwards.
    ASSERT_EQ(mkdir((root.Path() + "fast").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root.Path() + "fast/deep").c_str(), 0755), 0);
    EXPECT_EQ(NextChange(watch), Trees{7});
    EXPECT_EQ(NextChange(watch, 0), Trees{});
    WriteFileBytes(root.Path() + "fast/deep/file.txt", "x");
    EXPECT_EQ(NextChange(watch), Trees{7});

    // Renaming inside the tree is a change too.
    ASSERT_EQ(rename((root.Path() + "new/file.txt").c_str(), (root.Path() + "new/f.txt").c_str()),
              0);
    EXPECT_EQ(NextChange(watch), Trees{7});
}

// Many trees share one system watch: each change names only its own tree, a folder
// moved from one tree into another is watched once for both, and letting go of one
// tree leaves the other's watch of it in place.
TEST(WatchTest, TreeWatchKeepsTreesApartAndSharesAMovedFolder) {
    TempDir root;
    for (const char* folder : {"one", "one/moving", "two"}) {
        ASSERT_EQ(mkdir((root.Path() + folder).c_str(), 0755), 0);
    }
    TreeWatch watch;
    ASSERT_EQ(watch.Open(), 0);
    StopSignal stop;
    ASSERT_EQ(watch.Add(1, U16(root.Path() + "one"), stop), 0);
    ASSERT_EQ(watch.Add(2, U16(root.Path() + "two"), stop), 0);

    WriteFileBytes(root.Path() + "one/a.txt", "x");
    EXPECT_EQ(NextChange(watch), Trees{1});
    WriteFileBytes(root.Path() + "two/b.txt", "x");
    EXPECT_EQ(NextChange(watch), Trees{2});

    ASSERT_EQ(rename((root.Path() + "one/moving").c_str(), (root.Path() + "two/moving").c_str()),
              0);
    EXPECT_EQ(NextChange(watch), (Trees{1, 2}));
    EXPECT_EQ(watch.FolderCount(), 3u) << "the moved folder is watched once";

    watch.Remove(1);
    EXPECT_EQ(watch.FolderCount(), 2u);
    WriteFileBytes(root.Path() + "two/moving/c.txt", "x");
    EXPECT_EQ(NextChange(watch), Trees{2});

    watch.Remove(2);
    EXPECT_EQ(watch.FolderCount(), 0u);
    WriteFileBytes(root.Path() + "two/moving/d.txt", "x");
    EXPECT_EQ(NextChange(watch, 200), Trees{});
}

TEST(WatchTest, TreeWatchDoesNotFollowLinks) {
    TempDir root, outside;
    ASSERT_EQ(symlink(outside.Path().c_str(), (root.Path() + "link").c_str()), 0);
    TreeWatch watch;
    ASSERT_EQ(watch.Open(), 0);
    StopSignal stop;
    ASSERT_EQ(watch.Add(1, root.Path16(), stop), 0);
    WriteFileBytes(outside.Path() + "elsewhere.txt", "x");
    EXPECT_EQ(NextChange(watch, 200), Trees{});
}

TEST(WatchTest, TreeWatchWaitEndsOnStopAndOnWake) {
    TempDir root;
    TreeWatch watch;
    ASSERT_EQ(watch.Open(), 0);
    StopSignal stop;
    ASSERT_EQ(watch.Add(1, root.Path16(), stop), 0);
    ErrorCode error = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread waker([&watch] { watch.Wake(); });
    EXPECT_EQ(watch.Wait(-1, stop, error), TreeWatch::Result::Woken);
    waker.join();
    std::thread raiser([&stop] { stop.Raise(); });
    EXPECT_EQ(watch.Wait(-1, stop, error), TreeWatch::Result::Stopped);
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace skivora::platform
