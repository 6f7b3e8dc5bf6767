#!/usr/bin/env bash
# The Sorting page driven by keys in the real window: "Add common rules", then a rule of
# the user's own through the rule dialog, whose OK is refused while the subfolder leads
# out of the target; Save stores both, and files dropped on the Desktop then land in
# their subfolders of the target, each with its "moved to" line in the log, while a
# file that no rule matches goes to the target itself.
#
# Usage: dbus-run-session -- sorting.sh path/to/skivora
set -u

PROGRAM=${1:?usage: sorting.sh path/to/skivora}
PROGRAM=$(realpath "$PROGRAM")
SESSION_LABEL=ui_x11_sorting
# shellcheck source=session.sh
source "$(dirname "$(realpath "$0")")/session.sh"

start_desktop_session

start_program
wait_for 30 tray_icon_embedded || fail "no icon of the program inside the tray host"

step "adding the common rules on the Sorting page"
xdotool key ctrl+alt+shift+h
wait_for 30 window_shown Skivora || fail "the main window did not appear"
MAIN=$(toplevel_window Skivora)
xdotool windowfocus --sync "$MAIN" 2>/dev/null || true
xdotool key ctrl+Tab ctrl+Tab ctrl+Tab alt+c

step "adding a rule of the user's own through the dialog"
xdotool key alt+a
wait_for 30 window_shown "Sorting rule" || fail "Add did not open the rule dialog"
DIALOG=$(toplevel_window "Sorting rule")
xdotool windowfocus --sync "$DIALOG" 2>/dev/null || true
xdotool type --delay 20 "*.kra"
xdotool key Tab
xdotool type --delay 20 "../Drawings"
# Refused: the dialog stays, and what follows mends the subfolder in place. Had the
# dialog closed, the keys would reach the main window, and no Drawings rule be saved.
xdotool key Return
xdotool key ctrl+a
xdotool type --delay 20 "Drawings"
xdotool key Return
wait_for 30 window_hidden "Sorting rule" || fail "OK with a usable rule left the dialog open"
xdotool windowfocus --sync "$MAIN" 2>/dev/null || true
xdotool key alt+s
rules_saved() {
    local text
    text=$(settings_text)
    grep -q "<Subfolder>Pictures</Subfolder>" <<<"$text" &&
        grep -q "<Patterns>\*.kra</Patterns>" <<<"$text" &&
        grep -q "<Subfolder>Drawings</Subfolder>" <<<"$text"
}
wait_for 30 rules_saved || fail "Settings.xml does not hold the rules: $(settings_text)"
[[ $(settings_text | grep -c "<Rule>") -eq 5 ]] ||
    fail "Settings.xml does not hold exactly five rules: $(settings_text)"
xdotool key ctrl+alt+shift+h
wait_for 30 window_hidden Skivora || fail "the main window did not go away"

step "dropping files that the rules sort, and one they do not"
# Names are matched, and arrive, in lower case.
for name in Photo.JPG sketch.kra notes.txt; do
    drop_on_desktop "$name"
done
wait_for 30 test -f "$TARGET/Pictures/photo.jpg" || fail "Photo.JPG did not reach Pictures"
wait_for 30 test -f "$TARGET/Drawings/sketch.kra" || fail "sketch.kra did not reach Drawings"
wait_for 30 test -f "$TARGET/notes.txt" || fail "notes.txt did not reach the target itself"
wait_for 30 eval 'log_text | grep -qx "File: notes.txt moved"' || fail "no log line for notes.txt"
log_text | grep -qx "File: photo.jpg moved to Pictures" || fail "no \"moved to\" line for Photo.JPG"
log_text | grep -qx "File: sketch.kra moved to Drawings" || fail "no \"moved to\" line for sketch.kra"

step "ending the program with Ctrl+Alt+Shift+X"
xdotool key ctrl+alt+shift+x
wait_for 30 program_ended || fail "the program is still running"
wait "$PROGRAM_PID"
status=$?
SESSION_PIDS=("${SESSION_PIDS[@]/$PROGRAM_PID/}")
[[ $status -eq 0 ]] || fail "the program exited with status $status"

note "passed"
