#!/bin/bash
# Runs a command with an X server of its own for the Windows program's windows under Wine:
# a fresh Xvfb on a free display, named to tests/win/wine.sh in SKIVORA_WINE_DISPLAY, and
# ended with the command. Never the user's own screen.
#
#   with-display.sh COMMAND [ARGUMENT...]
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ready() { [[ -s $work/display ]] && xdpyinfo -display ":$(head -n 1 "$work/display")" >/dev/null 2>&1; }

# -noreset: the server would otherwise reset when the readiness check below leaves, and
# drop Wine's first connection if it came in during that reset (see
# tests/ui/x11/session.sh).
server=""
for attempt in 1 2 3 4 5 6 7 8; do
    : >"$work/display"
    Xvfb ":$((1000 + RANDOM % 30000))" -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp \
        3>"$work/display" >"$work/xvfb.out" 2>&1 &
    pid=$!
    # The server writes its number when it listens, or ends when the number was taken.
    for _ in $(seq 300); do
        ready && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if ready && kill -0 "$pid" 2>/dev/null; then
        server=$pid
        break
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
done
if [[ -z $server ]]; then
    echo "with-display.sh: no X server came up" >&2
    cat "$work/xvfb.out" >&2
    exit 1
fi

SKIVORA_WINE_DISPLAY=":$(head -n 1 "$work/display")" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
