/*
 * Exercises the window's rules through plain values and functions, without building a widget. Most
 * tests walk a table and stream the input or title into the failure message, so a failing row can
 * be told from its neighbours. Folder and settings tests share a fixture whose fake home holds
 * real directories. There a change is checked first in the live options and then in a second
 * options object built afterwards, which shows what was really stored.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "settings/Options.h"
#include "support/TestSupport.h"
#include "ui/rules/ExclusionLists.h"
#include "ui/rules/HotKeyCommands.h"
#include "ui/rules/LogView.h"
#include "ui/rules/PauseState.h"
#include "ui/rules/SettingsPage.h"
#include "ui/rules/TargetFolders.h"

namespace skivora {
namespace {

using test::U16;
using test::U8;

// Kept as a single char16_t so that it can be appended to a path and repeated in an expected
// string on any platform.
constexpr char16_t D = platform::PathDelimiter;

// The four states that the window and the tray's Pause give, reached by the ways a user
// has: "show" and "hide" (the window, its close box, the hot key, a double click on the
// icon all end there) and "pause" (the tray's item).
struct PauseCase {
    // Words separated by spaces, applied from left to right to a fresh state.
    const char* steps;
    bool shown;
    bool paused;
    bool pauseEnabled;
    // Compared with UserPaused(), the tray item's own mark. It differs from paused when only the
    // window causes the pause: "show" gives paused without the mark.
    bool pauseChecked;
};

// In every row paused equals shown or pauseChecked, and pauseEnabled is the opposite of shown. A
// new row has to keep both relations. Thus "pause show hide" stays paused, because hiding takes
// away only the window's reason and leaves the user's.
TEST(PauseRule, StateTable) {
    const PauseCase cases[] = {
        {"", false, false, true, false},
        {"show", true, true, false, false},
        {"show hide", false, false, true, false},
        {"pause", false, true, true, true},
        {"pause pause", false, false, true, false},
        {"pause show", true, true, false, true},
        {"pause show hide", false, true, true, true},
        {"pause show hide pause", false, false, true, false},
        // Greyed while shown: the click changes nothing, also after hiding.
        {"show pause", true, true, false, false},
        {"show pause hide", false, false, true, false},
        {"pause show pause hide", false, true, true, true},
    };
    for (const auto& c : cases) {
        PauseState state;
        std::istringstream steps(c.steps);
        // Extraction fails at the end of the text, so the empty row runs no step and checks the
        // initial state.
        for (std::string step; steps >> step;) {
            if (step == "pause") {
                state.TogglePause();
            } else {
                // Any word other than "pause" lands here, and all but "show" count as hiding. A
                // misspelt step would therefore hide the window without an error.
                state.SetWindowShown(step == "show");
            }
        }
        EXPECT_EQ(state.WindowShown(), c.shown) << c.steps;
        EXPECT_EQ(state.Paused(), c.paused) << c.steps;
        EXPECT_EQ(state.PauseEnabled(), c.pauseEnabled) << c.steps;
        EXPECT_EQ(state.UserPaused(), c.pauseChecked) << c.steps;
        EXPECT_EQ(state.Hint(), c.paused ? u"Skivora - Paused" : u"Skivora - Running") << c.steps;
    }
}

// Each row that expects None differs from an accepted press in a single point: one of the first
// three flags is off, the fourth is on, or the letter is another one. A lower-case letter and a
// zero letter are refused too.
TEST(HotKeyRule, OnlyCtrlAltShiftWithTheLetter) {
    const struct {
        HotKeyPress press;
        HotKeyCommand command;
    } cases[] = {
        {{u'H', true, true, true, false}, HotKeyCommand::ShowWindow},
        {{u'X', true, true, true, false}, HotKeyCommand::Exit},
        {{u'I', true, true, true, false}, HotKeyCommand::ShowIcon},
        {{u'H', true, true, false, false}, HotKeyCommand::None},
        {{u'H', false, true, true, false}, HotKeyCommand::None},
        {{u'X', true, false, true, false}, HotKeyCommand::None},
        {{u'I', true, true, true, true}, HotKeyCommand::None},
        {{u'h', true, true, true, false}, HotKeyCommand::None},
        {{u'Q', true, true, true, false}, HotKeyCommand::None},
        {{0, true, true, true, false}, HotKeyCommand::None},
    };
    for (const auto& c : cases) {
        // The letter is cast to int so that the message shows its code, as narrow streams do not
        // print char16_t as a character.
        EXPECT_EQ(HotKeyCommandFor(c.press), c.command)
            << static_cast<int>(c.press.Letter) << c.press.Ctrl << c.press.Alt << c.press.Shift
            << c.press.Meta;
    }
}

// Duplicates are found by exact comparison: case and surrounding spaces make a new entry. Empty
// text is an ordinary entry, accepted once and refused the second time.
TEST(ExclusionListRule, AddKeepsTextAsItIsAndRemoveTakesTheSelection) {
    WideStringList list{u"tmp", u"New Folder*"};
    EXPECT_FALSE(AddExclusion(list, u"tmp"));
    EXPECT_TRUE(AddExclusion(list, u"TMP"));
    EXPECT_TRUE(AddExclusion(list, u" tmp "));
    EXPECT_TRUE(AddExclusion(list, u""));
    EXPECT_FALSE(AddExclusion(list, u""));
    EXPECT_EQ(list, WideStringList({u"tmp", u"New Folder*", u"TMP", u" tmp ", u""}));

    // Flags match entries by index and may be fewer than the entries. Here entries 1 and 3 of five
    // go, and entry 4, which has no flag, stays.
    RemoveSelectedExclusions(list, {false, true, false, true});
    EXPECT_EQ(list, WideStringList({u"tmp", u"TMP", u""}));
    RemoveSelectedExclusions(list, {});
    EXPECT_EQ(list.size(), 3u);
    // Unlike the folder list, an exclusion list may lose its last entry.
    RemoveSelectedExclusions(list, {true, true, true});
    EXPECT_TRUE(list.empty());
}

// Real folders, as the page's Add and in-place edit look at the file system.
class TargetFolderRule : public ::testing::Test {
protected:
    // Makes a real directory and returns its path with the closing delimiter, the form in which
    // the tests expect listed folders. The name is joined directly to Home(), which therefore has
    // to end with a delimiter.
    std::u16string Folder(const std::string& name) {
        const std::u16string path = U16(home_.Home() + name);
        EXPECT_EQ(platform::CreateFolder(path), 0) << name;
        return path + D;
    }
    // Has the same form as Folder()'s result but creates nothing, so no test may create a folder
    // called "missing".
    std::u16string Missing() const { return U16(home_.Home() + "missing") + D; }

    // GoogleTest builds a new fixture object for each test, so each one gets its own FakeHome.
    test::FakeHome home_;
};

// FolderToAdd only answers: it gives the path to append, or nullopt for a refusal. The list is
// const and stays as it was.
TEST_F(TargetFolderRule, AddAppendsOnlyANewExistingFolder) {
    const std::u16string a = Folder("A");
    const std::u16string mixed = Folder("Mixed Case");
    const TargetFolderList list{{a, true}};
    struct Case {
        const char* title;
        std::u16string typed;
        std::optional<std::u16string> added;
    };
    // Cuts off the delimiter that Folder() added. The "new" row expects it back in the answer.
    const std::u16string noDelimiter = mixed.substr(0, mixed.size() - 1);
    const std::u16string inOtherCase = platform::LowerCase(a);
    const Case cases[] = {
        {"listed", a, std::nullopt},
        {"listed, typed without the delimiter", a.substr(0, a.size() - 1), std::nullopt},
        {"missing", Missing(), std::nullopt},
        // Windows keeps folder paths in lower case; on Linux the case is the folder's.
        {"new", noDelimiter, platform::NamesIgnoreCase ? platform::LowerCase(mixed) : mixed},
        // A listed folder typed in another case is the same folder only where names
        // ignore case; on Linux the other spelling names no folder here.
        {"listed, in another case", inOtherCase, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderToAdd(c.typed, list), c.added) << c.title;
    }
}

// No list is passed, so being listed already cannot be a ground for refusal here. The delimiter is
// completed as for Add, but the expected case is the folder's own on every platform.
TEST_F(TargetFolderRule, EditInPlaceTakesOnlyAnExistingFolder) {
    const std::u16string edited = Folder("Edited");
    EXPECT_EQ(EditedFolder(edited.substr(0, edited.size() - 1)), edited);
    EXPECT_EQ(EditedFolder(edited), edited);
    EXPECT_EQ(EditedFolder(Missing()), std::nullopt);
    EXPECT_EQ(EditedFolder(u""), std::nullopt);
}

struct RemoveCase {
    const char* title;
    std::vector<bool> selected;
    std::vector<std::string> left;  // names, "*" after the checked one
};

// Selecting all entries leaves the list untouched rather than keeping one of them. Otherwise the
// selected ones go, and the check moves only if its holder went: flags {true, true, false} leave
// "c", which then takes the check.
TEST(TargetFolderListRule, RemoveNeverEmptiesAndKeepsOneChecked) {
    const RemoveCase cases[] = {
        {"nothing selected", {}, {"a", "b*", "c"}},
        {"every entry selected", {true, true, true}, {"a", "b*", "c"}},
        {"an unchecked entry", {true, false, false}, {"b*", "c"}},
        {"the checked entry: the first left is checked", {false, true, false}, {"a*", "c"}},
        {"the checked and the first", {true, true, false}, {"c*"}},
    };
    for (const auto& c : cases) {
        // Rebuilt for each case, because the removal changes the list in place.
        TargetFolderList list{{u"a", false}, {u"b", true}, {u"c", false}};
        RemoveSelectedFolders(list, c.selected);
        std::vector<std::string> left;
        for (const auto& folder : list) {
            // Folding the check into the name lets one comparison cover content, order and the
            // checked entry.
            left.push_back(U8(folder.Path) + (folder.Checked ? "*" : ""));
        }
        EXPECT_EQ(left, c.left) << c.title;
    }

    TargetFolderList list{{u"a", false}, {u"b", true}};
    // Checking works like a radio button: a second click does not clear the entry, and checking
    // another one clears the old.
    CheckFolder(list, 1);  // the checked one, clicked again
    EXPECT_TRUE(list[1].Checked);
    CheckFolder(list, 0);
    EXPECT_TRUE(list[0].Checked);
    EXPECT_FALSE(list[1].Checked);
}

TEST_F(TargetFolderRule, SelectMakesTheFolderTheTargetAtOnceAndKeepsTheMenuOrder) {
    const std::u16string a = Folder("A");
    const std::u16string b = Folder("R&D");
    {
        // This object exists only to store two alternates. The one built after the block has to
        // read them back.
        TOptions options;
        options.AlternateFolders = {a, b};
        ASSERT_TRUE(options.Save());
    }
    TOptions options;
    const std::u16string first = options.DestinationFolder;
    // The current target comes first and the alternates follow in stored order, so one target and
    // two alternates give three items.
    const auto items = SelectMenuItems(options);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Path, first);
    EXPECT_TRUE(items[0].Checked);
    EXPECT_EQ(items[2].Path, b);
    EXPECT_FALSE(items[2].Checked);
    // A single ampersand would mark a menu mnemonic, so it is doubled. The plain path ends in four
    // units, "R&D" and the delimiter; the menu text is one unit longer, so the same start yields
    // five. This counts on no ampersand earlier in the path.
    EXPECT_EQ(SelectMenuText(b).substr(b.size() - 4), u"R&&D" + std::u16string(1, D));

    TargetFolderList list = TargetFoldersFromOptions(options);
    // The target's own item: nothing changes, and nothing is written.
    ASSERT_EQ(platform::RemoveFile(options.SettingsPath()), 0);
    EXPECT_FALSE(SelectTargetFolder(first, options, list));
    EXPECT_FALSE(platform::FileExists(options.SettingsPath()));

    // The new target leaves the alternates and the old one stands last: {a, b} becomes {a, first}.
    // The open list keeps its order and only moves the check. The test calls no Save(), so the
    // reread below relies on the selection storing itself.
    ASSERT_TRUE(SelectTargetFolder(b, options, list));
    EXPECT_EQ(options.DestinationFolder, b);
    EXPECT_EQ(options.AlternateFolders, WideStringList({a, first}));
    EXPECT_EQ(options.Snapshot()->DestinationFolder, b);
    std::vector<bool> checks;
    for (const auto& folder : list) {
        checks.push_back(folder.Checked);
    }
    EXPECT_EQ(checks, std::vector<bool>({false, false, true}));
    TOptions reread;
    EXPECT_EQ(reread.DestinationFolder, b);
    EXPECT_EQ(reread.AlternateFolders, WideStringList({a, first}));

    // A folder that the list no longer holds: no entry stays checked.
    TargetFolderList shorter{{a, false}, {b, true}};
    ASSERT_TRUE(SelectTargetFolder(first, options, shorter));
    EXPECT_FALSE(shorter[0].Checked || shorter[1].Checked);
    EXPECT_EQ(options.AlternateFolders, WideStringList({a, b}));
}

TEST_F(TargetFolderRule, SaveStoresEveryValueAndReadsTheDelayField) {
    const std::u16string a = Folder("A");
    TOptions options;
    const std::u16string first = options.DestinationFolder;
    SettingsPage page = SettingsPageFromOptions(options);
    EXPECT_EQ(page.DelayText, u"3");
    // Without alternates the page lists just the target.
    ASSERT_EQ(page.Folders.size(), 1u);

    page.ExcludedExt = {u"iso", u""};
    page.ExcludedFiles = {u"keep*"};
    page.RenameFile = false;
    page.MoveRenamed = true;
    // The checked entry becomes the destination and the others become the alternates.
    page.Folders = {{first, false}, {a, true}};
    page.MoveFolder = false;  // its delay field and Rename folders are greyed then
    page.RenameFolder = false;
    page.DelayText = u"";
    page.QuickNote = false;
    page.SaveNoteFiles = true;  // greyed as well, and stored
    page.ShowIcon = false;
    page.NotifyAfterMove = true;
    // Not a value of the page, so saving the page must leave it alone.
    options.Paused = true;
    ASSERT_TRUE(SaveSettingsPage(page, options));
    // Saving also corrects the page's own text: an empty field becomes "1", stored as 1000, since
    // the field counts seconds and the option milliseconds.
    EXPECT_EQ(page.DelayText, u"1");
    EXPECT_TRUE(options.Paused);

    TOptions reread;
    EXPECT_EQ(reread.ExcludedExt, WideStringList({u"iso", u""}));
    EXPECT_EQ(reread.ExcludedFiles, WideStringList({u"keep*"}));
    EXPECT_FALSE(reread.RenameFile);
    EXPECT_TRUE(reread.MoveRenamed);
    EXPECT_EQ(reread.DestinationFolder, a);
    EXPECT_EQ(reread.AlternateFolders, WideStringList({first}));
    EXPECT_FALSE(reread.RenameFolder);
    EXPECT_EQ(reread.MoveFolderDelay, 1000);
    EXPECT_TRUE(reread.SaveNoteFiles);
    EXPECT_FALSE(reread.ShowIcon);
    EXPECT_TRUE(reread.NotifyAfterMove);
    EXPECT_EQ(options.Snapshot()->DestinationFolder, a);

    // Typed text, text after saving, stored delay. 4000 is cut to 1000 seconds, which is 1000000
    // ms; the spaces around 7 are dropped, giving 7000 ms.
    for (const auto& [text, shown, stored] :
         {std::tuple{u"4000", u"1000", 1000000}, std::tuple{u" 7 ", u"7", 7000}}) {
        page.DelayText = text;
        ASSERT_TRUE(SaveSettingsPage(page, options));
        EXPECT_EQ(page.DelayText, shown);
        EXPECT_EQ(options.MoveFolderDelay, stored);
    }
    // A stored delay under a second, written by hand, shows as the field's least.
    options.MoveFolderDelay = 500;
    EXPECT_EQ(SettingsPageFromOptions(options).DelayText, u"1");
}

// Works in two passes: the first gives the exact length, the second fills a buffer of that size.
// Both must count breaks alike, or the second would overrun. A unit left unwritten would show as a
// question mark.
std::u16string Normalized(std::u16string_view text) {
    std::u16string out(NormalizedLogLength(text), u'?');
    NormalizeLogLineBreaks(text, out.data());
    return out;
}

// CR followed by LF is one break, while LF followed by CR is two. The mixed row reads as LF, CR,
// CR LF, LF, CR: five breaks, so five pairs come out.
TEST(LogViewRule, EveryLineBreakShowsAsCrLf) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"", u""},
        {u"one line", u"one line"},
        {u"a\r\nb\r\n", u"a\r\nb\r\n"},
        {u"a\nb\n", u"a\r\nb\r\n"},
        {u"a\rb\r", u"a\r\nb\r\n"},
        {u"\n\r\r\n\n\r", u"\r\n\r\n\r\n\r\n\r\n"},
        {u"\r", u"\r\n"},
        {u"a\n\rb", u"a\r\n\r\nb"},
        {u"x\u2028y\u0085z", u"x\u2028y\u0085z"},  // only CR and LF break a line here
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(Normalized(text), shown) << U8(text);
    }
}

// A break is put in front only when the text is neither empty nor already ended by one. The
// message itself has no closing break, which is why a second call adds one first.
TEST(LogViewRule, AnUnreadableLogAddsTheErrorOnALineOfItsOwn) {
    EXPECT_EQ(WithOpenLogError(u""), u"Error open log file");
    EXPECT_EQ(WithOpenLogError(u"a\r\n"), u"a\r\nError open log file");
    EXPECT_EQ(WithOpenLogError(u"a"), u"a\r\nError open log file");
    EXPECT_EQ(WithOpenLogError(WithOpenLogError(u"a")),
              u"a\r\nError open log file\r\nError open log file");
}

}  // namespace
}  // namespace skivora
