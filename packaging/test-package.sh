#!/usr/bin/env bash
# Checks the Debian package in the given build folder: lintian shows no error, the
# desktop entry and the AppStream metainfo validate, and then, as root, the package is
# installed with apt-get and the installed program is started once in a throw-away
# home (without root it is only inspected with dpkg-deb). A package that was not
# installed before is removed again at the end.
#
# Usage: packaging/test-package.sh build-package
set -u

BUILD=${1:?usage: test-package.sh build-folder}
note() { printf 'test-package: %s\n' "$*" >&2; }
fail() {
    note "FAILED: $*"
    exit 1
}

shopt -s nullglob
debs=("$BUILD"/skivora_*.deb)
((${#debs[@]} == 1)) || fail "expected one skivora_*.deb in $BUILD, found ${#debs[@]}"
DEB=$(realpath "${debs[0]}")
note "package $(basename "$DEB"): $(stat -c %s "$DEB") bytes"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/skivora-package.XXXXXX")
PROGRAM_PID=""
cleanup() {
    [[ -n $PROGRAM_PID ]] && kill "$PROGRAM_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

# lintian prints one line per finding; E: lines are errors.
lintian_args=()
[[ $(id -u) -eq 0 ]] && lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$DEB" >"$WORK/lintian.out" 2>&1
sed 's/^/    /' "$WORK/lintian.out" >&2
if grep -q '^E: ' "$WORK/lintian.out"; then
    fail "lintian reports errors"
fi
note "lintian: $(grep -c '^E: ' "$WORK/lintian.out") errors, $(grep -c '^W: ' "$WORK/lintian.out") warnings"

dpkg-deb -x "$DEB" "$WORK/tree" || fail "dpkg-deb cannot unpack the package"
for path in usr/bin/skivora usr/share/applications/skivora.desktop \
    usr/share/icons/hicolor/scalable/apps/skivora.svg \
    usr/share/metainfo/org.skivora.Skivora.metainfo.xml usr/share/man/man1/skivora.1.gz \
    usr/share/doc/skivora/copyright usr/share/doc/skivora/changelog.gz; do
    [[ -f $WORK/tree/$path ]] || fail "the package has no /$path"
done
dpkg-deb -f "$DEB" Depends | grep -q 'libqt6widgets6' || fail "Depends does not name the Qt libraries"
desktop-file-validate "$WORK/tree/usr/share/applications/skivora.desktop" ||
    fail "the desktop entry does not validate"
grep -qx 'Categories=Utility;' "$WORK/tree/usr/share/applications/skivora.desktop" ||
    fail "the desktop entry is not in Utility"
appstreamcli validate --no-net "$WORK/tree/usr/share/metainfo/org.skivora.Skivora.metainfo.xml" ||
    fail "the AppStream metainfo does not validate"
zcat "$WORK/tree/usr/share/man/man1/skivora.1.gz" | man -l - >/dev/null 2>"$WORK/man.err" ||
    fail "the manual page does not format"

if [[ $(id -u) -ne 0 ]]; then
    note "not root: the package was inspected with dpkg-deb, not installed"
    exit 0
fi

was_installed=no
dpkg-query -W -f='${Status}' skivora 2>/dev/null | grep -q 'install ok installed' && was_installed=yes
note "installing with apt-get"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$DEB" \
    >"$WORK/apt.out" 2>&1 || {
    sed 's/^/    /' "$WORK/apt.out" >&2
    fail "apt-get could not install the package"
}
if [[ $was_installed == no ]]; then
    trap 'cleanup; DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq skivora >/dev/null 2>&1' EXIT
fi
[[ $(command -v skivora) == /usr/bin/skivora ]] || fail "skivora is not on the PATH as /usr/bin/skivora"
[[ $(skivora --version) == "Skivora $(dpkg-deb -f "$DEB" Version)" ]] ||
    fail "skivora --version does not print the package's version"

# The installed program once, in a home of its own, on Qt's offscreen platform.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share
export XDG_RUNTIME_DIR=$WORK/home/runtime TMPDIR=$WORK/home/tmp QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$TMPDIR" "$HOME/Desktop" "$HOME/Documents"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf 'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOCUMENTS_DIR="$HOME/Documents"\n' \
    >"$XDG_CONFIG_HOME/user-dirs.dirs"
unset DISPLAY WAYLAND_DISPLAY
/usr/bin/skivora >"$WORK/skivora.out" 2>&1 &
PROGRAM_PID=$!

log_text() { iconv -f UTF-16LE -t UTF-8 2>/dev/null <"$XDG_DATA_HOME/Skivora/Log.txt" | tr -d '\r'; }
wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}
started() { log_text | grep -q -- '-> Log started by: '; }
moved() { [[ -f $HOME/Documents/Skivora/hello.txt && ! -e $HOME/Desktop/hello.txt ]]; }

wait_for 30 started || fail "the installed program wrote no start line"
printf 'hello\n' >"$TMPDIR/hello.txt" && mv "$TMPDIR/hello.txt" "$HOME/Desktop/hello.txt"
wait_for 30 moved || fail "the installed program did not move a Desktop file"
kill -TERM "$PROGRAM_PID"
wait "$PROGRAM_PID"
status=$?
PROGRAM_PID=""
[[ $status -eq 0 ]] || fail "the installed program ended with status $status"
log_text | grep -q -- '-> Log stopped' || fail "the log has no stop line"
note "the installed program started, moved a file and ended in order"
