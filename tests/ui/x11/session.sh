# Shared by the X11 integration test and the screenshot script: a throw-away home, a
# private X server, a tray host, and ways to wait for the program's windows. Source it
# from bash and set SESSION_LABEL for messages first.

SESSION_LABEL=${SESSION_LABEL:-x11}
SESSION_PIDS=()

note() { printf '%s: %s\n' "$SESSION_LABEL" "$*" >&2; }

# What a test is doing, for the failure message; the program it started, if any.
STEP="setting up"
PROGRAM_PID=""

fail() {
    note "FAILED while $STEP: $*"
    if [[ -n ${HOME:-} && -f $HOME/skivora.out ]]; then
        note "program output:"
        sed 's/^/    /' "$HOME/skivora.out" >&2
    fi
    if [[ -n ${LOG_FILE:-} && -f $LOG_FILE ]]; then
        note "operation log:"
        log_text | sed 's/^/    /' >&2
    fi
    exit 1
}

step() {
    STEP=$1
    note "$STEP"
}

program_ended() { ! kill -0 "$PROGRAM_PID" 2>/dev/null; }

# The tools, a throw-away home, an X server and a tray host, ended again on exit; a
# failure ends the test.
start_desktop_session() {
    local tool
    for tool in Xvfb trayer xdotool xwininfo iconv; do
        command -v "$tool" >/dev/null || fail "$tool is not installed"
    done

    make_home
    trap end_session EXIT

    step "starting the X server"
    start_x_server || fail "no X server"

    step "starting the tray host"
    start_tray_host || fail "no tray host"
}

# Polls "$@" until it succeeds or the deadline (seconds) passes. Events here come
# from other processes, so polling with a generous deadline is the only safe wait.
wait_for() {
    local deadline=$1
    shift
    local end=$((SECONDS + deadline))
    until "$@"; do
        if ((SECONDS >= end)); then
            return 1
        fi
        sleep 0.1
    done
}

# A home of its own with Desktop and Documents named the XDG way, so that nothing
# of the real user's settings, log or Desktop is touched.
# An optional argument names the home to create; it must not exist yet, and without it
# a fresh temporary one is made.
make_home() {
    if [[ -n ${1:-} ]] && mkdir -m 700 "$1" 2>/dev/null; then
        SESSION_HOME=$1
    else
        SESSION_HOME=$(mktemp -d "${TMPDIR:-/tmp}/skivora-x11.XXXXXX")
    fi
    export HOME=$SESSION_HOME
    export XDG_CONFIG_HOME=$HOME/.config
    export XDG_DATA_HOME=$HOME/.local/share
    export XDG_RUNTIME_DIR=$HOME/runtime
    export TMPDIR=$HOME/tmp
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$TMPDIR" "$HOME/Desktop" "$HOME/Documents"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    printf 'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOCUMENTS_DIR="$HOME/Documents"\n' \
        >"$XDG_CONFIG_HOME/user-dirs.dirs"
    DESKTOP=$HOME/Desktop
    TARGET=$HOME/Documents/Skivora
    APP_DATA=$XDG_DATA_HOME/Skivora
    LOG_FILE=$APP_DATA/Log.txt
    SETTINGS_FILE=$APP_DATA/Settings.xml
    # Qt must talk to the X server, whatever the calling environment prefers.
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

# Kills what the session started, newest first, each by its own id, and removes the
# throw-away home.
end_session() {
    local i
    for ((i = ${#SESSION_PIDS[@]} - 1; i >= 0; i--)); do
        kill "${SESSION_PIDS[i]}" 2>/dev/null && wait "${SESSION_PIDS[i]}" 2>/dev/null
    done
    SESSION_PIDS=()
    if [[ -n ${SESSION_HOME:-} && -z ${KEEP_HOME:-} ]]; then
        rm -rf "$SESSION_HOME"
    fi
}

x_server_ready() { [[ -s $HOME/display ]]; }
x_server_ready_or_gone() { x_server_ready || ! kill -0 "$1" 2>/dev/null; }

# A private Xvfb on a display number drawn at random from a wide range, so that a number
# another run's server has just given up is not taken again at once: that server's exit
# unlinks the socket file by its name, whoever's it is by then. A number that is taken
# makes Xvfb end at once, and another is drawn. The server writes its number to the
# file only once it listens.
#
# -noreset: by default the server resets when its last client leaves, and the reset
# drops every client still in its connection handshake. The tests' clients come and go
# all the time (each xdotool or xwininfo call is one), so the tray host or the program,
# connecting just then, would fail with "cannot open display" on a server that had
# announced itself a moment before.
start_x_server() {
    local attempt number pid
    for attempt in 1 2 3 4 5 6 7 8; do
        number=$((1000 + RANDOM % 30000))
        : >"$HOME/display"
        Xvfb ":$number" -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp \
            3>"$HOME/display" >"$HOME/xvfb.out" 2>&1 &
        pid=$!
        if ! wait_for 30 x_server_ready_or_gone "$pid"; then
            kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
            note "the X server (Xvfb) did not come up"
            cat "$HOME/xvfb.out" >&2
            return 1
        fi
        if x_server_ready && kill -0 "$pid" 2>/dev/null; then
            SESSION_PIDS+=("$pid")
            export DISPLAY=:$(head -n 1 "$HOME/display")
            unset XAUTHORITY
            return 0
        fi
        wait "$pid" 2>/dev/null
        note "display :$number was not free (attempt $attempt)"
    done
    note "the X server (Xvfb) did not come up on any display tried"
    cat "$HOME/xvfb.out" >&2
    return 1
}

# The panel window of trayer, into which tray icons are reparented.
tray_panel() {
    xdotool search --classname '^panel$' 2>/dev/null | head -n 1
}

tray_panel_exists() { test -n "$(tray_panel)"; }

start_tray_host() {
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
        --transparent false >"$HOME/trayer.out" 2>&1 &
    SESSION_PIDS+=($!)
    if ! wait_for 30 tray_panel_exists; then
        note "the tray host (trayer) did not come up on $DISPLAY"
        cat "$HOME/trayer.out" >&2
        note "the X server's output:"
        cat "$HOME/xvfb.out" >&2
        note "its sockets:"
        ls -la /tmp/.X11-unix/ 2>&1 | grep -F "X${DISPLAY#:}" >&2 || note "no socket file"
        return 1
    fi
    TRAY_PANEL=$(tray_panel)
}

# The window of the program's icon inside the tray host, or nothing.
tray_icon() {
    xwininfo -tree -id "$TRAY_PANEL" 2>/dev/null |
        awk 'tolower($0) ~ /\("skivora"/ { print $1; exit }'
}

tray_icon_embedded() { test -n "$(tray_icon)"; }
tray_icon_gone() { test -z "$(tray_icon)"; }

# The viewable top-level windows, one id a line (no window manager runs, so top-level
# windows are the root's children).
viewable_toplevels() {
    local id
    for id in $(xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }'); do
        if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            echo "$id"
        fi
    done
}

# A viewable top-level window with this title. Qt may append the application's name
# after an em dash, so that form counts as well.
toplevel_window() {
    local title=$1 id
    for id in $(xwininfo -root -children |
        awk -v exact=" \"$title\": " -v named=" \"$title \342\200\224 " \
            '$1 ~ /^0x/ && (index($0, exact) || index($0, named)) { print $1 }'); do
        if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

window_shown() { toplevel_window "$1" >/dev/null; }
window_hidden() { ! toplevel_window "$1" >/dev/null; }

# The log as UTF-8 text with LF line ends.
log_text() {
    iconv -f UTF-16LE -t UTF-8 2>/dev/null <"$LOG_FILE" | tr -d '\r'
}

log_started() { log_text | grep -q -- '-> Log started by: '; }
started_or_ended() { log_started || program_ended; }

# Starts $PROGRAM in the session, its output kept in $HOME/skivora.out, and returns once
# its log has begun; a program that ended first fails the test at once.
start_program() {
    step "starting the program"
    "$PROGRAM" >"$HOME/skivora.out" 2>&1 &
    PROGRAM_PID=$!
    SESSION_PIDS+=("$PROGRAM_PID")
    wait_for 30 started_or_ended && log_started || fail "no start line in $LOG_FILE"
}

# Settings.xml starts with a byte-order mark, which iconv reads for the byte order.
settings_text() {
    iconv -f UTF-16 -t UTF-8 2>/dev/null <"$SETTINGS_FILE" | tr -d '\r'
}

# A file appears on the Desktop in one step (a rename from the same file system), so
# the watcher sees exactly one record for it.
drop_on_desktop() {
    local name=$1
    printf 'content of %s\n' "$name" >"$TMPDIR/$name"
    mv "$TMPDIR/$name" "$DESKTOP/$name"
}

# A dialog of fixed size shows its own caption, exactly, and tells the window manager
# that it can only be moved and closed (Motif hints: functions move and close, a
# border, a title and a window menu; no resize, minimise or maximise).
check_fixed_dialog() {
    local id=$1 caption=$2 name hints
    name=$(xprop -id "$id" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
    [[ $name == "$caption" ]] || fail "the dialog's caption is \"$name\", not \"$caption\""
    hints=$(xprop -id "$id" _MOTIF_WM_HINTS)
    [[ $hints == *" = 0x3, 0x24, 0x1a, 0x0, 0x0" ]] ||
        fail "the dialog \"$caption\" offers more than moving and closing: $hints"
}

# Viewable top-level windows, one id a line: the main window is an ordinary one (the
# tray host's panel is a dock), while the tray menu and Qt's note are popups that
# bypass the window manager. No test step leaves a menu and a note open together.
toplevels_where() {
    local id info
    for id in $(viewable_toplevels); do
        info=$(xwininfo -id "$id" 2>/dev/null; xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null)
        if grep -q "Override Redirect State: $1" <<<"$info" &&
            ! grep -q _NET_WM_WINDOW_TYPE_DOCK <<<"$info"; then
            echo "$id"
        fi
    done
}
popup_shown() { test -n "$(toplevels_where yes)"; }
popup_gone() { test -z "$(toplevels_where yes)"; }
main_shown() { test -n "$(toplevels_where no)"; }
main_hidden() { test -z "$(toplevels_where no)"; }

open_tray_menu() {
    wait_for 30 popup_gone || fail "a tray menu is still open"
    xdotool mousemove --window "$(tray_icon)" 10 10 click 3
    wait_for 30 popup_shown || fail "the tray menu did not open"
    # A pointer left over the icon would bring up its tool tip, another popup.
    xdotool mousemove 640 700
}
