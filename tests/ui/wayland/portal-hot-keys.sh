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
SESSION_LABEL=ui_wayland_portal_hot_keys
# shellcheck source=../x11/session.sh
source "$HERE/../x11/session.sh"
# shellcheck source=portal-session.sh
source "$HERE/portal-session.sh"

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

step "starting the stand-in portal"
start_portal grant

step "starting the program on Wayland with the portal"
start_program

step "waiting for the three shortcuts to be bound"
check_bound
! grep -q 'hot keys need' "$HOME/skivora.out" || fail "the program says it has no hot keys"

step "hiding the window, shown at start with no tray, with the portal's shortcut"
# While the window is shown nothing moves; the shortcut that shows it also hides it.
portal_press show-window

step "moving a file while the portal holds the keys"
drop_on_desktop "with-portal.txt"
wait_for 30 test -f "$TARGET/with-portal.txt" || fail "with-portal.txt was not moved"

step "ending the program with the portal's Exit shortcut"
portal_press exit
program_ends_with 0

step "ending the stand-in portal"
stop_portal

step "a tray watcher with its host comes, as on a desktop with a tray and no portal"
# With no hot keys and no tray, the window would show at start and hold every move.
PYTHON=/usr/bin/python3
"$PYTHON" "$HERE/../dbus/standins.py" watcher "$HOME/watcher.txt" >"$HOME/watcher.out" 2>&1 &
SESSION_PIDS+=("$!")
watcher_ready() { grep -qx ready "$HOME/watcher.txt" 2>/dev/null; }
wait_for 30 watcher_ready || fail "the watcher stand-in did not come up: $(cat "$HOME/watcher.out")"
dbus-send --session --type=method_call --dest=org.kde.StatusNotifierWatcher \
    /StatusNotifierWatcher org.kde.StatusNotifierWatcher.RegisterStatusNotifierHost \
    string:org.kde.StatusNotifierHost-test || fail "the host could not register"

step "starting the program on Wayland without a portal"
start_program
said_none() { grep -q 'global hot keys need X11 or a desktop portal' "$HOME/skivora.out"; }
wait_for 30 said_none || fail "the program did not say that no hot keys work"
drop_on_desktop "without-portal.txt"
wait_for 30 test -f "$TARGET/without-portal.txt" || fail "without-portal.txt was not moved"
kill -TERM "$PROGRAM_PID"
program_ends_with 0

note "passed"
