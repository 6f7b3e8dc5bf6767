#include <sys/stat.h>

#include <filesystem>

#include "EngineFixture.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

TEST_F(EngineTest, NewFileArrivesUnderItsLowerCasedName) {
    StartEngine();
    WriteFileBytes(Desktop() + "Invoice.PDF", "pdf");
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
    WriteFileBytes(Desktop() + "a.txt", "new");
    const Entry entry = WaitForEntryNaming(u"File: a.txt");
    ASSERT_EQ(entry.size(), 3u);
    const std::u16string target = Target16() + u"a.txt";
    if (GetParam().RenameFile) {
        ASSERT_TRUE(
            entry[1].starts_with(u"File: " + target + u" renamed to: " + Target16() + u"Rename"));
        const std::u16string aside = entry[1].substr(entry[1].rfind(u' ') + 1);
        EXPECT_EQ(ReadFileBytes(U8(aside)), "old");
        EXPECT_TRUE(aside.starts_with(Target16() + u"Rename"));
        EXPECT_EQ(aside.substr(aside.size() - 6), u"_a.txt");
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
    WriteFileBytes(Desktop() + "report.txt", "mine");
    const Entry entry = WaitForEntryNaming(u"report.txt");
    EXPECT_EQ(entry, (Entry{u">> Operation report for 1 files <<",
                            u"File: report.txt not moved. Error code: 17"}));
    EXPECT_EQ(ReadFileBytes(Desktop() + "report.txt"), "mine");
    EXPECT_EQ(ReadFileBytes(Target() + "report.txt/inner"), "kept");
}

// A program that still has the file open is still writing it: the file waits, without
// a word in the log, and moves once the program has closed it.
TEST_F(EngineTest, FileHeldOpenWaitsAndMovesOnceClosed) {
    StartEngine();
    auto writer = std::make_unique<HeldFile>(Desktop() + "busy.txt");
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
    WriteFileBytes(Desktop() + GetParam().Bytes, "x");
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

TEST_F(EngineTest, FileCreatedWhilePausedIsNeverMoved) {
    StartEngine();
    options_->Paused = true;
    const auto before = monitor_->BatchCount();
    WriteFileBytes(Desktop() + "paused.txt", "p");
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
    WriteFileBytes(Desktop() + "Report.PDF", "r");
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
    WriteFileBytes(Desktop() + "a.txt", "a");
    const Entry entry = WaitForEntryNaming(u"a.txt");
    EXPECT_EQ(entry, (Entry{u"Comments not saved to file: " + path + u". Error code: 2",
                            u"Comments' text:n", u">> Operation report for 1 files <<",
                            u"File: a.txt moved"}));
}

TEST_F(EngineTest, StopWhileANoteIsPendingLeavesTheBatchOnTheDesktop) {
    ScriptedPrompt prompt;
    prompt.HoldUntilStop = true;
    StartEngine([](TOptions& o) { o.QuickNote = true; }, &prompt);
    WriteFileBytes(Desktop() + "waiting.txt", "w");
    ASSERT_TRUE(WaitUntil([&] { return !prompt.Requests().empty(); }));
    monitor_->Stop();
    EXPECT_EQ(Entries().back(), Entry{u"User aborted operation."});
    EXPECT_TRUE(Exists(Desktop() + "waiting.txt"));
}

TEST_F(EngineTest, StopDuringTheRetryStillEndsTheItemInAKnownState) {
    // Taken at once, so that the job that is running is the move and not the intake.
    settleTimes_ = {0, 0};
    StartEngine();
    HeldFile writer(Desktop() + "held.txt");
    // The first attempt has failed once the worker is waiting to retry; the stop must
    // not lose the item, and the log must say where it is.
    ASSERT_TRUE(WaitUntil([&] { return !monitor_->WaitIdle(std::chrono::milliseconds(0)); }));
    monitor_->Stop();
    ASSERT_FALSE(Entries().empty());
    const Entry entry = Entries().back();
    ASSERT_EQ(entry.size(), 2u);
    EXPECT_TRUE(entry[1].starts_with(u"File: held.txt not moved. Error code: "));
    EXPECT_TRUE(Exists(Desktop() + "held.txt"));
}

}  // namespace
}  // namespace skivora::test
