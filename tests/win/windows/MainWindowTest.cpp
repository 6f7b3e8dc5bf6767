// The Windows main window in the test's own process, over a home of the test's own: what
// its controls hand to the shared rules and what they show back, driven with the messages
// that clicks and keys send.
#include <gtest/gtest.h>
#include <windows.h>
// The common controls need windows.h first.
#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "MainIds.h"
#include "WindowDriver.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "settings/Options.h"
#include "support/TestSupport.h"
#include "ui/rules/SortRulesPage.h"
#include "ui/win32/Main.h"

using namespace skivora;
using namespace skivora::test;

namespace {

// WM_HOTKEY carries the modifiers in the low word of lParam and the key in the high word; HotKey
// packs this set there unless a test passes another.
constexpr LPARAM kHotKeyModifiers = MOD_CONTROL | MOD_ALT | MOD_SHIFT;

std::u16string Folder(const std::string& path) {
    return U16(path);
}

// The form is built on first use, so a test can still change options_ before its first call to
// Form or to a helper that goes through it. After that, both sides work on the same TOptions
// object, which is why the tests can read the window's effects from options_.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name is appended without a separator, so Home() has to end in one for One and Two to
        // lie inside it.
        CreateDirectoryW(reinterpret_cast<const wchar_t*>(Folder(home_.Home() + "One").c_str()),
                         nullptr);
        CreateDirectoryW(reinterpret_cast<const wchar_t*>(Folder(home_.Home() + "Two").c_str()),
                         nullptr);
        options_ = std::make_unique<TOptions>();
    }

    void TearDown() override {
        // The form works on the object that options_ owns, so it has to go first.
        form_.reset();
        // The window's end asks the thread's loop to end; the next test has a loop too.
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        options_.reset();
    }

    // Item, Click, Type, Command and HotKey all come through here, so whichever runs first creates
    // the window, hidden, from the options as they are at that moment.
    TMainForm& Form() {
        if (!form_) {
            form_ = std::make_unique<TMainForm>(*options_, GetModuleHandleW(nullptr));
        }
        return *form_;
    }

    HWND Item(int id) { return GetDlgItem(Form().Handle(), id); }
    // What a click does: a box or a radio button changes its mark, then the window hears
    // of the click, whichever page is in front.
    void Click(int id) {
        HWND button = Item(id);
        // The button's kind is a number in the low bits of the style, not a flag of its own, so it
        // is masked out and compared whole.
        const auto type = GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK;
        if (type == BS_AUTOCHECKBOX) {
            const bool checked = IsDlgButtonChecked(Form().Handle(), id) == BST_CHECKED;
            // BM_SETCHECK changes the mark without notifying the parent; the WM_COMMAND below does
            // that. The mark has to change first, because the window may read the new state while
            // it handles the click.
            SendMessageW(button, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
        } else if (type == BS_AUTORADIOBUTTON) {
            // Checks this button and clears the others from IDC_UP to IDC_DOWN. A radio button
            // outside that range would need a range of its own here.
            CheckRadioButton(Form().Handle(), IDC_UP, IDC_DOWN, id);
        }
        // Sent to the window rather than to the button, so the command arrives even when the
        // button is disabled or on a hidden page. A test that cares about the enabled state has to
        // check it separately.
        SendMessageW(Form().Handle(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    }
    void Type(int id, const std::u16string& text) {
        SetWindowTextW(Item(id), reinterpret_cast<const wchar_t*>(text.c_str()));
    }
    // A high word of 0 and no control handle are how a menu choice arrives.
    void Command(int id) { SendMessageW(Form().Handle(), WM_COMMAND, id, 0); }
    // Hands the message straight to the form's message hook, so no key is pressed and no
    // system-wide registration is needed. The result tells whether the hook used the message up.
    bool HotKey(UINT key, LPARAM modifiers = kHotKeyModifiers) {
        MSG message{};
        message.hwnd = Form().Handle();
        message.message = WM_HOTKEY;
        message.lParam = MAKELPARAM(modifiers, key);
        return Form().ApplicationHotKeyEventsMessage(message);
    }

    int FolderCount() { return ListView_GetItemCount(Item(IDC_FOLDER_TREE)); }
    // The macro gives the state image's index less one: image 1, the empty mark, gives 0 and image
    // 2, the set mark, gives 1.
    bool FolderChecked(int i) { return ListView_GetCheckState(Item(IDC_FOLDER_TREE), i) != 0; }
    std::u16string FolderText(int i) {
        wchar_t text[1024] = {};
        ListView_GetItemText(Item(IDC_FOLDER_TREE), i, 0, text, 1024);
        return reinterpret_cast<const char16_t*>(text);
    }

    // Members are destroyed in reverse order, so the home outlasts the options and the form.
    FakeHome home_;
    std::unique_ptr<TOptions> options_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(MainWindowTest, ShowingPausesAndHidingGivesBackTheUsersOwnPause) {
    EXPECT_FALSE(Form().Visible());
    EXPECT_FALSE(options_->Paused);

    EXPECT_TRUE(HotKey('H'));
    EXPECT_TRUE(Form().Visible());
    EXPECT_TRUE(options_->Paused);
    // The close box only hides the window.
    SendMessageW(Form().Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(Form().Visible());
    EXPECT_FALSE(options_->Paused);

    // The window is hidden here, so the command takes effect and the pause is now the user's own.
    Command(IDM_PAUSE);
    EXPECT_TRUE(options_->Paused);
    // The first call shows the window and the second hides it. Hiding has to give back the pause
    // from before the showing, which is now true, instead of simply clearing it.
    Form().ShowActionExecute();
    Form().ShowActionExecute();
    EXPECT_TRUE(options_->Paused) << "the user's pause outlives showing the window";
    // Greyed while the window is shown, so a pause from the menu then does nothing.
    Form().ShowActionExecute();
    // A sent command does not pass through the menu, so the greyed item cannot stop it: the window
    // itself has to ignore it.
    Command(IDM_PAUSE);
    EXPECT_TRUE(options_->Paused);
    Form().ShowActionExecute();
    // This toggle also proves that the ignored command left nothing behind. Had it changed the
    // remembered pause, hiding would have given back false and this command would turn the pause
    // on.
    Command(IDM_PAUSE);
    EXPECT_FALSE(options_->Paused);
}

TEST_F(MainWindowTest, HotKeysAreKnownByKeyAndModifiersAndAllAreUsedUp) {
    const bool icon = options_->ShowIcon;
    EXPECT_TRUE(HotKey('I'));
    EXPECT_EQ(options_->ShowIcon, !icon);
    EXPECT_EQ(IsDlgButtonChecked(Form().Handle(), IDC_SHOW_ICON) == BST_CHECKED, !icon);
    // A second TOptions reads the stored settings, so it shows what was written rather than what
    // the form holds in memory. The other tests use the same check.
    TOptions stored;
    EXPECT_EQ(stored.ShowIcon, !icon) << "the icon's state is written at once";

    // Another key, or a fourth modifier, is swallowed without effect.
    EXPECT_TRUE(HotKey('Q'));
    // The modifiers have to match exactly: the right key with one more modifier must not show the
    // window, yet the message still counts as used up.
    EXPECT_TRUE(HotKey('H', kHotKeyModifiers | MOD_WIN));
    EXPECT_FALSE(Form().Visible());

    MSG other{};
    other.message = WM_KEYDOWN;
    EXPECT_FALSE(Form().ApplicationHotKeyEventsMessage(other));
}

TEST_F(MainWindowTest, SaveStoresWhatThePagesShow) {
    Type(IDC_ADD_EXTENSION_EDIT, u"*.iso");
    Click(IDC_ADD_EXTENSION);
    Click(IDC_ADD_EXTENSION);
    Type(IDC_ADD_FILE_EDIT, u"Keep Me.txt");
    Click(IDC_ADD_FILE);
    Click(IDC_TAKE_NOTES);
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_SAVE_NOTE_FILES)));
    Click(IDC_MOVE_FOLDER);
    // The click changed only the box; options_ keeps the old value until Save. If MoveFolder is
    // false, the box is now checked and the delay field is enabled; if it is true, the field is
    // disabled.
    EXPECT_EQ(IsWindowEnabled(Item(IDC_DELAY_EDIT)) != FALSE, options_->MoveFolder == false);
    Type(IDC_DELAY_EDIT, u"");

    Click(IDC_SAVE);

    EXPECT_EQ(options_->ExcludedExt.back(), u"*.iso");
    EXPECT_EQ(std::count(options_->ExcludedExt.begin(), options_->ExcludedExt.end(), u"*.iso"), 1)
        << "an entry already listed is not added again";
    EXPECT_EQ(options_->ExcludedFiles.back(), u"Keep Me.txt");
    EXPECT_TRUE(options_->QuickNote);
    // The field counts seconds and the option milliseconds, so the 1 put back into the field is
    // stored as 1000.
    EXPECT_EQ(options_->MoveFolderDelay, 1000) << "an emptied delay field saves 1 s";
    EXPECT_EQ(WindowText(Item(IDC_DELAY_EDIT)), u"1");
    TOptions stored;
    EXPECT_EQ(stored.ExcludedFiles, options_->ExcludedFiles);
    EXPECT_TRUE(stored.QuickNote);
}

// Each tab shows its page's controls and no others, each placed within the page; the
// button row and the tabs show on every page. The whole window's children are looked
// at, so that a control added to the resource but not to a page shows up here.
TEST_F(MainWindowTest, EachPageShowsItsOwnControlsWithinThePage) {
    const std::vector<int> everyPage = {IDC_PAGES, IDC_SAVE, IDC_HIDE, IDC_ABOUT, IDC_EXIT};
    // The rows stand in the order of the tabs, since the row's index is also the tab that gets
    // selected.
    const struct {
        const char* Name;
        std::vector<int> Controls;
    } pages[] = {
        {"Files",
         {IDC_EXTENSION_GROUP, IDC_ADD_EXTENSION_EDIT, IDC_EXTENSION_LIST, IDC_ADD_EXTENSION,
          IDC_REMOVE_EXTENSION, IDC_SPLITTER, IDC_FILE_GROUP, IDC_ADD_FILE_EDIT, IDC_FILE_LIST,
          IDC_ADD_FILE, IDC_REMOVE_FILE, IDC_RENAME_FILE, IDC_MOVE_RENAMED, IDC_KEPT_NOTE}},
        {"Folders",
         {IDC_FOLDER_GROUP, IDC_DESTINATION_EDIT, IDC_FOLDER_TREE, IDC_BROWSE, IDC_ADD_FOLDER,
          IDC_REMOVE_FOLDER, IDC_OPEN, IDC_MOVE_FOLDER, IDC_RENAME_FOLDER, IDC_DELAY_LABEL,
          IDC_DELAY_EDIT, IDC_DELAY_SPIN}},
        {"Miscellaneous",
         {IDC_LOG_FILE_LABEL, IDC_SEARCH_PANEL, IDC_SEARCH_EDIT, IDC_DIRECTION_GROUP, IDC_UP,
          IDC_DOWN, IDC_SEARCH, IDC_VIEW_LOG, IDC_CLEAR_LOG, IDC_LOG_MEMO, IDC_NOTES_GROUP,
          IDC_TAKE_NOTES, IDC_SAVE_NOTE_FILES, IDC_NOTES_LINE, IDC_SHOW_ICON, IDC_NOTIFY}},
        {"Sorting",
         {IDC_SORT_NOTE, IDC_SORT_LIST, IDC_ADD_RULE, IDC_EDIT_RULE, IDC_REMOVE_RULE, IDC_RULE_UP,
          IDC_RULE_DOWN, IDC_ADD_COMMON_RULES}},
    };
    HWND window = Form().Handle();
    HWND tabs = Item(IDC_PAGES);
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(pages[page].Name);
        // TabCtrl_SetCurSel sends no TCN_SELCHANGE, so the notification that makes the window
        // switch pages is sent by hand.
        TabCtrl_SetCurSel(tabs, page);
        NMHDR change{tabs, IDC_PAGES, TCN_SELCHANGE};
        SendMessageW(window, WM_NOTIFY, IDC_PAGES, reinterpret_cast<LPARAM>(&change));

        std::vector<int> shown;
        for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            // The control's own style bit is read because IsWindowVisible also asks about the
            // parents, and the main window stays hidden in this test.
            if ((GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE) != 0) {
                shown.push_back(GetDlgCtrlID(child));
            }
        }
        std::vector<int> wanted = pages[page].Controls;
        wanted.insert(wanted.end(), everyPage.begin(), everyPage.end());
        // The children come in z-order, so both lists are sorted before they are compared. A
        // missing, extra or repeated control then makes them differ.
        std::sort(shown.begin(), shown.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(shown, wanted);

        RECT area;
        GetWindowRect(tabs, &area);
        // With FALSE, the tab control's window rectangle shrinks to the area below the tabs where
        // a page goes. It stays in screen coordinates, like the controls' rectangles below.
        TabCtrl_AdjustRect(tabs, FALSE, &area);
        for (const int id : pages[page].Controls) {
            RECT control;
            GetWindowRect(Item(id), &control);
            EXPECT_TRUE(control.left >= area.left && control.top >= area.top &&
                        control.right <= area.right && control.bottom <= area.bottom &&
                        control.right > control.left && control.bottom > control.top)
                << "control " << id << " at " << control.left << "," << control.top << " to "
                << control.right << "," << control.bottom << ", page " << area.left << ","
                << area.top << " to " << area.right << "," << area.bottom;
        }
    }
}

// The Sorting page's list and buttons draw what the shared page model says, and Save
// stores the rules in the list's order.
TEST_F(MainWindowTest, SortingPageListsTheRulesThatSaveStores) {
    const SortRule own{u"*.kra", u"Drawings"};
    const SortRuleList common = CommonSortRules();
    // Set before the first Item call creates the form, so the list starts with these two rules.
    // One of them is a common rule, which lets the test see that adding the common rules skips it.
    options_->SortRules = {own, common[1]};
    HWND list = Item(IDC_SORT_LIST);
    const auto rows = [&] {
        std::vector<std::u16string> shown;
        const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            // LB_GETTEXT is given no buffer size, so a caption has to fit in 511 characters and
            // the terminator.
            wchar_t text[512] = {};
            SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            shown.emplace_back(reinterpret_cast<const char16_t*>(text));
        }
        return shown;
    };
    const auto captions = [](const SortRuleList& rules) {
        std::vector<std::u16string> shown;
        for (const SortRule& rule : rules) {
            shown.push_back(SortRuleCaption(rule));
        }
        return shown;
    };
    // One character for each button, in the order edit, remove, up, down: its letter when enabled,
    // a dash when not. "ER-D" means that only up is disabled.
    const auto enabled = [&] {
        std::string state;
        for (const auto& [id, letter] : {std::pair{IDC_EDIT_RULE, 'E'},
                                         {IDC_REMOVE_RULE, 'R'},
                                         {IDC_RULE_UP, 'U'},
                                         {IDC_RULE_DOWN, 'D'}}) {
            state += IsWindowEnabled(Item(id)) ? letter : '-';
        }
        return state;
    };
    const auto select = [&](int row) {
        // LB_SETCURSEL does not notify the parent, so the selection change is sent by hand for the
        // buttons to follow.
        SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
        SendMessageW(Form().Handle(), WM_COMMAND, MAKEWPARAM(IDC_SORT_LIST, LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list));
    };
    EXPECT_EQ(WindowText(Item(IDC_SORT_NOTE)), std::u16string(SortingPageNote));
    EXPECT_EQ(rows(), captions({own, common[1]}));
    EXPECT_EQ(enabled(), "----");

    Click(IDC_ADD_COMMON_RULES);
    Click(IDC_ADD_COMMON_RULES);
    // The first click appends the three common rules not yet listed, 0, 2 and 3, in their own
    // order; the second finds all of them there and adds nothing.
    EXPECT_EQ(rows(), captions({own, common[1], common[0], common[2], common[3]}));
    select(0);
    EXPECT_EQ(enabled(), "ER-D");
    Click(IDC_RULE_DOWN);
    EXPECT_EQ(rows(), captions({common[1], own, common[0], common[2], common[3]}));
    // The selection moves with the rule from row 0 to row 1, so a further click would move the
    // same rule again.
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(enabled(), "ERUD");
    select(4);
    EXPECT_EQ(enabled(), "ERU-");
    Click(IDC_REMOVE_RULE);
    EXPECT_EQ(rows(), captions({common[1], own, common[0], common[2]}));
    // With the last of five rows removed, the selection falls on the new last row, 3, where down
    // stays disabled.
    EXPECT_EQ(enabled(), "ERU-");
    // Adding, moving and removing changed only the page; the options keep the two starting rules
    // until Save.
    EXPECT_EQ(options_->SortRules, SortRuleList({own, common[1]}));

    Click(IDC_SAVE);
    const SortRuleList saved{common[1], own, common[0], common[2]};
    EXPECT_EQ(options_->SortRules, saved);
    TOptions stored;
    EXPECT_EQ(stored.SortRules, saved);
}

TEST_F(MainWindowTest, TargetFolderListIsARadioGroupThatSaveAndSelectFollow) {
    const std::u16string first = options_->DestinationFolder;
    const std::u16string one = platform::WithTrailingDelimiter(Folder(home_.Home() + "One"));
    const std::u16string two = platform::WithTrailingDelimiter(Folder(home_.Home() + "Two"));
    for (const auto& typed : {one, two}) {
        Type(IDC_DESTINATION_EDIT, typed);
        Click(IDC_ADD_FOLDER);
    }
    // The destination from the options is row 0, and the two typed folders follow in the order
    // they were added.
    ASSERT_EQ(FolderCount(), 3);
    EXPECT_TRUE(FolderChecked(0));
    EXPECT_FALSE(FolderChecked(1));
    EXPECT_EQ(FolderText(1), platform::NameKey(one)) << "added as the system compares names";

    // A click on a radio button checks that folder alone; a click on the checked one
    // leaves it checked.
    ListView_SetCheckState(Item(IDC_FOLDER_TREE), 2, TRUE);
    EXPECT_FALSE(FolderChecked(0));
    EXPECT_TRUE(FolderChecked(2));
    ListView_SetCheckState(Item(IDC_FOLDER_TREE), 2, FALSE);
    EXPECT_TRUE(FolderChecked(2));

    Click(IDC_SAVE);
    // Row 2 is the checked one, so Save makes it the target; the unchecked rows become the
    // alternates in list order, the old target first.
    EXPECT_EQ(options_->DestinationFolder, FolderText(2));
    ASSERT_EQ(options_->AlternateFolders.size(), 2u);
    EXPECT_EQ(options_->AlternateFolders[0], first);

    // The Select submenu, built by Save: the target first, then the others. A click on
    // another folder makes it the target at once and moves the list's mark.
    Command(IDM_SELECT_FIRST + 1);
    EXPECT_EQ(options_->DestinationFolder, first);
    EXPECT_EQ(options_->AlternateFolders.back(), FolderText(2));
    EXPECT_TRUE(FolderChecked(0));
    EXPECT_FALSE(FolderChecked(2));
    TOptions stored;
    EXPECT_EQ(stored.DestinationFolder, first) << "written to the settings file at once";
}

TEST_F(MainWindowTest, LogPageShowsSearchesAndClearsTheLog) {
    options_->Logger->Add(u"Alpha batch\r\nsecond ALPHA line");
    Form().ShowActionExecute();
    Click(IDC_VIEW_LOG);
    const std::u16string shown = WindowText(Item(IDC_LOG_MEMO));
    ASSERT_NE(shown.find(u"Alpha batch"), std::u16string::npos);

    DWORD start = 0;
    DWORD end = 0;
    const auto selection = [&] {
        SendMessageW(Item(IDC_LOG_MEMO), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        // The memo's selection is counted in characters from the start of its text, so it can
        // index the copy in shown as long as the memo's text does not change.
        return shown.substr(start, end - start);
    };
    Type(IDC_SEARCH_EDIT, u"alpha");
    Click(IDC_SEARCH);
    EXPECT_EQ(selection(), u"Alpha");
    const DWORD firstFound = start;
    // The search ignores case and goes on from the current match, so the same word now gives the
    // second line's ALPHA.
    Click(IDC_SEARCH);
    EXPECT_EQ(selection(), u"ALPHA");
    EXPECT_GT(start, firstFound);
    Click(IDC_UP);
    // With the direction set to up, the search runs back from the second match to the first.
    Click(IDC_SEARCH);
    EXPECT_EQ(selection(), u"Alpha");
    EXPECT_EQ(start, firstFound);

    Click(IDC_CLEAR_LOG);
    EXPECT_EQ(WindowText(Item(IDC_LOG_MEMO)), u"Log cleared");
    Form().ShowActionExecute();
}

TEST_F(MainWindowTest, ExitClosesTheWindowAndEndsTheLoop) {
    // The handle is kept beforehand, since the window it names is gone once the exit action
    // returns.
    HWND window = Form().Handle();
    Form().ExitActionExecute();
    EXPECT_FALSE(IsWindow(window));
    MSG quit;
    // The quit message has to be waiting already, because PeekMessageW does not wait for one. It
    // is also taken off the queue here.
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

}  // namespace
