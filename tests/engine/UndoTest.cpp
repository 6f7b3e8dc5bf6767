#include <filesystem>
#include <functional>

#include "EngineFixture.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

// What happens between the move and its undo, and what the undo must then leave.
struct UndoCase {
    const char* Title;
    std::function<void(const std::string& desktop, const std::string& target)> Between;
    // The undo's report after its header, with the aside name written as "<aside>" and
    // the target folder as "<target>".
    std::vector<std::u16string> Lines;
    std::vector<std::string> Desktop;  // names, sorted
    std::string InTarget;              // report.txt's bytes in the target
};

void PrintTo(const UndoCase& c, std::ostream* os) {
    *os << c.Title;
}

class Undo : public EngineTest, public ::testing::WithParamInterface<UndoCase> {};

// The last batch goes back under the name it had on the Desktop, and what its move set
// aside in the target gets its name back; nothing is replaced, an item that changed
// since it arrived stays, and a returned item is not taken again.
TEST_P(Undo, PutsTheLastBatchBackWithoutReplacingAnything) {
    StartEngine();
    const std::string staging = Desktop() + "../undo-staging/";
    fs::create_directories(staging);
    WriteFileBytes(Target() + "report.txt", "older");
    WriteFileBytes(staging + "Report.TXT", "newer");
    fs::rename(staging + "Report.TXT", Desktop() + "Report.TXT");
    const Entry moved = WaitForEntryNaming(u"File: report.txt moved");
    ASSERT_EQ(moved.size(), 3u);
    // "File: <target>report.txt renamed to: <aside>"
    const std::u16string renamed = moved[1];
    const std::u16string aside = renamed.substr(renamed.find(u" renamed to: ") + 13);
    ASSERT_TRUE(aside.starts_with(Target16() + u"Rename") && aside.ends_with(u"_report.txt"))
        << U8(aside);

    GetParam().Between(Desktop(), Target());
    ASSERT_TRUE(monitor_->CanUndo());
    monitor_->UndoLastMove();
    Entry report = WaitForEntryNaming(u">> Undo report for 1 files <<");
    ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_FALSE(monitor_->CanUndo());
    for (std::u16string& line : report) {
        for (const auto& [text, mark] : {std::pair{aside, u"<aside>"}, {Target16(), u"<target>"}}) {
            if (const std::size_t at = line.find(text); at != std::u16string::npos) {
                line.replace(at, text.size(), mark);
            }
        }
    }
    Entry expected{u">> Undo report for 1 files <<"};
    for (const std::u16string& line : GetParam().Lines) {
        expected.push_back(line);
    }
    EXPECT_EQ(report, expected);

    // A later arrival settles and moves; the returned file, which came before it, stays.
    Settle();
    EXPECT_EQ(FolderNames(Desktop()), GetParam().Desktop);
    EXPECT_EQ(ReadFileBytes(Target() + "report.txt"), GetParam().InTarget);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, Undo,
    ::testing::Values(
        UndoCase{"moved_back_and_the_aside_restored",
                 [](const std::string&, const std::string&) {},
                 {u"File: report.txt moved back", u"File: <aside> renamed to: <target>report.txt"},
                 {"Report.TXT"},
                 "older"},
        UndoCase{"changed_in_the_target_since",
                 [](const std::string&, const std::string& target) {
                     WriteFileBytes(target + "report.txt", "newer, edited");
                 },
                 {u"File: report.txt not moved back. Error code: " + Code(platform::ChangedError)},
                 {},
                 "newer, edited"},
        UndoCase{"its_name_taken_on_the_desktop",
                 [](const std::string& desktop, const std::string&) {
                     // Folders are not moved by default: this one stays in the way.
                     fs::create_directory(desktop + "Report.TXT");
                 },
                 {u"File: report.txt not moved back. Error code: " + Code(platform::ExistsError)},
                 {"Report.TXT"},
                 "newer"}),
    [](const auto& info) { return std::string(info.param.Title); });

}  // namespace
}  // namespace skivora::test
