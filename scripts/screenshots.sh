#!/usr/bin/env bash
# Takes the pictures in docs/screenshots/ from the running program: the four pages of
# the main window, the tray menu and its Recently moved submenu, the Quick Note dialog and
# the About card. Builds
# nothing; runs the given binary under its own Xvfb server with trayer as tray host.
#
# Usage: scripts/screenshots.sh [path/to/skivora]   (default: build/skivora)
# Needs: Xvfb, dbus-run-session, trayer, xdotool, xwininfo (x11-utils) and ImageMagick
# (import, convert).
#
# The Windows program's pictures, the same ones and the folder picker, go to
# docs/screenshots/windows/:
#
# Usage: scripts/screenshots.sh --windows [BUILD-FOLDER]   (default: build-win)
# Builds Skivora.exe and the test driver in that Windows build folder (configured with
# the win64 preset if it is not yet), and runs them under Wine in the folder's own prefix,
# in Wine's virtual desktop on a private Xvfb (tests/win/e2e/screenshots.py).
set -u

ROOT=$(cd "$(dirname "$(realpath "$0")")/.." && pwd)

if [[ ${1:-} == --windows ]]; then
    # Wine, its fonts and MinGW-w64 come with the test set.
    "$ROOT/scripts/install-deps.sh" test && "$ROOT/scripts/install-deps.sh" screenshots || exit 1
    BUILD=$(realpath -m "${2:-$ROOT/build-win}")
    if [[ ! -f $BUILD/CMakeCache.txt ]]; then
        cmake --preset win64 -B "$BUILD" -DSKIVORA_UI=ON >/dev/null || exit 1
    fi
    cmake --build "$BUILD" -j2 --target skivora skivora_driver || exit 1
    "$ROOT/tests/win/with-display.sh" /usr/bin/python3 "$ROOT/tests/win/e2e/screenshots.py" \
        "$BUILD" "$ROOT/docs/screenshots/windows"
    status=$?
    "$ROOT/tests/win/wine.sh" "$BUILD" --end
    exit $status
fi

"$(dirname "$(realpath "$0")")/install-deps.sh" screenshots
PROGRAM=$(realpath "${1:-$ROOT/build/skivora}")
OUT=$ROOT/docs/screenshots

if [[ -z ${SKIVORA_SHOTS_INNER:-} ]]; then
    # A private session bus, so that Qt docks its icon in our tray host rather than in
    # that of the desktop the script is run from.
    export SKIVORA_SHOTS_INNER=1
    exec dbus-run-session -- "$0" "$PROGRAM"
fi

SESSION_LABEL=screenshots
# shellcheck source=../tests/ui/x11/session.sh
source "$ROOT/tests/ui/x11/session.sh"

fail() {
    note "FAILED: $*"
    [[ -f ${HOME:-}/skivora.out ]] && sed 's/^/    /' "$HOME/skivora.out" >&2
    exit 1
}

for tool in Xvfb trayer xdotool xwininfo import convert iconv; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[[ -x $PROGRAM ]] || fail "no program at $PROGRAM; build it first"

# A short home keeps the paths in the pictures readable.
make_home /tmp/alex
trap end_session EXIT
mkdir -p "$OUT"

PROGRAM_PID=""
program_ended() { ! kill -0 "$PROGRAM_PID" 2>/dev/null; }

start_program() {
    "$PROGRAM" >>"$HOME/skivora.out" 2>&1 &
    PROGRAM_PID=$!
    SESSION_PIDS+=("$PROGRAM_PID")
    wait_for 30 tray_icon_embedded || fail "the tray icon did not dock"
}

stop_program() {
    xdotool key ctrl+alt+shift+x
    wait_for 30 program_ended || fail "the program did not end"
    wait "$PROGRAM_PID"
}

# Rewrites Settings.xml through UTF-8 and back, keeping its byte-order mark and CR LF.
edit_settings() {
    local text
    text=$(settings_text | awk "$@") || fail "cannot edit $SETTINGS_FILE"
    {
        printf '\xff\xfe'
        printf '%s\n' "$text" | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE
    } >"$SETTINGS_FILE.new" && mv "$SETTINGS_FILE.new" "$SETTINGS_FILE"
}

# "X Y W H" of a window on the screen.
geometry() {
    xwininfo -id "$1" | awk '
        /Absolute upper-left X:/ { x = $NF }
        /Absolute upper-left Y:/ { y = $NF }
        /Width:/ { w = $NF }
        /Height:/ { h = $NF }
        END { print x, y, w, h }'
}

pixels() { convert "$1" rgba:- | md5sum; }

# Saves the screen area of a window once two grabs in a row agree, so that the picture
# is taken after the window has finished painting.
# Several windows (a menu and its open submenu) give the area that holds them all.
shot() {
    local name=$1 x y w h previous="" current end=$((SECONDS + 20)) id
    shift
    read -r x y w h < <(for id in "$@"; do geometry "$id"; done | awk '
        NR == 1 || $1 < x { x = $1 }
        NR == 1 || $2 < y { y = $2 }
        NR == 1 || $1 + $3 > r { r = $1 + $3 }
        NR == 1 || $2 + $4 > b { b = $2 + $4 }
        END { if (NR) print x, y, r - x, b - y }')
    [[ -n $w ]] || fail "window $* of $name has no geometry"
    while :; do
        import -window root -crop "${w}x${h}+${x}+${y}" +repage "$HOME/grab.png" ||
            fail "import failed for $name"
        current=$(pixels "$HOME/grab.png")
        [[ $current == "$previous" ]] && break
        ((SECONDS < end)) || break
        previous=$current
        sleep 0.3
    done
    mv "$HOME/grab.png" "$OUT/$name.png"
    note "saved docs/screenshots/$name.png (${w}x${h})"
}

# Waits until the window's picture differs from the given file, e.g. after a page change.
changed_from() {
    local id=$1 before=$2 x y w h
    read -r x y w h < <(geometry "$id")
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$HOME/probe.png" &&
        [[ $(pixels "$HOME/probe.png") != $(pixels "$before") ]]
}

# A viewable top-level window that is not in the given list of ids.
new_toplevel() {
    local known=" $* " id
    for id in $(viewable_toplevels); do
        [[ $known == *" $id "* ]] && continue
        read -r _ _ w h < <(geometry "$id")
        ((w > 8 && h > 8)) && echo "$id" && return 0
    done
    return 1
}

wait_new_toplevel() {
    local end=$((SECONDS + 30)) id
    while ! id=$(new_toplevel "$@"); do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
    echo "$id"
}

start_x_server || fail "no X server"
start_tray_host || fail "no tray host"

# A first run writes the default settings; they then get notes switched on and two more
# target folders, so that the pages and the menu show something worth seeing.
start_program
stop_program
mkdir -p "$HOME/Documents/Invoices" "$HOME/Documents/Photos"
edit_settings -v docs="$HOME/Documents" '
    /<QuickNote>/ { sub(/false/, "true") }
    { print }
    /<AlternateFolders>/ {
        print "\t\t<AltFolder>" docs "/Invoices/</AltFolder>"
        print "\t\t<AltFolder>" docs "/Photos/</AltFolder>"
    }'
settings_text | grep -q '<QuickNote>true</QuickNote>' || fail "notes are not switched on"

start_program
BEFORE=$(viewable_toplevels | tr '\n' ' ')

xdotool key ctrl+alt+shift+h
wait_for 30 window_shown "Skivora" || fail "the main window did not appear"
MAIN=$(toplevel_window "Skivora")
xdotool windowfocus --sync "$MAIN" 2>/dev/null || true
shot main-files "$MAIN"
last=$OUT/main-files.png
for page in folders miscellaneous sorting; do
    xdotool key ctrl+Tab
    wait_for 30 changed_from "$MAIN" "$last" || fail "the $page page did not open"
    if [[ $page == miscellaneous ]]; then
        # The log page shows the log only once asked to.
        cp "$HOME/probe.png" "$HOME/page.png"
        xdotool key alt+v
        wait_for 30 changed_from "$MAIN" "$HOME/page.png" || fail "the log did not show"
    elif [[ $page == sorting ]]; then
        # The common rules, unsaved, so that the list shows what they look like.
        cp "$HOME/probe.png" "$HOME/page.png"
        xdotool key alt+c
        wait_for 30 changed_from "$MAIN" "$HOME/page.png" || fail "the common rules did not show"
    fi
    shot "main-$page" "$MAIN"
    last=$OUT/main-$page.png
done

# The rule dialog of the Sorting page, in front, with a rule typed in.
xdotool key alt+a
RULE=$(wait_new_toplevel $BEFORE "$MAIN") || fail "the rule dialog did not appear"
xdotool windowfocus --sync "$RULE" 2>/dev/null || true
xdotool type --delay 20 "*.kra; *.psd"
xdotool key Tab
xdotool type --delay 20 "Drawings"
shot sorting-rule "$RULE"
xdotool key Escape
wait_for 30 eval '! viewable_toplevels | grep -qx "$RULE"' || fail "the rule dialog stayed"
xdotool windowfocus --sync "$MAIN" 2>/dev/null || true

xdotool key alt+b
ABOUT=$(wait_new_toplevel $BEFORE "$MAIN") || fail "the About card did not appear"
shot about "$ABOUT"
xdotool key Escape
wait_for 30 eval '! viewable_toplevels | grep -qx "$ABOUT"' || fail "the About card stayed"

xdotool key ctrl+alt+shift+h
wait_for 30 window_hidden "Skivora" || fail "the main window did not go away"

ICON=$(tray_icon)
xdotool mousemove --window "$ICON" 10 10 click 3
MENU=$(wait_new_toplevel $BEFORE) || fail "the tray menu did not open"
shot tray-menu "$MENU"
xdotool key Escape
wait_for 30 eval '! viewable_toplevels | grep -qx "$MENU"' || fail "the tray menu stayed"

drop_on_desktop "Invoice March.pdf"
wait_for 30 window_shown "Quick Note" || fail "the Quick Note dialog did not appear"
NOTE=$(toplevel_window "Quick Note")
xdotool windowfocus --sync "$NOTE" 2>/dev/null || true
shot quick-note "$NOTE"
xdotool key Escape
wait_for 30 window_hidden "Quick Note" || fail "the Quick Note dialog stayed"

# The Recently moved submenu, with three files moved without notes (under the lower-case
# names that the first run's settings give them).
stop_program
edit_settings '/<QuickNote>/ { sub(/true/, "false") } { print }'
start_program
for name in "invoice april.pdf" "holiday.jpg" "budget 2027.ods"; do
    drop_on_desktop "$name"
    wait_for 30 test -f "$TARGET/$name" || fail "$name was not moved"
done
BEFORE=$(viewable_toplevels | tr '\n' ' ')
xdotool mousemove --window "$(tray_icon)" 10 10 click 3
MENU=$(wait_new_toplevel $BEFORE) || fail "the tray menu did not open"
xdotool mousemove 640 700
xdotool key r
RECENT=$(wait_new_toplevel $BEFORE "$MENU") || fail "the Recently moved submenu did not open"
shot tray-recent "$MENU" "$RECENT"
xdotool key Escape Escape
wait_for 30 eval '! viewable_toplevels | grep -qx "$MENU"' || fail "the tray menu stayed"

stop_program
note "done"
