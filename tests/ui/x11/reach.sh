#!/usr/bin/env bash
# How a user reaches the program on desktops without a classic tray, on a private
# session bus with stand-ins for the desktop's StatusNotifierItem watcher and its
# notification service, and a real X server:
#   - with no tray at all the main window shows at start;
#   - a StatusNotifierItem host that registers later gets the icon, and its click
#     (an Activate) hides and shows the window;
#   - "Notify after each move" goes to the notification service, whose default action
#     opens the target folder;
#   - two starts racing each other while the program runs both end with status 0, and
#     the running copy shows its window; the log stays the running copy's alone;
#   - the verbs --show, --pause, --resume and --exit are answered by the running copy
#     (the first two as the desktop entry's Settings and Pause actions run them), and
#     with no copy running each ends with status 1 and says so;
#   - an XEmbed tray that comes up after the program gets the icon;
#   - without a session bus a second start and the verbs still reach the running copy;
#   - started where no display is found, the program leaves a tray host on the bus alone
#     and says nothing but that it runs without windows.
#
# Usage: dbus-run-session -- reach.sh path/to/skivora
set -u

PROGRAM=${1:?usage: reach.sh path/to/skivora}
PROGRAM=$(realpath "$PROGRAM")
HERE=$(dirname "$(realpath "$0")")
STANDINS=$HERE/../dbus/standins.py
SESSION_LABEL=ui_x11_reach
# shellcheck source=session.sh
source "$HERE/session.sh"

# The system's Python, which Debian's D-Bus binding is built for.
PYTHON=/usr/bin/python3
for tool in Xvfb trayer xdotool xwininfo iconv dbus-send desktop-file-validate "$PYTHON"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
"$PYTHON" -c 'import dbus, gi' 2>/dev/null || fail "python3-dbus or python3-gi is not installed"
[[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || fail "no private session bus (run under dbus-run-session)"

make_home
trap end_session EXIT
step "starting the X server, without a tray"
start_x_server || fail "no X server"

# The desktop's file manager is stood in for by an xdg-open that writes down its
# argument; Qt picks xdg-open only where it knows no desktop of its own.
mkdir -p "$HOME/bin"
OPENED=$HOME/opened.txt
cat >"$HOME/bin/xdg-open" <<EOS
#!/bin/sh
printf '%s\n' "\$1" >>"$OPENED"
EOS
chmod +x "$HOME/bin/xdg-open"
export PATH=$HOME/bin:$PATH
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID

# "Notify after each move" on, as the Miscellaneous page saves it.
mkdir -p "$APP_DATA"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<Skivora><DestinationFolder>%s/</DestinationFolder><NotifyAfterMove>true</NotifyAfterMove><ShowIcon>true</ShowIcon></Skivora>\n' \
    "$TARGET" >"$SETTINGS_FILE"

NOTES=$HOME/notes.txt
WATCHER=$HOME/watcher.txt
start_standin() { # kind record
    "$PYTHON" "$STANDINS" "$1" "$2" >"$HOME/$1.out" 2>&1 &
    SESSION_PIDS+=($!)
    eval "$1_PID=$!"
    standin_ready() { grep -qx ready "$1" 2>/dev/null; }
    wait_for 30 standin_ready "$2" || fail "the $1 stand-in did not come up: $(cat "$HOME/$1.out")"
}

step "starting the notification service's stand-in"
start_standin notifications "$NOTES"

step "starting the program with no tray anywhere"
"$PROGRAM" >"$HOME/skivora.out" 2>&1 &
PROGRAM_PID=$!
SESSION_PIDS+=("$PROGRAM_PID")
wait_for 30 started_or_ended && log_started || fail "no start line in $LOG_FILE"
wait_for 30 window_shown "Skivora" || fail "without a tray the main window did not show at start"
[[ ! -s $HOME/skivora.out ]] || fail "the start without a tray said: $(cat "$HOME/skivora.out")"

step "a StatusNotifierItem watcher comes, then its host registers"
start_standin watcher "$WATCHER"
dbus-send --session --type=method_call --dest=org.kde.StatusNotifierWatcher \
    /StatusNotifierWatcher org.kde.StatusNotifierWatcher.RegisterStatusNotifierHost \
    string:org.kde.StatusNotifierHost-test || fail "the host could not register"
item_registered() { grep -q '^item' "$WATCHER"; }
wait_for 30 item_registered || fail "the icon was not registered with the late host"
ITEM=$(awk -F'\t' '$1 == "item" { print $2; exit }' "$WATCHER")

activate_item() {
    dbus-send --session --print-reply --type=method_call --dest="$ITEM" /StatusNotifierItem \
        org.kde.StatusNotifierItem.Activate int32:0 int32:0 >/dev/null ||
        fail "the icon's Activate failed"
}

# The icon's pixels as the host reads them, without the reply's header (its time and
# serial differ on every call).
item_icon() {
    dbus-send --session --print-reply --type=method_call --dest="$ITEM" /StatusNotifierItem \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem \
        string:IconPixmap | tail -n +2 | md5sum
}
PAUSED_ICON=$(item_icon)

step "a click on the icon hides the window, and the icon leaves its pause"
activate_item
wait_for 30 window_hidden "Skivora" || fail "the click on the icon did not hide the window"
icon_running() { [[ $(item_icon) != "$PAUSED_ICON" ]]; }
wait_for 30 icon_running || fail "the icon looks the same paused and running"

step "a move is told through the notification service"
drop_on_desktop "noticed.txt"
noted() { grep -q '^notify' "$NOTES"; }
wait_for 30 noted || fail "no note reached the notification service"
IFS=$'\t' read -r _ NOTE_ID NOTE_APP _ NOTE_BODY NOTE_ACTIONS < <(grep '^notify' "$NOTES" | head -n 1)
[[ $NOTE_APP == Skivora ]] || fail "the note came from \"$NOTE_APP\""
[[ $NOTE_BODY == *"moved to"* ]] || fail "the note says \"$NOTE_BODY\""
[[ "|$NOTE_ACTIONS|" == *"|default|"* ]] || fail "the note has no default action: $NOTE_ACTIONS"
[[ -e $TARGET/noticed.txt ]] || fail "the file was not moved"

step "a click on the note opens the target folder"
dbus-send --session --print-reply --type=method_call --dest=org.freedesktop.Notifications \
    /org/freedesktop/Notifications org.skivora.Test.ClickNote uint32:"$NOTE_ID" >/dev/null ||
    fail "the click on the note failed"
opened() { [[ -s $OPENED ]]; }
wait_for 30 opened || fail "the click on the note opened nothing"
[[ $(head -n 1 "$OPENED") == "file://$TARGET" || $(head -n 1 "$OPENED") == "file://$TARGET/" ]] ||
    fail "the click on the note opened $(cat "$OPENED"), not $TARGET"

step "two starts racing each other while the program runs"
"$PROGRAM" >"$HOME/second.out" 2>&1 &
SECOND=$!
"$PROGRAM" >"$HOME/third.out" 2>&1 &
THIRD=$!
SESSION_PIDS+=("$SECOND" "$THIRD")
both_ended() { ! kill -0 "$SECOND" 2>/dev/null && ! kill -0 "$THIRD" 2>/dev/null; }
wait_for 40 both_ended || fail "a later start still runs beside the running copy"
wait "$SECOND"
SECOND_STATUS=$?
wait "$THIRD"
THIRD_STATUS=$?
((SECOND_STATUS == 0 && THIRD_STATUS == 0)) ||
    fail "the later starts ended with $SECOND_STATUS and $THIRD_STATUS: $(cat "$HOME/second.out" "$HOME/third.out")"
kill -0 "$PROGRAM_PID" 2>/dev/null || fail "the running copy ended"
wait_for 30 window_shown "Skivora" || fail "the running copy did not show its window"
starts=$(log_text | grep -c -- '-> Log started by: ')
((starts == 1)) || fail "the log was started $starts times"
# Long after the click on the note: the folder opened once, not once more through the
# icon's own idea of a click on its balloon.
opens=$(wc -l <"$OPENED")
((opens == 1)) || fail "the click on the note opened the folder $opens times"

step "another start while the window is shown leaves it shown"
"$PROGRAM" >"$HOME/fourth.out" 2>&1 &
FOURTH=$!
SESSION_PIDS+=("$FOURTH")
fourth_ended() { ! kill -0 "$FOURTH" 2>/dev/null; }
wait_for 40 fourth_ended || fail "the later start still runs beside the running copy"
wait "$FOURTH" || fail "the start ended with $?: $(cat "$HOME/fourth.out")"
window_shown "Skivora" || fail "the window went away"

step "the desktop entry's actions are valid and run the verbs"
DESKTOP_ENTRY=$HERE/../../../packaging/skivora.desktop
desktop-file-validate "$DESKTOP_ENTRY" || fail "the desktop entry is not valid"
# The command line of one of the entry's actions, run with the program under test.
action_exec() { # action
    awk -v group="[Desktop Action $1]" '
        /^\[/ { inside = ($0 == group) }
        inside && /^Exec=/ { sub(/^Exec=/, ""); print; exit }' "$DESKTOP_ENTRY"
}
[[ $(action_exec Settings) == "skivora --show" ]] || fail "Settings runs \"$(action_exec Settings)\""
[[ $(action_exec Pause) == "skivora --pause" ]] || fail "Pause runs \"$(action_exec Pause)\""
grep -qx 'Actions=Settings;Pause;' "$DESKTOP_ENTRY" || fail "the entry does not list its actions"

verb() { # option: the running copy must take it
    "$PROGRAM" "$1" >"$HOME/verb.out" 2>&1 || fail "skivora $1 ended with $?: $(cat "$HOME/verb.out")"
    [[ ! -s $HOME/verb.out ]] || fail "skivora $1 said: $(cat "$HOME/verb.out")"
}
item_hint() {
    dbus-send --session --print-reply --type=method_call --dest="$ITEM" /StatusNotifierItem \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:ToolTip
}
icon_paused() { [[ $(item_icon) == "$PAUSED_ICON" ]] && item_hint | grep -q 'Skivora - Paused'; }
icon_running_hint() { icon_running && item_hint | grep -q 'Skivora - Running'; }

step "--show (the Settings action) hides the shown window, and the moves go on"
verb --show
wait_for 30 window_hidden "Skivora" || fail "--show did not hide the shown window"
wait_for 30 icon_running_hint || fail "with the window hidden the icon still shows the pause"

step "--pause (the Pause action) pauses: the icon and its hint say so"
verb --pause
wait_for 30 icon_paused || fail "--pause did not pause: $(item_hint)"
verb --pause
icon_paused || fail "a second --pause ended the pause: $(item_hint)"

step "--resume ends the pause, and a new file is moved"
verb --resume
wait_for 30 icon_running_hint || fail "--resume did not end the pause: $(item_hint)"
drop_on_desktop "resumed.txt"
resumed_moved() { [[ -e $TARGET/resumed.txt && ! -e $DESKTOP/resumed.txt ]]; }
wait_for 30 resumed_moved || fail "a file dropped after --resume was not moved"

step "--show shows the hidden window"
verb --show
wait_for 30 window_shown "Skivora" || fail "--show did not show the hidden window"

step "--exit ends the program in order"
verb --exit
wait_for 30 program_ended || fail "--exit did not end the running copy"
wait "$PROGRAM_PID" || fail "the program ended with $?"
last_two=$(log_text | tail -n 2)
[[ $(head -n 1 <<<"$last_two") == *"-> Log stopped" ]] ||
    fail "the log's second last line is not the stop line"
[[ $(tail -n 1 <<<"$last_two") == "===============================" ]] ||
    fail "the log does not end with the rule of 31 equals signs"
kill "$watcher_PID" && wait "$watcher_PID" 2>/dev/null

step "with no copy running, each verb says so and ends with status 1"
for option in --show --pause --resume --exit; do
    "$PROGRAM" "$option" >"$HOME/verb.out" 2>&1
    status=$?
    ((status == 1)) || fail "skivora $option with no copy running ended with $status"
    grep -q "^Skivora: $option needs a running copy of Skivora, and none runs" "$HOME/verb.out" ||
        fail "skivora $option with no copy running said: $(cat "$HOME/verb.out")"
done
[[ $(log_text | grep -c -- '-> Log started by: ') == 1 ]] || fail "a verb started the program"

step "two starts racing each other with no copy running, without a tray"
"$PROGRAM" >"$HOME/skivora.out" 2>&1 &
FIRST=$!
"$PROGRAM" >"$HOME/second.out" 2>&1 &
SECOND=$!
SESSION_PIDS+=("$FIRST" "$SECOND")
one_ended() { ! kill -0 "$FIRST" 2>/dev/null || ! kill -0 "$SECOND" 2>/dev/null; }
wait_for 30 one_ended || fail "both racing starts still run"
if kill -0 "$FIRST" 2>/dev/null; then
    PROGRAM_PID=$FIRST LOSER=$SECOND
else
    PROGRAM_PID=$SECOND LOSER=$FIRST
fi
wait "$LOSER" || fail "the start that lost the race ended with $?"
kill -0 "$PROGRAM_PID" 2>/dev/null || fail "both racing starts ended"
wait_for 30 window_shown "Skivora" || fail "without a tray the main window did not show at start"
starts=$(log_text | grep -c -- '-> Log started by: ')
((starts == 2)) || fail "the log was started $starts times in two runs"

step "an XEmbed tray comes up later"
start_tray_host || fail "no tray host"
wait_for 30 tray_icon_embedded || fail "no icon of the program inside the late tray host"

step "ending the program"
kill "$PROGRAM_PID"
wait "$PROGRAM_PID" || fail "the program ended with $?"

step "without a session bus, a second start and the verbs reach the copy through its socket"
# An address where no bus listens, not an unset one: unset, the bus library launches a
# bus of its own for the X display (dbus-launch --autolaunch), and both would meet there.
BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS
export DBUS_SESSION_BUS_ADDRESS=unix:path=$HOME/no-bus
"$PROGRAM" >"$HOME/skivora.out" 2>&1 &
PROGRAM_PID=$!
SESSION_PIDS+=("$PROGRAM_PID")
wait_for 30 tray_icon_embedded || fail "no icon of the program started without a bus"
window_hidden "Skivora" || fail "with a tray the window showed at start"
"$PROGRAM" >"$HOME/second.out" 2>&1 || fail "the second start ended with $?: $(cat "$HOME/second.out")"
wait_for 30 window_shown "Skivora" || fail "the second start did not show the window"
verb --show
wait_for 30 window_hidden "Skivora" || fail "--show did not hide the window"
verb --exit
wait_for 30 program_ended || fail "--exit did not end the running copy"
wait "$PROGRAM_PID" || fail "the program ended with $?"
export DBUS_SESSION_BUS_ADDRESS=$BUS_ADDRESS

step "without a screen, a tray host on the bus is left alone and the start says only that"
# Qt's icons reach such a host only through a desktop platform; the program started
# where no display is found runs on Qt's offscreen one.
start_standin watcher "$HOME/watcher-screenless.txt"
dbus-send --session --type=method_call --dest=org.kde.StatusNotifierWatcher \
    /StatusNotifierWatcher org.kde.StatusNotifierWatcher.RegisterStatusNotifierHost \
    string:org.kde.StatusNotifierHost-test || fail "the host could not register"
starts=$(log_text | grep -c -- '-> Log started by: ')
env -u DISPLAY "$PROGRAM" >"$HOME/skivora.out" 2>&1 &
PROGRAM_PID=$!
SESSION_PIDS+=("$PROGRAM_PID")
started_again() { (($(log_text | grep -c -- '-> Log started by: ') > starts)) || program_ended; }
wait_for 30 started_again && ! program_ended || fail "the program without a screen did not start"
# SIGTERM is taken in the message loop, so the whole start is behind it.
kill "$PROGRAM_PID"
wait "$PROGRAM_PID" || fail "the program without a screen ended with $?"
[[ $(cat "$HOME/skivora.out") == "Skivora: no display found; running without windows." ]] ||
    fail "the start without a screen said: $(cat "$HOME/skivora.out")"
note "passed"
