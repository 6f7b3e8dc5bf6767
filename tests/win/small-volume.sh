#!/bin/sh
# Runs a program of the Windows build under Wine (wine.sh) with a small volume of its
# own: a 64 KiB tmpfs mounted for the run, drive R: of the build's prefix, named to the
# program in SKIVORA_SMALL_VOLUME. Mounting needs root; without it the program runs
# without the volume, and its tests that need one say that they are skipped.
#
#   small-volume.sh BUILD-FOLDER PROGRAM [ARGUMENT...]
set -eu
here=$(cd "$(dirname "$0")" && pwd -P)
build=$(cd "$1" && pwd -P)
shift
drive="$build/wineprefix/dosdevices/r:"
at=$(mktemp -d /tmp/skivora-small-volume-XXXXXX)
mounted=
cleanup() {
    rm -f "$drive"
    if [ -n "$mounted" ]; then
        umount "$at" 2>/dev/null || umount -l "$at"
    fi
    rmdir "$at"
}
trap cleanup EXIT
"$here/wine.sh" "$build" --prepare
if mount -t tmpfs -o size=64k,mode=0755 tmpfs "$at" 2>/dev/null; then
    mounted=1
    ln -sfn "$at" "$drive"
    export SKIVORA_SMALL_VOLUME='R:\'
fi
# Not exec: the volume is unmounted after the run.
"$here/wine.sh" "$build" "$@"
