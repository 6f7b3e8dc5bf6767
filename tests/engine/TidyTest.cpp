#include <algorithm>
#include <filesystem>
#include <functional>

#include "EngineFixture.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

// The settings of a tidy, and what it must take.
struct TidyCase {
    const char* Title;
    std::function<void(TOptions&)> Configure;
    // The Desktop names it takes; every other item stays.
    std::vector<std::string> Goes;
    // Its report's lines, in name order.
    std::vector<std::u16string> Report;
};

void PrintTo(const TidyCase& c, std::ostream* os) {
    *os << c.Title;
}

class Tidy : public EngineTest, public ::testing::WithParamInterface<TidyCase> {};

// Items already on the Desktop go as one batch when the user asks, by the rules that
// any new item meets; those the rules keep stay, and undo takes the whole tidy back.
TEST_P(Tidy, TakesWhatTheRulesWouldTakeAndUndoPutsItBack) {
    const std::string desktop = Desktop();
    for (const char* name :
         {"report.pdf", "Notes.TXT", ".hidden", "movie.iso.part", "song.x1Y2.mp3.part", "app.lnk",
          "New Text Document.txt", "doc.odt", ".~lock.doc.odt#"}) {
        WriteFileBytes(desktop + name, std::string("bytes of ") + name);
    }
    // An empty file that a download beside it will replace.
    WriteFileBytes(desktop + "song.mp3", "");
    fs::create_directories(desktop + "Photos/2024");
    WriteFileBytes(desktop + "Photos/2024/a.jpg", "jpg");
    // In use by another program.
    HeldFile writer(desktop + "busy.txt");
    const std::vector<std::string> before = FolderNames(desktop);

    ScriptedPrompt prompt;
    prompt.Answer = {NoteResult::Confirm, u"", u"tidied"};
    StartEngine(GetParam().Configure, &prompt);
    // A file in use is found only by the move.
    EXPECT_EQ(monitor_->CountTidy(), GetParam().Goes.size() + 1);
    ASSERT_TRUE(monitor_->TidyNow());
    Entry report = WaitForEntryNaming(u">> Operation report for ");
    if (std::find(GetParam().Goes.begin(), GetParam().Goes.end(), "Photos") !=
        GetParam().Goes.end()) {
        ASSERT_FALSE(WaitForEntryNaming(u"Folder: photos moved").empty());
    }
    ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_FALSE(monitor_->Tidying());
    std::sort(report.begin(), report.end());
    EXPECT_EQ(report, GetParam().Report);
    std::vector<std::string> stays;
    std::set_difference(before.begin(), before.end(), GetParam().Goes.begin(),
                        GetParam().Goes.end(), std::back_inserter(stays));
    EXPECT_EQ(FolderNames(desktop), stays);
    EXPECT_EQ(prompt.Requests().size(), options_->QuickNote ? 1u : 0u);

    // Undo takes back the batch and the folders it handed on, as one.
    monitor_->UndoLastMove();
    const std::u16string header =
        u">> Undo report for " +
        platform::Decimal(static_cast<std::int32_t>(GetParam().Goes.size())) + u" files <<";
    Entry undo = WaitForEntryNaming(header);
    ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(undo.size(), GetParam().Goes.size() + 1);
    for (std::size_t i = 1; i < undo.size(); ++i) {
        EXPECT_TRUE(undo[i].ends_with(u" moved back")) << U8(undo[i]);
    }
    // Back where they were, and not taken again.
    writer.Release();
    Settle();
    EXPECT_EQ(FolderNames(desktop), before);
    EXPECT_EQ(FolderNames(Target()), std::vector<std::string>{"zz-marker.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, Tidy,
    ::testing::Values(TidyCase{"files",
                               {},
                               {"Notes.TXT", "report.pdf"},
                               {u">> Operation report for 2 files <<", u"File: notes.txt moved",
                                u"File: report.pdf moved"}},
                      TidyCase{"files_and_folders",
                               [](TOptions& o) {
                                   o.MoveFolder = true;
                                   o.MoveFolderDelay = 100;
                               },
                               {"Notes.TXT", "Photos", "report.pdf"},
                               {u">> Operation report for 3 files <<", u"File: notes.txt moved",
                                u"File: report.pdf moved", u"Folder: photos movement initialized"}},
                      TidyCase{"with_a_note",
                               [](TOptions& o) { o.QuickNote = true; },
                               {"Notes.TXT", "report.pdf"},
                               {u">> Operation report for 2 files <<", u"Comments' text:tidied",
                                u"File: notes.txt moved", u"File: report.pdf moved"}}),
    [](const auto& info) { return std::string(info.param.Title); });

class TidyOnce : public EngineTest {};

// A tidy runs once at a time, never while paused, and the stop ends it.
TEST_F(TidyOnce, AndTheStopEndsIt) {
    for (int i = 0; i < 3; ++i) {
        WriteFileBytes(Desktop() + "f" + std::to_string(i) + ".txt", "x");
    }
    ScriptedPrompt prompt;
    prompt.HoldUntilStop = true;
    StartEngine([](TOptions& o) { o.QuickNote = true; }, &prompt);
    options_->Paused = true;
    EXPECT_FALSE(monitor_->TidyNow());
    options_->Paused = false;
    ASSERT_TRUE(monitor_->TidyNow());
    ASSERT_TRUE(WaitUntil([&] { return prompt.Requests().size() == 1; }));
    EXPECT_TRUE(monitor_->Tidying());
    EXPECT_FALSE(monitor_->TidyNow());
    // The stop ends the note's wait, and the batch stays on the Desktop.
    StopEngine();
    EXPECT_EQ(prompt.Requests().size(), 1u);
    EXPECT_EQ(FolderNames(Desktop()).size(), 3u);
}

}  // namespace
}  // namespace skivora::test
