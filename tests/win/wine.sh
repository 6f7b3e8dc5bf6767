#!/bin/sh
# Runs a program of the Windows build under Wine, in the build's own prefix and with a
# scratch home inside the build folder: never the user's prefix or home. A program under
# test clears a Desktop, so the prefix's user folders (Desktop, Documents, AppData...) are
# real folders of the prefix, not Wine's usual links into the home.
#
#   wine.sh BUILD-FOLDER PROGRAM [ARGUMENT...]   run PROGRAM
#   wine.sh BUILD-FOLDER --prepare               only make the prefix and start its server
#   wine.sh BUILD-FOLDER --end                   end the prefix's server, drop the volumes
set -eu
build=$(cd "$1" && pwd -P)
shift
prefix="$build/wineprefix"
home="$build/wine-home"
volume="/dev/shm/skivora-win-$(id -u)-$(printf %s "$build" | cksum | cut -d' ' -f1)"
small="$build/small-volume"

export WINEPREFIX="$prefix" HOME="$home" USER=skivora LOGNAME=skivora
export XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/.run"
export WINEDEBUG="${WINEDEBUG:--all}" WINEARCH=win64
# No Mono or Gecko installers, and no menu entries made in the home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Programs have no windows unless a test gives them an X display of its own (an Xvfb) in
# SKIVORA_WINE_DISPLAY: never the user's screen.
unset WAYLAND_DISPLAY
if [ -n "${SKIVORA_WINE_DISPLAY:-}" ]; then
    export DISPLAY="$SKIVORA_WINE_DISPLAY"
else
    unset DISPLAY
fi
# Wine takes the user's regional formats from the Unix locale: one fixed locale (en-US to
# Wine) keeps the time stamps that the tests read the same on every machine.
export LC_ALL=C.UTF-8 LANG=C.UTF-8

case "$prefix" in "$build"/*) ;; *) echo "wine.sh: prefix outside the build" >&2; exit 2 ;; esac

# A step of this script that fails ends it at once (set -e), often without a word; say
# so, or a test that never started shows as a failure with no output at all. The exec of
# the program below drops the trap, so a test's own status is not told here.
trap 'status=$?; [ "$status" -eq 0 ] || echo "wine.sh: stopped with status $status" >&2' EXIT

# Replaces every link among the prefix's user folders with a real, empty folder.
unlink_user_folders() {
    for user in "$prefix/drive_c/users/"*; do
        [ -d "$user" ] || continue
        for entry in "$user"/* "$user"/AppData/*; do
            if [ -L "$entry" ]; then
                rm -f "$entry"
                mkdir -p "$entry"
            fi
        done
    done
}

# Refuses to run anything when a user folder of the prefix leads out of the build.
check_user_folders() {
    for user in "$prefix/drive_c/users/"*; do
        [ -d "$user" ] || continue
        for entry in "$user"/* "$user"/AppData/*; do
            if [ -L "$entry" ]; then
                echo "wine.sh: $entry is a link; refusing to run" >&2
                exit 2
            fi
        done
    done
}

prepare() {
    mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/.run"
    chmod 700 "$home/.run"
    (
        flock 9
        if [ ! -f "$prefix/.skivora-ready" ]; then
            rm -rf "$prefix"
            wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
            wineserver --wait </dev/null >/dev/null 2>&1 9>&- || true
            [ -d "$prefix/drive_c/users" ] || { echo "wine.sh: wineboot made no prefix" >&2; exit 2; }
            unlink_user_folders
            touch "$prefix/.skivora-ready"
        fi
        check_user_folders
        # A second volume for the moves that must copy: drive T: on the /dev/shm tmpfs,
        # in a folder of this build's own.
        if [ -d /dev/shm ] && [ "$(stat -f -c %i /dev/shm)" != "$(stat -f -c %i "$build")" ]; then
            mkdir -p "$volume"
            ln -sfn "$volume" "$prefix/dosdevices/t:"
        fi
        # A volume that a copy can fill: drive S: on a tmpfs of 512 KiB of this build's
        # own. Only root can mount it; without it the tests that need it skip.
        if [ "$(id -u)" = 0 ] && mkdir -p "$small" &&
            { mountpoint -q "$small" ||
                mount -t tmpfs -o size=512k,mode=0755 skivora-small "$small" 2>/dev/null; }; then
            ln -sfn "$small" "$prefix/dosdevices/s:"
        else
            rm -f "$prefix/dosdevices/s:"
        fi
        # One server for the whole run, and Wine's own services in it, all started with
        # their input and output closed: a server or service that Wine starts along with
        # a test inherits the test's output, and a runner reading that pipe (ctest's test
        # discovery) would wait for it until the server ends. Nor may they keep the lock
        # (9). wineserver -p fails (2) when the prefix's server already runs.
        if wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
            wineboot </dev/null >/dev/null 2>&1 9>&- || true
            # A test that points the shell folders into a home of its own puts them back
            # when it ends; one that was killed cannot, so every run begins with them as
            # the prefix made them.
            key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
            for folder in 'Desktop=Desktop' 'Personal=Documents' 'Local AppData=AppData\Local'; do
                wine reg add "$key" /v "${folder%%=*}" /t REG_EXPAND_SZ \
                    /d "%USERPROFILE%\\${folder#*=}" /f </dev/null >/dev/null 2>&1 9>&- || true
            done
        fi
    ) 9>"$build/wineprefix.lock"
}

case "${1:-}" in
    --prepare)
        prepare
        ;;
    --end)
        [ -d "$prefix" ] && wineserver -k </dev/null >/dev/null 2>&1 || true
        rm -rf --one-file-system "$volume"
        rm -f "$prefix/dosdevices/s:"
        if mountpoint -q "$small"; then
            umount "$small" || umount -l "$small"
        fi
        [ -d "$small" ] && rmdir "$small" 2>/dev/null || true
        ;;
    *)
        prepare
        exec wine "$@"
        ;;
esac
