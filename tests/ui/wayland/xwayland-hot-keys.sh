#!/usr/bin/env bash
# The program on X11 inside a Wayland session (Qt's xcb platform with WAYLAND_DISPLAY
# set), where the X server is XWayland and its grabs see keys only while an X11 window
# has focus. With the desktop portal it gives its X11 grabs up for the portal's global
# shortcuts; without one it keeps them. A private Xvfb with a tray host stands in for
# XWayland: the program tells them apart only by WAYLAND_DISPLAY.
#
# Usage: dbus-run-session -- xwayland-hot-keys.sh path/to/skivora
set -u

PROGRAM=${1:?usage: xwayland-hot-keys.sh path/to/skivora}
PROGRAM=$(realpath "$PROGRAM")
HERE=$(dirname "$(realpath "$0")")
SESSION_LABEL=ui_xwayland_hot_keys
# shellcheck source=../x11/session.sh
source "$HERE/../x11/session.sh"
# shellcheck source=portal-session.sh
source "$HERE/portal-session.sh"

command -v dbus-send >/dev/null || fail "dbus-send is not installed"
start_desktop_session
export WAYLAND_DISPLAY=skivora-wayland-session QT_QPA_PLATFORM=xcb

step "starting the stand-in portal"
start_portal grant

step "starting the program with the portal"
start_program
wait_for 30 tray_icon_embedded || fail "no icon of the program inside the tray host"
check_bound

step "pressing Ctrl+Alt+Shift+X on the X server, then hiding the icon through the portal"
# With the grab given up, the key reaches no one. Whatever reached the program first,
# it has seen the key by the time two further answers through the portal have come.
xdotool key ctrl+alt+shift+x
portal_press show-icon
still_running() { program_ended && fail "Ctrl+Alt+Shift+X on the X server ended the program"; }
wait_for 30 tray_icon_gone || { still_running; fail "the portal's show-icon did not hide the icon"; }
portal_press show-icon
wait_for 30 tray_icon_embedded ||
    { still_running; fail "the portal's show-icon did not bring the icon back"; }
still_running

step "showing the window through the portal"
portal_press show-window
wait_for 30 window_shown "Skivora" || fail "the portal's show-window did not show the window"

step "ending the program with the portal's Exit shortcut"
portal_press exit
program_ends_with 0

step "ending the stand-in portal"
stop_portal

step "starting the program without a portal"
start_program
wait_for 30 tray_icon_embedded || fail "no icon of the program inside the tray host"
! grep -q 'hot keys need' "$HOME/skivora.out" || fail "the program says it has no hot keys"

step "showing the window with Ctrl+Alt+Shift+H, grabbed on the X server"
# The grab is made before the portal is asked, and the icon docks after both; it
# stays once the portal is found missing.
xdotool key ctrl+alt+shift+h
wait_for 30 window_shown "Skivora" || fail "Ctrl+Alt+Shift+H did not show the window"
xdotool key ctrl+alt+shift+x
program_ends_with 0

note "passed"
