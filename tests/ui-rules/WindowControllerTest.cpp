/*
 * Plays the user, the tray and a second copy against the WindowController and checks what it asks
 * of its view. RecordingView takes the window's place and writes each request into Calls, tagged
 * with the pause gate and the log lock at that moment, so comparing one list proves both the
 * requests and their order. Controller and view share one TOptions, so a change to the gate shows
 * in the next recorded line. Many cases give their events as words in a string. Other tests cover
 * the tray menu, the Recent captions, the tidy question and what Save stores.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Options.h"
#include "support/TestSupport.h"
#include "ui/rules/NoticeText.h"
#include "ui/rules/RecentMenu.h"
#include "ui/rules/SettingsPage.h"
#include "ui/rules/WindowController.h"

namespace skivora {
namespace {

using test::U8;

// Writes down each call of the controller, with the engine's gate and the log's lock as
// they stand at that moment: the order of the two against the window is the decision.
class RecordingView final : public WindowView {
public:
    // The options are kept by reference, not copied, so Record reads the gate as the controller
    // has just left it. They must outlive the view, which is why the tests declare them first.
    explicit RecordingView(const TOptions& options) : options_(options) {}

    std::vector<std::string> Calls;
    // Show and Hide set this and SettingsWindowShown gives it back, so a toggle can see the result
    // of the one before.
    bool Shown = false;
    bool LogLocked = false;
    // ShowFolders replaces the list and Folders returns it, so a later call reads what was last
    // drawn.
    TargetFolderList List;

    bool SettingsWindowShown() const override { return Shown; }
    void ShowSettingsWindow() override {
        Record("show");
        Shown = true;
    }
    void HideSettingsWindow() override {
        Record("hide");
        Shown = false;
    }
    void RaiseSettingsWindow() override { Record("raise"); }
    void CloseSettingsWindow() override { Record("close"); }
    // The words come in a fixed order, shown, checked, greyed, and are left out where they don't
    // apply. A window shown over the user's pause reads "draw pause shown checked greyed".
    void ShowPause(const PauseState& pause) override {
        Record(std::string("draw pause") + (pause.WindowShown() ? " shown" : "") +
               (pause.UserPaused() ? " checked" : "") + (pause.PauseEnabled() ? "" : " greyed"));
    }
    void ShowTrayIcon(bool shown) override { Record(shown ? "icon on" : "icon off"); }
    void SetIconCheck(bool checked) override { Record(checked ? "box on" : "box off"); }
    void FillSelectMenu(const std::vector<SelectItem>& items) override {
        std::string text = "fill select";
        for (const SelectItem& item : items) {
            text += (item.Checked ? " *" : " ") + U8(item.Path);
        }
        Record(text);
    }
    void CheckSelectItem(std::size_t index) override {
        Record("check select " + std::to_string(index));
    }
    void EnableUndo(bool enabled) override { Record(enabled ? "undo on" : "undo greyed"); }
    TargetFolderList Folders() const override { return List; }
    void ShowFolders(const TargetFolderList& list) override {
        std::string text = "show folders";
        for (const TargetFolder& folder : list) {
            text += (folder.Checked ? " *" : " ") + U8(folder.Path);
        }
        Record(text);
        List = list;
    }
    void ShowDelayText(const std::u16string& text) override { Record("delay shows " + U8(text)); }
    // Boxes arrive as pointers to members of SettingsPage, which can be compared but carry no
    // name. One not known here is written as another box, so an unexpected request fails the
    // comparison instead of going unseen.
    void EnablePageBox(bool SettingsPage::*box, bool enabled) override {
        const std::string name = box == &SettingsPage::RenameFolder    ? "rename folders"
                                 : box == &SettingsPage::SaveNoteFiles ? "note files"
                                                                       : "another box";
        Record(name + (enabled ? " on" : " greyed"));
    }
    void EnableDelay(bool enabled) override { Record(enabled ? "delay on" : "delay greyed"); }
    void OpenInDesktop(const std::u16string& path, OpenWay way) override {
        Record((way == OpenWay::Explore ? "explore " : "open ") + U8(path));
    }
    // The text itself is not written down. The word looked for is the entry the log test adds, and
    // finding it proves that the log's contents came through.
    void ShowLogText(std::u16string read) override {
        Record(read.find(u"missing") != std::u16string::npos ? "log text with the entry"
                                                             : "log text");
    }
    void ShowLogError() override { Record("log error"); }
    void ShowServiceNotice(std::u16string_view text, const std::u16string& folder) override {
        Record("service note " + U8(std::u16string(text)) + " " + U8(folder));
    }
    void ShowBalloon(std::u16string_view text, NoticeIcon icon) override {
        Record("balloon " + U8(std::u16string(text)) +
               (icon == NoticeIcon::Warning ? " (warning)" : ""));
    }
    // The flag changes before the line is written, so locking is itself tagged as locked and
    // freeing as unlocked.
    void LockLog(bool locked) override {
        LogLocked = locked;
        Record(locked ? "lock log" : "free log");
    }
    void StopEngine() override { Record("stop engine"); }
    void AbortNotes() override { Record("abort notes"); }
    void UndoLastMove() override { Record("undo"); }
    void ShowInFolder(const std::u16string& path, const std::u16string& folder) override {
        Record("show in folder " + U8(path) + " in " + U8(folder));
    }
    // Returns the answer the test chose beforehand, so the Yes and No paths both run without a
    // user.
    bool AskYesNo(std::u16string_view question) override {
        Record("ask " + U8(question));
        return Answer;
    }
    void ShowMessage(std::u16string_view text) override { Record("tell " + U8(text)); }
    void PutBack(std::size_t index) override { Record("put back " + std::to_string(index)); }
    std::size_t CountTidy() override {
        Record("count");
        return TidyCount;
    }
    void TidyNow() override { Record("tidy"); }

    // What AskYesNo answers and CountTidy counts.
    bool Answer = true;
    std::size_t TidyCount = 0;

    // Composes a line from the request, the gate and the lock, for example "hide [moving, log
    // locked]", where held means that the options' gate stops the moves. It is public because Take
    // adds lines of its own between the controller's.
    void Record(const std::string& call) {
        Calls.push_back(call + " [" + (options_.Paused ? "held" : "moving") +
                        (LogLocked ? ", log locked]" : "]"));
    }

private:
    const TOptions& options_;
};

// The Undo item as the tray menu's items give it.
std::string UndoState(const std::vector<TrayMenuItem>& items) {
    for (const TrayMenuItem& item : items) {
        if (item.Command == TrayCommand::Undo) {
            return item.Enabled ? "offers undo" : "undo greyed";
        }
    }
    // Kept apart from a greyed item, so a menu that lost its Undo entry fails a case instead of
    // passing as one with nothing to undo.
    return "no undo";
}

// One event by its name in the table; the menu's events write down what it shows.
void Take(const std::string& event, WindowController& controller, RecordingView& view) {
    // Shift is the one flag that varies; the other three stay fixed, so the letter and Shift
    // decide the outcome.
    const auto press = [&](char16_t letter, bool shift) {
        controller.HotKey({letter, true, true, shift, false});
    };
    if (event == "toggle") {
        controller.ToggleWindow();
    } else if (event == "pause") {
        controller.TogglePause();
    } else if (event == "close") {
        // CloseRequested tells whether the window may really close. Before an exit it must yield
        // false, and the close box hides the window instead.
        EXPECT_FALSE(controller.CloseRequested());
    } else if (event == "closes?") {
        // After an exit the same question must yield true, so that the close Exit asked for is not
        // turned into a hide.
        EXPECT_TRUE(controller.CloseRequested());
    } else if (event == "exit") {
        controller.Exit();
    } else if (event == "icon") {
        controller.ToggleIcon();
    } else if (event == "H" || event == "X" || event == "I" || event == "Q") {
        // The event's single character is the letter itself. Q is there as a letter that must draw
        // nothing even with Shift.
        press(static_cast<char16_t>(event[0]), true);
    } else if (event == "H-noshift") {
        press(u'H', false);
    } else if (event == "menu-show") {
        controller.RunTrayCommand(TrayCommand::Show);
    } else if (event == "menu-pause") {
        controller.RunTrayCommand(TrayCommand::Pause);
    } else if (event == "menu-exit") {
        controller.RunTrayCommand(TrayCommand::Exit);
    } else if (event == "--pause" || event == "--resume" || event == "--show" ||
               event == "--exit") {
        // The options pass through RemoteActionForOption, so a wrong mapping there fails here too.
        // The pause verbs set a state, which is why --pause twice keeps the pause, while --show
        // toggles the window.
        controller.TakeRemoteAction(RemoteActionForOption(event), TrayKind::XEmbed);
    } else if (event == "second-start") {
        // Unlike --show, a second start doesn't hide a window that is already shown; it raises it.
        controller.TakeRemoteAction(RemoteAction::Activate, TrayKind::XEmbed);
    } else if (event == "start-no-tray") {
        // Without a tray there is no icon to open the window from, so it must appear at start;
        // with a tray, as in the next event, it stays hidden.
        controller.ShowAtStart(TrayKind::None, true);
    } else if (event == "start-tray") {
        controller.ShowAtStart(TrayKind::StatusNotifier, true);
    } else if (event == "menu-opens" || event == "menu-opens-empty") {
        // Opening the menu hands in whether the engine can undo. The menu? event below passes
        // nothing and gets its items from what the controller remembers, so the two together show
        // that the answer is kept between openings.
        view.Record("menu opens, " + UndoState(controller.TrayMenuOpening(event == "menu-opens")));
    } else if (event == "menu?") {
        view.Record("menu " + UndoState(controller.TrayMenu()));
    } else if (event == "menu-undo") {
        controller.RunTrayCommand(TrayCommand::Undo);
    } else if (event == "boxes-folders" || event == "boxes-notes") {
        SettingsPage page;
        // One of the two boxes is ticked and the other not, so a case that runs both events also
        // sees the first box's dependants greyed again.
        page.MoveFolder = event == "boxes-folders";
        page.QuickNote = event == "boxes-notes";
        controller.PageChanged(page);
    } else if (event.starts_with("balloon:") || event.starts_with("service:") ||
               event.starts_with("nowhere:")) {
        // The way, then the folder of a batch's note.
        const std::size_t colon = event.find(':');
        const std::string way = event.substr(0, colon);
        controller.ShowNotice(u"moved", test::U16(event.substr(colon + 1)), NoticeIcon::Information,
                              way == "balloon"   ? NoticeWay::Balloon
                              : way == "service" ? NoticeWay::Service
                                                 : NoticeWay::None);
    } else if (event == "log-warning") {
        // A balloon without a folder. It must also forget the folder of an earlier balloon, or a
        // click on the warning would open a place it has nothing to do with.
        controller.ShowNotice(u"unwritten", u"", NoticeIcon::Warning, NoticeWay::Balloon);
    } else if (event == "balloon-click") {
        controller.BalloonClicked();
    } else {
        // A mistyped event fails the test, where it could otherwise pass for one that draws
        // nothing.
        ADD_FAILURE() << "unknown event " << event;
    }
}

struct ControllerCase {
    const char* title;
    // Event names parted by blanks, played in order on one controller, so state carries over from
    // one to the next.
    const char* events;
    std::vector<std::string> calls;
};

TEST(WindowController, EachEventDrawsInItsOrder) {
    // The window shown: the log locked first, then the gate, then the window.
    const std::vector<std::string> show = {"lock log [moving, log locked]",
                                           "draw pause shown greyed [held, log locked]",
                                           "show [held, log locked]"};
    // The window hidden: the moves resume before it goes, the log's lock after.
    const std::vector<std::string> hide = {"draw pause [moving, log locked]",
                                           "hide [moving, log locked]", "free log [moving]"};
    // Joins blocks of calls, so a case can be written as show then hide and a change to either
    // sequence is made in one place.
    const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    // The engine stops first and the window closes last. No hide is among them, so an exit while
    // the window is shown keeps the gate held and the log locked to the end.
    const std::vector<std::string> exit = {"stop engine [moving]", "abort notes [moving]",
                                           "close [moving]"};
    // The calls of a case are the complete list, so an extra redraw fails it as surely as a lost
    // one.
    const ControllerCase cases[] = {
        {"nothing", "", {}},
        {"show", "toggle", show},
        {"show, hide", "toggle toggle", join({show, hide})},
        {"close box hides", "toggle close", join({show, hide})},
        {"tray menu's Show", "menu-show menu-show", join({show, hide})},
        {"hot key H", "H", show},
        {"H without Shift does nothing", "H-noshift Q", {}},
        {"pause", "pause", {"draw pause checked [held]"}},
        {"pause twice",
         "menu-pause menu-pause",
         {"draw pause checked [held]", "draw pause [moving]"}},
        {"pause is greyed while shown", "toggle pause toggle",
         join({show, {"draw pause shown greyed [held, log locked]"}, hide})},
        {"hiding gives back the user's pause",
         "pause toggle toggle",
         {"draw pause checked [held]", "lock log [held, log locked]",
          "draw pause shown checked greyed [held, log locked]", "show [held, log locked]",
          "draw pause checked [held, log locked]", "hide [held, log locked]", "free log [held]"}},
        {"--pause while shown holds after hiding", "toggle --pause toggle",
         join({show,
               {"draw pause shown checked greyed [held, log locked]",
                "draw pause checked [held, log locked]", "hide [held, log locked]",
                "free log [held]"}})},
        {"--pause twice keeps the pause",
         "--pause --pause",
         {"draw pause checked [held]", "draw pause checked [held]"}},
        {"--resume", "--pause --resume", {"draw pause checked [held]", "draw pause [moving]"}},
        {"--show toggles", "--show --show", join({show, hide})},
        {"a second start only shows", "second-start second-start",
         join({show, {"raise [held, log locked]"}})},
        {"shown at start without a tray", "start-no-tray", show},
        {"hidden at start with a tray", "start-tray", {}},
        {"exit", "exit closes?", exit},
        {"exit by hot key", "X closes?", exit},
        {"exit from the menu", "menu-exit", exit},
        {"--exit", "--exit closes?", exit},
        {"exit while shown", "toggle exit closes?",
         join({show,
               {"stop engine [held, log locked]", "abort notes [held, log locked]",
                "close [held, log locked]"}})},
        {"icon off and on",
         "icon I",
         {"box off [moving]", "icon off [moving]", "box on [moving]", "icon on [moving]"}},
        // Undo: the engine takes its record on a thread of its own, so the item stays
        // greyed until the menu asks the engine again; a redraw of the pause keeps it so.
        {"the menu offers undo as the engine has it",
         "menu? menu-opens menu? menu-opens-empty",
         {"menu undo greyed [moving]", "menu opens, offers undo [moving]",
          "menu offers undo [moving]", "menu opens, undo greyed [moving]"}},
        {"undo greys its item until the menu opens again",
         "menu-opens menu-undo menu? pause menu? menu-opens",
         {"menu opens, offers undo [moving]", "undo [moving]", "undo greyed [moving]",
          "menu undo greyed [moving]", "draw pause checked [held]", "menu undo greyed [held]",
          "menu opens, offers undo [held]"}},
        // The boxes that only matter while another is ticked.
        {"move folders enables the delay and renaming, notes their files",
         "boxes-folders boxes-notes",
         {"delay on [moving]", "rename folders on [moving]", "note files greyed [moving]",
          "delay greyed [moving]", "rename folders greyed [moving]", "note files on [moving]"}},
        // A click on the balloon opens the folder of the latest note, only when that
        // note was the balloon.
        {"a click on the balloon opens its folder, each time",
         "balloon:/a/ balloon-click balloon-click",
         {"balloon moved [moving]", "open /a/ [moving]", "open /a/ [moving]"}},
        {"the service opens its own note's folder: a balloon click then opens none",
         "balloon:/a/ service:/b/ balloon-click",
         {"balloon moved [moving]", "service note moved /b/ [moving]"}},
        {"the log's warning has no folder",
         "balloon:/a/ log-warning balloon-click",
         {"balloon moved [moving]", "balloon unwritten (warning) [moving]"}},
        {"a note shown nowhere leaves no folder",
         "balloon:/a/ nowhere:/b/ balloon-click",
         {"balloon moved [moving]"}},
        {"a click before any note opens nothing", "balloon-click", {}},
    };
    for (const auto& c : cases) {
        // Made anew for each case and before the options, which read stored settings as they are
        // built. The icon events save, and what one case stores must not reach the next.
        test::FakeHome home;
        TOptions options;
        RecordingView view(options);
        WindowController controller(options, view);
        std::istringstream events(c.events);
        for (std::string event; events >> event;) {
            Take(event, controller, view);
        }
        EXPECT_EQ(view.Calls, c.calls) << c.title;
        // What the calls leave: the gate follows the pause, the log's lock the window.
        EXPECT_EQ(options.Paused.Paused(), controller.Pause().Paused()) << c.title;
        // This holds after an exit while shown too, because the view's close request leaves both
        // flags as they were.
        EXPECT_EQ(view.LogLocked, view.Shown) << c.title;
    }
}

TEST(WindowController, IconToggleIsSavedAtOnce) {
    test::FakeHome home;
    TOptions options;
    RecordingView view(options);
    WindowController controller(options, view);
    // The test stops here unless the icon starts on, as the toggle must have something to turn
    // off.
    ASSERT_TRUE(options.ShowIcon);
    controller.ToggleIcon();
    // A second TOptions reads the stored settings as it is built, so false here shows that the
    // toggle wrote them without a click on Save.
    TOptions reread;
    EXPECT_FALSE(reread.ShowIcon);
}

TEST(WindowController, TrayMenuFollowsThePause) {
    test::FakeHome home;
    TOptions options;
    RecordingView view(options);
    WindowController controller(options, view);
    // Spells the menu as one string: a bar for a separator, a plus after a checked caption and a
    // tilde after a greyed one. Each call opens the menu anew and hands in no recent moves, so
    // Recently moved stays greyed throughout.
    const auto states = [&](bool canUndo) {
        std::string text;
        for (const TrayMenuItem& item : controller.TrayMenuOpening(canUndo)) {
            if (item.Command == TrayCommand::Separator) {
                text += "| ";
                continue;
            }
            text += U8(std::u16string(item.Caption)) + (item.Checked ? "+" : "") +
                    (item.Enabled ? "" : "~") + " ";
        }
        return text;
    };
    const std::string head = "&Explore &Open Se&lect | View log ";
    EXPECT_EQ(states(false), head +
                                 "&Undo last move~ &Recently moved~ &Tidy the Desktop now | "
                                 "&Show | &Pause | &Exit ");
    // What the engine can undo changes the Undo item alone; the rest of the string is the same as
    // above.
    EXPECT_EQ(states(true), head +
                                "&Undo last move &Recently moved~ &Tidy the Desktop now | "
                                "&Show | &Pause | &Exit ");
    controller.TogglePause();
    // The user's pause greys Tidy and checks Pause, which itself stays enabled so that the user
    // can end the pause.
    EXPECT_EQ(states(false), head +
                                 "&Undo last move~ &Recently moved~ &Tidy the Desktop now~ | "
                                 "&Show | &Pause+ | &Exit ");
    controller.ToggleWindow();
    // The shown window adds its own pause, so Pause is greyed as well. It keeps its check, because
    // the user's pause is still there when the window is hidden again.
    EXPECT_EQ(states(false), head +
                                 "&Undo last move~ &Recently moved~ &Tidy the Desktop now~ | "
                                 "&Show+ | &Pause+~ | &Exit ");
    const auto items = controller.TrayMenu();
    for (const TrayMenuItem& item : items) {
        // Checkable says that an item can carry a check at all, which is apart from whether it is
        // checked now.
        EXPECT_EQ(item.Checkable,
                  item.Command == TrayCommand::Show || item.Command == TrayCommand::Pause);
    }
}

// The items below Undo follow what the engine said as the menu opened: Recent while it
// lists any move, gone or not; Tidy greyed while a tidy runs or anything pauses.
TEST(WindowController, RecentAndTidyFollowTheEngine) {
    struct Case {
        const char* title;
        std::vector<RecentMove> recent;
        bool tidying;
        bool userPaused;
        bool windowShown;
        const char* items;
    };
    // The last member marks a move whose item is gone. Such a move still counts for enabling
    // Recent, because its entry is listed, if greyed.
    const RecentMove gone{u"a", u"/t/a", true};
    const RecentMove kept{u"b", u"/t/b", false};
    const Case cases[] = {
        {"nothing listed", {}, false, false, false, "Recent~ Tidy"},
        {"one listed", {kept}, false, false, false, "Recent Tidy"},
        {"only gone ones listed", {gone}, false, false, false, "Recent Tidy"},
        {"a tidy runs", {kept}, true, false, false, "Recent Tidy~"},
        {"the user paused", {}, false, true, false, "Recent~ Tidy~"},
        {"the window is shown", {kept}, false, false, true, "Recent Tidy~"},
    };
    for (const Case& c : cases) {
        test::FakeHome home;
        TOptions options;
        RecordingView view(options);
        WindowController controller(options, view);
        if (c.userPaused) {
            controller.TogglePause();
        }
        // Showing the window pauses the moves by itself, which is enough to grey Tidy though the
        // user paused nothing.
        if (c.windowShown) {
            controller.ToggleWindow();
        }
        std::string items;
        const auto menu = controller.TrayMenuOpening(false, c.recent, c.tidying);
        for (std::size_t i = 0; i < menu.size(); ++i) {
            if (menu[i].Command == TrayCommand::Recent || menu[i].Command == TrayCommand::Tidy) {
                // Directly below Undo, in this order.
                EXPECT_EQ(menu[i - (menu[i].Command == TrayCommand::Recent ? 1 : 2)].Command,
                          TrayCommand::Undo)
                    << c.title;
                // Builds a string such as "Recent Tidy~" in menu order, with the tilde for a
                // greyed item, so a missing, doubled or swapped item shows up in the comparison.
                items += std::string(items.empty() ? "" : " ") +
                         (menu[i].Command == TrayCommand::Recent ? "Recent" : "Tidy") +
                         (menu[i].Enabled ? "" : "~");
            }
        }
        EXPECT_EQ(items, c.items) << c.title;
        // The menu, made again by a redraw of the pause, keeps what the engine said.
        EXPECT_EQ(controller.TrayMenu().size(), menu.size()) << c.title;
        for (std::size_t i = 0; i < menu.size(); ++i) {
            // TrayMenu takes no arguments, so equal flags mean that the recent moves and the
            // running tidy were remembered from the opening.
            EXPECT_EQ(controller.TrayMenu()[i].Enabled, menu[i].Enabled) << c.title;
        }
    }
}

// Each entry: a digit key, the name (its "&" doubled, a long one cut), and its folder as
// the user knows it; an entry whose item is gone is greyed.
TEST(RecentMenu, EntriesNameTheItemAndItsFolder) {
    test::FakeHome home;
    const std::u16string homePath = test::U16(home.Home());
    const std::u16string target = test::U16(home.Documents() + "Skivora" + test::Delim);
    const std::u16string outside =
        test::U16(std::string(test::Delim) + "srv" + test::Delim + "in" + test::Delim);
    // Long enough to be cut: of the 70 characters the caption keeps 59 and adds an ellipsis, 60 in
    // all.
    const std::u16string longName(70, u'x');
    std::vector<RecentMove> moves = {
        {u"report.pdf", target + u"report.pdf", false},
        {u"R&D notes.txt", target + u"R&D notes.txt", true},
        {u"photo.jpg", outside + u"photo.jpg", false},
        {longName, target + longName, false},
        {u"home file", homePath + u"home file", false},
    };
    // Fills the list up to ten entries, so that the numbering passes from one digit to two.
    while (moves.size() < 10) {
        moves.push_back({u"n", target + u"n", false});
    }
    const auto entries = RecentMenuEntries(moves, homePath);
    ASSERT_EQ(entries.size(), 10u);
    const std::string documents = std::string("Documents") + test::Delim + "Skivora";
    // Captions and enabled state of the first five entries. A folder below the home folder is
    // named from there on, while /srv/in outside it keeps its full path; both lose their closing
    // delimiter.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"&1 report.pdf \u2014 " + documents, true},
        {"&2 R&&D notes.txt \u2014 " + documents, false},
        {"&3 photo.jpg \u2014 " + std::string(test::Delim) + "srv" + test::Delim + "in", true},
        {"&4 " + std::string(59, 'x') + "\u2026 \u2014 " + documents, true},
        // The home folder itself is named in full.
        {"&5 home file \u2014 " + test::U8(FolderAsShown(homePath, homePath)), true},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(test::U8(entries[i].Caption), expected[i].first) << i;
        EXPECT_EQ(entries[i].Enabled, expected[i].second) << i;
    }
    EXPECT_EQ(test::U8(entries[8].Caption).substr(0, 3), "&9 ");
    // The tenth entry is numbered 10, with the ampersand before the 0, since the key 1 already
    // belongs to the first entry.
    EXPECT_EQ(test::U8(entries[9].Caption).substr(0, 4), "1&0 ");
    EXPECT_TRUE(RecentMenuEntries({}, homePath).empty());
}

TEST(RecentMenu, TidyQuestionCountsAndNamesTheTarget) {
    test::FakeHome home;
    const std::u16string homePath = test::U16(home.Home());
    const std::string documents = std::string("Documents") + test::Delim + "Skivora";
    const std::u16string target = test::U16(home.Documents() + "Skivora" + test::Delim);
    const std::u16string outside = test::U16(std::string(test::Delim) + "srv" + test::Delim);
    // A count of one takes the singular. Zero needs no wording here, because the controller then
    // says there is nothing to tidy and asks no question.
    EXPECT_EQ(test::U8(TidyQuestion(37, target, homePath)),
              "Move 37 items from the Desktop to " + documents + "?");
    EXPECT_EQ(test::U8(TidyQuestion(1, target, homePath)),
              "Move 1 item from the Desktop to " + documents + "?");
    EXPECT_EQ(test::U8(TidyQuestion(2, outside, homePath)),
              "Move 2 items from the Desktop to " + std::string(test::Delim) + "srv?");
}

// What a click on a Recent entry's command and on Tidy asks of the view.
TEST(WindowController, RecentAndTidyClicksCallTheView) {
    struct Case {
        const char* title;
        // What the view will count. The controller counts before it asks, and a zero leads to a
        // message in place of the question.
        std::size_t tidyCount;
        bool answer;
        // "open" (the menu opens: b gone, a kept), "open-tidying", "pause", "show:N",
        // "back:N", "tidy".
        const char* events;
        std::vector<std::string> calls;
    };
    test::FakeHome home;
    // Outside every home, so that the question names it in full wherever the test runs.
    const std::string documents = std::string(test::Delim) + "srv" + test::Delim + "in";
    // The stored target ends in a delimiter, while the question names the folder without it, hence
    // the two strings.
    const std::string target = documents + test::Delim;
    const Case cases[] = {
        {"show in folder",
         0,
         true,
         "open show:1",
         {"show in folder " + target + "a in " + target + " [moving]"}},
        {"put back", 0, true, "open back:1", {"put back 1 [moving]"}},
        {"a gone entry and one past the end do nothing",
         0,
         true,
         "open show:0 back:0 back:2 show:9",
         {}},
        {"nothing before the menu opened", 0, true, "show:0 back:0", {}},
        {"tidy asks, then tidies; a second waits for the menu",
         3,
         true,
         "open tidy tidy",
         {"count [moving]", "ask Move 3 items from the Desktop to " + documents + "? [moving]",
          "tidy [moving]"}},
        {"tidy again once the engine ended it",
         3,
         true,
         "open tidy open tidy",
         {"count [moving]", "ask Move 3 items from the Desktop to " + documents + "? [moving]",
          "tidy [moving]", "count [moving]",
          "ask Move 3 items from the Desktop to " + documents + "? [moving]", "tidy [moving]"}},
        {"tidy answered No",
         1,
         false,
         "open tidy",
         {"count [moving]", "ask Move 1 item from the Desktop to " + documents + "? [moving]"}},
        {"nothing to tidy",
         0,
         true,
         "open tidy",
         {"count [moving]", "tell Nothing on the Desktop to tidy. [moving]"}},
        {"no tidy while one runs", 3, true, "open-tidying tidy", {}},
        {"no tidy while paused", 3, true, "open pause tidy", {"draw pause checked [held]"}},
    };
    for (const Case& c : cases) {
        TOptions options;
        options.DestinationFolder = test::U16(target);
        RecordingView view(options);
        view.TidyCount = c.tidyCount;
        view.Answer = c.answer;
        WindowController controller(options, view);
        // The places match the numbers in the events: 0 is gone, 1 is kept and 2 is the first past
        // the end. The controller gets this list as the menu opens, so show:0 and back:0 before an
        // opening find nothing to act on.
        const std::vector<RecentMove> recent = {
            {u"b", test::U16(target + "b"), true},
            {u"a", test::U16(target + "a"), false},
        };
        std::istringstream events(c.events);
        for (std::string event; events >> event;) {
            if (event == "open" || event == "open-tidying") {
                // Opening also reports whether a tidy runs. After starting one itself, the
                // controller lets no second begin until an opening reports that none runs, so
                // "open tidy tidy" tidies once and "open tidy open tidy" twice.
                controller.TrayMenuOpening(false, recent, event == "open-tidying");
            } else if (event == "pause") {
                controller.RunTrayCommand(TrayCommand::Pause);
            } else if (event == "tidy") {
                // The steps are count, question, tidy. An answer of No ends it after the question,
                // and a pause or a running tidy ends it before the count.
                controller.RunTrayCommand(TrayCommand::Tidy);
            } else if (event.starts_with("show:") || event.starts_with("back:")) {
                // Both prefixes are five characters long, so the number starts at 5 in either
                // event: back:1 gives 1.
                controller.RecentClicked(std::stoul(event.substr(5)),
                                         event.starts_with("show:") ? RecentCommand::ShowInFolder
                                                                    : RecentCommand::PutBack);
            } else {
                ADD_FAILURE() << "unknown event " << event;
            }
        }
        EXPECT_EQ(view.Calls, c.calls) << c.title;
    }
}

TEST(WindowController, OpenAndSelectGoToTheFoldersTheyName) {
    test::FakeHome home;
    TOptions options;
    options.DestinationFolder = u"/target/";
    options.AlternateFolders = {u"/a/", u"/b/"};
    RecordingView view(options);
    // The page's list agrees with the options: the target first and ticked, then the two
    // alternates.
    view.List = {{u"/target/", true}, {u"/a/", false}, {u"/b/", false}};
    WindowController controller(options, view);

    controller.BuildSelectMenu();
    // With no row ticked the target is opened. In the next call two rows are ticked, and just the
    // first of them, /a/, is opened.
    controller.OpenClicked({false, false, false});
    controller.OpenClicked({false, true, true});
    controller.RunTrayCommand(TrayCommand::Explore);
    controller.SelectClicked(0);  // the target's own item
    // Past the end of the three items, so it is ignored.
    controller.SelectClicked(7);
    // Makes /b/ the target: the submenu's check moves to item 2, and the page's list is redrawn in
    // the same order with /b/ ticked.
    controller.SelectClicked(2);
    // Choosing did not reorder the submenu, so item 2 is still /b/, and picking the current target
    // draws nothing.
    controller.SelectClicked(2);  // now the target
    controller.RunTrayCommand(TrayCommand::Open);
    const std::vector<std::string> calls = {
        "fill select */target/ /a/ /b/ [moving]",
        "open /target/ [moving]",
        "open /a/ [moving]",
        "explore /target/ [moving]",
        "check select 2 [moving]",
        "show folders /target/ /a/ */b/ [moving]",
        "open /b/ [moving]",
    };
    EXPECT_EQ(view.Calls, calls);
    EXPECT_EQ(options.DestinationFolder, u"/b/");
    // The old target comes in where /b/ stood among the alternates, so the switch loses no folder.
    EXPECT_EQ(options.AlternateFolders, WideStringList({u"/a/", u"/target/"}));
    // The submenu keeps its order until Save makes it again.
    controller.BuildSelectMenu();
    // Once made again, the submenu puts the new target first and the alternates after it.
    EXPECT_EQ(view.Calls.back(), "fill select */b/ /a/ /target/ [moving]");
}

// Save stores the page, then draws from what was stored: the delay as read, the icon,
// and the Select submenu made from the saved folders.
TEST(WindowController, SaveDrawsWhatItStored) {
    struct Case {
        const char* title;
        std::u16string delayText;
        bool showIcon;
        // The ticked folder becomes the target and leads the submenu: /a/ is second on the page in
        // the first case but comes first in the menu.
        TargetFolderList folders;
        // A thousand times what the page shows. An emptied text becomes 1 and is stored as 1000;
        // 5000, with its leading blank, is held to 1000 and stored as 1000000.
        int storedDelay;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"an emptied delay, the icon off, another target",
         u"",
         false,
         {{u"/target/", false}, {u"/a/", true}},
         1000,
         {"delay shows 1 [moving]", "icon off [moving]", "fill select */a/ /target/ [moving]"}},
        {"a delay past the range, the icon on",
         u" 5000",
         true,
         {{u"/target/", true}},
         1000000,
         {"delay shows 1000 [moving]", "icon on [moving]", "fill select */target/ [moving]"}},
    };
    for (const Case& c : cases) {
        test::FakeHome home;
        TOptions options;
        options.DestinationFolder = u"/target/";
        // Set to the opposite of what the case saves, so the expected value at the end cannot be
        // left over from the start.
        options.ShowIcon = !c.showIcon;
        RecordingView view(options);
        WindowController controller(options, view);
        // Filling the page from the options keeps its other fields as they are; the case changes
        // just the delay, the icon and the folders.
        SettingsPage page = SettingsPageFromOptions(options);
        page.DelayText = c.delayText;
        page.ShowIcon = c.showIcon;
        page.Folders = c.folders;
        controller.SaveClicked(page);
        EXPECT_EQ(view.Calls, c.calls) << c.title;
        // Built after the save, so it reads what was stored and not the object the controller
        // works on.
        TOptions stored;
        EXPECT_EQ(stored.MoveFolderDelay, c.storedDelay) << c.title;
        EXPECT_EQ(stored.ShowIcon, c.showIcon) << c.title;
    }
}

TEST(WindowController, ViewLogShowsTheFileOrTheError) {
    test::FakeHome home;
    TOptions options;
    RecordingView view(options);
    WindowController controller(options, view);
    // Written before the log is shown; ShowLogText of the view looks for this very word.
    options.Logger->Add(u"missing");
    controller.ViewLogClicked();
    // Points the logger at a file that the test has not written, so there is nothing to read and
    // the view must be told to show the error instead of an empty log.
    options.Logger->SetFileName(test::U16(home.Home() + "gone.log"));
    controller.ViewLogClicked();
    const std::vector<std::string> calls = {"log text with the entry [moving]",
                                            "log error [moving]"};
    EXPECT_EQ(view.Calls, calls);
}

}  // namespace
}  // namespace skivora
