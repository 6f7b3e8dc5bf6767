#include <filesystem>
#include <thread>

#include "EngineFixture.h"
#include "engine/MoveFileThread.h"
#include "engine/SettleQueue.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

TEST_F(EngineTest, NewFileArrivesUnderItsLowerCasedName) {
    StartEngine();
    Drop("Invoice.PDF", "pdf");
    const Entry entry = WaitForEntryNaming(u"invoice.pdf");
    EXPECT_EQ(entry, (Entry{u">> Operation report for 1 files <<", u"File: invoice.pdf moved"}));
    EXPECT_EQ(ReadFileBytes(Target() + "invoice.pdf"), "pdf");
    EXPECT_FALSE(Exists(Desktop() + "Invoice.PDF"));
}

struct ClashCase {
    const char* Title;
    bool RenameFile;
};

void PrintTo(const ClashCase& c, std::ostream* os) {
    *os << c.Title;
}

class Clash : public EngineTest, public ::testing::WithParamInterface<ClashCase> {};

TEST_P(Clash, ExistingTargetFileIsRenamedAsideOrDeletedBeforeTheMove) {
    StartEngine([&](TOptions& o) { o.RenameFile = GetParam().RenameFile; });
    WriteFileBytes(Target() + "a.txt", "old");
    const std::int32_t before = platform::TickCount();
    Drop("a.txt", "new");
    const Entry entry = WaitForEntryNaming(u"File: a.txt");
    const std::int32_t after = platform::TickCount();
    ASSERT_EQ(entry.size(), 3u);
    const std::u16string target = Target16() + u"a.txt";
    if (GetParam().RenameFile) {
        ASSERT_TRUE(
            entry[1].starts_with(u"File: " + target + u" renamed to: " + Target16() + u"Rename"));
        const std::u16string aside = entry[1].substr(entry[1].rfind(u' ') + 1);
        EXPECT_EQ(ReadFileBytes(U8(aside)), "old");
        EXPECT_TRUE(IsAsideName(aside, Target16() + u"Rename", u"a.txt", before, after));
    } else {
        EXPECT_EQ(entry[1], u"File: " + target + u" deleted.");
        EXPECT_EQ(FolderNames(Target()), std::vector<std::string>{"a.txt"});
    }
    EXPECT_EQ(entry[2], u"File: a.txt moved");
    EXPECT_EQ(ReadFileBytes(Target() + "a.txt"), "new");
}

INSTANTIATE_TEST_SUITE_P(RenameFile, Clash,
                         ::testing::Values(ClashCase{"on", true}, ClashCase{"off", false}),
                         [](const auto& info) { return std::string(info.param.Title); });

TEST_F(EngineTest, FolderWithTheFilesNameInTheTargetLeavesEverythingInPlace) {
    StartEngine();
    fs::create_directory(Target() + "report.txt");
    WriteFileBytes(Target() + "report.txt/inner", "kept");
    Drop("report.txt", "mine");
    const Entry entry = WaitForEntryNaming(u"report.txt");
    EXPECT_EQ(entry,
              (Entry{u">> Operation report for 1 files <<",
                     u"File: report.txt not moved. Error code: " + Code(platform::ExistsError)}));
    EXPECT_EQ(ReadFileBytes(Desktop() + "report.txt"), "mine");
    EXPECT_EQ(ReadFileBytes(Target() + "report.txt/inner"), "kept");
}

// A program that still has the file open is still writing it: the file waits, without
// a word in the log, and moves once the program has closed it.
TEST_F(EngineTest, FileHeldOpenWaitsAndMovesOnceClosed) {
    StartEngine();
#ifdef _WIN32
    // Held without sharing, the file cannot be renamed in: its program makes it on the
    // Desktop. Windows has no news of a writer's close, so the file is looked at again
    // after the busy wait.
    auto writer = std::make_unique<HeldFile>(Desktop() + "busy.txt");
#else
    const std::string staging = home_.Home() + "staging/";
    fs::create_directories(staging);
    auto writer = std::make_unique<HeldFile>(staging + "busy.txt");
    OpenWatch attempts(staging + "busy.txt");
    fs::rename(staging + "busy.txt", Desktop() + "busy.txt");
    // Tried, found in use, settled again and tried again: it waits instead of failing.
    ASSERT_TRUE(attempts.Next()) << "the move was never tried";
    ASSERT_TRUE(attempts.Next()) << "the file in use was not tried again";
#endif
    // A later file settles and moves while the held one still waits.
    Settle();
    EXPECT_TRUE(Exists(Desktop() + "busy.txt"));
    for (const Entry& entry : Entries()) {
        for (const auto& line : entry) {
            EXPECT_EQ(line.find(u"busy.txt"), std::u16string::npos) << U8(line);
        }
    }

    writer.reset();
    EXPECT_EQ(WaitForEntryNaming(u"busy.txt"),
              (Entry{u">> Operation report for 1 files <<", u"File: busy.txt moved"}));
    EXPECT_TRUE(Exists(Target() + "busy.txt"));
}

#ifndef _WIN32
// A Windows folder cannot hold two names that differ only by case.
TEST_F(EngineTest, NamesThatDifferOnlyByCaseAreBothKept) {
    StartEngine();
    fs::create_directory(home_.Home() + "staging");
    WriteFileBytes(home_.Home() + "staging/Case.txt", "one");
    WriteFileBytes(home_.Home() + "staging/CASE.TXT", "two");
    // Both arrive in one batch, so the second meets the first in the target.
    fs::rename(home_.Home() + "staging/Case.txt", Desktop() + "Case.txt");
    fs::rename(home_.Home() + "staging/CASE.TXT", Desktop() + "CASE.TXT");
    Settle();
    std::vector<std::string> contents;
    for (const auto& name : FolderNames(Target())) {
        if (name != "zz-marker.txt") {
            contents.push_back(ReadFileBytes(Target() + name));
        }
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(FolderNames(Desktop()).empty());
}

// Names that only a Linux file system holds: bytes that are not UTF-8, a line break.
struct NameCase {
    const char* Title;
    std::string Bytes;          // the name on disk
    std::u16string ReportName;  // as the log writes it
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.Title;
}

class Names : public EngineTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(Names, ArriveByteForByteAndReportOnOneLine) {
    StartEngine();
    Drop(GetParam().Bytes, "x");
    const Entry entry = WaitForEntryNaming(u" moved");
    EXPECT_EQ(entry, (Entry{u">> Operation report for 1 files <<",
                            u"File: " + GetParam().ReportName + u" moved"}));
    EXPECT_EQ(FolderNames(Target()), std::vector<std::string>{GetParam().Bytes});
}

INSTANTIATE_TEST_SUITE_P(
    Unusual, Names,
    ::testing::Values(NameCase{"invalid_utf8", "bad\xff\xfe.txt", u"bad\\xFF\\xFE.txt"},
                      NameCase{"line_break", "two\nlines.txt", u"two\\nlines.txt"}),
    [](const auto& info) { return std::string(info.param.Title); });
#endif

TEST_F(EngineTest, FileCreatedWhilePausedIsNeverMoved) {
    StartEngine();
    options_->Paused = true;
    const auto before = monitor_->BatchCount();
    Drop("paused.txt", "p");
    ASSERT_TRUE(WaitUntil([&] { return monitor_->BatchCount() > before; }));
    options_->Paused = false;
    Settle();
    EXPECT_TRUE(Exists(Desktop() + "paused.txt"));
    for (const Entry& entry : Entries()) {
        for (const auto& line : entry) {
            EXPECT_EQ(line.find(u"paused.txt"), std::u16string::npos);
        }
    }
}

TEST_F(EngineTest, MissingDesktopGivesOneLineAndNoWatching) {
    fs::remove(Desktop());
    StartEngine();
    EXPECT_EQ(monitor_->ErrorCode(), 2u);
    StopEngine();
    const auto entries = Entries();
    ASSERT_GE(entries.size(), 1u);
    EXPECT_EQ(entries.front(), Entry{u"Can not open Desktop Folder for monitoring. Error code: 2"});
}

TEST_F(EngineTest, DesktopRemovedEndsTheWatchWithItsLine) {
    StartEngine();
    fs::remove(Desktop());
    if (fs::exists(Desktop())) {
        GTEST_SKIP() << "the removed folder still stands while the watch holds it open, as "
                        "Wine keeps it; Windows makes it unreachable at once";
    }
    EXPECT_FALSE(WaitForEntryNaming(u"Read directory change error. Error code: ").empty());
}

struct NoteCase {
    const char* Title;
    NoteResult Result;
    bool SaveNoteFiles;
    bool Moved;
    Entry Expected;  // with {target} for the target folder
};

void PrintTo(const NoteCase& c, std::ostream* os) {
    *os << c.Title;
}

class Notes : public EngineTest, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(Notes, EachAnswerGivesItsReportAndFile) {
    const NoteCase& c = GetParam();
    ScriptedPrompt prompt;
    prompt.Answer = {c.Result, u"", u"a\r\nb"};
    StartEngine(
        [&](TOptions& o) {
            o.QuickNote = true;
            o.SaveNoteFiles = c.SaveNoteFiles;
        },
        &prompt);
    Drop("Report.PDF", "r");
    const Entry entry = WaitForEntry([](const Entry&) { return true; });

    Entry expected;
    for (std::u16string line : c.Expected) {
        if (const auto at = line.find(u"{target}"); at != std::u16string::npos) {
            line.replace(at, 8, Target16());
        }
        expected.push_back(line);
    }
    EXPECT_EQ(entry, expected);
    ASSERT_EQ(prompt.Requests().size(), 1u);
    EXPECT_EQ(prompt.Requests()[0].FileName, Target16() + u"report.pdf.txt");
    EXPECT_EQ(prompt.Requests()[0].FileNameEnabled, c.SaveNoteFiles);
    EXPECT_EQ(Exists(Target() + "report.pdf"), c.Moved);
    EXPECT_EQ(Exists(Desktop() + "Report.PDF"), !c.Moved);
    if (c.SaveNoteFiles && c.Result == NoteResult::Confirm) {
        EXPECT_EQ(ReadFileBytes(Target() + "report.pdf.txt"), std::string("\xFF\xFE"
                                                                          "a\0\r\0\n\0b\0",
                                                                          10));
    } else {
        EXPECT_FALSE(Exists(Target() + "report.pdf.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Notes,
    ::testing::Values(
        NoteCase{"confirm_and_save",
                 NoteResult::Confirm,
                 true,
                 true,
                 {u"Comments saved to file: {target}report.pdf.txt", u"Comments' text:a", u"b",
                  u">> Operation report for 1 files <<", u"File: report.pdf moved"}},
        NoteCase{"confirm_without_file",
                 NoteResult::Confirm,
                 false,
                 true,
                 {u"Comments' text:a", u"b", u">> Operation report for 1 files <<",
                  u"File: report.pdf moved"}},
        NoteCase{"no_note",
                 NoteResult::NoNote,
                 true,
                 true,
                 {u">> Operation report for 1 files <<", u"File: report.pdf moved"}},
        NoteCase{"abort", NoteResult::Abort, true, false, {u"User aborted operation."}}),
    [](const auto& info) { return std::string(info.param.Title); });

TEST_F(EngineTest, NoteFileThatCannotBeWrittenIsReportedAndTheBatchGoesOn) {
    ScriptedPrompt prompt;
    const std::u16string path = U16(home_.Home()) + u"missing/note.txt";
    prompt.Answer = {NoteResult::Confirm, path, u"n"};
    StartEngine(
        [](TOptions& o) {
            o.QuickNote = true;
            o.SaveNoteFiles = true;
        },
        &prompt);
    Drop("a.txt", "a");
    const Entry entry = WaitForEntryNaming(u"a.txt");
    // A missing folder is ENOENT on Linux and ERROR_PATH_NOT_FOUND on Windows.
#ifdef _WIN32
    const std::u16string missing = u"3";
#else
    const std::u16string missing = u"2";
#endif
    EXPECT_EQ(entry, (Entry{u"Comments not saved to file: " + path + u". Error code: " + missing,
                            u"Comments' text:n", u">> Operation report for 1 files <<",
                            u"File: a.txt moved"}));
}

TEST_F(EngineTest, StopWhileANoteIsPendingLeavesTheBatchOnTheDesktop) {
    ScriptedPrompt prompt;
    prompt.HoldUntilStop = true;
    StartEngine([](TOptions& o) { o.QuickNote = true; }, &prompt);
    Drop("waiting.txt", "w");
    ASSERT_TRUE(WaitUntil([&] { return !prompt.Requests().empty(); }));
    monitor_->Stop();
    EXPECT_EQ(LastEntry(), Entry{u"User aborted operation."});
    EXPECT_TRUE(Exists(Desktop() + "waiting.txt"));
}

// Seeing each attempt needs a watch on the file's opens, which only Linux gives.
#ifndef _WIN32
TEST_F(EngineTest, StopDuringTheRetryStillEndsTheItemInAKnownState) {
    // Taken at once, without a settle queue, so that a file in use takes the retry.
    settleTimes_ = {0, 0};
    StartEngine();
    const std::string staging = home_.Home() + "staging/";
    fs::create_directories(staging);
    HeldFile writer(staging + "held.txt");
    OpenWatch attempts(staging + "held.txt");
    fs::rename(staging + "held.txt", Desktop() + "held.txt");
    // The first attempt found the file in use, so the worker now waits to retry; the
    // stop cuts the wait short, the retry still runs, and the log says where it is.
    ASSERT_TRUE(attempts.Next()) << "the move was never tried";
    monitor_->Stop();
    EXPECT_EQ(LastEntry(),
              (Entry{u">> Operation report for 1 files <<",
                     u"File: held.txt not moved. Error code: " + Code(platform::InUseError)}));
    EXPECT_TRUE(Exists(Desktop() + "held.txt"));
}

// A file whose move fails for any reason but being in use while it settles is tried
// once more, a second after the first attempt, and only then reported. Without a
// settle queue (when its thread cannot start, or with a settle period of zero) a file
// in use takes this retry too; with the queue, a file in use settles again instead.
struct RetryCase {
    const char* Title;
    platform::SettleTimes Settle;
    // A program holds the file open; else a folder of its name in the target blocks it.
    bool HeldOpen;
    // The obstacle goes between the two attempts, half a second after the first.
    bool Released;
    std::u16string Line;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.Title;
}

class Retry : public EngineTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retry, OneMoreAttemptASecondAfterTheFirstDecides) {
    const RetryCase& c = GetParam();
    settleTimes_ = c.Settle;
    StartEngine();
    const std::string staging = home_.Home() + "staging/";
    fs::create_directories(staging);
    std::unique_ptr<HeldFile> writer;
    if (c.HeldOpen) {
        writer = std::make_unique<HeldFile>(staging + "item.txt");
    } else {
        WriteFileBytes(staging + "item.txt", "item");
        fs::create_directory(Target() + "item.txt");
    }
    // Every attempt opens the file to see whether it is in use.
    OpenWatch attempts(staging + "item.txt");
    fs::rename(staging + "item.txt", Desktop() + "item.txt");
    const auto first = attempts.Next();
    ASSERT_TRUE(first) << "the move was never tried";
    if (c.Released) {
        // The obstacle stays for 300 to 700 ms after the arrival, as a program that
        // finishes a moment later does; the retry must not come before it is gone.
        std::this_thread::sleep_until(*first + std::chrono::milliseconds(500));
        if (c.HeldOpen) {
            writer.reset();
        } else {
            fs::remove(Target() + "item.txt");
        }
    }
    const auto second = attempts.Next();
    ASSERT_TRUE(second) << "the move was not tried again";
    EXPECT_GE(*second - *first, std::chrono::milliseconds(900)) << "the retry came too soon";
    EXPECT_EQ(WaitForEntryNaming(u"item.txt"),
              (Entry{u">> Operation report for 1 files <<", c.Line}));
    ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_FALSE(attempts.Next(std::chrono::milliseconds(0))) << "a third attempt";
    std::size_t lines = 0;
    for (const Entry& entry : Entries()) {
        lines += static_cast<std::size_t>(std::count_if(
            entry.begin(), entry.end(),
            [](const auto& line) { return line.find(u"item.txt") != std::u16string::npos; }));
    }
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(fs::is_regular_file(Target() + "item.txt"), c.Released);
    EXPECT_EQ(Exists(Desktop() + "item.txt"), !c.Released);
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, Retry,
    ::testing::Values(
        RetryCase{
            "in_use_then_closed_without_settle_queue", {0, 0}, true, true, u"File: item.txt moved"},
        RetryCase{"in_use_throughout_without_settle_queue",
                  {0, 0},
                  true,
                  false,
                  u"File: item.txt not moved. Error code: " + Code(platform::InUseError)},
        RetryCase{"target_blocked_then_cleared", {30, 0}, false, true, u"File: item.txt moved"},
        RetryCase{"target_blocked_throughout",
                  {30, 0},
                  false,
                  false,
                  u"File: item.txt not moved. Error code: " + Code(platform::ExistsError)}),
    [](const auto& info) { return std::string(info.param.Title); });

#endif

// One batch of several items, as the watch hands them over: the report counts every
// item and gives each one the line that says what became of it.
struct BatchCase {
    const char* Title;
    // The batch has settled: an item in use goes back to settle and leaves the report.
    bool Settled;
    std::vector<std::string> Files;    // on the Desktop beforehand
    std::vector<std::string> Folders;  // on the Desktop beforehand
    std::string HeldOpen;              // one of Files that a program holds open
    std::vector<std::string> Added;    // the batch's records, in order
    Entry Expected;
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.Title;
}

class Batch : public EngineTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(Batch, ReportCountsEveryItemAndGivesEachItsLine) {
    const BatchCase& c = GetParam();
    for (const std::string& name : c.Files) {
        WriteFileBytes(Desktop() + name, name);
    }
    for (const std::string& name : c.Folders) {
        fs::create_directories(Desktop() + name + "/sub");
    }
    std::unique_ptr<HeldFile> writer;
    if (!c.HeldOpen.empty()) {
        writer = std::make_unique<HeldFile>(Desktop() + c.HeldOpen);
    }
    // No engine watches: the batch's worker is the only one that acts on the items.
    options_ = std::make_unique<TOptions>();
    options_->MoveFolder = false;
    options_->Publish();
    platform::StopSignal stop;
    ThreadSet threads;
    EngineContext context{*options_, threads, stop, nullptr};
    std::unique_ptr<SettleQueue> queue;
    if (c.Settled) {
        // So long a period that what goes back to settle stays there for the test.
        queue = std::make_unique<SettleQueue>(platform::SettleTimes{600000, 0}, U16(Desktop()),
                                              [](std::vector<Candidate>) {});
        context.Settle = queue.get();
    }
    platform::ChangeBatch batch;
    for (const std::string& name : c.Added) {
        platform::AppendChangeRecord(batch, platform::ActionAdded, U16(name));
    }
    TFileMove(context, std::move(batch)).Execute();
    EXPECT_EQ(WaitForEntry([](const Entry&) { return true; }), c.Expected);
    threads.JoinAll();
    EXPECT_EQ(Entries().size(), 1u);
    if (queue) {
        EXPECT_EQ(queue->PendingCount(), 1u) << "the file in use is not settling again";
    }
    for (const std::string& name : c.Folders) {
        EXPECT_TRUE(Exists(Desktop() + name + "/sub"));
    }
    if (!c.HeldOpen.empty()) {
        EXPECT_TRUE(Exists(Desktop() + c.HeldOpen));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Items, Batch,
    ::testing::Values(BatchCase{"moved_folder_twice_and_vanished",
                                false,
                                {"Report.TXT", "twice.txt"},
                                {"Photos"},
                                "",
                                {"Report.TXT", "Photos", "twice.txt", "gone.txt", "twice.txt"},
                                {u">> Operation report for 5 files <<", u"File: report.txt moved",
                                 u"File: twice.txt moved", u"File: gone.txt not exist or deleted",
                                 u"File: twice.txt not exist or deleted"}},
                      BatchCase{"settled_with_one_in_use",
                                true,
                                {"a.txt", "busy.txt", "b.txt"},
                                {},
                                "busy.txt",
                                {"a.txt", "busy.txt", "gone.txt", "b.txt"},
                                {u">> Operation report for 3 files <<", u"File: a.txt moved",
                                 u"File: gone.txt not exist or deleted", u"File: b.txt moved"}}),
    [](const auto& info) { return std::string(info.param.Title); });

}  // namespace
}  // namespace skivora::test
