#include <algorithm>
#include <filesystem>
#include <functional>

#include "EngineFixture.h"

namespace skivora::test {
namespace {

namespace fs = std::filesystem;

class Recent : public EngineTest {
protected:
    std::string RecentPath() const { return home_.AppData() + "Skivora" + Delim + "Recent.txt"; }
    std::string SettingsPath() const {
        return home_.AppData() + "Skivora" + Delim + "Settings.xml";
    }

    // The listed items' Desktop names, newest first, each marked "(gone)" when it is.
    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        for (const TFileMonitor::RecentItem& entry : monitor_->RecentlyMoved()) {
            names.push_back(U8(entry.Item.DesktopName) + (entry.Gone ? " (gone)" : ""));
        }
        return names;
    }

    // Drops the file and waits until it is moved, so that each is a batch of its own.
    void MoveOne(const std::string& name) {
        Drop(name, "bytes of " + name);
        ASSERT_FALSE(
            WaitForEntryNaming(u"File: " + platform::LowerCase(U16(name)) + u" moved").empty());
    }

    // The listed item of this Desktop name.
    MovedItem Item(const std::string& desktopName) const {
        for (const TFileMonitor::RecentItem& entry : monitor_->RecentlyMoved()) {
            if (entry.Item.DesktopName == U16(desktopName)) {
                return entry.Item;
            }
        }
        ADD_FAILURE() << desktopName << " is not listed";
        return {};
    }

    // Puts the item back and returns the report, which must be the only one of its kind.
    Entry PutBack(const std::string& desktopName) {
        monitor_->PutBack(Item(desktopName));
        const Entry report = WaitForEntryNaming(u">> Put back report for 1 files <<");
        EXPECT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
        return report;
    }
};

// Every moved file and folder is listed as it went, newest first, the last ten only;
// an item deleted or changed in the target since is gone.
TEST_F(Recent, ListsTheLastTenMovesNewestFirst) {
    StartEngine([](TOptions& o) {
        o.MoveFolder = true;
        o.MoveFolderDelay = 100;
    });
    MoveOne("First.TXT");
    fs::create_directories(home_.Home() + "staging/Album/inner");
    fs::rename(home_.Home() + "staging/Album", Desktop() + "Album");
    ASSERT_FALSE(WaitForEntryNaming(u"Folder: album moved").empty());
    std::vector<std::string> expected{"Album", "First.TXT"};
    for (int i = 0; i < 9; ++i) {
        const std::string name = "n" + std::to_string(i) + ".txt";
        MoveOne(name);
        expected.insert(expected.begin(), name);
    }
    expected.resize(10);
    EXPECT_EQ(Listed(), expected);

    const std::vector<TFileMonitor::RecentItem> listed = monitor_->RecentlyMoved();
    ASSERT_EQ(listed.size(), 10u);
    EXPECT_EQ(listed.front().Item.TargetPath, Target16() + u"n8.txt");
    EXPECT_EQ(listed.back().Item.TargetPath, Target16() + u"album");
    EXPECT_TRUE(listed.back().Item.Arrived.Folder);

    fs::remove(Target() + "n8.txt");
    WriteFileBytes(Target() + "n4.txt", "edited in the target");
    expected[0] += " (gone)";
    expected[4] += " (gone)";
    EXPECT_EQ(Listed(), expected);
}

// What the list and its file must give after a restart, when the file was damaged so.
struct RestartCase {
    const char* Title;
    std::function<void(std::string& file)> Damage;
    std::vector<std::string> Listed;
};

void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.Title;
}

class RecentRestart : public Recent, public ::testing::WithParamInterface<RestartCase> {};

// The list outlives the program in its own file; a damaged or hostile file is read for
// what it holds whole, quickly, and Settings.xml never changes for it.
TEST_P(RecentRestart, ReadsWhatTheFileHoldsWhole) {
    StartEngine();
    const std::string settings = ReadFileBytes(SettingsPath());
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        MoveOne(name);
    }
    StopEngine();
    std::string file = ReadFileBytes(RecentPath());
    ASSERT_FALSE(file.empty());
    GetParam().Damage(file);
    WriteFileBytes(RecentPath(), file);

    StartEngine();
    EXPECT_EQ(Listed(), GetParam().Listed);
    StopEngine();
    EXPECT_EQ(ReadFileBytes(SettingsPath()), settings);
}

// The file's lines, by their CR LF in UTF-16LE; [0] is the header.
std::vector<std::string> Lines(const std::string& file) {
    const std::string end = Utf16Le(u"\r\n");
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t found; (found = file.find(end, at)) != std::string::npos;
         at = found + end.size()) {
        lines.push_back(file.substr(at, found + end.size() - at));
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string file;
    for (const std::string& line : lines) {
        file += line;
    }
    return file;
}

// Replaces the line's field (0-based, tab-separated) with the text.
void SetField(std::string& line, int field, std::u16string_view text) {
    std::u16string wide = FromUtf16Le(line);
    std::size_t start = 0;
    for (int i = 0; i < field; ++i) {
        start = wide.find(u'\t', start) + 1;
    }
    std::size_t end = wide.find_first_of(u"\t\r", start);
    wide.replace(start, end - start, text);
    line = Utf16Le(wide);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RecentRestart,
    ::testing::Values(
        RestartCase{"intact", [](std::string&) {}, {"c.txt", "b.txt", "a.txt"}},
        RestartCase{"a_garbled_line_is_passed_over",
                    [](std::string& file) {
                        auto lines = Lines(file);
                        lines[2] = Utf16Le(u"garbage\tline\r\n");
                        file = Join(lines);
                    },
                    {"c.txt", "a.txt"}},
        RestartCase{"a_last_line_cut_short",
                    [](std::string& file) { file.resize(file.size() - 4); },
                    {"c.txt", "b.txt"}},
        RestartCase{"a_name_that_leads_elsewhere",
                    [](std::string& file) {
                        auto lines = Lines(file);
                        SetField(lines[1], 5, u"..");
                        SetField(lines[3], 7, u"/elsewhere/Rename1_a.txt");
                        file = Join(lines);
                    },
                    {"b.txt"}},
        RestartCase{"numbers_out_of_range",
                    [](std::string& file) {
                        auto lines = Lines(file);
                        SetField(lines[1], 0, u"18446744073709551616");
                        SetField(lines[2], 3, u"-9223372036854775809");
                        file = Join(lines);
                    },
                    {"a.txt"}},
        RestartCase{"more_lines_than_the_list_holds",
                    [](std::string& file) {
                        auto lines = Lines(file);
                        // Read once.
                        lines.push_back(lines[2]);
                        // Other items (by their device) that took c.txt's place since.
                        for (int i = 0; i < 20; ++i) {
                            std::string line = lines[1];
                            SetField(line, 0, U16(std::to_string(987654321000 + i)));
                            lines.push_back(line);
                        }
                        file = Join(lines);
                    },
                    {"c.txt", "b.txt", "a.txt", "c.txt (gone)", "c.txt (gone)", "c.txt (gone)",
                     "c.txt (gone)", "c.txt (gone)", "c.txt (gone)", "c.txt (gone)"}},
        RestartCase{"too_large_to_read", [](std::string& file) { file.append(2 << 20, 'x'); }, {}},
        RestartCase{"another_header",
                    [](std::string& file) {
                        auto lines = Lines(file);
                        lines[0] = Utf16Le(u"\xFEFFSkivora recently moved 2\r\n");
                        file = Join(lines);
                    },
                    {}}),
    [](const auto& info) { return std::string(info.param.Title); });

// What is in the way of the put back, and what it must then leave.
struct PutBackCase {
    const char* Title;
    std::function<void(const std::string& desktop, const std::string& target)> Between;
    // The report after its header, the aside written as "<aside>", the target as
    // "<target>".
    std::vector<std::u16string> Lines;
    std::vector<std::string> Desktop;  // names, sorted
    std::string InTarget;              // report.txt's bytes in the target, or "-"
    std::vector<std::string> Listed;   // afterwards
};

void PrintTo(const PutBackCase& c, std::ostream* os) {
    *os << c.Title;
}

class RecentPutBack : public Recent, public ::testing::WithParamInterface<PutBackCase> {};

// One item goes back onto the Desktop under its own name, as undo would take it, and
// leaves the list; nothing is replaced, and an item that changed since stays.
TEST_P(RecentPutBack, TakesOneItemBackWithoutReplacingAnything) {
    StartEngine();
    WriteFileBytes(Target() + "report.txt", "older");
    MoveOne("Report.TXT");
    MoveOne("other.txt");
    const Entry moved = WaitForEntryNaming(u"File: report.txt moved");
    const std::u16string renamed = moved.at(1);
    const std::u16string aside = renamed.substr(renamed.find(u" renamed to: ") + 13);

    GetParam().Between(Desktop(), Target());
    Entry report = PutBack("Report.TXT");
    for (std::u16string& line : report) {
        for (const auto& [text, mark] : {std::pair{aside, u"<aside>"}, {Target16(), u"<target>"}}) {
            if (const std::size_t at = line.find(text); at != std::u16string::npos) {
                line.replace(at, text.size(), mark);
            }
        }
    }
    Entry expected{u">> Put back report for 1 files <<"};
    expected.insert(expected.end(), GetParam().Lines.begin(), GetParam().Lines.end());
    EXPECT_EQ(report, expected);
    EXPECT_EQ(Listed(), GetParam().Listed);

    // A later arrival settles and moves; the returned file, which came before it, stays.
    Settle();
    EXPECT_EQ(FolderNames(Desktop()), GetParam().Desktop);
    EXPECT_EQ(Exists(Target() + "report.txt") ? ReadFileBytes(Target() + "report.txt") : "-",
              GetParam().InTarget);
}

INSTANTIATE_TEST_SUITE_P(
    Items, RecentPutBack,
    ::testing::Values(PutBackCase{"moved_back_and_the_aside_restored",
                                  [](const std::string&, const std::string&) {},
                                  {u"File: report.txt moved back",
                                   u"File: <aside> renamed to: <target>report.txt"},
                                  {"Report.TXT"},
                                  "older",
                                  {"other.txt"}},
                      PutBackCase{"its_name_taken_on_the_desktop",
                                  [](const std::string& desktop, const std::string&) {
                                      // Folders are not moved by default: this one stays in the
                                      // way.
                                      fs::create_directory(desktop + "Report.TXT");
                                  },
                                  {u"File: report.txt not moved back. Error code: " +
                                   Code(platform::ExistsError)},
                                  {"Report.TXT"},
                                  "bytes of Report.TXT",
                                  {"other.txt", "Report.TXT"}},
                      PutBackCase{"changed_in_the_target_since",
                                  [](const std::string&, const std::string& target) {
                                      WriteFileBytes(target + "report.txt", "edited");
                                  },
                                  {u"File: report.txt not moved back. Error code: " +
                                   Code(platform::ChangedError)},
                                  {},
                                  "edited",
                                  {"other.txt", "Report.TXT (gone)"}}),
    [](const auto& info) { return std::string(info.param.Title); });

// An item put back and then its batch undone: the undo passes over it and takes back
// the rest; what the put back restored in the target stays, and nothing is replaced.
TEST_F(Recent, UndoAfterAPutBackPassesOverTheItem) {
    // Both on the Desktop before the start, and taken by a tidy: one batch.
    WriteFileBytes(Desktop() + "Report.TXT", "newer");
    WriteFileBytes(Desktop() + "other.txt", "other");
    StartEngine();
    WriteFileBytes(Target() + "report.txt", "older");
    ASSERT_TRUE(monitor_->TidyNow());
    ASSERT_FALSE(WaitForEntryNaming(u">> Operation report for 2 files <<").empty());
    ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));

    const Entry putBack = PutBack("Report.TXT");
    ASSERT_EQ(putBack.size(), 3u);
    EXPECT_EQ(putBack[1], u"File: report.txt moved back");
    monitor_->UndoLastMove();
    Entry undo = WaitForEntryNaming(u">> Undo report for 2 files <<");
    ASSERT_TRUE(monitor_->WaitIdle(std::chrono::seconds(20)));
    // In the batch's order, which is the Desktop listing's.
    std::sort(undo.begin(), undo.end());
    EXPECT_EQ(undo, (Entry{u">> Undo report for 2 files <<", u"File: other.txt moved back",
                           u"File: report.txt already moved back"}));
    EXPECT_EQ(Listed(), std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(Target() + "report.txt"), "older");
    EXPECT_EQ(ReadFileBytes(Desktop() + "Report.TXT"), "newer");
    Settle();
    EXPECT_EQ(FolderNames(Desktop()), (std::vector<std::string>{"Report.TXT", "other.txt"}));
}

// Where new items are taken at once (as on Windows), with no settle queue to hear of it,
// what undo and a put back bring back stays on the Desktop; once come, the same name
// arriving anew is new again.
TEST_F(Recent, WhereItemsAreTakenAtOnceAReturnedItemStays) {
    settleTimes_ = {0, 0};
    StartEngine();
    MoveOne("undone.txt");
    monitor_->UndoLastMove();
    ASSERT_FALSE(WaitForEntryNaming(u">> Undo report for 1 files <<").empty());
    MoveOne("put-back.txt");
    PutBack("put-back.txt");
    Settle();
    EXPECT_EQ(FolderNames(Desktop()), (std::vector<std::string>{"put-back.txt", "undone.txt"}));

    fs::rename(Desktop() + "undone.txt", home_.Home() + "undone.txt");
    fs::rename(home_.Home() + "undone.txt", Desktop() + "undone.txt");
    EXPECT_TRUE(WaitUntil([&] { return !Exists(Desktop() + "undone.txt"); }));
    EXPECT_EQ(FolderNames(Desktop()), std::vector<std::string>{"put-back.txt"});
}

}  // namespace
}  // namespace skivora::test
