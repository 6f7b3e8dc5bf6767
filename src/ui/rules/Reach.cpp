/*
 * Pure decisions on tray, start and notice behaviour: callers pass in what they detected and act
 * on the returned value, and no state is kept between calls.
 */
#include "ui/rules/Reach.h"

namespace skivora {

bool ShowWindowAtStart(TrayKind tray, bool iconWanted, bool hasScreen) {
    return iconWanted && hasScreen && tray == TrayKind::None;
}

WindowStep StepFor(ReachBy by, TrayKind tray) {
    switch (by) {
        case ReachBy::TrayClick:
            // Under XEmbed a toggle here would be undone by the toggle of the double click that
            // this click may begin.
            return tray == TrayKind::StatusNotifier ? WindowStep::Toggle : WindowStep::None;
        case ReachBy::TrayDoubleClick:
            return tray == TrayKind::None ? WindowStep::None : WindowStep::Toggle;
        case ReachBy::SecondStart:
            return WindowStep::Show;
        case ReachBy::ShowVerb:
            return WindowStep::Toggle;
    }
    return WindowStep::None;
}

StartStep StepForMark(bool anotherRuns, bool markUnknown) {
    // An unknown mark outweighs anotherRuns, so the start then runs even when both flags are set.
    return anotherRuns && !markUnknown ? StartStep::HandOver : StartStep::Run;
}

std::string UnreachedCopyMessage() {
    return "Skivora: another copy of Skivora is already running for this user, but it could\n"
           "Skivora: not be reached to show its window. Use its tray icon or Ctrl+Alt+Shift+H.\n";
}

NoticeWay ChooseNoticeWay(bool serviceRunning, TrayKind tray, bool iconShown) {
    if (serviceRunning) {
        return NoticeWay::Service;
    }
    return tray != TrayKind::None && iconShown ? NoticeWay::Balloon : NoticeWay::None;
}

}  // namespace skivora
