#!/usr/bin/python3
"""The Windows program without windows, under Wine in the build's own prefix: its first
run writes the settings and the log, a file put on the prefix's Desktop moves into the
default target, and a stop (Ctrl+C) ends the log in order.

    headless_e2e.py BUILD-FOLDER PROGRAM
"""
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

build = Path(sys.argv[1]).resolve()
program = Path(sys.argv[2]).resolve()
wine = Path(__file__).resolve().parent / "wine.sh"
user = build / "wineprefix" / "drive_c" / "users" / "skivora"
desktop = user / "Desktop"
target = user / "Documents" / "Skivora"
app_data = user / "AppData" / "Local" / "Skivora"
DEADLINE = 60.0


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def wait_until(condition, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


subprocess.run([str(wine), str(build), "--prepare"], check=True)
# Every user folder must be the prefix's own before a Desktop-clearing program starts.
for folder in (desktop, user / "Documents", user / "AppData"):
    if folder.is_symlink() or not folder.is_dir():
        fail(f"{folder} is not a real folder of the prefix")
    if build not in folder.resolve().parents:
        fail(f"{folder} leads out of the build folder")

# A first run: no settings, no log, no target folder; the Desktop holds only the fixture.
for folder in (app_data, target):
    if folder.exists():
        subprocess.run(["rm", "-rf", "--one-file-system", str(folder)], check=True)
for item in desktop.iterdir():
    if item.is_dir() and not item.is_symlink():
        subprocess.run(["rm", "-rf", "--one-file-system", str(item)], check=True)
    else:
        item.unlink()

started = time.monotonic()
child = subprocess.Popen([str(wine), str(build), str(program)], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         start_new_session=True)
try:
    log = app_data / "Log.txt"
    if not wait_until(lambda: log.exists() and b"L\x00o\x00g\x00 \x00s\x00t\x00a\x00r\x00t" in log.read_bytes()):
        fail("no start line in the log")
    settings = app_data / "Settings.xml"
    if not settings.exists():
        fail("no Settings.xml after the start")

    # The watch gathers changes from its first read on, which comes a moment after the
    # start line: the fixture is renamed onto the Desktop again until it is taken.
    staging = user / "staging"
    staging.mkdir(exist_ok=True)
    (staging / "report.txt").write_bytes(b"contents of the report\r\n")
    moved = target / "report.txt"

    def arrived():
        if moved.exists():
            return True
        if (staging / "report.txt").exists():
            os.rename(staging / "report.txt", desktop / "report.txt")
        elif (desktop / "report.txt").exists():
            if not moved.exists():
                os.rename(desktop / "report.txt", staging / "report.txt")
        return moved.exists()

    if not wait_until(arrived):
        fail("the file on the Desktop never reached " + str(target))
    if moved.read_bytes() != b"contents of the report\r\n":
        fail("the moved file's contents changed")
    if (desktop / "report.txt").exists():
        fail("the file is still on the Desktop as well")
    moved_at = time.monotonic()
    if not wait_until(lambda: "report.txt moved" in log.read_bytes().decode("utf-16-le", "replace")):
        fail("the move never reached the log")

    # Wine turns SIGINT into the console's Ctrl+C for the program.
    os.killpg(child.pid, signal.SIGINT)
    try:
        child.wait(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        fail("the program did not end on Ctrl+C")
    if child.returncode != 0:
        fail(f"the program ended with {child.returncode}: {child.stdout.read()!r}")
finally:
    if child.poll() is None:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()

expected_settings = (Path(__file__).resolve().parent / "first-run" / "Settings.xml").read_bytes()
if settings.read_bytes() != expected_settings:
    (build / "Settings.xml.actual").write_bytes(settings.read_bytes())
    fail("Settings.xml differs from tests/win/first-run/Settings.xml (the actual file is in "
         "the build folder as Settings.xml.actual)")

# The log byte for byte, with each time stamp (the user's short date and long time) in
# the place the template marks with {stamp}.
# The template is UTF-8 with the log's own CR LF line ends.
template = (Path(__file__).resolve().parent / "first-run" / "Log.txt").read_bytes().decode("utf-8")
stamp = r"\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d{2}:\d{2} [AP]M"
pattern = "".join(stamp if part == "{stamp}" else re.escape(part)
                  for part in re.split(r"(\{stamp\})", template))
raw = log.read_bytes()
if raw[:2] == b"\xff\xfe":
    raw = raw[2:]
text = raw.decode("utf-16-le")
if not re.fullmatch(pattern, text):
    (build / "Log.txt.actual").write_bytes(log.read_bytes())
    fail("Log.txt differs from tests/win/first-run/Log.txt (the actual file is in the build "
         "folder as Log.txt.actual):\n" + text)
print(f"ok: first run, one move ({moved_at - started:.1f} s after the start), orderly stop")
