#!/usr/bin/python3
"""The setup program under Wine in the build's own prefix: a silent installation puts the
program, its uninstaller, its Start-menu entry and its uninstall entry in place and nothing
on the Desktop; /STARTUP adds the sign-in entry; a running Skivora stops both the setup and
the uninstaller before they change anything, while a window of another program with the
same caption does not; and the uninstaller takes away all that the setup made and leaves
the user's settings and log alone.

    installer_test.py BUILD-FOLDER SETUP PROGRAM VERSION MAKENSIS

PROGRAM is the Skivora.exe that SETUP carries. The running-program cases need an X server
for the stand-in's window (SKIVORA_WINE_DISPLAY, which tests/win/with-display.sh gives);
without one they are skipped, and the run says so.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from contextlib import nullcontext
from pathlib import Path

build = Path(sys.argv[1]).resolve()
setup = Path(sys.argv[2]).resolve()
program = Path(sys.argv[3]).resolve()
version = sys.argv[4]
makensis = sys.argv[5]
wine = Path(__file__).resolve().parent / "wine.sh"
display = os.environ.get("SKIVORA_WINE_DISPLAY", "")
# Outside the prefix, so that nothing of the test's own is left in it.
scratch = build / "installer-test"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Skivora"
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
DEADLINE = 60.0


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(condition, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


def run_wine(*arguments, check_status=True):
    """Runs a Windows program to its end; its exit code and its output as text."""
    # Without the X server: they show no window, and Wine starts faster without one.
    environment = {name: value for name, value in os.environ.items()
                   if name != "SKIVORA_WINE_DISPLAY"}
    result = subprocess.run([str(wine), str(build), *map(str, arguments)], env=environment,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
    output = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    if check_status and result.returncode != 0:
        raise Failure(f"{' '.join(map(str, arguments))} ended with {result.returncode}:\n"
                      + output + result.stderr.decode("utf-8", "replace"))
    return result.returncode, output


def registry_values(key):
    """The values under a key as {name: (type, data)}, or None when there is no key."""
    status, output = run_wine("reg", "query", key, check_status=False)
    if status != 0:
        return None
    values = {}
    for line in output.splitlines():
        match = re.fullmatch(r"    (.+?)    (REG_\w+)    ?(.*)", line)
        if match:
            values[match[1]] = (match[2], match[3])
    return values


def windows_path(text):
    # Windows compares paths without regard to case, and so does this test.
    return text.lower()


class Places:
    """Where the setup writes, as this prefix's registry and environment name them."""

    def __init__(self):
        folders = registry_values(SHELL_FOLDERS)
        check(folders is not None, "the prefix has no User Shell Folders")
        _, output = run_wine("cmd", "/c", "set")
        environment = {}
        for line in output.splitlines():
            name, _, value = line.partition("=")
            environment[name.upper()] = value

        def expand(value):
            return re.sub(r"%([^%]+)%", lambda m: environment.get(m[1].upper(), m[0]), value)

        names = {"Desktop": "Desktop", "Programs": "Programs", "StartUp": "StartUp",
                 "Local AppData": "LocalAppData"}
        windows = {key: expand(folders[name][1]) for name, key in names.items()}
        windows["Profile"] = environment["USERPROFILE"]
        keys = list(windows)
        _, output = run_wine("winepath", "-u", *(windows[key] for key in keys))
        unix = dict(zip(keys, (Path(line) for line in output.splitlines())))
        check(len(unix) == len(keys), "winepath did not convert every folder:\n" + output)
        for key in keys:
            check(build in unix[key].resolve().parents,
                  f"{key} ({unix[key]}) lies outside the build folder")

        self.profile = unix["Profile"]
        self.desktop = unix["Desktop"]
        self.start_menu_entry = unix["Programs"] / "Skivora.lnk"
        self.sign_in_entry = unix["StartUp"] / "Skivora.lnk"
        self.data = unix["LocalAppData"] / "Skivora"
        self.programs = unix["LocalAppData"] / "Programs"
        self.install = self.programs / "Skivora"
        self.install_windows = windows["LocalAppData"] + r"\Programs\Skivora"
        self.program_windows = self.install_windows + r"\Skivora.exe"
        self.uninstaller_windows = self.install_windows + r"\Uninstall.exe"


def profile_tree(places):
    """Every file and folder of the user's profile, its temporary files included."""
    found = set()
    for folder, folders, files in os.walk(places.profile):
        relative = Path(folder).relative_to(places.profile)
        found.update(str(relative / name) + "/" for name in folders)
        found.update(str(relative / name) for name in files)
    return found


def installed_files(places):
    """Each file that a setup or an uninstaller run would write or remove, with its time
    (the setup writes the uninstaller and the shortcuts anew each time)."""
    state = {}
    paths = [places.start_menu_entry, places.sign_in_entry]
    if places.install.is_dir():
        paths += sorted(places.install.iterdir())
    for path in paths:
        if path.exists():
            info = path.stat()
            state[str(path)] = (info.st_size, info.st_mtime_ns)
    return state


def check_shortcut(path, places):
    check(path.is_file(), f"no shortcut {path}")
    # The link's target is stored as the full Windows path, in the system's code page.
    check(windows_path(places.program_windows).encode() in path.read_bytes().lower(),
          f"{path.name} does not lead to {places.program_windows}")


def check_installed(places, desktop_before, registry=True):
    check(places.install.is_dir(), f"no folder {places.install}")
    contents = sorted(item.name for item in places.install.iterdir())
    check(contents == ["Skivora.exe", "Uninstall.exe"],
          f"{places.install} holds {contents}, not the program and its uninstaller")
    check((places.install / "Skivora.exe").read_bytes() == program.read_bytes(),
          "the installed Skivora.exe is not the build's")
    check_shortcut(places.start_menu_entry, places)
    check(sorted(os.listdir(places.desktop)) == desktop_before,
          "the setup put something on the Desktop: " + str(sorted(os.listdir(places.desktop))))
    if not registry:
        return

    values = registry_values(UNINSTALL_KEY)
    check(values is not None, f"no key {UNINSTALL_KEY}")
    uninstaller = f'"{places.uninstaller_windows}"'
    expected = {
        "DisplayName": ("REG_SZ", "Skivora"),
        "DisplayVersion": ("REG_SZ", version),
        "Publisher": ("REG_SZ", "Skivora developers"),
        "DisplayIcon": ("REG_SZ", places.program_windows + ",0"),
        "InstallLocation": ("REG_SZ", places.install_windows),
        "UninstallString": ("REG_SZ", uninstaller),
        "QuietUninstallString": ("REG_SZ", uninstaller + " /S"),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
    }
    for name, (kind, data) in expected.items():
        actual = values.get(name)
        check(actual is not None and actual[0] == kind
              and windows_path(actual[1]) == windows_path(data),
              f"{name} is {actual}, not {(kind, data)}")
    kind, size = values.get("EstimatedSize", (None, "0"))
    folder_size = sum(item.stat().st_size for item in places.install.iterdir())
    check(kind == "REG_DWORD" and abs(int(size, 16) - folder_size // 1024) <= 4,
          f"EstimatedSize is {kind} {size}, the folder holds {folder_size // 1024} KB")


def stand_in(name):
    """A window captioned "Skivora" in a process whose file is the given name, while the
    block runs. Its window is waited for on the X server, and for its end."""
    folder = scratch / name.removesuffix(".exe")
    folder.mkdir(parents=True)
    (folder / "stand-in.nsi").write_text(
        "Unicode true\nTarget amd64-unicode\nName Skivora\nCaption Skivora\n"
        f'OutFile "{name}"\nRequestExecutionLevel user\nSilentInstall silent\n'
        'Section\nMessageBox MB_OK "A window captioned Skivora."\nSectionEnd\n')
    subprocess.run([makensis, "-V1", "stand-in.nsi"], cwd=folder, check=True, timeout=DEADLINE)
    return StandIn(folder / name)


def skivora_windows():
    """How many windows captioned exactly "Skivora" the X server shows."""
    found = subprocess.run(["xdotool", "search", "--name", "^Skivora$"],
                           env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=DEADLINE)
    return len(found.stdout.split())


class StandIn:
    """The stand-in's process, killed at the end of the block."""

    def __init__(self, path):
        self.path = path
        self.child = None
        self.windows_before = 0

    def __enter__(self):
        self.windows_before = skivora_windows()
        self.child = subprocess.Popen([str(wine), str(build), str(self.path)],
                                      env=dict(os.environ, SKIVORA_WINE_DISPLAY=display),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True)
        if not wait_until(lambda: skivora_windows() > self.windows_before):
            self.end()
            raise Failure(f"{self.path.name} showed no window")
        return self

    def __exit__(self, *exception):
        self.end()

    def end(self):
        # Killing Wine's process of a program ends the program; the server takes its
        # window away.
        if self.child and self.child.poll() is None:
            os.killpg(self.child.pid, signal.SIGKILL)
            self.child.wait()
        if self.child and not wait_until(lambda: skivora_windows() == self.windows_before):
            raise Failure(f"the window of {self.path.name} stayed after its end")


def uninstall(places):
    """Runs a copy of the uninstaller from outside the installation with _?=, which makes
    it work in place and to its end, so that its exit code is the outcome."""
    copy = scratch / "Uninstall.exe"
    shutil.copyfile(places.install / "Uninstall.exe", copy)
    try:
        return run_wine(copy, "/S", "_?=" + places.install_windows, check_status=False)[0]
    finally:
        copy.unlink()


def remove(path):
    if path.is_dir() and not path.is_symlink():
        subprocess.run(["rm", "-rf", "--one-file-system", str(path)], check=True)
    elif path.exists() or path.is_symlink():
        path.unlink()


def clean_up(places, key_may_exist=True):
    """Takes away what a run made, whatever it reached, and brings back the settings and
    log that were there before it. A run that was killed left its scratch folder, and the
    next run calls this first."""
    for path in (places.install, places.start_menu_entry, places.sign_in_entry):
        remove(path)
    if key_may_exist:
        run_wine("reg", "delete", UNINSTALL_KEY, "/f", check_status=False)
    saved = scratch / "saved-data"
    # Once the data that was there is aside, whatever is in its place is the run's.
    if (scratch / "data-aside").exists() or saved.is_dir():
        remove(places.data)
    if saved.is_dir():
        saved.rename(places.data)
    if (scratch / "programs-made").exists() and places.programs.is_dir() \
            and not any(places.programs.iterdir()):
        places.programs.rmdir()
    remove(scratch)


def main():
    started = time.monotonic()
    if not setup.is_file():
        print(f"FAIL: no {setup}: build the installer target first")
        return 1
    subprocess.run([str(wine), str(build), "--prepare"], check=True, timeout=DEADLINE)
    places = Places()
    if scratch.exists() or places.install.exists():
        clean_up(places)
    scratch.mkdir()
    if not places.programs.exists():
        (scratch / "programs-made").touch()
    # Settings and a log that another test left stay aside for the run.
    if places.data.exists():
        places.data.rename(scratch / "saved-data")
    (scratch / "data-aside").touch()
    profile_before = profile_tree(places)
    desktop_before = sorted(os.listdir(places.desktop))
    key_removed = False

    try:
        if not display:
            print("skipped: the cases with a running program, which need SKIVORA_WINE_DISPLAY")
        # A window captioned Skivora that is not the program's, as Explorer shows the
        # target folder, for the whole run: neither the setup nor the uninstaller may
        # take it for Skivora. (It also keeps Wine's desktop process up, which each
        # program would otherwise try to start, at a second's cost.)
        with stand_in("Folder.exe") if display else nullcontext():
            status = run_wine(setup, "/S", check_status=False)[0]
            beside = " beside another program's window captioned Skivora" if display else ""
            check(status == 0, f"the setup ended with {status}{beside}")
            check_installed(places, desktop_before)
            check(not places.sign_in_entry.exists(), "a sign-in entry without /STARTUP")

            status = run_wine(setup, "/S", "/STARTUP", check_status=False)[0]
            check(status == 0, f"the setup with /STARTUP ended with {status}{beside}")
            check_installed(places, desktop_before, registry=False)
            check_shortcut(places.sign_in_entry, places)

            if display:
                with stand_in("Skivora.exe"):
                    before = installed_files(places)
                    status = run_wine(setup, "/S", check_status=False)[0]
                    check(status != 0, "the setup ran over a running Skivora")
                    check(installed_files(places) == before,
                          "the setup changed files, then stopped for the running Skivora")
                    status = uninstall(places)
                    check(status != 0, "the uninstaller ran while Skivora was running")
                    check(installed_files(places) == before,
                          "the uninstaller removed a part, then stopped for the running Skivora")
                check(registry_values(UNINSTALL_KEY) is not None,
                      "the uninstaller removed its key, then stopped for the running Skivora")

            places.data.mkdir()
            settings = "<?xml version=\"1.0\"?>\r\n<Settings/>\r\n".encode("utf-16")
            log = "The user's own log.\r\n".encode("utf-16")
            (places.data / "Settings.xml").write_bytes(settings)
            (places.data / "Log.txt").write_bytes(log)
            status = uninstall(places)
            check(status == 0, f"the uninstaller ended with {status}{beside}")
        key_removed = registry_values(UNINSTALL_KEY) is None
        check(key_removed, f"{UNINSTALL_KEY} is still there")
        kept = sorted(item.name for item in places.data.iterdir()) if places.data.is_dir() else []
        check(kept == ["Log.txt", "Settings.xml"]
              and (places.data / "Settings.xml").read_bytes() == settings
              and (places.data / "Log.txt").read_bytes() == log,
              "the user's settings and log did not survive the uninstaller")
        data = places.data.relative_to(places.profile)
        left = profile_tree(places) - profile_before - {
            f"{data}/", f"{data / 'Settings.xml'}", f"{data / 'Log.txt'}",
            f"{places.programs.relative_to(places.profile)}/"}
        check(not left, f"the uninstaller left {sorted(left)}")
    except Failure as failure:
        print("FAIL: " + str(failure))
        return 1
    finally:
        if "Skivora.lnk" not in desktop_before:
            remove(places.desktop / "Skivora.lnk")
        clean_up(places, key_may_exist=not key_removed)
    running = "running program, " if display else ""
    print(f"ok: install, sign-in entry, {running}uninstall ({time.monotonic() - started:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
