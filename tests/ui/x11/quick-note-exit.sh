#!/usr/bin/env bash
# The program ended while Quick Note dialogs wait for answers: a batch nobody answered
# stays on the Desktop, whichever way the program is ended. Two runs, one ended by
# SIGTERM and one by the Exit hot key, each with two batches waiting for their notes,
# one of them clashing with a file already in the target folder. After each run both
# files are still on the Desktop, the clashing target file is untouched, each batch's
# log entry is "User aborted operation.", and the log ends with its stop lines.
#
# Usage: dbus-run-session -- quick-note-exit.sh path/to/skivora
set -u

PROGRAM=${1:?usage: quick-note-exit.sh path/to/skivora}
PROGRAM=$(realpath "$PROGRAM")
SESSION_LABEL=ui_x11_quick_note_exit
# shellcheck source=session.sh
source "$(dirname "$(realpath "$0")")/session.sh"

# The mapped Quick Note windows, one id a line. Qt may append the application's name
# to the title, so only its start is matched.
note_dialog_count() {
    xdotool search --onlyvisible --name '^Quick Note' 2>/dev/null | wc -l
}
note_dialogs_shown() { (($(note_dialog_count) == $1)); }

# QuickNote on, the target folder named; everything else takes its default, among
# them "rename aside" for a name already taken in the target.
write_settings() {
    mkdir -p "$APP_DATA"
    {
        printf '\xff\xfe'
        {
            printf '<?xml version="1.0" encoding="UTF-16"?>\r\n<Skivora>\r\n'
            printf '\t<DestinationFolder>%s/</DestinationFolder>\r\n' "$TARGET"
            printf '\t<QuickNote>true</QuickNote>\r\n</Skivora>\r\n'
        } | iconv -f UTF-8 -t UTF-16LE
    } >"$SETTINGS_FILE" || fail "could not write the settings"
}

# One run: start the program, let two batches wait for their notes, end the program the
# given way, and check that nothing of either batch moved.
run_and_end() {
    local how=$1

    step "[$how] preparing the Desktop and the target folder"
    rm -rf "$DESKTOP" "$TARGET" "$LOG_FILE"
    mkdir -p "$DESKTOP" "$TARGET"
    printf 'already in the target\n' >"$TARGET/clash.txt"
    write_settings

    step "[$how] starting the program"
    "$PROGRAM" >"$HOME/skivora.out" 2>&1 &
    PROGRAM_PID=$!
    SESSION_PIDS+=("$PROGRAM_PID")
    wait_for 30 started_or_ended && log_started || fail "no start line in $LOG_FILE"
    # The icon docks from the message loop, after the watcher was started and the hot
    # keys grabbed.
    wait_for 30 tray_icon_embedded || fail "no icon of the program inside the tray host"

    step "[$how] dropping two files, each a batch that waits for its note"
    drop_on_desktop "first.txt"
    wait_for 20 note_dialogs_shown 1 || fail "no Quick Note dialog for first.txt"
    check_fixed_dialog "$(xdotool search --onlyvisible --name '^Quick Note' | head -n 1)" \
        "Quick Note"
    drop_on_desktop "clash.txt"
    wait_for 20 note_dialogs_shown 2 || fail "no second Quick Note dialog for clash.txt"

    step "[$how] ending the program while both dialogs are open"
    case $how in
        SIGTERM) kill -TERM "$PROGRAM_PID" ;;
        hot-key) xdotool key ctrl+alt+shift+x ;;
    esac
    wait_for 20 program_ended || fail "the program is still running"
    wait "$PROGRAM_PID"
    local status=$?
    SESSION_PIDS=("${SESSION_PIDS[@]/$PROGRAM_PID/}")
    [[ $status -eq 0 ]] || fail "the program exited with status $status"

    step "[$how] checking that nothing moved"
    local name
    for name in first.txt clash.txt; do
        [[ $(cat "$DESKTOP/$name" 2>/dev/null) == "content of $name" ]] ||
            fail "$name is not on the Desktop as it was"
    done
    [[ $(cat "$TARGET/clash.txt") == "already in the target" ]] ||
        fail "the target's clash.txt was changed"
    [[ $(ls -A "$TARGET") == "clash.txt" ]] ||
        fail "the target folder holds more than its clash.txt: $(ls -A "$TARGET" | tr '\n' ' ')"

    step "[$how] checking the log"
    local aborted
    aborted=$(log_text | grep -c -- '-> User aborted operation\.$')
    [[ $aborted -eq 2 ]] || fail "$aborted batches logged as aborted instead of 2"
    ! log_text | grep -q 'Operation report' || fail "the log reports a move"
    local last_two
    last_two=$(log_text | tail -n 2)
    [[ $(head -n 1 <<<"$last_two") == *"-> Log stopped" ]] ||
        fail "the log's second last line is not the stop line"
    [[ $(tail -n 1 <<<"$last_two") == "===============================" ]] ||
        fail "the log does not end with the rule of 31 equals signs"
}

start_desktop_session

run_and_end SIGTERM
run_and_end hot-key

note "passed"
