#pragma once

#include <string>
#include <string_view>

namespace skivora {

// The ways a user reaches the running program on a desktop, and what each does. The
// windows find out which tray and which notification service are there; these rules
// decide what follows from that, the same for every window set.

// The tray that holds the icon. A StatusNotifierItem host (Plasma, GNOME with the
// AppIndicator extension) reports a click as an activation; an XEmbed tray (a classic
// X11 panel) passes raw clicks, so a single click there also starts every double click.
enum class TrayKind { None, StatusNotifier, XEmbed };

// Whether the settings window shows as the program starts: with the icon wanted but no
// tray to hold it, the window is the only sign that the program runs. A user who turned
// the icon off chose the hot keys and the menu entry instead; without a screen nobody
// could close the window, and the pause it brings would hold for good.
bool ShowWindowAtStart(TrayKind tray, bool iconWanted, bool hasScreen);

// The one line on the window while no tray holds the icon.
inline constexpr std::u16string_view NoTrayLine =
    u"No tray holds Skivora's icon here: to open this window again, start Skivora from "
    u"the application menu, or run skivora --show.";

enum class ReachBy {
    TrayClick,        // a single click or a StatusNotifierItem activation
    TrayDoubleClick,  // only an XEmbed tray reports these
    SecondStart,      // the program started again while this copy runs
    ShowVerb,         // skivora --show, or the desktop entry's Settings action
};

enum class WindowStep {
    None,
    Toggle,  // show the hidden window, hide the shown one
    Show,    // show it, or bring it to the front when it is shown already
};

// A click on the icon toggles the window as a double click does, but only where the
// tray reports a click as one activation. A second start only ever shows: the user
// started the program to see it. The --show verb toggles, as the H hot key does, since
// it is what a desktop's own shortcut runs where no global hot keys can be had.
WindowStep StepFor(ReachBy by, TrayKind tray);

// What a start does when it finds the mark of a running copy (see RunningCopy.h).
enum class StartStep {
    Run,       // no other copy, or none that can be told: run as the copy
    HandOver,  // ask the running copy to show its window, then end
};

// Only a copy known to run is handed over to; when the mark cannot be made (no
// settings folder yet, no locking), running is better than ending for nothing.
StartStep StepForMark(bool anotherRuns, bool markUnknown);

// The message of a start that found a running copy but could not reach it (no session
// bus, or the copy did not answer in time), and the status it ends with.
std::string UnreachedCopyMessage();
inline constexpr int UnreachedCopyStatus = 1;

// How the note after a move is shown: the desktop's notification service where one
// runs, since it shows notes with or without a tray; the tray's own balloon only where
// no service runs and the icon is in a tray; otherwise not at all.
enum class NoticeWay { None, Service, Balloon };
NoticeWay ChooseNoticeWay(bool serviceRunning, TrayKind tray, bool iconShown);

// The action key that a notification service reports for a click on the note itself.
inline constexpr std::string_view NoticeDefaultAction = "default";

}  // namespace skivora
