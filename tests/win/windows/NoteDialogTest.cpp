// The Quick Note dialog and its prompt, in the test's own process: a worker thread asks,
// the test's thread runs the program's message loop and answers in the dialog with the
// messages that the keys, the buttons and the close box send.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "NoteIds.h"
#include "WindowDriver.h"
#include "platform/Watch.h"
#include "support/TestSupport.h"
#include "ui/win32/Note.h"

namespace skivora {
// Failures show the result's number (1 confirm, 2 no note, 3 abort), not its bytes.
void PrintTo(NoteResult result, std::ostream* out) {
    *out << static_cast<int>(result);
}
}  // namespace skivora

using namespace skivora;
using namespace skivora::test;

namespace {

constexpr char16_t kCaption[] = u"Quick Note";
constexpr char16_t kInitialNote[] = u"[Description here]";

// A batch worker waiting in Ask on its own thread. Going out of scope stops and joins
// it, so a failed check never leaves a thread blocked behind the test.
struct Asker {
    Asker(NotePrompt& prompt, NoteRequest request) {
        thread = std::thread([this, &prompt, request] {
            answer = prompt.Ask(request, stop);
            done = true;
        });
    }
    ~Asker() {
        stop.Raise();
        thread.join();
    }

    platform::StopSignal stop;
    std::atomic<bool> done{false};
    NoteAnswer answer;
    std::thread thread;
};

NoteRequest Request(const std::u16string& fileName, bool enabled = true) {
    NoteRequest request;
    request.FileName = fileName;
    request.FileNameEnabled = enabled;
    return request;
}

HWND Control(HWND dialog, int id) {
    return GetDlgItem(dialog, id);
}

// The open Quick Note dialog that proposes this file name, or null.
HWND NoteDialogFor(const std::u16string& fileName) {
    for (HWND dialog : WindowsWithCaption(kCaption)) {
        if (WindowText(Control(dialog, IDC_NOTE_FILE_NAME)) == fileName) {
            return dialog;
        }
    }
    return nullptr;
}

HWND WaitForNoteDialog(const std::u16string& fileName) {
    HWND dialog = nullptr;
    PumpUntil([&] { return (dialog = NoteDialogFor(fileName)) != nullptr; });
    return dialog;
}

// What the user does to end a dialog, each as the system delivers it.
enum class Action {
    ClickOk,
    ClickDontSave,
    ClickAbort,
    EscapeInFileName,
    EscapeInNote,
    EscapeOnButton,
    EnterInFileName,
    KeypadEnterInFileName,
    CloseBox,
    ProgramClose,
};

struct AnswerCase {
    const char* Title;
    Action What;
    bool FileNameEnabled;
    NoteResult Expected;
};

const AnswerCase kAnswerCases[] = {
    {"ok button", Action::ClickOk, true, NoteResult::Confirm},
    {"don't save button", Action::ClickDontSave, true, NoteResult::NoNote},
    {"abort button", Action::ClickAbort, true, NoteResult::Abort},
    {"escape in the file name", Action::EscapeInFileName, true, NoteResult::NoNote},
    {"escape in the note", Action::EscapeInNote, true, NoteResult::NoNote},
    {"escape on a button", Action::EscapeOnButton, true, NoteResult::NoNote},
    {"enter in the file name", Action::EnterInFileName, true, NoteResult::Confirm},
    {"keypad enter in the file name", Action::KeypadEnterInFileName, true, NoteResult::Confirm},
    {"close box", Action::CloseBox, true, NoteResult::NoNote},
    // Another program's or the system's close (taskkill does this): nobody answered.
    {"closed by a program", Action::ProgramClose, true, NoteResult::Abort},
    {"ok with the file name locked", Action::ClickOk, false, NoteResult::Confirm},
    {"escape with the file name locked", Action::EscapeInNote, false, NoteResult::NoNote},
};

void Focus(HWND dialog, int id) {
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(dialog, id)), TRUE);
}

void Perform(HWND dialog, Action action) {
    switch (action) {
        case Action::ClickOk:
            SendMessageW(Control(dialog, IDC_NOTE_OK), BM_CLICK, 0, 0);
            break;
        case Action::ClickDontSave:
            SendMessageW(Control(dialog, IDC_NOTE_DONT_SAVE), BM_CLICK, 0, 0);
            break;
        case Action::ClickAbort:
            SendMessageW(Control(dialog, IDC_NOTE_ABORT), BM_CLICK, 0, 0);
            break;
        case Action::EscapeInFileName:
            Focus(dialog, IDC_NOTE_FILE_NAME);
            PostKey(Control(dialog, IDC_NOTE_FILE_NAME), VK_ESCAPE);
            break;
        case Action::EscapeInNote:
            Focus(dialog, IDC_NOTE_MEMO);
            PostKey(Control(dialog, IDC_NOTE_MEMO), VK_ESCAPE);
            break;
        case Action::EscapeOnButton:
            Focus(dialog, IDC_NOTE_ABORT);
            PostKey(Control(dialog, IDC_NOTE_ABORT), VK_ESCAPE);
            break;
        case Action::EnterInFileName:
            Focus(dialog, IDC_NOTE_FILE_NAME);
            PostKey(Control(dialog, IDC_NOTE_FILE_NAME), VK_RETURN);
            break;
        case Action::KeypadEnterInFileName: {
            Focus(dialog, IDC_NOTE_FILE_NAME);
            HWND field = Control(dialog, IDC_NOTE_FILE_NAME);
            const LPARAM keypad = 1 | (LPARAM{0x1C} << 16) | (LPARAM{1} << 24);
            PostMessageW(field, WM_KEYDOWN, VK_RETURN, keypad);
            PostMessageW(field, WM_KEYUP, VK_RETURN, keypad | (LPARAM{3} << 30));
            break;
        }
        case Action::CloseBox:
            // What the close box (and Alt+F4) sends.
            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        case Action::ProgramClose:
            PostMessageW(dialog, WM_CLOSE, 0, 0);
            break;
    }
}

class NoteDialogTest : public ::testing::Test {
protected:
    void TearDown() override {
        // No dialog may outlive its test.
        EXPECT_TRUE(PumpUntil([] { return WindowsWithCaption(kCaption).empty(); }));
    }
};

TEST_F(NoteDialogTest, EachWayOutGivesItsAnswer) {
    NoteDialogPrompt prompt;
    for (const AnswerCase& row : kAnswerCases) {
        SCOPED_TRACE(row.Title);
        // Any character may appear in a path; this one leaves the Basic Multilingual Plane.
        const std::u16string fileName = u"C:\\Ziel\\Notiz \u00e4\u4e2d\U0001F600.txt";
        Asker asker(prompt, Request(fileName, row.FileNameEnabled));
        HWND dialog = WaitForNoteDialog(fileName);
        ASSERT_NE(dialog, nullptr);

        // In front, with the focus in the first field that the user can change.
        EXPECT_EQ(GetForegroundWindow(), dialog);
        HWND fileNameEdit = Control(dialog, IDC_NOTE_FILE_NAME);
        EXPECT_EQ(IsWindowEnabled(fileNameEdit) != FALSE, row.FileNameEnabled);
        EXPECT_EQ(GetFocus(),
                  Control(dialog, row.FileNameEnabled ? IDC_NOTE_FILE_NAME : IDC_NOTE_MEMO));
        EXPECT_EQ(WindowText(Control(dialog, IDC_NOTE_MEMO)), kInitialNote);

        Perform(dialog, row.What);
        ASSERT_TRUE(PumpUntil([&] { return asker.done.load(); }));
        EXPECT_EQ(asker.answer.Result, row.Expected);
        EXPECT_EQ(asker.answer.FileName, fileName);
        if (row.What != Action::ProgramClose) {
            EXPECT_EQ(asker.answer.Text, kInitialNote);
        }
        EXPECT_FALSE(IsWindow(dialog));
    }
}

TEST_F(NoteDialogTest, LooksAsDesigned) {
    NoteDialogPrompt prompt;
    Asker asker(prompt, Request(u"C:\\note.txt"));
    HWND dialog = WaitForNoteDialog(u"C:\\note.txt");
    ASSERT_NE(dialog, nullptr);

    const LONG_PTR style = GetWindowLongPtrW(dialog, GWL_STYLE);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
    EXPECT_NE(style & WS_CAPTION, 0);
    EXPECT_NE(style & WS_SYSMENU, 0);
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);

    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    const auto scale = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, scale(344));
    EXPECT_EQ(client.bottom, scale(225));

    // A label is widened where its font needs more room than designed (Wine's Tahoma is
    // wider than the system's), but never into the control beside it (Room).
    struct Expected {
        int Id;
        const char16_t* Text;
        int X, Y, Width, Height;
        int Room = 0;
    };
    const Expected controls[] = {
        {IDC_NOTE_FILE_NAME_LABEL, u"File name:", 3, 8, 49, 13, 51},
        {IDC_NOTE_FILE_NAME, u"C:\\note.txt", 55, 8, 285, 21},
        {IDC_NOTE_DESCRIPTION_LABEL, u"Description:", 3, 35, 57, 13, 340},
        {IDC_NOTE_MEMO, kInitialNote, 3, 54, 340, 140},
        {IDC_NOTE_OK, u"&OK", 40, 200, 75, 25},
        {IDC_NOTE_DONT_SAVE, u"&Don't save note", 121, 200, 96, 25},
        {IDC_NOTE_ABORT, u"&Abort", 223, 200, 75, 25},
    };
    for (const Expected& control : controls) {
        HWND window = Control(dialog, control.Id);
        ASSERT_NE(window, nullptr) << control.Id;
        EXPECT_EQ(WindowText(window), control.Text);
        RECT place{};
        GetWindowRect(window, &place);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
        EXPECT_EQ(place.left, scale(control.X)) << control.Id;
        EXPECT_EQ(place.top, scale(control.Y)) << control.Id;
        EXPECT_EQ(place.bottom - place.top, scale(control.Height)) << control.Id;
        const int width = control.Room == 0 ? scale(control.Width)
                                            : std::clamp(TextWidth(window), scale(control.Width),
                                                         scale(control.Room));
        EXPECT_EQ(place.right - place.left, width) << control.Id;
    }
    EXPECT_EQ(LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0)), IDC_NOTE_OK);

    // Tahoma, 11 pixels high at 96 dpi.
    auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    LOGFONTW face{};
    ASSERT_EQ(GetObjectW(font, sizeof face, &face), static_cast<int>(sizeof face));
    EXPECT_STREQ(face.lfFaceName, L"Tahoma");
    EXPECT_EQ(face.lfHeight, -scale(11));

    // Centred on the primary monitor's work area.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT frame{};
    GetWindowRect(dialog, &frame);
    EXPECT_LE(std::abs((frame.left + frame.right) - (monitor.rcWork.left + monitor.rcWork.right)),
              1);
    EXPECT_LE(std::abs((frame.top + frame.bottom) - (monitor.rcWork.top + monitor.rcWork.bottom)),
              1);

    Perform(dialog, Action::ClickAbort);
    ASSERT_TRUE(PumpUntil([&] { return asker.done.load(); }));
}

TEST_F(NoteDialogTest, TextsComeBackAsTheUserLeftThem) {
    NoteDialogPrompt prompt;
    Asker asker(prompt, Request(u"C:\\a.txt"));
    HWND dialog = WaitForNoteDialog(u"C:\\a.txt");
    ASSERT_NE(dialog, nullptr);
    HWND fileName = Control(dialog, IDC_NOTE_FILE_NAME);
    HWND memo = Control(dialog, IDC_NOTE_MEMO);

    // The proposed path is changed where it stands.
    SendMessageW(fileName, EM_SETSEL, 3, 3);
    PostText(fileName, u"\u00d6rdner\U0001D11E\\");
    const std::u16string newName = u"C:\\\u00d6rdner\U0001D11E\\a.txt";
    ASSERT_TRUE(PumpUntil([&] { return WindowText(fileName) == newName; }));

    // Ctrl+A selects the whole initial note, which the first letter typed replaces;
    // Enter starts a new line instead of pressing OK.
    Focus(dialog, IDC_NOTE_MEMO);
    SendMessageW(memo, EM_SETSEL, 3, 3);
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = keys[VK_LCONTROL] = 0x80;
    SetKeyboardState(keys);
    PostKey(memo, 'A');
    DWORD start = 1, end = 0;
    const bool selected = PumpUntil([&] {
        SendMessageW(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        return start == 0 && end == std::char_traits<char16_t>::length(kInitialNote);
    });
    keys[VK_CONTROL] = keys[VK_LCONTROL] = 0;
    SetKeyboardState(keys);
    ASSERT_TRUE(selected) << start << "-" << end;
    EXPECT_EQ(WindowText(memo), kInitialNote);

    // A key's character is queued behind what is already posted, as no typist could do:
    // the next text waits for the new line.
    PostText(memo, u"first line");
    PostKey(memo, VK_RETURN);
    ASSERT_TRUE(PumpUntil([&] { return WindowText(memo) == u"first line\r\n"; }))
        << "the note holds " << ::testing::PrintToString(WindowText(memo));
    PostText(memo, u"second \u2603 line \U0001F600");
    const std::u16string typed = u"first line\r\nsecond \u2603 line \U0001F600";
    ASSERT_TRUE(PumpUntil([&] { return WindowText(memo) == typed; }))
        << "the note holds " << ::testing::PrintToString(WindowText(memo));
    EXPECT_FALSE(asker.done);

    Perform(dialog, Action::ClickOk);
    ASSERT_TRUE(PumpUntil([&] { return asker.done.load(); }));
    EXPECT_EQ(asker.answer.Result, NoteResult::Confirm);
    EXPECT_EQ(asker.answer.FileName, newName);
    EXPECT_EQ(asker.answer.Text, typed);
}

TEST_F(NoteDialogTest, LockedFileNameCannotBeChanged) {
    NoteDialogPrompt prompt;
    Asker asker(prompt, Request(u"C:\\locked.txt", false));
    HWND dialog = WaitForNoteDialog(u"C:\\locked.txt");
    ASSERT_NE(dialog, nullptr);
    HWND fileName = Control(dialog, IDC_NOTE_FILE_NAME);
    EXPECT_FALSE(IsWindowEnabled(fileName));
    // A disabled field gets no input: a click does not give it the focus.
    PostMessageW(fileName, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(fileName, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    Perform(dialog, Action::ClickOk);
    ASSERT_TRUE(PumpUntil([&] { return asker.done.load(); }));
    EXPECT_EQ(asker.answer.FileName, u"C:\\locked.txt");
}

TEST_F(NoteDialogTest, TwoDialogsAreAnsweredInAnyOrder) {
    NoteDialogPrompt prompt;
    Asker first(prompt, Request(u"C:\\first.txt"));
    HWND firstDialog = WaitForNoteDialog(u"C:\\first.txt");
    Asker second(prompt, Request(u"C:\\second.txt", false));
    HWND secondDialog = WaitForNoteDialog(u"C:\\second.txt");
    ASSERT_NE(firstDialog, nullptr);
    ASSERT_NE(secondDialog, nullptr);
    EXPECT_EQ(GetForegroundWindow(), secondDialog);

    // The earlier dialog is answered first, while the later one is in front...
    SetWindowTextW(Control(firstDialog, IDC_NOTE_MEMO), L"one\r\ntwo");
    Perform(firstDialog, Action::ClickOk);
    ASSERT_TRUE(PumpUntil([&] { return first.done.load(); }));
    EXPECT_EQ(first.answer.Result, NoteResult::Confirm);
    EXPECT_EQ(first.answer.FileName, u"C:\\first.txt");
    EXPECT_EQ(first.answer.Text, u"one\r\ntwo");
    // ... and the later one stays open and waiting.
    EXPECT_FALSE(second.done);
    EXPECT_TRUE(IsWindowVisible(secondDialog));

    Perform(secondDialog, Action::EscapeInNote);
    ASSERT_TRUE(PumpUntil([&] { return second.done.load(); }));
    EXPECT_EQ(second.answer.Result, NoteResult::NoNote);
    EXPECT_EQ(second.answer.FileName, u"C:\\second.txt");
}

TEST_F(NoteDialogTest, StopAbortsAtOnceAndTheDialogGoes) {
    NoteDialogPrompt prompt;
    Asker asker(prompt, Request(u"C:\\stopped.txt"));
    HWND dialog = WaitForNoteDialog(u"C:\\stopped.txt");
    ASSERT_NE(dialog, nullptr);

    // The worker returns without the user-interface thread's help.
    asker.stop.Raise();
    ASSERT_TRUE(WaitUntil([&] { return asker.done.load(); }));
    EXPECT_EQ(asker.answer.Result, NoteResult::Abort);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(dialog); }));

    // Already stopped: no dialog at all.
    platform::StopSignal stopped;
    stopped.Raise();
    EXPECT_EQ(prompt.Ask(Request(u"C:\\never.txt"), stopped).Result, NoteResult::Abort);
    EXPECT_EQ(NoteDialogFor(u"C:\\never.txt"), nullptr);
}

TEST_F(NoteDialogTest, AbortAllAbortsWhatIsOpenAndWhatComesLater) {
    NoteDialogPrompt prompt;
    Asker first(prompt, Request(u"C:\\first.txt"));
    Asker second(prompt, Request(u"C:\\second.txt"));
    ASSERT_NE(WaitForNoteDialog(u"C:\\first.txt"), nullptr);
    ASSERT_NE(WaitForNoteDialog(u"C:\\second.txt"), nullptr);

    prompt.AbortAll();
    EXPECT_TRUE(WindowsWithCaption(kCaption).empty());
    ASSERT_TRUE(WaitUntil([&] { return first.done && second.done; }));
    EXPECT_EQ(first.answer.Result, NoteResult::Abort);
    EXPECT_EQ(second.answer.Result, NoteResult::Abort);

    // A later question is refused without the user-interface thread.
    Asker later(prompt, Request(u"C:\\later.txt"));
    ASSERT_TRUE(WaitUntil([&] { return later.done.load(); }));
    EXPECT_EQ(later.answer.Result, NoteResult::Abort);
}

TEST_F(NoteDialogTest, DestroyedPromptAbortsItsQuestions) {
    auto prompt = std::make_unique<NoteDialogPrompt>();
    Asker asker(*prompt, Request(u"C:\\orphan.txt"));
    HWND dialog = WaitForNoteDialog(u"C:\\orphan.txt");
    ASSERT_NE(dialog, nullptr);
    prompt.reset();
    EXPECT_FALSE(IsWindow(dialog));
    ASSERT_TRUE(WaitUntil([&] { return asker.done.load(); }));
    EXPECT_EQ(asker.answer.Result, NoteResult::Abort);
}

TEST_F(NoteDialogTest, AskOnTheInterfaceThreadRunsItsOwnLoop) {
    NoteDialogPrompt prompt;
    platform::StopSignal stop;
    const DWORD self = GetCurrentThreadId();

    // A helper thread answers, as the user would, while Ask runs the messages here.
    std::thread user([] {
        HWND dialog = nullptr;
        WaitUntil([&] { return (dialog = NoteDialogFor(u"C:\\here.txt")) != nullptr; });
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_NOTE_OK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_NOTE_OK)));
    });
    const NoteAnswer answered = prompt.Ask(Request(u"C:\\here.txt"), stop);
    user.join();
    EXPECT_EQ(answered.Result, NoteResult::Confirm);

    // The program ending (WM_QUIT) ends the dialog unanswered and reaches the outer loop.
    std::thread ending([self] {
        WaitUntil([] { return NoteDialogFor(u"C:\\quit.txt") != nullptr; });
        PostThreadMessageW(self, WM_QUIT, 7, 0);
    });
    const NoteAnswer quit = prompt.Ask(Request(u"C:\\quit.txt"), stop);
    ending.join();
    EXPECT_EQ(quit.Result, NoteResult::Abort);
    EXPECT_EQ(NoteDialogFor(u"C:\\quit.txt"), nullptr);
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 7u);

    // A stop raised by another thread ends it too.
    std::thread stopper([&stop] {
        WaitUntil([] { return NoteDialogFor(u"C:\\stop.txt") != nullptr; });
        stop.Raise();
    });
    EXPECT_EQ(prompt.Ask(Request(u"C:\\stop.txt"), stop).Result, NoteResult::Abort);
    stopper.join();
}

}  // namespace
