#!/usr/bin/env bash
# What the user can do after a move, through the real tray menu and the real note:
# "Undo last move" is greyed until something moved, brings the file back onto the
# Desktop under its own name, where it stays while later files move, writes its report
# to the log, and is greyed again afterwards; with "Notify after each move" ticked and
# saved on the Miscellaneous page, a move shows a note beside the tray icon, and a click
# on the note opens the target folder.
#
# A greyed menu item ignores its access key, so the menu is driven by keys: "u" then
# "s" in the open menu either undoes (the menu closes, and the "s" finds no menu) or,
# with the item greyed, shows the main window through "Show".
#
# Usage: dbus-run-session -- after-move.sh path/to/skivora
# Without a notification service on the private bus, Qt shows its own note window
# beside the xembed icon; the desktop's file manager is stood in for by an xdg-open of
# the test's own, which writes down what it was asked to open.
set -u

PROGRAM=${1:?usage: after-move.sh path/to/skivora}
PROGRAM=$(realpath "$PROGRAM")
SESSION_LABEL=ui_x11_after_move
# shellcheck source=session.sh
source "$(dirname "$(realpath "$0")")/session.sh"

start_desktop_session

mkdir -p "$HOME/bin"
OPENED=$HOME/opened.txt
cat >"$HOME/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$OPENED"
EOF
chmod +x "$HOME/bin/xdg-open"
export PATH=$HOME/bin:$PATH
# Qt's launcher picks xdg-open only where it knows no desktop of its own.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID

start_program
wait_for 30 tray_icon_embedded || fail "no icon of the program inside the tray host"

# "u" then "s" in the open menu: with the item greyed, "Show" opens the main window,
# which is then hidden again.
expect_undo_greyed() {
    open_tray_menu
    xdotool key u s
    wait_for 30 main_shown ||
        fail "\"Undo last move\" took its access key although it should be greyed"
    popup_gone || fail "the tray menu stayed open"
    xdotool key ctrl+alt+shift+h
    wait_for 30 main_hidden || fail "the main window did not go away"
}

step "looking at \"Undo last move\" before anything moved"
expect_undo_greyed

step "ticking \"Notify after each move\" and saving"
xdotool key ctrl+alt+shift+h
wait_for 30 main_shown || fail "the main window did not appear"
MAIN=$(toplevels_where no)
xdotool windowfocus --sync "$MAIN" 2>/dev/null || true
xdotool key ctrl+Tab ctrl+Tab alt+n alt+s
wait_for 30 eval 'settings_text | grep -q "<NotifyAfterMove>true</NotifyAfterMove>"' ||
    fail "Settings.xml does not store the note after each move"
xdotool key ctrl+alt+shift+h
wait_for 30 main_hidden || fail "the main window did not go away"

step "dropping a file on the Desktop"
drop_on_desktop "report.txt"
wait_for 30 test -f "$TARGET/report.txt" || fail "report.txt was not moved into $TARGET"
[[ ! -e $DESKTOP/report.txt ]] || fail "report.txt is still on the Desktop"

step "clicking the note of the move"
wait_for 30 popup_shown || fail "no note appeared beside the tray icon"
NOTE=$(toplevels_where yes)
# The note is a balloon whose corners are cut away: its middle is surely the note.
read -r width height < <(xwininfo -id "$NOTE" | awk '/Width:/ { w = $NF } /Height:/ { h = $NF }
    END { print w, h }')
xdotool mousemove --window "$NOTE" $((width / 2)) $((height / 2)) click 1
wait_for 30 popup_gone || fail "the note stayed after a click"
xdotool mousemove 640 700
wait_for 30 test -s "$OPENED" || fail "a click on the note opened nothing"
[[ $(cat "$OPENED") == "$TARGET/" || $(cat "$OPENED") == "file://$TARGET/" ]] ||
    fail "a click on the note opened \"$(cat "$OPENED")\", not $TARGET/"

step "undoing the move from the tray menu"
open_tray_menu
xdotool key u
wait_for 30 popup_gone || fail "\"Undo last move\" did not take its access key"
wait_for 30 test -f "$DESKTOP/report.txt" || fail "report.txt did not come back to the Desktop"
[[ ! -e $TARGET/report.txt ]] || fail "report.txt is still in $TARGET"
[[ $(cat "$DESKTOP/report.txt") == "content of report.txt" ]] ||
    fail "report.txt came back with other content"
wait_for 30 eval 'log_text | grep -q -- "-> >> Undo report for 1 files <<"' ||
    fail "the log has no undo report"
log_text | grep -qx "File: report.txt moved back" || fail "the undo report does not name the file"

step "looking at \"Undo last move\" after the undo"
expect_undo_greyed

step "dropping a later file while the returned one stays"
drop_on_desktop "marker.txt"
wait_for 30 test -f "$TARGET/marker.txt" || fail "marker.txt was not moved into $TARGET"
# Batches are taken in order: by now report.txt's return has been seen and left alone.
[[ -f $DESKTOP/report.txt ]] || fail "report.txt was taken from the Desktop again"
[[ ! -e $TARGET/report.txt ]] || fail "report.txt was moved into $TARGET again"

step "ending the program with Ctrl+Alt+Shift+X"
xdotool key ctrl+alt+shift+x
wait_for 30 program_ended || fail "the program is still running"
wait "$PROGRAM_PID"
status=$?
SESSION_PIDS=("${SESSION_PIDS[@]/$PROGRAM_PID/}")
[[ $status -eq 0 ]] || fail "the program exited with status $status"
[[ $(grep -c . "$OPENED") -eq 1 ]] || fail "more was opened than the note's folder"

note "passed"
