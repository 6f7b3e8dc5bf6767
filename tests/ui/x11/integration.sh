#!/usr/bin/env bash
# The program under a real X server with a tray host: the tray icon docks, the global
# hot keys show and hide the main window and end the program, the watcher holds still
# while the window is shown and moves files again once it is hidden.
#
# Usage: dbus-run-session -- integration.sh path/to/skivora
# The test starts its own Xvfb; the private session bus keeps Qt from finding a tray
# of the desktop the test may have been started from.
set -u

PROGRAM=${1:?usage: integration.sh path/to/skivora}
PROGRAM=$(realpath "$PROGRAM")
SESSION_LABEL=ui_x11_integration
# shellcheck source=session.sh
source "$(dirname "$(realpath "$0")")/session.sh"

start_desktop_session

start_program

step "waiting for the tray icon to dock"
# The icon docks from the message loop, after the main window's constructor has
# grabbed the hot keys, so from here on they are live.
wait_for 30 tray_icon_embedded || fail "no icon of the program inside the tray host"
window_hidden "Skivora" || fail "the main window is shown at start"
if grep -q 'hot keys need X11' "$HOME/skivora.out"; then
    fail "the program did not see the X server"
fi

step "showing the main window with Ctrl+Alt+Shift+H"
xdotool key ctrl+alt+shift+h
wait_for 30 window_shown "Skivora" || fail "the main window did not appear"

step "opening the folder picker with Alt+B on the Folders page"
MAIN=$(toplevel_window "Skivora")
xdotool windowfocus --sync "$MAIN" 2>/dev/null || true
xdotool key ctrl+Tab
picker_shown() { xdotool search --onlyvisible --name '^Select folder' >/dev/null 2>&1; }
# The page's "&Browse" and the window's "A&bout..." share the key: the page's wins.
xdotool key alt+b
wait_for 30 picker_shown || fail "Alt+B on the Folders page did not open the folder picker"
check_fixed_dialog "$(xdotool search --onlyvisible --name '^Select folder' | head -n 1)" \
    "Select folder"
xdotool key Escape
wait_for 30 eval '! picker_shown' || fail "the folder picker stayed"

step "dropping a file on the Desktop while the window is shown"
drop_on_desktop "while-shown.txt"

step "hiding the main window with Ctrl+Alt+Shift+H"
xdotool key ctrl+alt+shift+h
wait_for 30 window_hidden "Skivora" || fail "the main window did not go away"

step "dropping a file on the Desktop while the window is hidden"
drop_on_desktop "while-hidden.txt"
# Batches reach the watcher in order, so once the later file has been moved the
# earlier one has certainly been seen, and dropped, while the window was shown.
wait_for 30 test -f "$TARGET/while-hidden.txt" ||
    fail "while-hidden.txt was not moved into $TARGET"
[[ ! -e $DESKTOP/while-hidden.txt ]] || fail "while-hidden.txt is still on the Desktop"
[[ -f $DESKTOP/while-shown.txt ]] ||
    fail "while-shown.txt left the Desktop although the window was shown when it came"
[[ ! -e $TARGET/while-shown.txt ]] || fail "while-shown.txt was moved into $TARGET"

step "hiding the tray icon with Ctrl+Alt+Shift+I"
xdotool key ctrl+alt+shift+i
wait_for 30 tray_icon_gone || fail "the tray icon stayed in the tray host"
wait_for 30 eval 'settings_text | grep -q "<ShowIcon>false</ShowIcon>"' ||
    fail "Settings.xml does not store the hidden icon"

step "bringing the tray icon back with Ctrl+Alt+Shift+I"
xdotool key ctrl+alt+shift+i
wait_for 30 tray_icon_embedded || fail "the tray icon did not come back"
wait_for 30 eval 'settings_text | grep -q "<ShowIcon>true</ShowIcon>"' ||
    fail "Settings.xml does not store the shown icon"

step "ending the program with Ctrl+Alt+Shift+X"
xdotool key ctrl+alt+shift+x
wait_for 30 program_ended || fail "the program is still running"
wait "$PROGRAM_PID"
status=$?
SESSION_PIDS=("${SESSION_PIDS[@]/$PROGRAM_PID/}")
[[ $status -eq 0 ]] || fail "the program exited with status $status"
last_two=$(log_text | tail -n 2)
[[ $(head -n 1 <<<"$last_two") == *"-> Log stopped" ]] ||
    fail "the log's second last line is not the stop line"
[[ $(tail -n 1 <<<"$last_two") == "===============================" ]] ||
    fail "the log does not end with the rule of 31 equals signs"

note "passed"
