#!/usr/bin/env bash
# The program on a real Wayland compositor (weston's headless backend), where no
# program can grab keys: with a stand-in desktop portal on the session bus it binds its
# three hot keys as the portal's global shortcuts, and the portal's Exit shortcut ends
# it in order; without a portal it says that no hot keys work and goes on moving files.
#
# Usage: dbus-run-session -- portal-hot-keys.sh path/to/skivora
set -u

PROGRAM=${1:?usage: portal-hot-keys.sh path/to/skivora}
PROGRAM=$(realpath "$PROGRAM")
HERE=$(dirname "$(realpath "$0")")
STAND_IN=$HERE/../portal/portal.py
SESSION_LABEL=ui_wayland_portal_hot_keys
# shellcheck source=../x11/session.sh
source "$HERE/../x11/session.sh"

for tool in weston dbus-send iconv; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
make_home
trap end_session EXIT

step "starting weston's headless compositor"
weston --backend=headless-backend.so --socket=skivora-wayland --idle-time=0 \
    >"$HOME/weston.out" 2>&1 &
SESSION_PIDS+=("$!")
wait_for 30 test -S "$XDG_RUNTIME_DIR/skivora-wayland" ||
    { cat "$HOME/weston.out" >&2; fail "no Wayland socket"; }
export WAYLAND_DISPLAY=skivora-wayland QT_QPA_PLATFORM=wayland

portal_call() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.portal.Desktop \
        /org/freedesktop/portal/desktop "org.skivora.test.PortalStandIn.$1" "${@:2}"
}
bound_text() { portal_call Bound 2>/dev/null; }
# The stand-in reports what was bound as JSON: an id with its preferred trigger.
bound_pair() {
    bound_text | grep -q "\"id\": \"$1\", \"description\": \"[^\"]*Skivora[^\"]*\", \"preferred_trigger\": \"$2\""
}
three_bound() { [[ $(bound_text | grep -o '"id"' | wc -l) -eq 3 ]]; }

start_program() {
    "$PROGRAM" >"$HOME/skivora.out" 2>&1 &
    PROGRAM_PID=$!
    SESSION_PIDS+=("$PROGRAM_PID")
    started_or_ended() { log_started || program_ended; }
    wait_for 30 started_or_ended && log_started || fail "no start line in $LOG_FILE"
}

stop_program_expecting() {
    local expected=$1 status
    wait_for 30 program_ended || fail "the program is still running"
    wait "$PROGRAM_PID"
    status=$?
    SESSION_PIDS=("${SESSION_PIDS[@]/$PROGRAM_PID/}")
    [[ $status -eq $expected ]] || fail "the program exited with status $status"
    [[ $(log_text | tail -n 2 | head -n 1) == *"-> Log stopped" ]] ||
        fail "the log's second last line is not the stop line"
}

step "starting the stand-in portal"
"$STAND_IN" grant >"$HOME/portal.out" 2>&1 &
PORTAL_PID=$!
SESSION_PIDS+=("$PORTAL_PID")
wait_for 30 grep -q '^ready$' "$HOME/portal.out" || fail "the stand-in portal did not start"

step "starting the program on Wayland with the portal"
start_program

step "waiting for the three shortcuts to be bound"
wait_for 30 three_bound || fail "the portal holds no three shortcuts: $(bound_text)"
bound_pair show-window 'CTRL+ALT+SHIFT+h' || fail "show-window is not Ctrl+Alt+Shift+H: $(bound_text)"
bound_pair exit 'CTRL+ALT+SHIFT+x' || fail "exit is not Ctrl+Alt+Shift+X: $(bound_text)"
bound_pair show-icon 'CTRL+ALT+SHIFT+i' || fail "show-icon is not Ctrl+Alt+Shift+I: $(bound_text)"
! grep -q 'hot keys need' "$HOME/skivora.out" || fail "the program says it has no hot keys"

step "moving a file while the portal holds the keys"
drop_on_desktop "with-portal.txt"
wait_for 30 test -f "$TARGET/with-portal.txt" || fail "with-portal.txt was not moved"

step "ending the program with the portal's Exit shortcut"
portal_call Press string:exit boolean:true >/dev/null || fail "the stand-in could not press"
stop_program_expecting 0

step "ending the stand-in portal"
kill "$PORTAL_PID" && wait "$PORTAL_PID" 2>/dev/null
SESSION_PIDS=("${SESSION_PIDS[@]/$PORTAL_PID/}")
portal_gone() { ! bound_text >/dev/null; }
wait_for 30 portal_gone || fail "the stand-in portal is still on the bus"

step "starting the program on Wayland without a portal"
start_program
said_none() { grep -q 'global hot keys need X11 or a desktop portal' "$HOME/skivora.out"; }
wait_for 30 said_none || fail "the program did not say that no hot keys work"
drop_on_desktop "without-portal.txt"
wait_for 30 test -f "$TARGET/without-portal.txt" || fail "without-portal.txt was not moved"
kill -TERM "$PROGRAM_PID"
stop_program_expecting 0

note "passed"
