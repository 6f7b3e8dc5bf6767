#!/usr/bin/python3
"""End-to-end tests of Skivora against the real applications that save onto a Desktop:
Chromium, Firefox ESR, LibreOffice, vim, Emacs, wget, curl and ImageMagick's import.

Each case runs the real program in a throw-away home whose Desktop is the
application's save folder, lets the application do its work, and then checks that the
finished file is whole in the target, that nothing else is there, that the application
reported no error, and that the log has one "moved" line per finished file and no word
about the application's own files. Meanwhile inotifywait records what the application
did on the Desktop, so the report shows each application's pattern and the longest
quiet gap inside one save, which is what the two-second settle period must outlast.

    run_apps.py [--program PATH] [--json FILE] [CASE ...]

Runs as root (Chromium needs --no-sandbox then). Needs the packages of
`scripts/install-deps.sh apps`. Exit status 0 only if every case passed.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from devtools import DevTools  # noqa: E402
from slow_server import Server, checksum  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
SETTLE = 2.0  # the program's settle period, in seconds


def wait_for(condition, deadline, step=0.05):
    """Polls condition until it is true or deadline seconds pass; returns its last value.
    The events here come from other processes, so a poll with a generous deadline is
    the only safe wait."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Home:
    """A home of its own with Desktop and Documents named the XDG way."""

    def __init__(self, label):
        self.root = tempfile.mkdtemp(prefix="skivora-apps-%s." % label)
        self.desktop = os.path.join(self.root, "Desktop")
        self.target = os.path.join(self.root, "Documents", "Skivora")
        self.tmp = os.path.join(self.root, "tmp")
        self.log = os.path.join(self.root, ".local", "share", "Skivora", "Log.txt")
        for sub in (".config", ".local/share", "tmp", "Desktop", "Documents", "runtime"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        os.chmod(os.path.join(self.root, "runtime"), 0o700)
        with open(os.path.join(self.root, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOCUMENTS_DIR="$HOME/Documents"\n')
        self.env = dict(os.environ)
        self.env.update(HOME=self.root, XDG_CONFIG_HOME=self.root + "/.config",
                        XDG_DATA_HOME=self.root + "/.local/share", TMPDIR=self.tmp,
                        XDG_RUNTIME_DIR=self.root + "/runtime")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(name, None)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


PARTIAL = (".part", ".crdownload", ".download", ".partial", ".tmp")


def takeable(name):
    """A name the program would take if it stayed quiet: not hidden, not partial."""
    return bool(name) and not name.startswith(".") and not name.lower().endswith(PARTIAL)


class Monitor:
    """inotifywait -m on the Desktop and the target, each event stamped with the time it
    was read. The target is watched only to tell the program's own moves apart."""

    EVENTS = "create,modify,attrib,close_write,moved_from,moved_to,delete"

    def __init__(self, desktop, target):
        self.desktop = desktop.rstrip("/") + "/"
        self.events = []  # (time, folder, event names, file name)
        self.proc = subprocess.Popen(
            ["stdbuf", "-oL", "inotifywait", "-m", "-e", self.EVENTS, "--format", "%w|%e|%f",
             desktop, target], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # inotifywait says so on stderr once its watches are in place.
        for line in self.proc.stderr:
            if "Watches established" in line:
                break
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            stamp = time.time()
            folder, kinds, name = line.rstrip("\n").split("|", 2)
            self.events.append((stamp, folder.rstrip("/") + "/", kinds, name))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()

    def _program_moves(self):
        """The Desktop MOVED_FROM events that were the program's own moves: the same
        name arrived in the target at once."""
        arrivals = [(e[0], e[3]) for e in self.events
                    if e[1] != self.desktop and "MOVED_TO" in e[2]]
        return {i for i, e in enumerate(self.events)
                if e[1] == self.desktop and "MOVED_FROM" in e[2] and
                any(abs(t - e[0]) < 0.5 and n == e[3].lower() for t, n in arrivals)}

    def save(self, label, start, end, names):
        """The events of one save: between start and end, on names matching the regex.
        longest_gap_s is the longest quiet between two of the application's events;
        longest_quiet_takeable_s the longest quiet of one name that the program could
        take (not hidden, not partial) between two of its events: what the settle
        period has to outlast."""
        pattern = re.compile(names)
        ours = self._program_moves()
        chosen = [(e[0], e[2], e[3], i in ours) for i, e in enumerate(self.events)
                  if e[1] == self.desktop and start <= e[0] <= end and pattern.search(e[3])]
        app = [e for e in chosen if not e[3]]
        gaps = [b[0] - a[0] for a, b in zip(app, app[1:])]
        quiet = 0.0
        for name in {e[2] for e in app if takeable(e[2])}:
            times = [e[0] for e in app if e[2] == name]
            quiet = max([quiet] + [b - a for a, b in zip(times, times[1:])])
        steps = []
        for stamp, kinds, name, program in chosen:
            kinds = ("[program's move] " if program else "") + kinds
            if steps and steps[-1][0] == kinds and steps[-1][1] == name:
                steps[-1][2] += 1
            else:
                steps.append([kinds, name, 1])
        return {
            "save": label,
            "events": len(app),
            "duration_s": round(app[-1][0] - app[0][0], 3) if app else 0,
            "longest_gap_s": round(max(gaps), 3) if gaps else 0,
            "longest_quiet_takeable_s": round(quiet, 3),
            "pattern": ["%s %s%s" % (k, n, " x%d" % c if c > 1 else "") for k, n, c in steps],
        }


class Program:
    """The real program, offscreen, in the home."""

    def __init__(self, path, home):
        self.home = home
        env = dict(home.env, QT_QPA_PLATFORM="offscreen")
        self.out = open(os.path.join(home.root, "skivora.out"), "w")
        self.proc = subprocess.Popen([path], env=env, stdout=self.out, stderr=subprocess.STDOUT)
        self.probes = 0
        self.markers = 0

    def log_lines(self):
        try:
            with open(self.home.log, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        text = data.decode("utf-16-le", errors="replace").lstrip("\ufeff")
        return [line for line in text.split("\r\n") if line]

    def drop(self, prefix, index, deadline):
        """Writes a new file on the Desktop and waits until it is in the target."""
        name = "%s-%d.txt" % (prefix, index)
        with open(os.path.join(self.home.desktop, name), "w") as f:
            f.write(name)
        return wait_for(lambda: os.path.exists(os.path.join(self.home.target, name)), deadline)

    def wait_watching(self):
        """A probe made before the watch began is never seen; a new one is. Each has a
        name of its own: a name made again at once would be a file saved again."""
        started = wait_for(lambda: any("-> Log started by: " in l for l in self.log_lines()), 60)
        if not started:
            return False
        for _ in range(10):
            self.probes += 1
            if self.drop("zz-probe", self.probes, SETTLE + 3):
                break
        else:
            return False
        for folder in (self.home.desktop, self.home.target):
            for name in os.listdir(folder):
                if name.startswith("zz-probe-"):
                    os.remove(os.path.join(folder, name))
        return True

    def settle_marker(self):
        """Anything the application left that would move has moved once a file made
        after it has: the marker settles last."""
        self.markers += 1
        name = "zz-marker-%d.txt" % self.markers
        ok = self.drop("zz-marker", self.markers, SETTLE + 20)
        if ok:
            os.remove(os.path.join(self.home.target, name))
        return ok

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        return self.proc.returncode


class Case:
    """One application's run: the home, the program, the monitor, and what was found."""

    def __init__(self, name, program_path):
        self.name = name
        self.home = Home(name)
        self.failures = []
        self.notes = []
        self.saves = []
        self.program = Program(program_path, self.home)
        if not self.program.wait_watching():
            self.fail("the program did not start watching the Desktop")
        self.monitor = Monitor(self.home.desktop, self.home.target)

    def fail(self, text):
        self.failures.append(text)

    def check(self, condition, text):
        if not condition:
            self.fail(text)
        return condition

    def desktop(self, name):
        return os.path.join(self.home.desktop, name)

    def record(self, label, start, end, names):
        self.saves.append(self.monitor.save(label, start, end, names))

    def finish(self, moved, desktop_left, ignore_log=()):
        """moved: target name -> SHA-256 (or None when the test checked it itself);
        desktop_left: the names that must still be on the Desktop."""
        if not self.program.settle_marker():
            self.fail("the marker made after the application never reached the target")
        self.monitor.stop()
        for name, digest in moved.items():
            path = os.path.join(self.home.target, name)
            if self.check(os.path.exists(path), "%s is not in the target" % name) and digest:
                self.check(sha256_file(path) == digest,
                           "%s in the target differs from the finished file" % name)
        self.check(sorted(os.listdir(self.home.target)) == sorted(moved),
                   "the target holds %s, expected %s"
                   % (sorted(os.listdir(self.home.target)), sorted(moved)))
        left = sorted(os.listdir(self.home.desktop))
        self.check(left == sorted(desktop_left),
                   "the Desktop holds %s, expected %s" % (left, sorted(desktop_left)))
        status = self.program.stop()
        self.check(status == 0, "the program ended with status %s" % status)
        lines = self.program.log_lines()
        for name in moved:
            count = lines.count("File: %s moved" % name)
            self.check(count == 1, "the log has %d 'File: %s moved' lines" % (count, name))
        for line in lines:
            if "zz-probe-" in line or "zz-marker-" in line:
                continue
            if "not exist or deleted" in line or "Error code" in line:
                self.fail("log: " + line)
            elif line.startswith(("File: ", "Folder: ")) and not any(
                    line == "File: %s moved" % name for name in moved):
                self.fail("log: " + line)
        self.log = [l for l in lines if l.startswith(("File:", "Folder:", ">>"))]

    def result(self):
        return {"case": self.name, "passed": not self.failures, "failures": self.failures,
                "notes": self.notes, "saves": self.saves}

    def cleanup(self, keep):
        if self.program.proc.poll() is None:
            self.program.stop()
        if self.monitor.proc.poll() is None:
            self.monitor.stop()
        if not keep:
            self.home.remove()


class Group:
    """A process group of our own (a browser and its helpers), ended by its id."""

    def __init__(self, argv, env, out):
        self.out = open(out, "w")
        self.proc = subprocess.Popen(argv, env=env, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.out.close()


# Downloads: a small file, a larger one, and one paced so that it takes about five
# seconds, more than twice the settle period.
DOWNLOADS = [("notes.pdf", 20_000, 0), ("photo.jpg", 600_000, 0),
             ("movie.iso", 3_000_000, 600_000)]


def case_chromium(case, server):
    profile = os.path.join(case.home.root, "chromium-profile")
    os.makedirs(profile)
    browser = Group(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                     "--remote-debugging-port=0", "about:blank"],
                    case.home.env, os.path.join(case.home.root, "chromium.out"))
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        if not case.check(wait_for(lambda: os.path.exists(port_file) and
                                   len(open(port_file).read().split()) == 2, 60),
                          "Chromium did not open its DevTools port"):
            return
        port, path = open(port_file).read().split()
        devtools = DevTools("ws://127.0.0.1:%s%s" % (port, path))
        devtools.call("Browser.setDownloadBehavior", behavior="allow",
                      downloadPath=case.home.desktop, eventsEnabled=True)
        moved = {}
        for name, size, rate in DOWNLOADS:
            start = time.time()
            devtools.call("Target.createTarget", url=server.url(name, size, rate))
            begun = devtools.wait_event(lambda e: e["method"] == "Browser.downloadWillBegin", 60)
            if not case.check(begun, "Chromium did not begin downloading %s" % name):
                return
            guid = begun["params"]["guid"]
            done = devtools.wait_event(
                lambda e: e["method"] == "Browser.downloadProgress" and
                e["params"]["guid"] == guid and e["params"]["state"] != "inProgress", 120)
            state = done["params"]["state"] if done else "no answer"
            case.check(state == "completed", "Chromium's download of %s ended: %s" % (name, state))
            case.record("download %s (%d bytes%s)" % (name, size,
                        ", %d B/s" % rate if rate else ""),
                        start, time.time(), re.escape(name) + "|crdownload$")
            moved[name.lower()] = checksum(name, size)
        devtools.close()
    finally:
        browser.stop()
    case.finish(moved, [])


def firefox_profile(case):
    profile = os.path.join(case.home.root, "firefox-profile")
    os.makedirs(profile)
    prefs = {
        "browser.download.dir": case.home.desktop,
        "browser.download.folderList": 2,
        "browser.download.useDownloadDir": True,
        "browser.download.always_ask_before_handling_new_types": False,
        "browser.download.start_downloads_in_tmp_dir": False,
        "browser.download.manager.showWhenStarting": False,
        "browser.helperApps.neverAsk.saveToDisk": "application/octet-stream",
        "browser.safebrowsing.downloads.enabled": False,
        "browser.safebrowsing.malware.enabled": False,
        "browser.safebrowsing.phishing.enabled": False,
        "browser.shell.checkDefaultBrowser": False,
        "browser.startup.homepage_override.mstone": "ignore",
        "app.update.enabled": False,
        "datareporting.policy.dataSubmissionEnabled": False,
        "toolkit.telemetry.enabled": False,
        "network.captive-portal-service.enabled": False,
        "network.connectivity-service.enabled": False,
        "extensions.update.enabled": False,
    }
    with open(os.path.join(profile, "user.js"), "w") as f:
        for key, value in prefs.items():
            f.write("user_pref(%s, %s);\n" % (json.dumps(key), json.dumps(value)))
    return profile


def case_firefox(case, server):
    profile = firefox_profile(case)
    moved = {}
    for name, size, rate in DOWNLOADS:
        # One browser a download: a second address for a running headless Firefox would
        # need its remote control, which a headless session does not offer.
        start = time.time()
        browser = Group(["firefox-esr", "--headless", "--no-remote", "--profile", profile,
                         server.url(name, size, rate)], case.home.env,
                        os.path.join(case.home.root, "firefox-%s.out" % name))
        try:
            def finished():
                # Finished when no partial file is left and the file, on the Desktop or
                # already moved, has its full size.
                names = os.listdir(case.home.desktop)
                if any(n.endswith(".part") for n in names):
                    return False
                for folder in (case.home.desktop, case.home.target):
                    path = os.path.join(folder, name if folder == case.home.desktop
                                        else name.lower())
                    if os.path.exists(path) and os.path.getsize(path) == size:
                        return True
                return False
            case.check(wait_for(finished, 120), "Firefox did not finish downloading %s" % name)
            end = time.time()
        finally:
            browser.stop()
        case.record("download %s (%d bytes%s)" % (name, size, ", %d B/s" % rate if rate else ""),
                    start, end, re.escape(os.path.splitext(name)[0]) + r"|\.part$|^\w{8}\.")
        moved[name.lower()] = checksum(name, size)
    case.finish(moved, [])


def start_office(case, label):
    pipe = "skivora-apps-%d-%s" % (os.getpid(), label)
    office = Group(["soffice", "-env:UserInstallation=file://%s/lo-%s" % (case.home.root, label),
                    "--headless", "--invisible", "--norestore", "--nologo",
                    "--accept=pipe,name=%s;urp;" % pipe],
                   case.home.env, os.path.join(case.home.root, "soffice-%s.out" % label))
    return office, pipe


def lo_edit(case, pipe, path, mode):
    run = subprocess.run([sys.executable, os.path.join(HERE, "lo_edit.py"), pipe, path, mode],
                         env=case.home.env, capture_output=True, text=True, timeout=300)
    try:
        answer = json.loads(run.stdout.strip().splitlines()[-1])
    except (IndexError, ValueError):
        answer = {"saves_ok": False, "error": run.stderr[-2000:], "steps": [], "text": ""}
    case.check(answer["saves_ok"], "LibreOffice's saves of %s failed: %s"
               % (os.path.basename(path), answer["error"]))
    return answer


def odt_text(path):
    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            return None
        return z.read("content.xml").decode()


def convert(case, label, source_text, outdir):
    source = os.path.join(case.home.tmp, "%s.txt" % label)
    with open(source, "w") as f:
        f.write(source_text)
    run = subprocess.run(["soffice", "-env:UserInstallation=file://%s/lo-convert" % case.home.root,
                          "--headless", "--convert-to", "odt", "--outdir", outdir, source],
                         env=case.home.env, capture_output=True, text=True, timeout=300)
    case.check(run.returncode == 0 and "convert " in run.stdout,
               "soffice --convert-to failed (%d): %s" % (run.returncode, run.stdout + run.stderr))


def case_libreoffice_convert(case, server):
    start = time.time()
    convert(case, "Letter", "Dear reader,\nthis came from a text file.\n", case.home.desktop)
    end = time.time()
    # Taken at once: the program leaves a new file alone for the settle period.
    digest = sha256_file(case.desktop("Letter.odt")) if case.check(
        os.path.exists(case.desktop("Letter.odt")),
        "Letter.odt was not on the Desktop when the conversion ended") else None
    case.record("soffice --convert-to odt into the Desktop", start, end, r"Letter|^lu")
    case.finish({"letter.odt": digest}, [])
    if os.path.exists(os.path.join(case.home.target, "letter.odt")):
        case.check("this came from a text file" in (odt_text(
            os.path.join(case.home.target, "letter.odt")) or ""),
            "letter.odt in the target is not the converted document")


def office_steps(case, answer, names):
    steps = answer["steps"]
    for (label, at), (_, following) in zip(steps, steps[1:]):
        case.record("LibreOffice %s" % label, at, following, names)


def case_libreoffice_new(case, server):
    office, pipe = start_office(case, "edit")
    try:
        answer = lo_edit(case, pipe, case.desktop("Report.odt"), "new")
        # The lock went with the close; the settle period has not run out yet.
        digest = sha256_file(case.desktop("Report.odt")) if case.check(
            os.path.exists(case.desktop("Report.odt")),
            "Report.odt left the Desktop while LibreOffice still had it open") else None
    finally:
        office.stop()
    office_steps(case, answer, r"Report|^lu")
    case.finish({"report.odt": digest}, [])
    path = os.path.join(case.home.target, "report.odt")
    if os.path.exists(path):
        case.check("version 0 edit 1 edit 2" in (odt_text(path) or ""),
                   "report.odt in the target lacks the second save's text")


def case_libreoffice_kept(case, server):
    # Kept.odt is on the Desktop from before the program started: it is not new.
    case.monitor.stop()
    case.program.stop()
    convert(case, "Kept", "A document that lives on the Desktop.\n", case.home.desktop)
    case.program = Program(case.program_path, case.home)
    if not case.program.wait_watching():
        case.fail("the program did not start watching the Desktop")
    case.monitor = Monitor(case.home.desktop, case.home.target)
    office, pipe = start_office(case, "edit")
    try:
        answer = lo_edit(case, pipe, case.desktop("Kept.odt"), "open")
    finally:
        office.stop()
    office_steps(case, answer, r"Kept|^lu")
    case.finish({}, ["Kept.odt"])
    if os.path.exists(case.desktop("Kept.odt")):
        case.check(" edit 1 edit 2" in (odt_text(case.desktop("Kept.odt")) or ""),
                   "Kept.odt on the Desktop lacks the second save's text")


def keep_on_desktop(case, name, text):
    """Puts a file on the Desktop from before the program started: it is not new."""
    case.monitor.stop()
    case.program.stop()
    with open(case.desktop(name), "w") as f:
        f.write(text)
    case.program = Program(case.program_path, case.home)
    if not case.program.wait_watching():
        case.fail("the program did not start watching the Desktop")
    case.monitor = Monitor(case.home.desktop, case.home.target)


class Terminal:
    """An editor in a tmux session of our own, driven by its keys and read off its screen."""

    def __init__(self, case, argv):
        self.tmux = ["tmux", "-L", "skivora-apps-%d" % os.getpid()]
        self.env = dict(case.home.env, TERM="xterm")
        subprocess.run(self.tmux + ["new-session", "-d", "-x", "100", "-y", "30"] + argv,
                       env=self.env, check=True)

    def keys(self, *keys):
        subprocess.run(self.tmux + ["send-keys"] + list(keys), env=self.env, check=True)

    def screen(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p"], env=self.env,
                              capture_output=True, text=True).stdout

    def ended(self):
        return subprocess.run(self.tmux + ["has-session"], env=self.env,
                              capture_output=True).returncode != 0

    def stop(self):
        subprocess.run(self.tmux + ["kill-server"], env=self.env, capture_output=True)


def vim_case(case, settings, new=False):
    """vim editing notes.txt: a new document, which moves once vim quits, or one that
    was on the Desktop before, which stays."""
    path = case.desktop("notes.txt")
    if not new:
        keep_on_desktop(case, "notes.txt", "line one\n")
    vim = Terminal(case, ["vim", "-i", "NONE", "-c", settings, path])
    try:
        swap = case.desktop(".notes.txt.swp")
        case.check(wait_for(lambda: os.path.exists(swap), 30), "vim made no swap file")
        for edit in (1, 2, 3):
            start = time.time()
            vim.keys("Goedit %d" % edit, "Escape", ":w", "Enter")
            # vim reports each write on its last line, with the file's new line count.
            def reported():
                screen = vim.screen()
                return screen if re.search(r"\b%dL, \d+B written" % (edit + 1), screen) or \
                    re.search(r"\bE\d+:", screen) else ""
            screen = wait_for(reported, 30)
            end = time.time()
            case.check(screen and not re.search(r"\bE\d+:", screen),
                       "vim's save %d did not report success: %r" % (edit, screen[-300:]))
            case.check(("edit %d" % edit) in open(path).read() if os.path.exists(path) else False,
                       "vim's save %d did not reach the file" % edit)
            case.record("vim :w %d (%s)" % (edit, settings), start, end,
                        r"^\.?notes\.txt(~|\.swp)?$|^4913$")
        vim.keys(":q", "Enter")
        case.check(wait_for(vim.ended, 30), "vim did not quit")
    finally:
        vim.stop()
    edited = ("" if new else "line one") + "\nedit 1\nedit 2\nedit 3\n"
    if new:
        case.finish({"notes.txt": hashlib.sha256(edited.encode()).hexdigest()}, [])
        return
    case.finish({}, ["notes.txt"])
    case.check(open(path).read() == edited, "notes.txt on the Desktop lacks the edits")


def emacs_case(case, new):
    """Emacs saving notes.txt twice: its lock is a symbolic link beside the file, and
    the second save renames the file away to its backup and writes a new one. A new
    document moves once Emacs lets go; one that was on the Desktop before stays."""
    path = case.desktop("notes.txt")
    if not new:
        keep_on_desktop(case, "notes.txt", "line one\n")
    # Emacs makes no backup of a file under /tmp, where the test's home is; a user's
    # Desktop is not there, so that rule must not count.
    emacs = Terminal(case, ["emacs", "-Q", "-nw", "--eval",
                            "(setq backup-enable-predicate (lambda (name) t))", path])
    try:
        case.check(wait_for(lambda: "notes.txt" in emacs.screen(), 30), "Emacs did not start")
        emacs.keys("M->")
        for edit in (1, 2):
            start = time.time()
            emacs.keys("edit %d" % edit, "Enter")
            case.check(wait_for(lambda: os.path.islink(case.desktop(".#notes.txt")), 30),
                       "Emacs made no lock for its edit %d" % edit)
            emacs.keys("C-x", "C-s")
            saved = wait_for(lambda: os.path.exists(path) and
                             ("edit %d" % edit) in open(path).read() and
                             not os.path.lexists(case.desktop(".#notes.txt")), 30)
            end = time.time()
            case.check(saved, "Emacs's save %d did not reach the file: %r"
                       % (edit, emacs.screen()[-300:]))
            case.record("Emacs C-x C-s %d" % edit, start, end, r"^\.?#?notes\.txt[~#]?$")
            # A second apart, as a user saves.
            time.sleep(1)
        emacs.keys("C-x", "C-c")
        case.check(wait_for(emacs.ended, 30), "Emacs did not quit")
    finally:
        emacs.stop()
    edited = ("line one\n" if not new else "") + "edit 1\nedit 2\n"
    if new:
        case.finish({"notes.txt": hashlib.sha256(edited.encode()).hexdigest()}, ["notes.txt~"])
        return
    case.finish({}, ["notes.txt", "notes.txt~"])
    case.check(open(path).read() == edited, "notes.txt on the Desktop lacks the edits")


# vim skips its backup, and so writes in place, for files under /tmp and $TMPDIR
# ('backupskip'); a user's Desktop is in neither, so the test's home must not count.
def case_vim(case, server):
    # As it comes: 'backupcopy' auto, which renames the file away to its backup and
    # writes a new one whenever it can keep the owner and the permissions.
    vim_case(case, "set backupskip=")


def case_vim_in_place(case, server):
    # backupcopy=yes copies the backup and writes over the file itself.
    vim_case(case, "set backupskip= backupcopy=yes")


def case_vim_new(case, server):
    # A new document: its first write makes it, each later one renames it to its backup.
    vim_case(case, "set backupskip=", new=True)


def case_emacs_new(case, server):
    emacs_case(case, new=True)


def case_emacs_kept(case, server):
    emacs_case(case, new=False)


def tool_download(case, server, argv_for, label, stall=0):
    name, size, rate = "dataset.tar", 2_000_000, 500_000
    url = server.url(name, size, rate, stall)
    start = time.time()
    run = subprocess.run(argv_for(url, case.home.desktop), env=case.home.env,
                         capture_output=True, text=True, timeout=120)
    end = time.time()
    case.check(run.returncode == 0, "%s failed (%d): %s" % (label, run.returncode, run.stderr))
    case.check(end - start > 3, "%s took %.1f s, not the intended more than 3 s"
               % (label, end - start))
    case.record("%s %s (%d bytes, %d B/s%s)" % (label, name, size, rate,
                ", a %g s pause half-way" % stall if stall else ""), start, end, re.escape(name))
    case.finish({name: checksum(name, size)}, [])


def case_wget(case, server):
    tool_download(case, server, lambda url, d: ["wget", "-nv", "-P", d, url], "wget")


def case_curl(case, server):
    tool_download(case, server, lambda url, d: ["curl", "-sS", "-f", "-O", "--output-dir", d,
                                                url], "curl")


def case_wget_stalled(case, server):
    tool_download(case, server, lambda url, d: ["wget", "-nv", "-P", d, url], "wget", stall=4)


def case_curl_stalled(case, server):
    tool_download(case, server, lambda url, d: ["curl", "-sS", "-f", "-O", "--output-dir", d,
                                                url], "curl", stall=4)


def case_imagemagick(case, server):
    display_file = os.path.join(case.home.root, "display")
    with open(display_file, "w") as fd:
        # -noreset: each import is a client of its own, and one that connects while the
        # server resets after the last one would be dropped.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(fd.fileno()), "-noreset", "-screen",
                                 "0", "1024x768x24", "-nolisten", "tcp"], pass_fds=(fd.fileno(),),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=case.home.env)
    try:
        if not case.check(wait_for(lambda: open(display_file).read().strip(), 30),
                          "Xvfb did not come up"):
            return
        env = dict(case.home.env, DISPLAY=":" + open(display_file).read().strip())
        moved = {}
        for shot in ("shot.png", "shot2.jpg"):
            start = time.time()
            run = subprocess.run(["import", "-window", "root", case.desktop(shot)], env=env,
                                 capture_output=True, text=True, timeout=60)
            end = time.time()
            case.check(run.returncode == 0 and not run.stderr.strip(),
                       "import %s failed (%d): %s" % (shot, run.returncode, run.stderr))
            if case.check(os.path.exists(case.desktop(shot)),
                          "%s was not on the Desktop when import ended" % shot):
                moved[shot] = sha256_file(case.desktop(shot))
            case.record("import -window root %s" % shot, start, end, re.escape(shot))
    finally:
        xvfb.terminate()
        xvfb.wait()
    case.finish(moved, [])


CASES = {
    "chromium": case_chromium,
    "firefox": case_firefox,
    "libreoffice-convert": case_libreoffice_convert,
    "libreoffice-new": case_libreoffice_new,
    "libreoffice-kept": case_libreoffice_kept,
    "vim": case_vim,
    "vim-in-place": case_vim_in_place,
    "vim-new": case_vim_new,
    "emacs-new": case_emacs_new,
    "emacs-kept": case_emacs_kept,
    "wget": case_wget,
    "curl": case_curl,
    "wget-stalled": case_wget_stalled,
    "curl-stalled": case_curl_stalled,
    "imagemagick": case_imagemagick,
}

NEEDS = {
    "chromium": "chromium", "firefox": "firefox-esr", "libreoffice-convert": "soffice",
    "libreoffice-new": "soffice", "libreoffice-kept": "soffice", "vim": "vim",
    "vim-in-place": "vim", "vim-new": "vim", "emacs-new": "emacs", "emacs-kept": "emacs",
    "wget": "wget", "curl": "curl", "wget-stalled": "wget",
    "curl-stalled": "curl", "imagemagick": "import",
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(REPO, "build", "skivora"))
    parser.add_argument("--json", help="write the results, with the measured patterns, here")
    parser.add_argument("--keep", action="store_true", help="keep each case's home")
    parser.add_argument("cases", nargs="*", help="cases to run (default: all): " +
                        ", ".join(CASES))
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no program at %s" % args.program)
    needed = ["inotifywait", "stdbuf", "tmux", "Xvfb"]
    missing = [tool for tool in needed if not shutil.which(tool)]
    if missing:
        sys.exit("missing %s: run scripts/install-deps.sh apps" % ", ".join(missing))

    server = Server()
    results = []
    for name in args.cases or CASES:
        if name not in CASES:
            sys.exit("no case %s" % name)
        if not shutil.which(NEEDS[name]):
            print("SKIP %s: %s is not installed" % (name, NEEDS[name]), flush=True)
            results.append({"case": name, "passed": None, "skipped": NEEDS[name] + " missing"})
            continue
        print("RUN  %s" % name, flush=True)
        case = Case(name, args.program)
        case.program_path = args.program
        began = time.monotonic()
        try:
            CASES[name](case, server)
        except Exception as problem:  # a broken case is a failed case, and the rest go on
            case.fail("%s: %s" % (type(problem).__name__, problem))
        finally:
            case.cleanup(args.keep)
        result = case.result()
        result["seconds"] = round(time.monotonic() - began, 1)
        results.append(result)
        for save in result["saves"]:
            print("     %s: %d events in %.3f s, longest gap %.3f s, longest quiet of a "
                  "takeable name %.3f s" % (save["save"], save["events"], save["duration_s"],
                                            save["longest_gap_s"],
                                            save["longest_quiet_takeable_s"]))
            for step in save["pattern"]:
                print("         " + step)
        for failure in result["failures"]:
            print("     FAILED: " + failure)
        print("%s %s (%.1f s)" % ("PASS" if result["passed"] else "FAIL", name,
                                   result["seconds"]), flush=True)
    server.stop()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    passed = sum(1 for r in results if r["passed"])
    failed = sum(1 for r in results if r["passed"] is False)
    skipped = sum(1 for r in results if r["passed"] is None)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
