#!/usr/bin/python3
"""The Windows program with its windows, under Wine in the build's own prefix and in Wine's
virtual desktop on a private X server, driven as a user would: the tray icon, the hot keys,
the pause while the window is shown, the Sorting page and its rule dialog, the Quick
Note dialog's three answers, and the two ways to end it.

    program_e2e.py BUILD-FOLDER PROGRAM DRIVER

Run it through tests/win/with-display.sh, which gives it the X server. The driver
(skivora-driver.exe) joins the virtual desktop, reads its windows and presses keys there
with SendInput: Wine hands a hot key to a program only for input that reaches its
desktop. The mouse is moved and clicked on the X server (skivora_desktop.py says why).
"""
import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from skivora_desktop import Desktop, Failure, clear_folder, put, utf16_text  # noqa: E402

build = Path(sys.argv[1]).resolve()
program = Path(sys.argv[2]).resolve()
driver = Path(sys.argv[3]).resolve()
here = Path(__file__).resolve().parent
user = build / "wineprefix" / "drive_c" / "users" / "skivora"
desktop_folder = user / "Desktop"
target = user / "Documents" / "Skivora"
app_data = user / "AppData" / "Local" / "Skivora"
settings = app_data / "Settings.xml"
log = app_data / "Log.txt"
staging = user / "e2e-staging"
# Resource numbers of the windows (src/ui/win32/MainIds.h, NoteIds.h).
IDC_PAGES, IDC_SAVE, IDC_TAKE_NOTES = 1001, 1002, 1061
IDC_SORT_LIST, IDC_ADD_RULE, IDC_ADD_COMMON_RULES = 1071, 1072, 1077
IDC_RULE_PATTERNS, IDC_RULE_SUBFOLDER, IDC_RULE_REFUSAL, IDOK = 402, 404, 406, 1
IDC_NOTE_FILE_NAME, IDC_NOTE_MEMO = 202, 204
IDC_NOTE_OK, IDC_NOTE_DONT_SAVE, IDC_NOTE_ABORT = 1, 2, 3
IDYES = 6
TCM_SETCURFOCUS, TCM_GETCURSEL = 0x1330, 0x130B
LB_GETCOUNT = 0x018B
PAGE_COUNT = 4
STAMP = r"\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d{2}:\d{2} [AP]M"
STOP_LINES = re.compile(STAMP + r"-> Log stopped\r\n=+\r\n\Z")
START_LINE = re.compile(STAMP + r"-> Log started by: ")


def log_text():
    return utf16_text(log) if log.exists() else ""


def settings_text():
    return utf16_text(settings) if settings.exists() else ""


def arrive(name):
    put(desktop_folder, staging, name)


def clean_prefix():
    clear_folder(desktop_folder, build, keep=True)
    for folder in (target, app_data, staging):
        clear_folder(folder, build)


def check_tray(session, shown):
    """The icon is in the notification area, and its tooltip names the program."""
    if shown:
        session.wait_for(session.tray_icon_shown, "no icon in the notification area")
        tip = session.tray_tooltip()
        if tip != "Skivora - Running":
            raise Failure(f"the tray icon's tooltip reads {tip!r}, not 'Skivora - Running'")
    else:
        session.wait_for(lambda: not session.tray_icon_shown(), "the tray icon stayed")


def show_window(session, how):
    how()
    return session.wait_for(lambda: session.program_window("#32770", "Skivora", visible=True),
                            "the main window did not appear")


def hide_window(session, how):
    how()
    session.wait_for(lambda: not session.program_window("#32770", "Skivora", visible=True),
                     "the main window did not go away")


def hot_key(session, letter):
    return lambda: session.driver("keys", "ctrl+alt+shift+" + letter)


def open_page(session, window, page, name):
    """Turns the main window's pages with Ctrl+Tab until the page is in front."""
    pages = session.control(window, IDC_PAGES)
    session.driver("activate", window["hwnd"])
    for _ in range((page - session.send(pages, TCM_GETCURSEL)) % PAGE_COUNT):
        session.driver("keys", "ctrl+tab")
    if not session.wait(lambda: session.send(pages, TCM_GETCURSEL) == page, 5):
        # Not every tab control takes Ctrl+Tab; the page is then chosen as a click on its
        # tab would choose it.
        session.note(f"Ctrl+Tab did not reach the {name} page; chose it with TCM_SETCURFOCUS")
        session.send(pages, TCM_SETCURFOCUS, page)
        session.wait_for(lambda: session.send(pages, TCM_GETCURSEL) == page,
                         f"the {name} page did not open")


def open_tray_menu(session):
    session.click_tray_icon("right")
    session.wait_for(lambda: session.program_window("#32768", None, visible=True),
                     "the tray menu did not open")


def first_run(session, timings):
    session.wait_for(lambda: START_LINE.search(log_text()), "no start line in the log")
    session.wait_for(settings.exists, "no Settings.xml after the start")
    expected = (here.parent / "first-run" / "Settings.xml").read_bytes()
    session.wait_for(lambda: settings.read_bytes() == expected,
                     "Settings.xml differs from tests/win/first-run/Settings.xml")

    # 1. The icon, and Ctrl+Alt+Shift+I hiding and showing it again with the setting.
    check_tray(session, shown=True)
    timings.append(("tray icon", time.monotonic()))
    session.driver("keys", "ctrl+alt+shift+i")
    check_tray(session, shown=False)
    session.wait_for(lambda: "<ShowIcon>false</ShowIcon>" in settings_text(),
                     "Settings.xml did not get ShowIcon false")
    session.driver("keys", "ctrl+alt+shift+i")
    check_tray(session, shown=True)
    session.wait_for(lambda: "<ShowIcon>true</ShowIcon>" in settings_text(),
                     "Settings.xml did not get ShowIcon true back")

    # 2. The main window by hot key and by the icon's double-click.
    show_window(session, hot_key(session, "h"))
    hide_window(session, hot_key(session, "h"))
    show_window(session, lambda: session.click_tray_icon("double"))
    hide_window(session, lambda: session.click_tray_icon("double"))
    timings.append(("window shown and hidden", time.monotonic()))

    # 3. What arrives while the window is shown stays, also once it is hidden; what
    # arrives after is moved. The later move is the proof that the earlier file was
    # looked at and left. The window is hidden only once the program has had the news of
    # the earlier file: Wine hands it on a little later than the file came, and news
    # taken after the hide is rightly news of a file to move.
    session.driver("watch", "C:\\users\\skivora\\Desktop")
    show_window(session, hot_key(session, "h"))
    arrive("while-shown.txt")
    session.wait_for(lambda: session.driver("seen", "while-shown.txt")["seen"],
                     "Wine gave no news of while-shown.txt")
    hide_window(session, hot_key(session, "h"))
    arrive("after-hiding.txt")
    session.wait_for(lambda: (target / "after-hiding.txt").exists(),
                     "after-hiding.txt, put on the Desktop once the main window was no longer "
                     "shown, did not reach the target folder")
    session.wait_for(lambda: "File: after-hiding.txt moved" in log_text(),
                     "the log does not tell of the move")
    if not (desktop_folder / "while-shown.txt").exists():
        raise Failure("the file that came while the window was shown left the Desktop")
    if "while-shown.txt" in log_text():
        raise Failure("the log names the file that came while the window was shown")
    (desktop_folder / "while-shown.txt").unlink()
    timings.append(("pause", time.monotonic()))

    # 4. The tray's Recently moved: its first entry is the file that step 3 moved, and
    # its Put back brings it onto the Desktop. Then Tidy the Desktop now, which asks with
    # the count first, takes that file and one that came while the window was shown, and
    # leaves one whose pattern is excluded. (The driver watches the Desktop since step 3.)
    # New files are taken at once on Windows: the returned one must stay all the same.
    show_window(session, hot_key(session, "h"))
    for name in ("tidy-me.txt", "keep-me.lnk"):
        arrive(name)
        session.wait_for(lambda: session.driver("seen", name)["seen"],
                         f"Wine gave no news of {name}")
    hide_window(session, hot_key(session, "h"))
    before = log_text()
    open_tray_menu(session)
    for key in ("r", "1", "p"):
        session.driver("keys", key)
    session.wait_for(lambda: ">> Put back report for 1 files <<" in log_text()[len(before):],
                     "the log has no report of the put back")
    if "File: after-hiding.txt moved back" not in log_text()[len(before):]:
        raise Failure("Put back of the first recently moved entry did not bring back "
                      "after-hiding.txt:\n" + log_text()[len(before):])
    if not (desktop_folder / "after-hiding.txt").exists():
        raise Failure("after-hiding.txt is not on the Desktop after Put back")
    if (target / "after-hiding.txt").exists():
        raise Failure("after-hiding.txt is still in the target after Put back")
    session.wait_for(lambda: session.driver("seen", "after-hiding.txt")["times"] == 2,
                     "Wine gave no news of after-hiding.txt's return")
    # A later arrival is moved, and the returned file, whose news came before, stays.
    arrive("after-put-back.txt")
    session.wait_for(lambda: (target / "after-put-back.txt").exists(),
                     "after-put-back.txt was not moved")
    if not (desktop_folder / "after-hiding.txt").exists():
        raise Failure("after-hiding.txt was taken again after its put back")
    open_tray_menu(session)
    session.driver("keys", "t")

    def question():
        return session.program_window("#32770", "Skivora", visible=True)

    box = session.wait_for(question, "Tidy the Desktop now did not ask first")
    texts = [c["text"] for c in session.children(box)]
    asked = "Move 2 items from the Desktop to Documents\\Skivora?"
    if asked not in texts:
        raise Failure(f"the tidy's question is not {asked!r}: {texts}")
    session.click(session.control(box, IDYES))
    session.wait_for(lambda: not question(), "the question stayed after Yes")
    for name in ("after-hiding.txt", "tidy-me.txt"):
        session.wait_for(lambda: (target / name).exists(), f"the tidy did not take {name}")
        if (desktop_folder / name).exists():
            raise Failure(f"{name} is still on the Desktop after the tidy")
    if not (desktop_folder / "keep-me.lnk").exists() or (target / "keep-me.lnk").exists():
        raise Failure("the tidy took keep-me.lnk, whose pattern is excluded")
    (desktop_folder / "keep-me.lnk").unlink()
    timings.append(("recently moved and tidy", time.monotonic()))

    # 5. The common sorting rules through the Sorting page, and one of the user's own
    # through the rule dialog, whose OK is refused while the subfolder leads out of the
    # target; after Save a picture and a drawing go into their subfolders of the target,
    # each with its "moved to" line, and a text file still to the target itself.
    window = show_window(session, hot_key(session, "h"))
    open_page(session, window, 3, "Sorting")
    add_common = session.wait_for(
        lambda: session.control(window, IDC_ADD_COMMON_RULES, visible=True),
        "no visible Add common rules button on the fourth page")
    if add_common["text"] != "Add &common rules":
        raise Failure(f"the button IDC_ADD_COMMON_RULES reads {add_common['text']!r}")
    rules = session.control(window, IDC_SORT_LIST, visible=True)
    if session.send(rules, LB_GETCOUNT) != 0:
        raise Failure("the Sorting page lists rules on a first run")
    session.click(add_common)
    session.wait_for(lambda: session.send(rules, LB_GETCOUNT) == 4,
                     "Add common rules did not list the four common rules")
    session.click(add_common)

    def rule_dialog():
        return session.program_window("#32770", "Sorting rule", visible=True)

    def fill(field, text):
        session.click(session.control(dialog, field))
        session.driver("keys", "home")
        session.driver("keys", "shift+end")
        session.driver("type", text)
        session.wait_for(lambda: session.control(dialog, field)["text"] == text,
                         f"{text!r} typed did not reach field {field} of the rule dialog")

    session.click(session.control(window, IDC_ADD_RULE))
    dialog = session.wait_for(rule_dialog, "Add did not open the rule dialog")
    fill(IDC_RULE_PATTERNS, "*.kra")
    fill(IDC_RULE_SUBFOLDER, "../Drawings")
    session.click(session.control(dialog, IDOK))

    def refusal():
        line = session.control(dialog, IDC_RULE_REFUSAL)
        return line["text"] if line else ""

    session.wait_for(lambda: refusal() or not rule_dialog(),
                     "OK on a subfolder outside the target neither closed the dialog nor "
                     "said why")
    if not rule_dialog() or not refusal().startswith("The subfolder must name one folder"):
        raise Failure("OK on a subfolder outside the target was not refused with the reason: "
                      f"{refusal()!r}")
    fill(IDC_RULE_SUBFOLDER, "Drawings")
    session.click(session.control(dialog, IDOK))
    session.wait_for(lambda: not rule_dialog(), "OK on a usable rule left the dialog open")
    session.wait_for(lambda: session.send(rules, LB_GETCOUNT) == 5,
                     "the rule from the dialog is not listed after the common ones")

    session.click(session.control(window, IDC_SAVE))
    session.wait_for(lambda: "<Subfolder>Drawings</Subfolder>" in settings_text(),
                     "Save did not write the rule from the dialog")
    if (settings_text().count("<Rule>") != 5
            or settings_text().count("<Subfolder>Pictures</Subfolder>") != 1):
        raise Failure("Settings.xml does not hold the common rules once each and the "
                      "user's own:\n" + settings_text())
    hide_window(session, hot_key(session, "h"))
    arrive("holiday.jpg")
    arrive("sketch.kra")
    arrive("sorted-not.txt")
    session.wait_for(lambda: (target / "Pictures" / "holiday.jpg").exists(),
                     "holiday.jpg did not reach the Pictures subfolder of the target")
    session.wait_for(lambda: (target / "sorted-not.txt").exists(),
                     "sorted-not.txt did not reach the target folder itself")
    session.wait_for(lambda: (target / "Drawings" / "sketch.kra").exists(),
                     "sketch.kra did not reach the Drawings subfolder of the target")
    session.wait_for(lambda: "File: holiday.jpg moved to Pictures\r\n" in log_text(),
                     "the log does not tell of the move into Pictures")
    session.wait_for(lambda: "File: sketch.kra moved to Drawings\r\n" in log_text(),
                     "the log does not tell of the move into Drawings")
    timings.append(("sorting rules", time.monotonic()))

    # 6. Quick Note on through the Miscellaneous page and Save; then each of the dialog's
    # answers.
    window = show_window(session, hot_key(session, "h"))
    open_page(session, window, 2, "Miscellaneous")
    take_notes = session.wait_for(
        lambda: session.control(window, IDC_TAKE_NOTES, visible=True),
        "no visible Take notes box on the third page")
    if take_notes["text"] != "&Take notes":
        raise Failure(f"the box IDC_TAKE_NOTES reads {take_notes['text']!r}")
    if take_notes["check"] != 0:
        raise Failure("Take notes is ticked on a first run")
    session.click(take_notes)
    session.wait_for(lambda: session.control(window, IDC_TAKE_NOTES)["check"] == 1,
                     "a click did not tick Take notes")
    session.click(session.control(window, IDC_SAVE))
    session.wait_for(lambda: "<QuickNote>true</QuickNote>" in settings_text(),
                     "Save did not write QuickNote true")
    hide_window(session, hot_key(session, "h"))

    expected_file_name = "C:\\users\\skivora\\Documents\\Skivora\\"
    for name, button, note in (("noted.txt", IDC_NOTE_OK, "A note for the batch"),
                               ("unnoted.txt", IDC_NOTE_DONT_SAVE, "Not to be kept"),
                               ("kept.txt", IDC_NOTE_ABORT, "Not to be kept either")):
        before = log_text()
        arrive(name)

        def asked():
            return session.program_window("#32770", "Quick Note", visible=True)

        # The window is hidden: the pause has ended, and the file is asked for at once.
        dialog = session.wait_for(asked, f"no Quick Note dialog for {name}")
        field = session.control(dialog, IDC_NOTE_FILE_NAME)
        if field["text"] != expected_file_name + name + ".txt":
            raise Failure(f"the dialog's file name reads {field['text']!r}")
        labels = [c["text"] for c in session.children(dialog) if c["class"] == "Button"]
        for label in ("&OK", "&Don't save note", "&Abort"):
            if label not in labels:
                raise Failure(f"the Quick Note dialog has no {label!r} button: {labels}")
        # The note field comes with a hint in it, which the typing replaces.
        session.click(session.control(dialog, IDC_NOTE_MEMO))
        session.driver("keys", "ctrl+home")
        session.driver("keys", "ctrl+shift+end")
        session.driver("type", note)
        session.wait_for(lambda: session.control(dialog, IDC_NOTE_MEMO)["text"] == note,
                         "the note typed did not reach the note field")
        session.click(session.control(dialog, button))
        session.wait_for(lambda: not session.program_window("#32770", "Quick Note",
                                                              visible=True),
                         f"the Quick Note dialog stayed after answer {button}")
        if button == IDC_NOTE_ABORT:
            session.wait_for(lambda: "User aborted operation." in log_text()[len(before):],
                             "the log does not tell of the abort")
            if not (desktop_folder / name).exists() or (target / name).exists():
                raise Failure("Abort moved the file")
            added = log_text()[len(before):]
            if "moved" in added or note in added:
                raise Failure("the log tells of a move or a note after Abort:\n" + added)
        else:
            session.wait_for(lambda: f"File: {name} moved" in log_text()[len(before):],
                             f"the log does not tell of {name}'s move")
            if (desktop_folder / name).exists() or not (target / name).exists():
                raise Failure(f"{name} is not where answer {button} puts it")
            added = log_text()[len(before):]
            if button == IDC_NOTE_OK and "Comments' text:" + note not in added:
                raise Failure("OK did not log the note:\n" + added)
            if button == IDC_NOTE_DONT_SAVE and ("Comments' text:" in added or note in added):
                raise Failure("Don't save note logged a note:\n" + added)
    (desktop_folder / "kept.txt").unlink()
    timings.append(("quick note", time.monotonic()))

    # 7. Exit from the tray menu: its last item, reached with the keyboard.
    open_tray_menu(session)
    session.driver("keys", "up")
    session.driver("keys", "enter")


def check_ended(session, runs):
    session.wait_for(lambda: session.program_ended(), "the program did not end")
    text = log_text()
    if not STOP_LINES.search(text):
        raise Failure("the log does not end with the stop lines:\n" + text[-400:])
    if len(START_LINE.findall(text)) != runs or text.count("-> Log stopped") != runs:
        raise Failure(f"the log does not hold {runs} start and stop lines:\n" + text)


def show_state():
    """What the folders and the log held when a check failed."""
    for folder in (desktop_folder, target):
        names = sorted(p.name for p in folder.iterdir()) if folder.exists() else None
        print(f"{folder.relative_to(user)}: {names}")
    print("Log.txt:\n" + log_text()[-2000:].replace("\r\n", "\n"))


def main():
    # The prefix's server and services, when this run starts them, stay after it: they
    # get no display, which ends with the run.
    quiet = {k: v for k, v in os.environ.items() if k != "SKIVORA_WINE_DISPLAY"}
    subprocess.run([str(here.parent / "wine.sh"), str(build), "--prepare"], env=quiet,
                   check=True)
    for folder in (desktop_folder, user / "Documents", user / "AppData"):
        if folder.is_symlink() or not folder.is_dir():
            raise Failure(f"{folder} is not a real folder of the prefix")
        if build not in folder.resolve().parents:
            raise Failure(f"{folder} leads out of the build folder")
    clean_prefix()
    started = time.monotonic()
    timings = []
    try:
        with Desktop(build, program, driver) as session:
            first_run(session, timings)
            check_ended(session, 1)
            timings.append(("exit from the tray menu", time.monotonic()))
        with Desktop(build, program, driver) as session:
            check_tray(session, shown=True)
            session.driver("keys", "ctrl+alt+shift+x")
            check_ended(session, 2)
            timings.append(("exit by hot key", time.monotonic()))
    except Failure:
        show_state()
        raise
    finally:
        clean_prefix()
    steps = ", ".join(f"{name} {at - started:.1f} s" for name, at in timings)
    print(f"ok: {steps}")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAIL: " + str(failure))
        sys.exit(1)
