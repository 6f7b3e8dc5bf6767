#!/usr/bin/env bash
# The tray menu's "Recently moved" and "Tidy the Desktop now", through the real menu:
# the entries name the last moves newest first, an entry whose item left the target is
# greyed, "Show in folder" asks the desktop's file manager over D-Bus (a stand-in on the
# private bus) and opens the folder when there is none, "Put back" refuses a Desktop
# name that is taken and brings the item back otherwise, and a tidy takes what new items
# would and leaves hidden names, excluded patterns and folders, undone as one batch.
#
# Greyed items ignore their access keys, so the menu is driven by keys: in the Recently
# moved submenu each entry's key is its place ("1" the newest), and in an entry's
# submenu "s" shows the item and "p" puts it back.
#
# Usage: dbus-run-session -- recent.sh path/to/skivora
set -u

PROGRAM=${1:?usage: recent.sh path/to/skivora}
PROGRAM=$(realpath "$PROGRAM")
HERE=$(dirname "$(realpath "$0")")
STANDINS=$HERE/../dbus/standins.py
SESSION_LABEL=ui_x11_recent
# shellcheck source=session.sh
source "$HERE/session.sh"

PYTHON=/usr/bin/python3
"$PYTHON" -c 'import dbus, gi' 2>/dev/null || fail "python3-dbus or python3-gi is not installed"
[[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || fail "no private session bus (run under dbus-run-session)"

start_desktop_session

mkdir -p "$HOME/bin"
OPENED=$HOME/opened.txt
cat >"$HOME/bin/xdg-open" <<EOF2
#!/bin/sh
printf '%s\n' "\$1" >>"$OPENED"
EOF2
chmod +x "$HOME/bin/xdg-open"
export PATH=$HOME/bin:$PATH
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID

SHOWN=$HOME/shown.txt
step "starting the file manager's stand-in"
"$PYTHON" "$STANDINS" filemanager "$SHOWN" >"$HOME/filemanager.out" 2>&1 &
FILE_MANAGER_PID=$!
SESSION_PIDS+=("$FILE_MANAGER_PID")
standin_ready() { grep -qx ready "$SHOWN" 2>/dev/null; }
wait_for 30 standin_ready || fail "the stand-in did not come up: $(cat "$HOME/filemanager.out")"

# Items there before the start stay until a tidy: two to take, and a hidden name and an
# excluded pattern (*.lnk, of the first run's list) to leave.
for name in old-1.txt old-2.txt .hidden-note.txt shortcut.lnk; do
    printf 'content of %s\n' "$name" >"$DESKTOP/$name"
done

start_program
wait_for 30 tray_icon_embedded || fail "no icon of the program inside the tray host"

popups() { toplevels_where yes | grep -c .; }
popups_are() { [[ $(popups) -eq $1 ]]; }
# Keys in the open menu, each waiting for the submenu that it opens: "key 2" after a
# key that opens one level.
key() {
    xdotool key "$1"
    if [[ -n ${2:-} ]]; then
        wait_for 30 popups_are "$2" || fail "the key $1 did not open a submenu"
    fi
}

# An item greyed: its key is ignored, and "s" then shows the main window, which is hidden
# again.
expect_greyed() { # key, caption
    open_tray_menu
    xdotool key "$1" s
    wait_for 30 main_shown || fail "\"$2\" took its access key although it should be greyed"
    popup_gone || fail "the tray menu stayed open"
    xdotool key ctrl+alt+shift+h
    wait_for 30 main_hidden || fail "the main window did not go away"
}

shown_count() { grep -c '^show' "$SHOWN"; }
last_shown() { grep '^show' "$SHOWN" | tail -n 1 | cut -f 2-; }
# "Show in folder" of the entry at this place, with the item that it must show.
show_entry() { # place, name
    local before
    before=$(shown_count)
    open_tray_menu
    key r 2
    key "$1" 3
    key s
    wait_for 30 eval '[[ $(shown_count) -gt $before ]]' ||
        fail "Show in folder of entry $1 did not reach the file manager"
    [[ $(last_shown) == "file://$TARGET/$2" ]] ||
        fail "entry $1 showed \"$(last_shown)\", not file://$TARGET/$2"
}

step "looking at the menu before anything moved"
expect_greyed r "Recently moved"

step "moving three files, one batch each"
for name in a.txt b.txt c.txt; do
    drop_on_desktop "$name"
    wait_for 30 test -f "$TARGET/$name" || fail "$name was not moved into $TARGET"
done

step "showing each entry in its folder, newest first"
show_entry 1 c.txt
show_entry 2 b.txt
show_entry 3 a.txt

step "greying the entry whose item left the target"
rm "$TARGET/c.txt"
before=$(shown_count)
open_tray_menu
key r 2
# The greyed first entry ignores "1": "2" then opens the second entry's submenu.
key 1
key 2 3
key s
wait_for 30 eval '[[ $(shown_count) -gt $before ]]' || fail "Show in folder reached nothing"
[[ $(last_shown) == "file://$TARGET/b.txt" ]] ||
    fail "with the first entry greyed, \"1 2 s\" showed \"$(last_shown)\", not b.txt"

step "showing in folder without a file manager on the bus"
kill "$FILE_MANAGER_PID" && wait "$FILE_MANAGER_PID" 2>/dev/null
SESSION_PIDS=("${SESSION_PIDS[@]/$FILE_MANAGER_PID/}")
open_tray_menu
key r 2
key 2 3
key s
wait_for 30 test -s "$OPENED" || fail "without the service, Show in folder opened nothing"
[[ $(cat "$OPENED") == "$TARGET/" || $(cat "$OPENED") == "$TARGET" ]] ||
    fail "without the service, Show in folder opened \"$(cat "$OPENED")\", not $TARGET/"

step "putting back an item whose Desktop name is taken"
# A folder, which the program leaves on the Desktop while folders are not moved.
mkdir "$DESKTOP/b.txt"
open_tray_menu
key r 2
key 2 3
key p
wait_for 30 eval 'log_text | grep -q "File: b.txt not moved back"' ||
    fail "the log does not tell that b.txt stayed"
[[ -d $DESKTOP/b.txt && $(cat "$TARGET/b.txt") == "content of b.txt" ]] ||
    fail "a put back onto a taken name changed the Desktop or the target"

step "putting back an item"
open_tray_menu
key r 2
key 3 3
key p
wait_for 30 test -f "$DESKTOP/a.txt" || fail "a.txt did not come back to the Desktop"
[[ ! -e $TARGET/a.txt && $(cat "$DESKTOP/a.txt") == "content of a.txt" ]] ||
    fail "a.txt is not whole on the Desktop alone"
# The report is written once the item is back.
wait_for 30 eval 'log_text | grep -qx "File: a.txt moved back"' ||
    fail "the log does not tell of a.txt's return"
[[ $(log_text | grep -c -- ">> Put back report for 1 files <<") -eq 2 ]] ||
    fail "the log does not hold one report for each put back"

step "tidying the Desktop"
open_tray_menu
xdotool key t
wait_for 30 main_shown || fail "Tidy the Desktop now did not ask first"
QUESTION=$(toplevels_where no)
xdotool windowfocus --sync "$QUESTION" 2>/dev/null || true
xdotool key y
for name in old-1.txt old-2.txt a.txt; do
    wait_for 30 test -f "$TARGET/$name" || fail "the tidy did not take $name"
    [[ ! -e $DESKTOP/$name ]] || fail "$name is still on the Desktop after the tidy"
done
wait_for 30 main_hidden || fail "the question stayed after Yes"
for name in .hidden-note.txt shortcut.lnk; do
    [[ -e $DESKTOP/$name && ! -e $TARGET/$name ]] || fail "the tidy took $name"
done
[[ -d $DESKTOP/b.txt && $(cat "$TARGET/b.txt") == "content of b.txt" ]] ||
    fail "the tidy took the folder b.txt, which folders are not moved"

step "undoing the tidy"
open_tray_menu
xdotool key u
for name in old-1.txt old-2.txt a.txt; do
    wait_for 30 test -f "$DESKTOP/$name" || fail "undo did not bring back $name"
    [[ ! -e $TARGET/$name ]] || fail "$name is still in $TARGET after the undo"
done
wait_for 30 eval 'log_text | grep -q -- ">> Undo report for 3 files <<"' ||
    fail "the log has no undo report of the tidy's three files"

step "looking at Tidy while paused"
open_tray_menu
xdotool key p
expect_greyed t "Tidy the Desktop now"

step "ending the program with Ctrl+Alt+Shift+X"
xdotool key ctrl+alt+shift+x
wait_for 30 program_ended || fail "the program is still running"
wait "$PROGRAM_PID"
status=$?
SESSION_PIDS=("${SESSION_PIDS[@]/$PROGRAM_PID/}")
[[ $status -eq 0 ]] || fail "the program exited with status $status"

note "passed"
