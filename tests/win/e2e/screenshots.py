#!/usr/bin/python3
"""Takes the Windows program's pictures for docs/screenshots/windows/ under Wine, in Wine's
virtual desktop on a private X server: the main window's four pages, the tray menu and
its Recently moved submenu, the Quick Note dialog, the folder picker and the About card,
each cropped to its window.

    screenshots.py BUILD-FOLDER OUT-FOLDER

Run it through tests/win/with-display.sh (scripts/screenshots.sh --windows does). It uses
the build's own Wine prefix, clearing its Desktop, target folder and settings before and
after, as the end-to-end test does.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from skivora_desktop import Desktop, Failure, clear_folder, put  # noqa: E402

build = Path(sys.argv[1]).resolve()
out = Path(sys.argv[2]).resolve()
here = Path(__file__).resolve().parent
prefix = build / "wineprefix"
user = prefix / "drive_c" / "users" / "skivora"
desktop_folder = user / "Desktop"
documents = user / "Documents"
target = documents / "Skivora"
app_data = user / "AppData" / "Local" / "Skivora"
staging = user / "shots-staging"
# Resource numbers of the windows (src/ui/win32/MainIds.h, NoteIds.h).
IDC_PAGES, IDC_ABOUT, IDC_BROWSE, IDC_VIEW_LOG, IDC_LOG_MEMO = 1001, 1004, 1033, 1057, 1059
IDC_NOTE_MEMO, IDC_NOTE_OK = 204, 1
IDC_SORT_LIST, IDC_ADD_RULE, IDC_ADD_COMMON_RULES = 1071, 1072, 1077
IDC_RULE_SUBFOLDER = 404
TCM_GETCURSEL, LB_GETCOUNT = 0x130B, 0x018B
WINE_FONTS = Path("/usr/share/wine/fonts")
os.environ["DISPLAY"] = os.environ["SKIVORA_WINE_DISPLAY"]


def install_fonts():
    """Debian's Wine 8 draws with the fonts in the prefix's Fonts folder only, not with
    those that fonts-wine puts in /usr/share/wine/fonts: without Tahoma the dialogs fall
    back to another face, and without Marlett the caption buttons show letters."""
    fonts = prefix / "drive_c" / "windows" / "Fonts"
    if not (WINE_FONTS / "tahoma.ttf").exists():
        raise Failure(f"no {WINE_FONTS / 'tahoma.ttf'}: install fonts-wine")
    for font in WINE_FONTS.iterdir():
        if not (fonts / font.name).exists():
            shutil.copy2(font, fonts / font.name)


def clean_prefix():
    clear_folder(desktop_folder, build, keep=True)
    for folder in (target, app_data, staging, documents / "Invoices", documents / "Photos"):
        clear_folder(folder, build)


def write_settings():
    """The first run's settings with notes on and two more target folders, so that the
    pages and the Select submenu show something worth seeing."""
    text = (here.parent / "first-run" / "Settings.xml").read_bytes()[2:].decode("utf-16-le")
    text = text.replace("<QuickNote>false</QuickNote>", "<QuickNote>true</QuickNote>")
    folders = "".join(f"\t\t<AltFolder>C:\\users\\skivora\\Documents\\{name}\\</AltFolder>\r\n"
                      for name in ("Invoices", "Photos"))
    text = text.replace("<AlternateFolders>\r\n", "<AlternateFolders>\r\n" + folders)
    if "<QuickNote>true</QuickNote>" not in text or "Invoices" not in text:
        raise Failure("tests/win/first-run/Settings.xml no longer has the expected form")
    for name in ("Invoices", "Photos", "Skivora"):
        (documents / name).mkdir(parents=True, exist_ok=True)
    app_data.mkdir(parents=True, exist_ok=True)
    (app_data / "Settings.xml").write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))


def grab(rect, path):
    left, top, right, bottom = rect
    subprocess.run(["import", "-window", "root", "-crop",
                    f"{right - left}x{bottom - top}+{left}+{top}", "+repage", str(path)],
                   check=True)
    return hashlib.sha256(subprocess.run(["convert", str(path), "rgba:-"], check=True,
                                         capture_output=True).stdout).hexdigest()


def shot(session, name, *windows):
    """Saves the window's area of the screen once two grabs in a row agree, so that the
    picture is taken after the window has finished painting. Several windows (a menu and
    its open submenu) give the area that holds them all."""
    path = out / f"{name}.png"
    previous = None
    end = time.monotonic() + 20
    wanted = {window["hwnd"] for window in windows}
    while True:
        rects = [w["rect"] for w in session.top() if w["hwnd"] in wanted]
        if len(rects) != len(wanted):
            raise Failure(f"the window for {name} went away")
        rect = (min(r[0] for r in rects), min(r[1] for r in rects), max(r[2] for r in rects),
                max(r[3] for r in rects))
        current = grab(rect, path)
        if current == previous or time.monotonic() > end:
            break
        previous = current
        time.sleep(0.3)
    left, top, right, bottom = rect
    print(f"saved docs/screenshots/windows/{name}.png ({right - left}x{bottom - top})",
          flush=True)


def new_window(session, known, what):
    """A visible top-level window of the program that is not among the known ones."""
    return session.wait_for(
        lambda: next((w for w in session.top()
                      if w["pid"] in session.program_pids and w["visible"]
                      and w["hwnd"] not in known), None),
        f"the {what} did not appear")


def close(session, window, what):
    session.driver("keys", "esc")
    if not session.wait(lambda: not any(w["hwnd"] == window["hwnd"] and w["visible"]
                                        for w in session.top()), 10):
        raise Failure(f"Escape did not close the {what}")


def take(session):
    session.wait_for(session.tray_icon_shown, "no icon in the notification area")
    known = {w["hwnd"] for w in session.top() if w["visible"]}

    # A batch with a note, which also gives the log page something to show.
    put(desktop_folder, staging, "Invoice March.pdf", b"%PDF-1.4\n")
    note = session.wait_for_taken(
        desktop_folder, staging, "Invoice March.pdf",
        lambda: session.program_window("#32770", "Quick Note", visible=True),
        "the Quick Note dialog did not appear")
    session.click(session.control(note, IDC_NOTE_MEMO))
    session.driver("keys", "ctrl+home")
    session.driver("keys", "ctrl+shift+end")
    session.driver("type", "Paid on the 3rd; the copy for the accountant.")
    shot(session, "quick-note", note)
    session.click(session.control(note, IDC_NOTE_OK))
    # The target side takes the lower-cased name.
    session.wait_for(lambda: (target / "invoice march.pdf").exists(), "the invoice did not move")

    session.driver("keys", "ctrl+alt+shift+h")
    main = session.wait_for(lambda: session.program_window("#32770", "Skivora", visible=True),
                            "the main window did not appear")
    known.add(main["hwnd"])
    session.driver("activate", main["hwnd"])
    pages = session.control(main, IDC_PAGES)
    for page, name in enumerate(("main-files", "main-folders", "main-miscellaneous",
                                 "main-sorting")):
        if page:
            session.driver("keys", "ctrl+tab")
        session.wait_for(lambda: session.send(pages, TCM_GETCURSEL) == page,
                         f"the page for {name} did not open")
        if name == "main-folders":
            session.click(session.control(main, IDC_BROWSE))
            picker = new_window(session, known, "folder picker")
            shot(session, "folder-picker", picker)
            close(session, picker, "folder picker")
        if name == "main-miscellaneous":
            # The log page shows the log only once asked to.
            session.click(session.control(main, IDC_VIEW_LOG))
            session.wait_for(lambda: session.control(main, IDC_LOG_MEMO)["text"],
                             "View log showed nothing")
        if name == "main-sorting":
            # The common rules, unsaved, so that the list shows what they look like.
            session.click(session.control(main, IDC_ADD_COMMON_RULES))
            session.wait_for(
                lambda: session.send(session.control(main, IDC_SORT_LIST), LB_GETCOUNT) == 4,
                "Add common rules listed nothing")
        shot(session, name, main)

    # The rule dialog of the Sorting page, with a rule typed in.
    session.click(session.control(main, IDC_ADD_RULE))
    rule = new_window(session, known, "rule dialog")
    session.driver("type", "*.kra; *.psd")
    session.driver("keys", "tab")
    session.driver("type", "Drawings")
    session.wait_for(
        lambda: session.control(rule, IDC_RULE_SUBFOLDER)["text"] == "Drawings",
        "the rule typed did not reach the rule dialog")
    shot(session, "sorting-rule", rule)
    close(session, rule, "rule dialog")

    session.click(session.control(main, IDC_ABOUT))
    about = new_window(session, known, "About card")
    shot(session, "about", about)
    close(session, about, "About card")

    session.driver("keys", "ctrl+alt+shift+h")
    session.wait_for(lambda: not session.program_window("#32770", "Skivora", visible=True),
                     "the main window did not go away")
    session.click_tray_icon("right")
    menu = session.wait_for(lambda: session.program_window("#32768", None, visible=True),
                            "the tray menu did not open")
    shot(session, "tray-menu", menu)
    # Recently moved, which lists the invoice.
    session.driver("keys", "r")
    submenu = session.wait_for(
        lambda: next((w for w in session.top() if w["class"] == "#32768" and w["visible"]
                      and w["hwnd"] != menu["hwnd"]), None),
        "the Recently moved submenu did not open")
    shot(session, "tray-recent", menu, submenu)
    session.driver("keys", "esc")
    close(session, menu, "tray menu")

    session.driver("keys", "ctrl+alt+shift+x")
    session.wait_for(session.program_ended, "the program did not end")


def main():
    # The prefix's server and services, when this run starts them, stay after it: they
    # get no display, which ends with the run.
    quiet = {k: v for k, v in os.environ.items() if k != "SKIVORA_WINE_DISPLAY"}
    subprocess.run([str(here.parent / "wine.sh"), str(build), "--prepare"], env=quiet,
                   check=True)
    install_fonts()
    clean_prefix()
    out.mkdir(parents=True, exist_ok=True)
    try:
        write_settings()
        with Desktop(build, build / "Skivora.exe", build / "tests/win/bin/skivora-driver.exe",
                     name="skivora-shots") as session:
            take(session)
    finally:
        clean_prefix()


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAILED: " + str(failure))
        sys.exit(1)
