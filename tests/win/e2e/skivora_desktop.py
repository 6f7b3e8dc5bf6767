"""The Windows program in Wine's virtual desktop, with the driver beside it: what the
end-to-end test and the screenshots share.

Wine's virtual desktop (`explorer /desktop=NAME,WxH`) is one X window that holds every
window of the programs started in it, and a taskbar (Shell_TrayWnd) along its bottom edge,
shown while it holds an icon, whose right end is the notification area: squares as high
as the taskbar, the first icon at the right end. Explorer draws the icons itself (no X
tray host is needed), shows an icon's tip in a tooltips_class32 window of its own when
the pointer rests on it, and sends the clicks on it to the icon's owner as its callback
message.
"""
import collections
import itertools
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

DEADLINE = 60.0
# Each session gets a desktop of its own name: one that just ended may still be closing.
_sessions = itertools.count(1)


class Failure(Exception):
    pass


def utf16_text(path):
    """A UTF-16LE file as text, also while another process is writing it."""
    raw = path.read_bytes()
    if raw[:2] == b"\xff\xfe":
        raw = raw[2:]
    return raw[: len(raw) // 2 * 2].decode("utf-16-le", "replace")


def clear_folder(folder, build, keep=False):
    """Removes a folder of the build's prefix (only its contents when keep)."""
    if build not in folder.resolve().parents:
        raise Failure(f"{folder} is not inside the build folder")
    if not folder.exists():
        return
    if not keep:
        subprocess.run(["rm", "-rf", "--one-file-system", str(folder)], check=True)
        return
    for item in folder.iterdir():
        if item.is_dir() and not item.is_symlink():
            subprocess.run(["rm", "-rf", "--one-file-system", str(item)], check=True)
        else:
            item.unlink()


def put(folder, staging, name, contents=b"contents\r\n"):
    """Puts a finished file into the folder in one step, as a download that ends does."""
    staging.mkdir(exist_ok=True)
    (staging / name).write_bytes(contents)
    os.rename(staging / name, folder / name)


def windows_path(path):
    """The path as Wine's Z: drive, which is the Unix root, shows it."""
    return "Z:" + str(path).replace("/", "\\")


class Desktop:
    """Starts PROGRAM in a virtual desktop of its own and the driver on that desktop;
    on leaving, ends every process it started, even after a failure."""

    def __init__(self, build, program, driver, size=(1024, 768), name=None):
        self.build = Path(build)
        self.program = Path(program)
        self.driver_path = Path(driver)
        self.size = size
        self.name = name or f"skivora-e2e-{os.getpid()}-{next(_sessions)}"
        self.wine = Path(__file__).resolve().parent.parent / "wine.sh"
        self.explorer = None
        self.driver_process = None
        self.driver_pid = None
        self.explorer_pid = None
        self.program_pids = set()
        self.lines = queue.Queue()
        # The last exchanges with the driver, shown when a check fails.
        self.history = collections.deque(maxlen=40)

    # Processes.

    def __enter__(self):
        width, height = self.size
        # The program starts in the prefix user's Documents folder, which its folder
        # picker shows first, rather than in whatever folder the test was run from.
        self.explorer = subprocess.Popen(
            [str(self.wine), str(self.build), "explorer",
             f"/desktop={self.name},{width}x{height}", windows_path(self.program)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            cwd=self.build / "wineprefix" / "drive_c" / "users" / "skivora" / "Documents",
            start_new_session=True)
        try:
            # The driver needs no X display: its keys go through the Wine server.
            environment = dict(os.environ)
            environment.pop("SKIVORA_WINE_DISPLAY", None)
            self.driver_process = subprocess.Popen(
                [str(self.wine), str(self.build), str(self.driver_path), self.name],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                env=environment, start_new_session=True)
            threading.Thread(target=self._read, daemon=True).start()
            ready = self._reply()
            if not ready.get("ready"):
                raise Failure(f"the driver did not start: {ready}")
            self.driver_pid = ready["pid"]
            # The taskbar is there from the start, shown once it holds an icon.
            tray = self.wait_for(
                lambda: [w for w in self.top() if w["class"] == "Shell_TrayWnd"],
                "Wine's virtual desktop has no taskbar")
            self.explorer_pid = tray[0]["pid"]
            self.wait_for(self._find_program, "the program made no window")
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None and self.history:
            try:
                self.top()
            except Failure:
                pass
            print("The driver's last exchanges:\n  " + self.history_text(), flush=True)
        try:
            if self.driver_process and self.driver_process.poll() is None:
                for pid in list(self.program_pids):
                    try:
                        if self.driver("alive", pid)["alive"]:
                            self.driver("kill", pid)
                    except Failure:
                        pass
        finally:
            self._end_driver()
            self._end_explorer()
        return False

    def _end_driver(self):
        process = self.driver_process
        if process is None:
            return
        try:
            process.stdin.close()
        except OSError:
            pass
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()

    def _end_explorer(self):
        process = self.explorer
        if process is None:
            return
        # The desktop closes a moment after its last program ends.
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            for sent in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(process.pid, sent)
                except ProcessLookupError:
                    break
                try:
                    process.wait(timeout=5)
                    break
                except subprocess.TimeoutExpired:
                    continue

    # The driver.

    def _read(self):
        for line in self.driver_process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def _reply(self, timeout=DEADLINE):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise Failure("the driver did not answer") from None
        if line is None:
            raise Failure("the driver ended")
        return json.loads(line)

    def driver(self, *fields):
        """Runs one driver command; its error is a failure."""
        line = "\t".join(str(field) for field in fields) + "\n"
        try:
            self.driver_process.stdin.write(line.encode("utf-8"))
            self.driver_process.stdin.flush()
        except OSError as error:
            raise Failure(f"the driver is gone: {error}") from None
        reply = self._reply()
        self._remember(line.strip(), reply)
        if "error" in reply:
            raise Failure(f"driver {' '.join(str(f) for f in fields)}: {reply['error']}")
        return reply

    def _remember(self, command, reply):
        if "windows" in reply:
            shown = [f"{w['class']}:{w.get('text', '')!r}:{w.get('id', w.get('pid'))}"
                     for w in reply["windows"] if w["visible"]]
            reply = f"shown: {' '.join(shown)[:300]}"
        entry = f"{command} -> {str(reply)[:300]}"
        if self.history and self.history[-1][1] == entry:
            self.history[-1][2] += 1
        else:
            self.history.append([time.monotonic(), entry, 1])

    def history_text(self):
        return "\n  ".join(f"{at:.2f} {entry}" + (f" (x{count})" if count > 1 else "")
                            for at, entry, count in self.history)

    # Waiting.

    @staticmethod
    def wait(condition, deadline=DEADLINE):
        """The condition's first true value, or None once the deadline passes."""
        end = time.monotonic() + deadline
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > end:
                return None
            time.sleep(0.05)

    def wait_for(self, condition, message, deadline=DEADLINE):
        value = self.wait(condition, deadline)
        if not value:
            raise Failure(message)
        return value

    def wait_for_taken(self, folder, staging, name, condition, message):
        """Waits for the condition that shows the file on the Desktop was taken. One left
        there (it came before the program's watch began, or before its pause was lifted)
        is taken off and put there again each second: a new arrival each time."""
        again = time.monotonic() + 1

        def taken():
            nonlocal again
            value = condition()
            if not value and time.monotonic() > again:
                again = time.monotonic() + 1
                if (folder / name).exists():
                    os.rename(folder / name, staging / name)
                    os.rename(staging / name, folder / name)
            return value

        return self.wait_for(taken, message)

    @staticmethod
    def note(message):
        print("note: " + message, flush=True)

    # Windows.

    def top(self):
        return self.driver("top")["windows"]

    def _windows_of_class(self, name):
        return [w for w in self.top() if w["class"] == name and w["visible"]]

    def _find_program(self):
        for window in self.top():
            if window["pid"] not in (self.explorer_pid, self.driver_pid):
                self.program_pids.add(window["pid"])
        return self.program_pids

    def program_window(self, kind, caption, visible=None):
        """The program's first top-level window of that class and caption (None: any)."""
        self._find_program()
        for window in self.top():
            if (window["pid"] in self.program_pids and window["class"] == kind
                    and (caption is None or window["text"] == caption)
                    and (visible is None or window["visible"] == visible)):
                return window
        return None

    def program_ended(self):
        return all(not self.driver("alive", pid)["alive"] for pid in self.program_pids)

    def children(self, window):
        return self.driver("children", window["hwnd"])["windows"]

    def control(self, window, number, visible=None):
        for child in self.children(window):
            if child["id"] == number and (visible is None or child["visible"] == visible):
                return child
        return None

    # The mouse, moved and clicked on the X server as a user's hand would: Wine programs on
    # X read the pointer's place from X, so it is the one place for it. The virtual
    # desktop's window lies at the X screen's origin, so its points are the screen's.

    def mouse(self, x, y, action="move"):
        command = ["xdotool", "mousemove", str(x), str(y)]
        if action == "left":
            command += ["click", "1"]
        elif action == "right":
            command += ["click", "3"]
        elif action == "double":
            command += ["click", "--repeat", "2", "--delay", "60", "1"]
        elif action != "move":
            raise Failure(f"no mouse action {action}")
        environment = dict(os.environ, DISPLAY=os.environ["SKIVORA_WINE_DISPLAY"])
        result = subprocess.run(command, env=environment, capture_output=True, text=True)
        if result.returncode != 0:
            raise Failure(f"{' '.join(command)} failed: {result.stderr.strip()}")
        self._remember(" ".join(command[1:]), "done")

    def click(self, window, action="left"):
        """A click in the middle of a window."""
        left, top, right, bottom = window["rect"]
        self.mouse((left + right) // 2, (top + bottom) // 2, action)

    def send(self, window, message, wparam=0, lparam=0):
        return self.driver("send", window["hwnd"], message, wparam, lparam)["result"]

    # The notification area.

    def tray(self):
        trays = [w for w in self._windows_of_class("Shell_TrayWnd")
                 if w["pid"] == self.explorer_pid]
        return trays[0] if trays else None

    def tray_slot(self):
        """The first icon's square at the taskbar's right end, as (left, top, right, bottom)."""
        tray = self.tray()
        if tray is None:
            raise Failure("the taskbar is not shown")
        left, top, right, bottom = tray["rect"]
        side = bottom - top
        return right - side, top, right, bottom

    def tray_icon_shown(self):
        """Whether the notification area shows an icon: the taskbar hides while it holds
        none."""
        return self.tray() is not None

    def tray_tooltip(self):
        """The tip that appears while the pointer rests on the first icon."""
        width, height = self.size

        def tooltips():
            return [w for w in self._windows_of_class("tooltips_class32")
                    if w["pid"] == self.explorer_pid]

        self.mouse(width // 2, height // 3)
        self.wait_for(lambda: not tooltips(), "a tooltip stayed after the pointer left")
        left, top, right, bottom = self.tray_slot()
        x, y = (left + right) // 2, (top + bottom) // 2
        self.mouse(x, y)
        # Wine's tray hands an icon's tooltip only the moves it sees over that icon: one
        # added again (with a tooltip of its own) under a pointer at rest would wait for
        # the next move, so the pointer keeps moving a little, as a hand does. A tooltip
        # shows once for each icon added: an icon removed while its tip is shown leaves
        # the next one without a tip, so the pointer leaves and the tip goes before the
        # test does anything else.
        nudge = [time.monotonic() + 1, 1]

        def shown():
            found = tooltips()
            if not found and time.monotonic() > nudge[0]:
                nudge[0] = time.monotonic() + 1
                nudge[1] = -nudge[1]
                self.mouse(x + nudge[1], y)
            return found

        tip = self.wait_for(shown, "no tooltip over the tray icon")[0]
        text = self.driver("text", tip["hwnd"])["text"]
        self.mouse(width // 2, height // 3)
        self.wait_for(lambda: not tooltips(), "the tooltip stayed after the pointer left")
        return text

    def click_tray_icon(self, action):
        left, top, right, bottom = self.tray_slot()
        self.mouse((left + right) // 2, (top + bottom) // 2, action)
