# Shared by the Wayland and XWayland hot-key tests: the stand-in desktop portal and
# the program, on top of ../x11/session.sh. Source it from bash after session.sh.

STAND_IN=$(dirname "${BASH_SOURCE[0]}")/../portal/portal.py
PORTAL_PID=""

portal_call() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.portal.Desktop \
        /org/freedesktop/portal/desktop "org.skivora.test.PortalStandIn.$1" "${@:2}"
}

# Presses a shortcut of the program's own portal session.
portal_press() {
    portal_call Press "string:$1" boolean:true >/dev/null || fail "the stand-in could not press $1"
}

bound_text() { portal_call Bound 2>/dev/null; }

# The stand-in reports what was bound as JSON: an id with its description and its
# preferred trigger.
bound_pair() {
    bound_text | grep -q "\"id\": \"$1\", \"description\": \"[^\"]*Skivora[^\"]*\", \"preferred_trigger\": \"$2\""
}

three_bound() { [[ $(bound_text | grep -o '"id"' | wc -l) -eq 3 ]]; }

# Waits for the program's three shortcuts, each with its own keys as the trigger.
check_bound() {
    wait_for 30 three_bound || fail "the portal holds no three shortcuts: $(bound_text)"
    bound_pair show-window 'CTRL+ALT+SHIFT+h' ||
        fail "show-window is not Ctrl+Alt+Shift+H: $(bound_text)"
    bound_pair exit 'CTRL+ALT+SHIFT+x' || fail "exit is not Ctrl+Alt+Shift+X: $(bound_text)"
    bound_pair show-icon 'CTRL+ALT+SHIFT+i' ||
        fail "show-icon is not Ctrl+Alt+Shift+I: $(bound_text)"
}

start_portal() {
    "$STAND_IN" "$1" >"$HOME/portal.out" 2>&1 &
    PORTAL_PID=$!
    SESSION_PIDS+=("$PORTAL_PID")
    wait_for 30 grep -q '^ready$' "$HOME/portal.out" || fail "the stand-in portal did not start"
}

portal_gone() { ! bound_text >/dev/null; }

stop_portal() {
    kill "$PORTAL_PID" && wait "$PORTAL_PID" 2>/dev/null
    SESSION_PIDS=("${SESSION_PIDS[@]/$PORTAL_PID/}")
    wait_for 30 portal_gone || fail "the stand-in portal is still on the bus"
}

start_lines() { log_text | grep -c -- '-> Log started by: '; }

# Starts the program and waits for its own start line in the log, which an earlier run
# may have written to already.
start_program() {
    local before
    before=$(start_lines)
    "$PROGRAM" >"$HOME/skivora.out" 2>&1 &
    PROGRAM_PID=$!
    SESSION_PIDS+=("$PROGRAM_PID")
    started() { (($(start_lines) > before)); }
    started_or_ended() { started || program_ended; }
    wait_for 30 started_or_ended && started || fail "no start line in $LOG_FILE"
}

# Waits for the program to end with this status, its log closed in order.
program_ends_with() {
    local expected=$1 status
    wait_for 30 program_ended || fail "the program is still running"
    wait "$PROGRAM_PID"
    status=$?
    SESSION_PIDS=("${SESSION_PIDS[@]/$PROGRAM_PID/}")
    [[ $status -eq $expected ]] || fail "the program exited with status $status"
    [[ $(log_text | tail -n 2 | head -n 1) == *"-> Log stopped" ]] ||
        fail "the log's second last line is not the stop line"
}
