#!/bin/sh
# The simplest shell mover: one mv per name created in or moved into the Desktop.
# Usage: inotifywait-mover.sh DESKTOP TARGET
desktop=$1
target=$2
inotifywait -q -m -e create -e moved_to --format %f "$desktop" | while IFS= read -r name; do
    mv -n -- "$desktop/$name" "$target/$name"
done
