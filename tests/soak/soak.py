#!/usr/bin/python3
"""Soak test of the real program: a long mixed stream of new files and folders onto the
Desktop of a throw-away home, with faults injected, then a check that every byte any
writer wrote is in exactly one place and that the log tells the truth.

Every writer writes content of its own: a header with the item's id, then bytes that
follow from the run's key and the id alone, so that any copy found anywhere can be told
whole, cut short or damaged by its checksum.

Usage:
    /usr/bin/python3 tests/soak/soak.py --program build/skivora --smoke
    /usr/bin/python3 tests/soak/soak.py --program build/skivora --arrivals 100000 \\
        --report docs/reliability.md
"""

import argparse
import concurrent.futures
import ctypes
import datetime
import errno
import hashlib
import itertools
import os
import random
import re
import shlex
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SETTLE_S = 2.0  # the program's settle period; it has no setting for it
FOLDER_DELAY_MS = 1000
HEADER_LEN = 32
ID_LEN = 19  # "SKVSOAK " and ten digits and a blank: shorter content carries no id
POOL_SIZE = 1 << 20
MIB = 1 << 20

REPORT_BEGIN = "<!-- soak section: written by tests/soak/soak.py; do not edit by hand -->"
REPORT_END = "<!-- end of soak section -->"

# ---- names ------------------------------------------------------------------------

# Each name carries its group's token in lower case, so that a log line can be tied to
# its group whatever the program's lower-casing and escaping did to the rest.
ODD_FORMS = [
    ("plain", lambda t: b"file" + t + b".dat"),
    ("upper case", lambda t: b"REPORT" + t + b".TXT"),
    ("leading spaces", lambda t: b"   spaced" + t + b".txt"),
    ("trailing space and dot", lambda t: b"trail" + t + b". "),
    ("non-UTF-8 bytes", lambda t: b"bad\xff\xfe" + t + b"\x80\xc3(.bin"),
    ("control characters", lambda t: b"ctl\x01\x1b\t" + t + b"\x7f\r.txt"),
    ("line feed", lambda t: b"line\nfeed" + t + b".txt"),
    ("non-ASCII letters", lambda t: "ÉTÉ-Straße-İzmir-😀".encode() + t + "-ÆØ.txt".encode()),
    ("backslash and colon", lambda t: b"back\\slash:" + t + b".x"),
    ("very long", lambda t: (b"long-" + t + b"-" + b"L" * 255)[:251] + b".dat"),
    ("very long multibyte", lambda t: (t + "İ".encode() * 120)[:250] + b".txt"),
]

# Names the program leaves where they are: hidden, unfinished downloads, and the
# default exclusion patterns.
EXCLUDED_FORMS = [
    ("hidden", lambda t: b".hidden" + t + b".txt"),
    ("unfinished download", lambda t: b"video" + t + b".mp4.part"),
    ("excluded extension", lambda t: b"shortcut" + t + b".lnk"),
    ("excluded name", lambda t: b"New Folder " + t + b".txt"),
]

# ---- helpers ----------------------------------------------------------------------

_libc = ctypes.CDLL(None, use_errno=True)
_AT_FDCWD = -100
_RENAME_NOREPLACE = 1


def rename_noreplace(src, dst):
    """The writer never replaces anything either: a name already taken fails EEXIST."""
    if _libc.renameat2(_AT_FDCWD, os.fsencode(src), _AT_FDCWD, os.fsencode(dst),
                       _RENAME_NOREPLACE) != 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code), src)


def wait_for(condition, deadline, step=0.05):
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def lexists(path):
    try:
        os.lstat(path)
        return True
    except OSError:
        return False


class Content:
    """The bytes of every item: a header with its id, then a slice of a pool that
    depends on the run's key, starting at a place that depends on the id. Any prefix of an
    item's content is what its writer had written at some moment."""

    def __init__(self, key):
        pool = random.Random(key).randbytes(POOL_SIZE)
        self.pool = pool + pool

    def header(self, ident):
        return (b"SKVSOAK %010d " % ident).ljust(HEADER_LEN - 1, b"-") + b"\n"

    def bytes(self, ident, length):
        head = self.header(ident)
        if length <= HEADER_LEN:
            return head[:length]
        need = length - HEADER_LEN
        start = (ident * 2654435761) % POOL_SIZE
        parts = []
        while need > 0:
            piece = self.pool[start:start + min(need, POOL_SIZE)]
            parts.append(piece)
            need -= len(piece)
            start = 0
        return head + b"".join(parts)

    def slice(self, ident, begin, end):
        return self.bytes(ident, end)[begin:]

    @staticmethod
    def ident_of(first):
        if len(first) < ID_LEN:
            return None
        m = re.match(rb"SKVSOAK (\d{10}) ", first)
        return int(m.group(1)) if m else None


# ---- the record of everything written ---------------------------------------------

class Item:
    """One file a writer wrote (its bytes), or one link (its text)."""
    __slots__ = ("ident", "gid", "link", "length", "written", "sha", "phase", "note",
                 "created")

    def __init__(self, ident, gid, phase, link=None):
        self.ident = ident
        self.gid = gid
        self.link = link
        self.length = 0      # what the writer has written so far
        self.written = False  # the writer is done
        self.sha = None
        self.phase = phase
        self.note = ""
        self.created = True


class Member:
    """One arrival of a group onto the Desktop: a file or link, or a folder with the
    items inside it."""
    __slots__ = ("name", "items", "folder", "phase", "excluded", "arrived", "busy")

    def __init__(self, name, phase, folder):
        self.name = name
        self.items = []
        self.folder = folder
        self.phase = phase
        self.excluded = False
        self.arrived = None
        self.busy = 0


class Group:
    """Arrivals that share one name in the target (a clash group has several)."""
    __slots__ = ("gid", "token", "folder", "form", "members")

    def __init__(self, gid, folder, form):
        self.gid = gid
        self.token = b"~q%d~" % gid
        self.folder = folder
        self.form = form
        self.members = []


class Record:
    def __init__(self, content):
        self.content = content
        self.lock = threading.Lock()
        self.items = {}
        self.groups = {}
        self.next_id = 1
        self.next_gid = 1
        self.bytes_written = 0

    def new_group(self, folder, form):
        with self.lock:
            g = Group(self.next_gid, folder, form)
            self.next_gid += 1
            self.groups[g.gid] = g
            return g

    def new_item(self, gid, phase, link=None):
        with self.lock:
            it = Item(self.next_id, gid, phase, link)
            self.next_id += 1
            self.items[it.ident] = it
            return it

    def wrote(self, item, total):
        with self.lock:
            self.bytes_written += total - item.length
            item.length = total

    def finish(self, item):
        item.sha = hashlib.sha256(self.content.bytes(item.ident, item.length)).hexdigest() \
            if item.link is None else None
        item.written = True


# ---- the throw-away home and the program ------------------------------------------

class Home:
    def __init__(self, base):
        self.root = tempfile.mkdtemp(prefix="skivora-soak.", dir=base)
        self.home = os.path.join(self.root, "home")
        self.desktop = os.path.join(self.home, "Desktop")
        self.app = os.path.join(self.home, ".local", "share", "Skivora")
        self.log = os.path.join(self.app, "Log.txt")
        self.settings = os.path.join(self.app, "Settings.xml")
        self.stage = os.path.join(self.root, "stage")          # same file system
        self.old_desktops = os.path.join(self.root, "old-desktops")
        self.outside = os.path.join(self.root, "outside")      # must never change
        self.targets_root = os.path.join(self.root, "targets")
        self.mounts = []
        for sub in (self.desktop, self.app, self.stage, self.old_desktops, self.outside,
                    self.targets_root, os.path.join(self.home, ".config"),
                    os.path.join(self.home, "tmp"), os.path.join(self.home, "runtime"),
                    os.path.join(self.home, "Documents")):
            os.makedirs(sub, exist_ok=True)
        os.chmod(os.path.join(self.home, "runtime"), 0o700)
        with open(os.path.join(self.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOCUMENTS_DIR="$HOME/Documents"\n')
        with open(os.path.join(self.outside, "keep.txt"), "wb") as f:
            f.write(b"outside the Desktop and the target: never touched\n")
        os.makedirs(os.path.join(self.outside, "folder"), exist_ok=True)
        self.env = dict(os.environ)
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=self.home + "/.config",
                        XDG_DATA_HOME=self.home + "/.local/share",
                        TMPDIR=self.home + "/tmp", XDG_RUNTIME_DIR=self.home + "/runtime")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                     "QT_QPA_PLATFORM"):
            self.env.pop(name, None)

    def outside_state(self):
        out = []
        for dirpath, dirs, files in os.walk(self.outside):
            for n in sorted(dirs + files):
                p = os.path.join(dirpath, n)
                st = os.lstat(p)
                out.append((p, st.st_mode, st.st_size, st.st_mtime_ns))
        return sorted(out)

    def new_target(self, label):
        path = os.path.join(self.targets_root, label)
        os.makedirs(path, exist_ok=True)
        return path

    def mount_tmpfs(self, label, size_mib):
        """A small file system of its own for the target. Returns (folder, reason)."""
        point = os.path.join(self.root, "mnt-" + label)
        os.makedirs(point, exist_ok=True)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % size_mib, "tmpfs",
                                 point], capture_output=True, text=True)
        if result.returncode == 0:
            self.mounts.append(point)
            target = os.path.join(point, "target")
            os.makedirs(target)
            return target, None
        reason = "mount -t tmpfs failed: %s" % (result.stderr.strip() or result.returncode)
        # /dev/shm is another file system too, but it cannot fill up at a chosen size.
        if os.path.isdir("/dev/shm") and os.stat("/dev/shm").st_dev != os.stat(self.root).st_dev:
            target = tempfile.mkdtemp(prefix="skivora-soak-target.", dir="/dev/shm")
            self.mounts.append(None)
            self.shm_targets = getattr(self, "shm_targets", []) + [target]
            return target, reason + "; /dev/shm used instead, without a size limit"
        return None, reason + "; /dev/shm not usable either"

    def remove(self):
        for point in self.mounts:
            if point:
                subprocess.run(["umount", "-l", point], capture_output=True)
        for target in getattr(self, "shm_targets", []):
            shutil.rmtree(target, ignore_errors=True)
        shutil.rmtree(self.root, ignore_errors=True)


def write_settings(home, target, rename_file, move_folder, rename_folder):
    def esc(text):
        return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    text = ("<Skivora>\r\n"
            "\t<DestinationFolder>%s/</DestinationFolder>\r\n"
            "\t<MoveFolder>%s</MoveFolder>\r\n"
            "\t<MoveFolderDelay>%d</MoveFolderDelay>\r\n"
            "\t<AlternateFolders>\r\n\t</AlternateFolders>\r\n"
            "\t<QuickNote>false</QuickNote>\r\n"
            "\t<RenameFile>%s</RenameFile>\r\n"
            "\t<RenameFolder>%s</RenameFolder>\r\n"
            "\t<MoveRenamed>false</MoveRenamed>\r\n"
            "\t<ShowIcon>true</ShowIcon>\r\n"
            "\t<SaveNoteFiles>false</SaveNoteFiles>\r\n"
            "\t<ExcludedExt>\r\n\t\t<Ext>*.dlm</Ext>\r\n\t\t<Ext>*.lnk</Ext>\r\n"
            "\t\t<Ext>*.Getright</Ext>\r\n\t</ExcludedExt>\r\n"
            "\t<ExcludedFiles>\r\n\t\t<File>New Folder.*</File>\r\n\t</ExcludedFiles>\r\n"
            "</Skivora>\r\n") % (esc(target), str(move_folder).lower(), FOLDER_DELAY_MS,
                                 str(rename_file).lower(), str(rename_folder).lower())
    tmp = home.settings + ".new"
    with open(tmp, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))
    os.replace(tmp, home.settings)


def read_log(home):
    try:
        with open(home.log, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    text = data[: len(data) & ~1].decode("utf-16-le", errors="surrogatepass")
    return text.split("\r\n")


class Program:
    """The real program as a separate process in the home."""

    def __init__(self, path, home, stats, display=None):
        self.path = path
        self.home = home
        self.stats = stats
        env = dict(home.env)
        if display:
            env["DISPLAY"] = display
        else:
            env["QT_QPA_PLATFORM"] = "offscreen"
        self.out = open(os.path.join(home.root, "program.out"), "a")
        self.starts_before = sum(1 for l in read_log(home) if "-> Log started by: " in l)
        self.proc = subprocess.Popen([path], env=env, stdout=self.out, stderr=subprocess.STDOUT)
        self.ended = False

    def started(self):
        ok = wait_for(lambda: sum(1 for l in read_log(self.home) if "-> Log started by: " in l)
                      > self.starts_before or self.proc.poll() is not None, 60)
        return ok and self.proc.poll() is None

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        """SIGTERM, as a user's log-off would; the program must end in order."""
        if self.ended:
            return
        self.ended = True
        if self.proc.poll() is not None:
            self.stats.fault_program("ended by itself (crash) with status %s" % self.proc.returncode)
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.stats.fault_program("did not end within 60 s of SIGTERM (hang); killed")
            self.proc.kill()
            self.proc.wait()
            return
        if code != 0:
            self.stats.fault_program("exited with status %d after SIGTERM" % code)
        lines = [l for l in read_log(self.home) if l]
        if len(lines) < 2 or not lines[-2].endswith("-> Log stopped"):
            self.stats.fault_program("log does not end with its stop line after SIGTERM")

    def kill(self):
        self.ended = True
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()


# ---- the run ----------------------------------------------------------------------

class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.faults = {}          # kind -> count injected
        self.skipped = {}         # kind -> reason
        self.program_faults = []  # crashes, hangs, unclean ends
        self.observations = []
        self.arrivals = 0

    def fault(self, kind, n=1):
        with self.lock:
            self.faults[kind] = self.faults.get(kind, 0) + n

    def skip(self, kind, reason):
        with self.lock:
            if kind not in self.skipped:
                self.skipped[kind] = reason
                print("soak: SKIPPED %s: %s" % (kind, reason), flush=True)

    def fault_program(self, text):
        with self.lock:
            self.program_faults.append(text)
        print("soak: PROGRAM FAULT: %s" % text, flush=True)

    def observe(self, text):
        with self.lock:
            if text not in self.observations:
                self.observations.append(text)
                print("soak: observed: %s" % text, flush=True)


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.key)
        self.content = Content(args.key)
        self.record = Record(self.content)
        self.stats = Stats()
        self.home = Home(args.tmp)
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=48)
        self.jobs = []
        self.jobs_lock = threading.Lock()
        self.phase = 0
        self.phase_killed = set()  # phases during which the program was SIGKILLed
        self.targets = []
        self.program = None
        self.desktop_generation = 0
        self.target = None
        self.move_folder = False
        self.rename_file = True
        self.rename_folder = True
        self.small_max = 64 * 1024
        self.large_range = (2 * MIB, 12 * MIB) if args.smoke else (2 * MIB, 24 * MIB)
        self.outside_before = self.home.outside_state()
        self.display = None       # None: not tried; "": not available; else the display
        self.phase_display = None  # the display the program runs on in this phase
        self.xvfb = None

    # -- jobs that take time run beside the stream

    def submit(self, fn, *a):
        fut = self.pool.submit(self._guard, fn, *a)
        with self.jobs_lock:
            self.jobs.append(fut)
        return fut

    def _guard(self, fn, *a):
        try:
            fn(*a)
        except Exception as e:  # a harness error is reported, never hidden
            import traceback
            where = traceback.extract_tb(e.__traceback__)[-1]
            self.stats.observe("harness job error: %r in %s line %d"
                               % (e, where.name, where.lineno))
            raise

    def jobs_busy(self):
        with self.jobs_lock:
            self.jobs = [j for j in self.jobs if not j.done()]
            return len(self.jobs)

    # -- writing

    def create(self, path, item):
        """Opens a new file; a folder that is gone (the Desktop removed that moment, a
        folder moved meanwhile) means the item was never made."""
        try:
            return os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644)
        except FileNotFoundError:
            item.created = False
            self.stats.fault("writer found its folder gone", 1)
            return None

    def write_file(self, path, item, length):
        fd = self.create(path, item)
        if fd is None:
            return False
        try:
            self._write_fd(fd, item, 0, length)
        finally:
            os.close(fd)
        return True

    def _write_fd(self, fd, item, begin, end, chunk=None, pause=0.0):
        data = self.content.bytes(item.ident, end)[begin:]
        at = 0
        step = chunk or len(data) or 1
        while at < len(data):
            n = os.write(fd, data[at:at + step])
            at += n
            self.record.wrote(item, begin + at)
            if pause and at < len(data):
                time.sleep(pause)

    def desktop_path(self, name):
        return os.path.join(os.fsencode(self.home.desktop), name)

    def stage_path(self):
        return os.path.join(os.fsencode(self.home.stage),
                            b"s%d-%d" % (self.phase, self.rng.randrange(1 << 40)))

    def arrive_by_rename(self, staged, member):
        """Renames a finished file or folder onto the Desktop; a name taken on the
        Desktop leaves it in the stage, where the check still finds it."""
        try:
            rename_noreplace(staged, self.desktop_path(member.name))
            member.arrived = time.monotonic()
            return True
        except OSError as e:
            self.stats.observe("harness: rename onto the Desktop failed (%s); item stays in the "
                               "stage" % errno.errorcode.get(e.errno, e.errno))
            return False

    def pick_size(self):
        r = self.rng.random()
        if r < 0.03:
            return 0
        if r < 0.10:
            return self.rng.randrange(1, HEADER_LEN)
        return self.rng.randrange(HEADER_LEN, self.small_max)

    def new_file_member(self, group, name):
        m = Member(name, self.phase, False)
        group.members.append(m)
        return m

    def file_arrival(self, kind, group=None, name=None, size=None):
        """One file onto the Desktop, by one of the ways a program puts it there."""
        if group is None:
            form_name, form = ("plain", ODD_FORMS[0][1])
            if kind == "odd name":
                form_name, form = self.rng.choice(ODD_FORMS[1:])
                self.stats.fault("odd name: " + form_name)
            group = self.record.new_group(False, form_name)
            name = form(group.token)
        m = self.new_file_member(group, name)
        it = self.record.new_item(group.gid, self.phase)
        m.items.append(it)
        length = self.pick_size() if size is None else size
        way = self.rng.random()
        if kind == "held open":
            m.busy += 1
            self.submit(self._held_open, m, it, length)
        elif kind == "append during move":
            m.busy += 1
            self.submit(self._append_late, m, it, length)
        elif kind == "large":
            m.busy += 1
            self.submit(self._large, m, it, length, way < 0.5)
        elif way < 0.55:
            staged = self.stage_path()
            self.write_file(staged, it, length)
            self.record.finish(it)
            self.arrive_by_rename(staged, m)
        else:
            if self.write_file(self.desktop_path(name), it, length):
                m.arrived = time.monotonic()
            self.record.finish(it)
        return group

    def _held_open(self, m, it, length):
        """Written in place and held open for 0 to 3 s with a second write in between."""
        try:
            fd = self.create(self.desktop_path(m.name), it)
            if fd is None:
                return
            m.arrived = time.monotonic()
            half = length // 2
            try:
                self._write_fd(fd, it, 0, half)
                time.sleep(self.rng.uniform(0, 3))
                self._write_fd(fd, it, half, length)
            finally:
                os.close(fd)
        finally:
            self.record.finish(it)
            m.busy -= 1

    def _append_late(self, m, it, length):
        """Written and closed, then opened again for appending around the moment the
        settle period ends: the move may be in progress. An append that finds the name
        gone (moved already) writes nothing."""
        try:
            first = max(HEADER_LEN, length // 2)
            if not self.write_file(self.desktop_path(m.name), it, first):
                return
            m.arrived = time.monotonic()
            time.sleep(self.rng.uniform(SETTLE_S - 0.2, SETTLE_S + 0.6))
            try:
                fd = os.open(self.desktop_path(m.name), os.O_WRONLY | os.O_APPEND)
            except FileNotFoundError:
                it.note = "append found the name gone"
                return
            try:
                self._write_fd(fd, it, first, first + max(1, length - first))
            finally:
                os.close(fd)
            it.note = "appended"
        finally:
            self.record.finish(it)
            m.busy -= 1

    def _large(self, m, it, length, in_place):
        try:
            if in_place:
                fd = self.create(self.desktop_path(m.name), it)
                if fd is None:
                    return
                m.arrived = time.monotonic()
                try:
                    self._write_fd(fd, it, 0, length, chunk=MIB, pause=0.01)
                finally:
                    os.close(fd)
            else:
                staged = self.stage_path()
                self.write_file(staged, it, length)
                self.record.finish(it)
                self.arrive_by_rename(staged, m)
        finally:
            self.record.finish(it)
            m.busy -= 1

    def clash_arrival(self):
        """A file whose name (in the target's lower case) is already taken there."""
        now = time.monotonic()
        candidates = [g for g in itertools.islice(reversed(self.record.groups.values()), 200)
                      if not g.folder and g.members and g.form in ("plain", "upper case")
                      and all(m.busy == 0 and m.arrived and now - m.arrived > SETTLE_S + 1.5
                              and not m.excluded and not lexists(self.desktop_path(m.name))
                              for m in g.members)]
        if not candidates:
            return False
        g = self.rng.choice(candidates)
        base = g.members[0].name
        name = base.upper() if self.rng.random() < 0.5 else base.lower()
        self.file_arrival("clash", group=g, name=name)
        self.stats.fault("clash, Rename files %s" % ("on" if self.rename_file else "off"))
        return True

    def excluded_arrival(self):
        form_name, form = self.rng.choice(EXCLUDED_FORMS)
        g = self.record.new_group(False, "excluded: " + form_name)
        m = self.new_file_member(g, form(g.token))
        m.excluded = True
        it = self.record.new_item(g.gid, self.phase)
        m.items.append(it)
        if self.write_file(self.desktop_path(m.name), it, self.pick_size()):
            m.arrived = time.monotonic()
        self.record.finish(it)
        self.stats.fault("excluded name")

    def link_arrival(self):
        """A link on the Desktop moves as the link, never what it points at."""
        g = self.record.new_group(False, "link")
        m = self.new_file_member(g, b"link" + g.token)
        text = self.rng.choice([os.path.join(self.home.outside, "keep.txt"),
                                "dangling-%d" % g.gid])
        it = self.record.new_item(g.gid, self.phase, link=text)
        m.items.append(it)
        os.symlink(text, self.desktop_path(m.name))
        m.arrived = time.monotonic()
        self.record.finish(it)
        self.stats.fault("link on the Desktop")

    # -- folders

    def folder_arrival(self, group=None, big=0):
        if group is None:
            group = self.record.new_group(True, "folder")
            name = self.rng.choice([b"Folder", b"Project ", b"dir\xff"]) + group.token
        else:
            name = group.members[0].name.upper()
            self.stats.fault("folder clash, Rename folders %s" %
                             ("on" if self.rename_folder else "off"))
        m = Member(name, self.phase, True)
        group.members.append(m)
        busy = big == 0 and self.rng.random() < 0.35
        in_place = big == 0 and self.rng.random() < 0.4
        m.busy += 1
        root = self.desktop_path(name) if in_place else self.stage_path()
        self.submit(self._folder, m, group, root, in_place, busy, big)
        self.stats.fault("folder")
        return group

    def _folder(self, m, group, root, in_place, busy, big):
        try:
            try:
                os.mkdir(root)
            except FileNotFoundError:
                self.stats.fault("writer found its folder gone", 1)
                return
            if in_place:
                m.arrived = time.monotonic()
            dirs = [root]
            for depth in range(self.rng.randrange(0, 4)):
                d = os.path.join(self.rng.choice(dirs), b"sub%d" % depth)
                os.mkdir(d)
                dirs.append(d)
            files = []
            for k in range(self.rng.randrange(1, 7) if not big else 3):
                it = self.record.new_item(group.gid, self.phase)
                m.items.append(it)
                p = os.path.join(self.rng.choice(dirs), b"f%d~i%d~.dat" % (k, it.ident))
                ok = self.write_file(p, it, big or self.pick_size())
                self.record.finish(it)
                if not ok:
                    return
                files.append(p)
                if in_place:
                    time.sleep(self.rng.uniform(0, 0.2))
            if not big:
                # a link to a sibling, a dangling one, and links that lead outside
                for text in (os.path.basename(files[0]).decode(), "dangling",
                             os.path.join(self.home.outside, "keep.txt"),
                             os.path.join(self.home.outside, "folder")):
                    it = self.record.new_item(group.gid, self.phase, link=text)
                    m.items.append(it)
                    try:
                        os.symlink(text, os.path.join(self.rng.choice(dirs), b"~l%d~" % it.ident))
                    except FileNotFoundError:
                        it.created = False
                        self.stats.fault("writer found its folder gone", 1)
                        return
                    self.record.finish(it)
                self.stats.fault("folder with links inside")
            if busy:
                # A file inside held open and written again: the folder must wait.
                it = self.record.new_item(group.gid, self.phase)
                m.items.append(it)
                p = os.path.join(self.rng.choice(dirs), b"busy~i%d~.dat" % it.ident)
                fd = self.create(p, it)
                if fd is None:
                    return
                self.stats.fault("folder with a busy file")
                if not in_place:
                    self.arrive_by_rename(root, m)
                try:
                    self._write_fd(fd, it, 0, 100)
                    time.sleep(self.rng.uniform(0.5, 4))
                    self._write_fd(fd, it, 100, 100 + self.rng.randrange(1, 5000))
                finally:
                    os.close(fd)
                    self.record.finish(it)
            elif not in_place:
                self.arrive_by_rename(root, m)
        finally:
            m.busy -= 1

    def folder_clash_arrival(self):
        now = time.monotonic()
        candidates = [g for g in itertools.islice(reversed(self.record.groups.values()), 400)
                      if g.folder and g.form == "folder" and g.members
                      and all(m.busy == 0 and m.arrived and now - m.arrived > 6
                              and not lexists(self.desktop_path(m.name)) for m in g.members)]
        if not candidates:
            return False
        self.folder_arrival(group=self.rng.choice(candidates))
        return True

    # -- the program's life

    def start_program(self, label):
        self.program = Program(self.args.program, self.home, self.stats, self.phase_display)
        if not self.program.started():
            self.stats.fault_program("no start line in the log within 60 s (%s)" % label)
            return False
        if self.phase_display:
            # The private X server has no tray, so the window shows at start, and with it
            # the pause: it is hidden as a user would, with the hot key.
            if not wait_for(self.window_shown, 30):
                self.stats.fault_program("no window at a start without a tray (%s)" % label)
                return False
            self.hot_key_show()
            if not wait_for(lambda: not self.window_shown(), 30):
                self.stats.fault_program("the hot key did not hide the start window (%s)" % label)
                return False
        # A probe made once the program watches is taken; it is an item like any other.
        for _ in range(3):
            g = self.file_arrival("probe")
            name = g.members[-1].name
            if wait_for(lambda: self.in_target(name) or not self.program.alive(), SETTLE_S + 15):
                break
        else:
            self.stats.fault_program("no probe reached the target after a start (%s)" % label)
            return False
        return self.program.alive()

    def in_target(self, desktop_name):
        want = desktop_name.lower()
        try:
            return want in {n.lower() for n in os.listdir(os.fsencode(self.target))}
        except OSError:
            return False

    def configure(self, target, rename_file, move_folder, rename_folder):
        self.target = target
        if target not in self.targets:
            self.targets.append(target)
        self.rename_file = rename_file
        self.move_folder = move_folder
        self.rename_folder = rename_folder
        write_settings(self.home, target, rename_file, move_folder, rename_folder)

    def quiesce(self, deadline=120):
        """Waits until no writer is busy and the Desktop and the target have stayed
        unchanged for longer than any wait of the program."""
        quiet_for = max(SETTLE_S, FOLDER_DELAY_MS / 1000) + 1.2
        end = time.monotonic() + deadline
        last, since = None, time.monotonic()
        while time.monotonic() < end:
            busy = self.jobs_busy()
            try:
                # the writers' own changes are covered by busy
                sig = (busy, hash(tuple(sorted(os.listdir(self.home.desktop)))),
                       len(os.listdir(self.target)))
            except OSError:
                sig = None
            if sig != last:
                last, since = sig, time.monotonic()
            elif busy == 0 and time.monotonic() - since >= quiet_for:
                return True
            time.sleep(0.25)
        self.stats.observe("the Desktop was still changing %d s after a phase's stream ended"
                           % deadline)
        return False

    def end_phase(self):
        self.quiesce()
        if self.program:
            self.program.stop()
            self.program = None

    # -- faults

    def kill_during_copy(self, folder):
        """SIGKILL while a large file or folder is being copied to the other file system;
        the copy is known to be under way when the target's file system fills (the copy
        reserves its space first) or a staging folder appears."""
        kind = "SIGKILL during a folder copy" if folder else "SIGKILL during a file copy"
        for attempt in range(4):
            st = os.statvfs(self.target)
            free_before = st.f_bavail * st.f_frsize
            if folder:
                g = self.folder_arrival(big=8 * MIB)
            else:
                g = self.file_arrival("plain", size=40 * MIB)
            name = g.members[-1].name

            def copying():
                if folder:
                    return any(n.startswith(".skivora-staging-") for n in os.listdir(self.target))
                s = os.statvfs(self.target)
                return free_before - s.f_bavail * s.f_frsize > 16 * MIB
            hit = wait_for(lambda: copying() or self.in_target(name), SETTLE_S + 20, step=0.001)
            landed = hit and not self.in_target(name)
            self.program.kill()
            self.phase_killed.add(self.phase)
            self.stats.fault(kind + (" (landed mid-copy)" if landed else " (missed the copy)"))
            ok = self.start_program("restart after " + kind)
            if landed or not ok:
                return ok
        return True

    def fill_target(self):
        """Large files at once until the small file system is full and the log says
        so (error 28)."""
        before = sum(1 for l in read_log(self.home) if l.endswith("Error code: 28"))
        self.stats.fault("target file system filled")
        for _ in range(10):
            self.file_arrival("plain", size=16 * MIB)
            self.stats.fault("large file")
        if not wait_for(lambda: sum(1 for l in read_log(self.home)
                                    if l.endswith("Error code: 28")) > before, SETTLE_S + 30):
            self.stats.observe("filling the target's file system brought no error 28 line")

    def remove_desktop(self):
        """The Desktop folder goes (renamed away, with whatever is on it) and a new one
        takes its name."""
        self.desktop_generation += 1
        away = os.path.join(self.home.old_desktops, "gen-%d" % self.desktop_generation)
        resumed_before = sum(1 for l in read_log(self.home)
                             if l.endswith("Desktop Folder monitoring resumed."))
        os.rename(self.home.desktop, away)
        os.mkdir(self.home.desktop)
        self.stats.fault("Desktop removed and created again")
        # What the new Desktop holds when the watch resumes counts as already there, as
        # at a start: the probe comes once the log says that the watch is back.
        wait_for(lambda: sum(1 for l in read_log(self.home)
                             if l.endswith("Desktop Folder monitoring resumed.")) > resumed_before,
                 SETTLE_S + 10)
        g = self.file_arrival("probe")
        if wait_for(lambda: self.in_target(g.members[-1].name), SETTLE_S + 3):
            self.stats.observe("the program went on watching the Desktop created again")
        else:
            self.stats.observe("after the Desktop is removed and created again the program stops "
                               "watching (log: 'Read directory change error. Error code: 2') "
                               "until it is started again; the new Desktop's items stay")
            self.program.stop()
            self.start_program("restart after the Desktop was created again")

    def start_display(self):
        if self.display is not None:
            return self.display or None
        for tool in ("Xvfb", "xdotool"):
            if shutil.which(tool) is None:
                self.display = ""
                self.stats.skip("pause", "%s is not installed; the pause is reachable only "
                                "through the tray menu or the hot key that shows the window" % tool)
                return None
        # Xvfb picks a free number itself and writes it to the pipe once it listens, so
        # that two runs never race for one number and the number is known to be ready.
        read_end, write_end = os.pipe()
        # -noreset: each xdotool call is a client of its own, and a reset when the last
        # one leaves would drop the program's connection if it came in meanwhile.
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset",
                                      "-nolisten", "tcp"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as announced:
            if select.select([announced], [], [], 20)[0]:
                number = announced.readline().strip()
        if not number:
            self.display = ""
            self.stats.skip("pause", "Xvfb did not start")
            return None
        display = ":" + number.decode()
        self.display = display
        return display

    def hot_key_show(self):
        subprocess.run(["xdotool", "key", "ctrl+alt+shift+h"],
                       env=dict(os.environ, DISPLAY=self.display), capture_output=True)

    def window_shown(self):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Skivora$"],
                           env=dict(os.environ, DISPLAY=self.display), capture_output=True)
        return r.returncode == 0 and r.stdout.strip() != b""

    def pause_cycle(self, stream):
        """Pauses by showing the window (the only way without the tray: the hot key),
        streams, and resumes. Items that come while paused stay on the Desktop."""
        self.hot_key_show()
        if not wait_for(self.window_shown, 10):
            self.stats.skip("pause", "the show-window hot key had no effect under Xvfb")
            return False
        self.stats.fault("pause on and off")
        before = len(os.listdir(self.target))
        g = self.file_arrival("probe")
        stream()
        time.sleep(SETTLE_S + 1.5)
        if not lexists(self.desktop_path(g.members[-1].name)):
            self.stats.observe("an item that came while paused was moved")
        moved_while_paused = len(os.listdir(self.target)) - before
        if moved_while_paused > 0:
            self.stats.observe("items that came before the pause are still moved while paused "
                               "(the pause drops new batches only)")
        self.hot_key_show()
        if not wait_for(lambda: not self.window_shown(), 10):
            self.stats.observe("the window did not hide again on the hot key")
        return True

    # -- the phases

    def stream(self, count, mix):
        """count arrivals at the pace the options ask, by the weighted mix."""
        kinds, weights = zip(*mix)
        pace = 1.0 / self.args.rate
        nxt = time.monotonic()
        for _ in range(count):
            if self.out_of_time():
                return
            if self.program is not None and not self.program.alive():
                self.stats.fault_program("ended during a stream (crash), status %s"
                                         % self.program.proc.returncode)
                self.program.ended = True
                self.start_program("restart after a crash")
            kind = self.rng.choices(kinds, weights)[0]
            self.one(kind)
            self.stats.arrivals += 1
            nxt += pace
            delay = nxt - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            while self.jobs_busy() > 40:
                time.sleep(0.05)

    def one(self, kind):
        if kind == "clash":
            if not self.clash_arrival():
                self.file_arrival("plain")
        elif kind == "folder clash":
            if not self.folder_clash_arrival():
                self.folder_arrival()
        elif kind == "folder":
            self.folder_arrival()
        elif kind == "excluded":
            self.excluded_arrival()
        elif kind == "link":
            self.link_arrival()
        elif kind == "large":
            lo, hi = self.large_range
            self.file_arrival("large", size=self.rng.randrange(lo, hi))
            self.stats.fault("large file")
        else:
            if kind in ("held open", "append during move"):
                self.stats.fault(kind)
            self.file_arrival(kind)

    MIX = [("plain", 50), ("odd name", 10), ("held open", 6), ("append during move", 6),
           ("clash", 12), ("excluded", 2), ("link", 1)]

    def run_cycle(self, cycle, budget):
        """One round of every phase; budget is the arrivals it may use."""
        shares = [0.22, 0.14, 0.16, 0.16, 0.16, 0.16]
        counts = [max(12, int(budget * s)) for s in shares]
        rename_folder = cycle % 2 == 0
        large = 1.0 if self.args.smoke else 0.05
        self.BASE_MIX = self.MIX + [("large", large)]
        same_fs = self.home.new_target("cycle%d-a" % cycle)
        second = self.home.new_target("cycle%d-b" % cycle)

        def phase(label):
            self.phase += 1
            print("soak: %6.1f s: cycle %d phase %d: %s (%d arrivals so far)"
                  % (time.monotonic() - self.started, cycle, self.phase, label,
                     self.stats.arrivals), flush=True)

        # 1: same file system, clashes renamed aside
        phase("same file system, Rename files on")
        self.configure(same_fs, True, False, rename_folder)
        self.start_program("phase start")
        self.stream(counts[0], self.BASE_MIX)
        self.end_phase()

        # 2: clashes delete the old file on purpose
        phase("same file system, Rename files off")
        self.configure(same_fs, False, False, rename_folder)
        self.start_program("phase start")
        self.stream(counts[1], [(k, w * (3 if k == "clash" else 1)) for k, w in self.BASE_MIX])
        self.end_phase()

        # 3: folders
        phase("folders on, same file system")
        self.configure(same_fs, True, True, rename_folder)
        self.start_program("phase start")
        self.stream(counts[2], self.BASE_MIX + [("folder", 14), ("folder clash", 5)])
        self.end_phase()

        # 4: a small file system of its own that fills up; SIGKILL mid-copy
        phase("target on a small tmpfs, SIGKILL during copies")
        tmpfs, reason = self.home.mount_tmpfs("cycle%d" % cycle, 96 if self.args.smoke else 160)
        if tmpfs is None:
            self.stats.skip("target on another file system", reason)
            tmpfs = second
        elif reason:
            self.stats.skip("tmpfs of a chosen size", reason)
        self.configure(tmpfs, True, True, rename_folder)
        self.start_program("phase start")
        self.kill_during_copy(False)
        self.kill_during_copy(True)
        if reason is None:
            self.fill_target()
        else:
            self.stats.skip("target file system filled", "no tmpfs of a chosen size")
        self.stream(counts[3], self.BASE_MIX + [("large", 6 * large), ("folder", 8)])
        self.end_phase()

        # 5: target switched (the program takes a new target only through its menu, so
        # it is started again); the Desktop removed mid-stream
        phase("target switched to another folder, Desktop removed and created again")
        self.stats.fault("target switched (restart with a new target)")
        self.configure(second, True, True, rename_folder)
        self.start_program("phase start")
        self.stream(counts[4] // 2, self.BASE_MIX + [("folder", 6)])
        self.remove_desktop()
        self.stream(counts[4] - counts[4] // 2, self.BASE_MIX)
        self.end_phase()

        # 6: pause on and off
        phase("pause on and off")
        self.configure(same_fs, True, False, rename_folder)
        self.phase_display = self.start_display()
        third = counts[5] // 3
        if self.phase_display and self.start_program("phase start under Xvfb"):
            self.stream(third, self.BASE_MIX)
            self.pause_cycle(lambda: self.stream(third, self.BASE_MIX))
            self.stream(counts[5] - 2 * third, self.BASE_MIX)
        else:
            if self.program is not None:
                self.program.stop()
            self.phase_display = None
            self.start_program("phase start")
            self.stream(counts[5], self.BASE_MIX)
        self.end_phase()
        self.phase_display = None

    def sabotage(self):
        """Checks the checker: one file in the target removed, one overwritten with
        other bytes of the same length; both carry a "moved" line. The check must then
        find one item lost, one overwritten and two false "moved" lines."""
        victims = []
        for g in self.record.groups.values():
            m = g.members[0]
            if g.folder or len(g.members) != 1 or g.form != "plain" or not m.items:
                continue
            it = m.items[0]
            path = os.path.join(os.fsencode(self.targets[0]), m.name.lower())
            if it.length > HEADER_LEN and os.path.isfile(path):
                victims.append(path)
            if len(victims) == 2:
                break
        os.remove(victims[0])
        with open(victims[1], "r+b") as f:
            f.seek(HEADER_LEN)
            rest = f.read()
            f.seek(HEADER_LEN)
            f.write(bytes(b ^ 0x5A for b in rest))
        print("soak: sabotage: removed %r, overwrote %r" % (victims[0], victims[1]), flush=True)

    def out_of_time(self):
        if not self.args.minutes:
            return False
        if time.monotonic() - self.started > self.args.minutes * 60:
            self.stats.observe("stopped at the time limit of %g minutes" % self.args.minutes)
            return True
        return False

    def run(self):
        started = self.started = time.monotonic()
        budget = self.args.arrivals
        cycle_size = budget if self.args.smoke else min(budget, self.args.cycle)
        cycle = 0
        while self.stats.arrivals < budget:
            if self.out_of_time():
                break
            cycle += 1
            self.run_cycle(cycle, min(cycle_size, budget - self.stats.arrivals))
        self.pool.shutdown(wait=True)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        stream_s = time.monotonic() - started
        if self.args.sabotage:
            self.sabotage()
        check_started = time.monotonic()
        result = Checker(self).check()
        result["stream_s"] = stream_s
        result["check_s"] = time.monotonic() - check_started
        return result


# ---- the invariant check ----------------------------------------------------------

LINE = re.compile(r"^(?:.*?-> )?(File|Folder): (.*?) (moved|not moved\. Error code: (-?\d+)|"
                  r"renamed to: (.*)|not renamed\. Error code: (-?\d+)|deleted\.|"
                  r"not deleted\. Error code: (-?\d+)|not exist or deleted|"
                  r"movement initialized)$")
TOKEN = re.compile(r"~[qQ](\d+)~")


class Checker:
    def __init__(self, soak):
        self.s = soak
        self.home = soak.home

    def place_of(self, path):
        rel = os.path.relpath(path, self.home.root)
        parts = rel.split(os.sep)
        if any(p.startswith(".skivora-staging-") or p.startswith(".skivora-copy-") for p in parts):
            return "staging"
        if any(p.startswith("~dtrename") for p in parts):
            return "parked"
        for t in self.s.targets:
            if path.startswith(t.rstrip("/") + "/"):
                return "target"
        if rel.startswith("home/Desktop/") or rel.startswith("old-desktops/"):
            return "desktop"
        if rel.startswith("stage/"):
            return "stage"
        return "elsewhere"

    def top_in_target(self, path):
        for t in self.s.targets:
            if path.startswith(t.rstrip("/") + "/"):
                return os.path.relpath(path, t).split(os.sep)[0]
        return None

    def scan(self):
        """Every file and link under the throw-away root and the targets."""
        found = {}  # ident -> list of (path, state) with state whole / stale / damaged
        links = {}
        strays = 0
        self.debris = [0, 0]  # files and bytes in hidden staging folders
        self.parked = 0       # folders left under a parking name
        roots = [self.home.root] + [t for t in self.s.targets
                                    if not t.startswith(self.home.root)]
        skip = {os.path.join(self.home.root, "home", ".local"),
                os.path.join(self.home.root, "home", ".config"),
                os.path.join(self.home.root, "home", "runtime"),
                os.path.join(self.home.root, "home", "tmp"), self.home.outside}
        content = self.s.content
        for top in roots:
            for dirpath, dirs, files in os.walk(top):
                dirs[:] = [d for d in dirs if os.path.join(dirpath, d) not in skip]
                for d in list(dirs):
                    p = os.path.join(dirpath, d)
                    if d.startswith("~dtrename"):
                        self.parked += 1
                    if os.path.islink(p):
                        files.append(d)
                        dirs.remove(d)
                for n in files:
                    p = os.path.join(dirpath, n)
                    st = os.lstat(p)
                    if os.path.islink(p):
                        m = re.search(r"~[lL](\d+)~", n)
                        key = "~l%s~" % m.group(1) if m else None
                        if key is None:
                            m = TOKEN.search(n)
                            key = "~q%s~" % m.group(1) if m else p
                        links.setdefault(key, []).append(
                            (p, os.readlink(p)))
                        continue
                    if not os.path.isfile(p):
                        continue
                    if self.place_of(p) == "staging":
                        self.debris[0] += 1
                        self.debris[1] += st.st_size
                    with open(p, "rb") as f:
                        data = f.read()
                    ident = Content.ident_of(data[:HEADER_LEN])
                    if ident is None:
                        # a file too short for its id is told by its name
                        if len(data) < ID_LEN:
                            found.setdefault(("short", p), []).append((p, data))
                        elif not p.endswith("program.out"):
                            strays += 1
                        continue
                    item = self.s.record.items.get(ident)
                    state = "damaged"
                    if item is not None:
                        digest = hashlib.sha256(data).hexdigest()
                        if digest == item.sha:
                            state = "whole"
                        elif data == content.bytes(ident, len(data)):
                            state = "stale"  # a prefix: bytes written later are missing
                    found.setdefault(ident, []).append((p, state))
        return found, links, strays

    def check(self):
        rec = self.s.record
        found, links, strays = self.scan()
        # Files shorter than the header carry no id: they are told apart by the
        # writer's record of their group's name, and a short file's bytes are its
        # whole content, so matching bytes in a path with its group's token counts.
        short = {}
        for key, entries in list(found.items()):
            if isinstance(key, tuple):
                p, data = entries[0]
                for m in TOKEN.finditer(os.path.basename(p)):
                    short.setdefault(int(m.group(1)), []).append((p, data))
                m = re.search(r"~[iI](\d+)~", os.path.basename(p))
                if m:
                    short.setdefault(("i", int(m.group(1))), []).append((p, data))
                del found[key]

        log = read_log(self.home)
        parsed = []
        by_group = {}
        for line in log:
            m = LINE.match(line)
            if m:
                toks = [int(t) for t in TOKEN.findall(m.group(2))]
                entry = (m.group(1), m.group(2), m.group(3), toks, m)
                parsed.append(entry)
                for t in set(toks):
                    by_group.setdefault(t, []).append(entry)

        place = {}  # ident -> list of places of whole copies
        figures = {"items": 0, "bytes": 0, "lost": 0, "overwritten": 0, "duplicates": 0,
                   "duplicates in staging": 0, "staging debris files": 0, "stale copies": 0,
                   "rule deletions": 0, "log disagreements": 0, "unlogged moves after SIGKILL": 0,
                   "excluded moved": 0, "outside changed": 0, "harness strays": strays}
        problems = []

        def copies_of(it, gid, member):
            if it.link is not None:
                key = "~l%d~" % it.ident
                entries = links.get(key, [])
                if not entries and not member.folder:
                    entries = links.get("~q%d~" % gid, [])
                return [(p, "whole" if t == it.link else "damaged") for p, t in entries]
            if it.length < ID_LEN:
                keys = [("i", it.ident)] if member.folder else [gid]
                out = []
                for k in keys:
                    for p, data in short.get(k, []):
                        if data == rec.content.bytes(it.ident, it.length):
                            out.append((p, "whole"))
                return out
            return found.get(it.ident, [])

        # Short files of one group can share bytes (an empty file is any empty file):
        # each whole copy is given to one member only.
        used_short = set()

        for gid, g in rec.groups.items():
            for member in g.members:
                member.items = [it for it in member.items if it.created]
                for it in member.items:
                    figures["items"] += 1
                    figures["bytes"] += it.length
                    entries = [(p, s) for p, s in copies_of(it, gid, member)
                               if not (it.length < ID_LEN and p in used_short)]
                    whole = [p for p, s in entries if s == "whole"]
                    if it.length < ID_LEN and it.link is None and whole:
                        whole = whole[:1]
                        used_short.add(whole[0])
                    stale = [p for p, s in entries if s == "stale"]
                    places = [self.place_of(p) for p in whole]
                    place[it.ident] = (whole, places)
                    figures["stale copies"] += len(stale)
                    figures["staging debris files"] += sum(
                        1 for p, s in entries if self.place_of(p) == "staging" and s != "whole")
                    if len(whole) > 1:
                        figures["duplicates"] += len(whole) - 1
                        figures["duplicates in staging"] += sum(
                            1 for pl in places if pl == "staging")
                    if member.excluded and "target" in places:
                        figures["excluded moved"] += 1
                        problems.append("excluded item %r was moved" % member.name)

        # Per group: what the log says against where the members are.
        for gid, g in rec.groups.items():
            lines = by_group.get(gid, [])
            kind = "Folder" if g.folder else "File"
            moved = sum(1 for p in lines if p[0] == kind and p[2] == "moved")
            not_moved = sum(1 for p in lines if p[0] == kind and p[2].startswith("not moved"))
            deleted = sum(1 for p in lines if p[0] == "File" and p[2] == "deleted.")
            in_target = 0
            missing = 0
            outside_target = 0
            killed = 0
            for member in g.members:
                if member.phase in self.s.phase_killed:
                    killed += 1
                if not member.items:
                    continue
                if g.folder:
                    # whole in the target when every item is whole there under one
                    # top-level name with the group's token
                    tops = set()
                    ok = True
                    for it in member.items:
                        whole, places = place.get(it.ident, ([], []))
                        inside = [self.top_in_target(p) for p, pl in zip(whole, places)
                                  if pl == "target"]
                        if not inside:
                            ok = False
                        tops.update(t for t in inside if t)
                    if ok and any(("~q%d~" % gid) in t for t in tops):
                        in_target += 1
                    else:
                        outside_target += 1
                    for it in member.items:
                        if not place.get(it.ident, ([], []))[0]:
                            self._lost(it, member, figures, problems, found)
                    continue
                it = member.items[0]
                whole, places = place[it.ident]
                if not whole:
                    missing += 1
                elif "target" in places:
                    in_target += 1
                else:
                    outside_target += 1
            if not g.folder:
                rule = min(missing, deleted)
                figures["rule deletions"] += rule
                for member in g.members:
                    it = member.items[0]
                    if not place[it.ident][0]:
                        if rule > 0:
                            rule -= 1
                            continue
                        self._lost(it, member, figures, problems, found)
                if deleted > missing:
                    figures["log disagreements"] += deleted - missing
                    problems.append("group %d: %d 'deleted' lines but %d members gone"
                                    % (gid, deleted, missing))
                expected = in_target + min(missing, deleted)
            else:
                expected = in_target
            if moved > expected:
                figures["log disagreements"] += moved - expected
                problems.append("group %d (%s): %d 'moved' lines, %d members whole in the target"
                                % (gid, g.members[0].name, moved, expected))
            elif moved < expected:
                gap = expected - moved
                excused = min(gap, killed)
                figures["unlogged moves after SIGKILL"] += excused
                if gap > excused:
                    figures["log disagreements"] += gap - excused
                    problems.append("group %d (%s): %d members in the target, %d 'moved' lines"
                                    % (gid, g.members[0].name, expected, moved))
            allowed = outside_target + (missing if g.folder else 0)
            if not_moved > allowed:
                figures["log disagreements"] += not_moved - allowed
                problems.append("group %d (%s): %d 'not moved' lines, %d members outside the "
                                "target" % (gid, g.members[0].name, not_moved, outside_target))
            # Each aside line names a place that holds one of the group's members.
            for p in lines:
                if p[2].startswith("renamed to: "):
                    # A parked folder given its Desktop name back (after a failed move,
                    # or at a start after a kill) is not set aside: where it ends is
                    # told by its moved and not moved lines.
                    if p[1].rsplit("/", 1)[-1].startswith("~dtrename"):
                        continue
                    aside = p[4].group(5)
                    m = re.search(r"Rename(\d+)_", aside)
                    ok = False
                    if m:
                        prefix = "rename%s_" % m.group(1)
                        for member in g.members:
                            for it in member.items:
                                for path in place.get(it.ident, ([], []))[0]:
                                    top = self.top_in_target(path)
                                    if top and top.lower().startswith(prefix):
                                        ok = True
                    if not ok:
                        figures["log disagreements"] += 1
                        problems.append("group %d: aside line names nothing that holds the group: %s"
                                        % (gid, p[1]))
        if self.home.outside_state() != self.s.outside_before:
            figures["outside changed"] = 1
            problems.append("the folder outside the Desktop and the target changed")
        figures["staging debris files"] = self.debris[0]
        figures["staging debris bytes"] = self.debris[1]
        figures["parked folders"] = self.parked
        figures["error 28 lines"] = sum(1 for p in parsed if p[2].endswith("Error code: 28"))
        figures["not moved lines"] = sum(1 for p in parsed if p[2].startswith("not moved"))
        figures["moved lines"] = sum(1 for p in parsed if p[2] == "moved")
        return {"figures": figures, "problems": problems}

    def _lost(self, it, member, figures, problems, found):
        entries = found.get(it.ident, [])
        if any(s == "stale" for _, s in entries):
            # Part of what the writer wrote is somewhere, the rest nowhere.
            figures["lost"] += 1
            problems.append("item %d of %r: only an earlier, shorter version is left (%s)"
                            % (it.ident, member.name, it.note or "-"))
        elif any(s == "damaged" for _, s in entries):
            figures["overwritten"] += 1
            problems.append("item %d of %r: only a damaged copy is left: %s"
                            % (it.ident, member.name, [p for p, _ in entries]))
        else:
            figures["lost"] += 1
            problems.append("item %d of %r (length %d, phase %d): no copy anywhere"
                            % (it.ident, member.name, it.length, it.phase))


# ---- report -----------------------------------------------------------------------

def summary_lines(soak, result, command, wall_s):
    f = result["figures"]
    st = soak.stats
    out = []
    out.append("| figure | value |")
    out.append("|---|--:|")
    rows = [
        ("arrivals onto the Desktop (files, folders, links; probes included)", st.arrivals),
        ("items written (files and links, folders counted by what is inside)", f["items"]),
        ("bytes written", f["bytes"]),
        ("**items lost** (no whole copy anywhere, not deleted by a rule; must be 0)", f["lost"]),
        ("**items overwritten** (only a damaged copy left; must be 0)", f["overwritten"]),
        ("**log lines that disagree with the file system** (must be 0)",
         f["log disagreements"]),
        ("**program crashes, hangs or unclean ends** (must be 0)", len(st.program_faults)),
        ("items deleted on purpose by the clash rule (\"Rename files\" off), each with its log line",
         f["rule deletions"]),
        ("duplicate copies (a second whole copy of an item)", f["duplicates"]),
        ("  of which in a hidden staging folder left by SIGKILL", f["duplicates in staging"]),
        ("files / bytes left in hidden staging folders in a target (a folder copy cut by SIGKILL)",
         "%d / %d" % (f["staging debris files"], f["staging debris bytes"])),
        ("folders left under a parking name (~dtrename...) on a Desktop", f["parked folders"]),
        ("moves without a log line, in phases ended by SIGKILL (the batch's entry is written "
         "after its moves)", f["unlogged moves after SIGKILL"]),
        ("excluded items moved", f["excluded moved"]),
        ("\"moved\" lines / \"not moved\" lines / of those with error 28 (disk full)",
         "%d / %d / %d" % (f["moved lines"], f["not moved lines"], f["error 28 lines"])),
        ("stream time, s (phases, restarts and waits included)", "%.0f" % result["stream_s"]),
        ("check time, s", "%.0f" % result["check_s"]),
        ("wall time, s", "%.0f" % wall_s),
        ("arrivals per second over the stream time", "%.1f" % (st.arrivals / result["stream_s"])),
    ]
    for k, v in rows:
        out.append("| %s | %s |" % (k, v))
    out.append("")
    out.append("Faults injected, by kind:")
    out.append("")
    out.append("| fault | count |")
    out.append("|---|--:|")
    for k in sorted(st.faults):
        out.append("| %s | %d |" % (k, st.faults[k]))
    for k in sorted(st.skipped):
        out.append("| %s | skipped: %s |" % (k, st.skipped[k]))
    if st.program_faults:
        out.append("")
        out.append("Program faults: " + "; ".join(st.program_faults))
    if st.observations:
        out.append("")
        out.append("Observed:")
        out.append("")
        for o in st.observations:
            out.append("- " + o)
    if result["problems"]:
        out.append("")
        out.append("First problems found:")
        out.append("")
        for p in result["problems"][:20]:
            out.append("- " + p.replace("|", "\\|"))
    return out


def write_report(path, soak, result, command, wall_s):
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    body = [REPORT_BEGIN, "### Figures of the last run", "",
            "Written by `%s` on %s, key %d, %s." % (command, stamp, soak.args.key,
                                                     "smoke run" if soak.args.smoke else
                                                     "%d arrivals asked" % soak.args.arrivals),
            ""]
    body += summary_lines(soak, result, command, wall_s)
    body += ["", REPORT_END]
    section = "\n".join(body) + "\n"
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        text = "# Reliability\n\n"
    if REPORT_BEGIN in text and REPORT_END in text:
        a = text.index(REPORT_BEGIN)
        b = text.index(REPORT_END) + len(REPORT_END)
        if text[b:b + 1] == "\n":
            b += 1
        text = text[:a] + section + text[b:]
    elif "## Fuzzing" in text:
        a = text.index("## Fuzzing")
        text = text[:a] + section + "\n" + text[a:]
    else:
        text = text.rstrip("\n") + "\n\n" + section
    tmp = path + ".new"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--program", required=True, help="the skivora executable")
    ap.add_argument("--arrivals", type=int, default=100000)
    ap.add_argument("--key", type=int, default=1,
                    help="number from which the random choices and contents follow")
    ap.add_argument("--report", help="Markdown file whose soak section is written or replaced")
    ap.add_argument("--smoke", action="store_true",
                    help="a short run: about 300 arrivals, every fault kind at least once")
    ap.add_argument("--rate", type=float, default=None, help="arrivals per second")
    ap.add_argument("--cycle", type=int, default=10000, help="arrivals per round of phases")
    ap.add_argument("--minutes", type=float, default=0, help="stop starting rounds after this")
    ap.add_argument("--tmp", default=tempfile.gettempdir(), help="where the throw-away home goes")
    ap.add_argument("--keep", action="store_true", help="keep the throw-away home")
    ap.add_argument("--sabotage", action="store_true",
                    help="damage the result on purpose before the check: the run must fail")
    args = ap.parse_args()
    if args.smoke:
        args.arrivals = 300
    if args.rate is None:
        args.rate = 40.0 if args.smoke else 80.0
    args.program = os.path.abspath(args.program)
    # The command that repeats this run: the same options, the key always named.
    given = []
    skip_next = False
    for a in sys.argv[1:]:
        if skip_next:
            skip_next = False
            continue
        if a == "--report":
            skip_next = True
            continue
        if a.startswith("--report="):
            continue
        given.append(a)
    if not any(a == "--key" or a.startswith("--key=") for a in given):
        given += ["--key", str(args.key)]
    command = "/usr/bin/python3 tests/soak/soak.py " + " ".join(shlex.quote(a) for a in given)
    if os.geteuid() != 0:
        print("soak: not root: the tmpfs target falls back to /dev/shm", flush=True)
    wall = time.monotonic()

    # Stopped from outside: the program and the X server end with the harness, and the
    # home stays for a look.
    def interrupted(signum, frame):
        raise KeyboardInterrupt("signal %d" % signum)
    signal.signal(signal.SIGTERM, interrupted)
    soak = Soak(args)
    print("soak: home %s, key %d" % (soak.home.root, args.key), flush=True)
    try:
        result = soak.run()
    except KeyboardInterrupt:
        print("soak: interrupted; home kept at %s (tmpfs targets still mounted)"
              % soak.home.root, flush=True)
        return 2
    finally:
        if soak.program is not None and soak.program.alive():
            soak.program.kill()
        if soak.xvfb and soak.xvfb.poll() is None:
            soak.xvfb.terminate()
    wall_s = time.monotonic() - wall
    soak.stats.arrivals = sum(len(g.members) for g in soak.record.groups.values())
    soak.stats.faults["target file system full (log lines with error 28)"] = \
        result["figures"]["error 28 lines"]
    print("\n".join(summary_lines(soak, result, command, wall_s)))
    bad = (result["figures"]["lost"] + result["figures"]["overwritten"] +
           result["figures"]["log disagreements"] + len(soak.stats.program_faults))
    if args.report:
        write_report(args.report, soak, result, command + " --report " + args.report, wall_s)
    if bad:
        print("soak: FAILED (key %d); home kept at %s" % (args.key, soak.home.root))
    elif not args.keep:
        soak.home.remove()
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
