#!/bin/sh
# Installs the Debian packages that the build and the tests need and that are missing.
set -eu

# Build: the core, the windows and the hot keys.
PACKAGES="cmake ninja-build g++ pkg-config libpugixml-dev libicu-dev qt6-base-dev qt6-svg-dev \
libxcb1-dev libxcb-keysyms1-dev"
# Tests: GoogleTest, a real X server with a tray host for the integration test, the
# desktop entry's validator; a private session bus, with Python's D-Bus binding for the
# stand-ins of the desktop's tray watcher, notification service and portal; and a
# headless Wayland compositor with Qt's Wayland platform for the hot keys on Wayland.
if [ "${1:-}" = "test" ] || [ "${1:-}" = "bench" ]; then
    PACKAGES="$PACKAGES googletest libgtest-dev libgmock-dev xvfb x11-utils dbus-x11 trayer xdotool \
desktop-file-utils dbus-daemon python3-dbus python3-gi weston qt6-wayland"
fi
# Fuzzing: clang with libFuzzer and the sanitizer runtimes, and the symbolizer that
# names the lines in a crash's stack.
if [ "${1:-}" = "test" ]; then
    PACKAGES="$PACKAGES clang-14 libclang-rt-14-dev llvm-14"
    # The Windows program: MinGW-w64 with POSIX threads (std::thread), 64-bit Wine, the
    # fonts that its windows are drawn with, and NSIS for its installer.
    PACKAGES="$PACKAGES wine64 wine fonts-wine g++-mingw-w64-x86-64-posix nsis"
fi
# Screenshots for the README.
if [ "${1:-}" = "screenshots" ]; then
    PACKAGES="$PACKAGES xvfb x11-utils dbus-x11 trayer xdotool imagemagick"
fi
# The Debian package (`make package`, `make test-package`): CPack's dependency finder,
# and the checks of the package, its desktop entry and its AppStream metainfo.
if [ "${1:-}" = "package" ]; then
    PACKAGES="$PACKAGES dpkg-dev file fakeroot lintian desktop-file-utils appstream"
fi
# Tests with the real applications (`make test-apps`): the applications themselves, a
# private X server for the screenshot tool, a terminal for vim and Emacs, inotifywait to
# record what each does, and the Python that LibreOffice's UNO bridge is built for.
if [ "${1:-}" = "apps" ]; then
    PACKAGES="$PACKAGES chromium firefox-esr libreoffice-writer-nogui python3-uno \
libreoffice-script-provider-python vim emacs-nox tmux wget curl imagemagick xvfb inotify-tools coreutils \
python3"
fi
# Benchmarks: the alternatives they are measured against, and the plot.
if [ "${1:-}" = "bench" ]; then
    PACKAGES="$PACKAGES inotify-tools python3 python3-watchdog gnuplot-nox"
fi

missing=""
for pkg in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
