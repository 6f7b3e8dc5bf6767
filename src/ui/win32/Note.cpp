#include "ui/win32/Note.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "NoteIds.h"
#include "ui/rules/LogView.h"
#include "ui/win32/Controls.h"
#include "ui/win32/DialogKeys.h"

namespace skivora {

namespace {

// Posted to the prompt's message-only window whenever a question waits to be opened or a
// settled one still has a dialog to close. It carries nothing: the list of questions says
// what to do, so a message lost with a destroyed window loses nothing either.
constexpr UINT kSweepMessage = WM_APP + 1;
constexpr wchar_t kPromptClass[] = L"SkivoraNotePrompt";

// The controls' places in pixels at 96 dpi. A label is widened when its font needs more
// room than designed (the system's fonts differ in width), up to FitTo when given.
struct Place {
    int Control;
    int X;
    int Y;
    int Width;
    int Height;
    int FitTo = 0;
};
constexpr Place kLayout[] = {
    {IDC_NOTE_FILE_NAME_LABEL, 3, 8, 49, 13, 54},
    {IDC_NOTE_FILE_NAME, 55, 8, 285, 21},
    {IDC_NOTE_DESCRIPTION_LABEL, 3, 35, 57, 13, 343},
    {IDC_NOTE_MEMO, 3, 54, 340, 140},
    {IDC_NOTE_OK, 40, 200, 75, 25},
    {IDC_NOTE_DONT_SAVE, 121, 200, 96, 25},
    {IDC_NOTE_ABORT, 223, 200, 75, 25},
};
constexpr int kClientWidth = 344;
constexpr int kClientHeight = 225;

constexpr wchar_t kInitialNote[] = L"[Description here]";

// Places every control in pixels, scaled by the system's dpi, sizes the client area and
// centres the window on the primary monitor's work area.
void Layout(HWND dialog) {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    const auto scale = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };

    for (const Place& place : kLayout) {
        HWND control = GetDlgItem(dialog, place.Control);
        int width = scale(place.Width);
        if (place.FitTo != 0) {
            width = std::min(std::max(width, TextWidth(control)), scale(place.FitTo - place.X));
        }
        SetWindowPos(control, nullptr, scale(place.X), scale(place.Y), width, scale(place.Height),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }

    RECT frame{0, 0, scale(kClientWidth), scale(kClientHeight)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT work{0, 0, width, height};
    if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        work = monitor.rcWork;
    }
    SetWindowPos(dialog, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The two fields keep the dialog's keys that an edit control would take for itself:
// a multi-line edit asks the dialog manager for every key, Escape included, and
// answers Escape by closing the dialog as the program would (WM_CLOSE).
LRESULT CALLBACK FieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                           DWORD_PTR /*data*/) {
    const int control = GetDlgCtrlID(field);
    switch (message) {
        case WM_GETDLGCODE:
            return DialogCodeLeavingEscape(field, wParam, lParam);
        case WM_KEYDOWN:
            // Escape and Enter come here only where no dialog manager saw them first.
            if (wParam == VK_ESCAPE) {
                PostMessageW(GetParent(field), WM_COMMAND, IDC_NOTE_DONT_SAVE, 0);
                return 0;
            }
            if (wParam == VK_RETURN && control == IDC_NOTE_FILE_NAME) {
                PostMessageW(GetParent(field), WM_COMMAND, IDC_NOTE_OK, 0);
                return 0;
            }
            // Ctrl+A selects the whole text, so that the initial note is typed over at
            // once; not every edit control does it by itself.
            if (wParam == 'A' && GetKeyState(VK_CONTROL) < 0) {
                SendMessageW(field, EM_SETSEL, 0, -1);
                return 0;
            }
            break;
        case WM_CHAR:
            // The characters of the keys above, which the edit would beep at or, for
            // Escape, answer by closing the dialog. Ctrl+A's is 1.
            if (wParam == 1) {
                SendMessageW(field, EM_SETSEL, 0, -1);
                return 0;
            }
            if (wParam == VK_ESCAPE || (wParam == L'\r' && control == IDC_NOTE_FILE_NAME)) {
                return 0;
            }
            break;
        case WM_NCDESTROY:
            RemoveWindowSubclass(field, &FieldProc, 0);
            break;
        default:
            break;
    }
    return DefSubclassProc(field, message, wParam, lParam);
}

}  // namespace

// What a dialog window knows of its question; the window owns it once created.
struct NoteDialogPrompt::Form {
    NoteDialogPrompt* Owner;
    NoteTicket Ticket;
    NoteRequest Request;
    bool Owned = false;
};

NoteDialogPrompt::NoteDialogPrompt() : questions_(*this) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kPromptClass;
    // A second prompt finds the class already there.
    RegisterClassExW(&windowClass);
    window_ =
        CreateWindowExW(0, kPromptClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    if (window_ == nullptr) {
        // No way to reach the user-interface thread: every question is refused.
        questions_.AbortAll();
    }
}

NoteDialogPrompt::~NoteDialogPrompt() {
    AbortAll();
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
}

void NoteDialogPrompt::AbortAll() {
    questions_.AbortAll();
}

NoteAnswer NoteDialogPrompt::Ask(const NoteRequest& request, const platform::StopSignal& stop) {
    return questions_.Ask(request, stop);
}

void NoteDialogPrompt::WakeInterface() {
    PostMessageW(window_, kSweepMessage, 0, 0);
}

LRESULT CALLBACK NoteDialogPrompt::WindowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == kSweepMessage) {
        if (auto* prompt =
                reinterpret_cast<NoteDialogPrompt*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            prompt->questions_.Sweep();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool NoteDialogPrompt::Open(NoteTicket ticket, const NoteRequest& request) {
    auto form = std::make_unique<Form>(Form{this, ticket, request});
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_NOTE), nullptr,
                                     &FormProc, reinterpret_cast<LPARAM>(form.get()));
    if (dialog == nullptr) {
        return false;
    }
    form.release()->Owned = true;

    // In front, with the focus in the first field the user can change.
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    HWND field = GetDlgItem(dialog, request.FileNameEnabled ? IDC_NOTE_FILE_NAME : IDC_NOTE_MEMO);
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
    return true;
}

void NoteDialogPrompt::Close(NoteTicket ticket) {
    const auto found = dialogs_.find(ticket);
    if (found != dialogs_.end()) {
        DestroyWindow(found->second);
    }
}

void NoteDialogPrompt::Answer(HWND dialog, NoteResult result) {
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (form == nullptr) {
        return;
    }
    NoteAnswer answer;
    answer.Result = result;
    answer.FileName = WindowText(GetDlgItem(dialog, IDC_NOTE_FILE_NAME));
    // The note file and the log take CR LF; a pasted text may bring lone breaks.
    const std::u16string raw = WindowText(GetDlgItem(dialog, IDC_NOTE_MEMO));
    answer.Text.resize(NormalizedLogLength(raw));
    NormalizeLogLineBreaks(raw, answer.Text.data());
    form->Owner->questions_.Answer(form->Ticket, std::move(answer));
    DestroyWindow(dialog);
}

INT_PTR CALLBACK NoteDialogPrompt::FormProc(HWND dialog, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* form = reinterpret_cast<Form*>(lParam);
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            form->Owner->dialogs_[form->Ticket] = dialog;
            Layout(dialog);
            HWND fileName = GetDlgItem(dialog, IDC_NOTE_FILE_NAME);
            HWND memo = GetDlgItem(dialog, IDC_NOTE_MEMO);
            // Paths and notes may be longer than an edit control's default limit.
            SendMessageW(fileName, EM_SETLIMITTEXT, 0, 0);
            SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);
            SetWindowTextW(fileName, Wide(form->Request.FileName));
            SetWindowTextW(memo, kInitialNote);
            EnableWindow(fileName, form->Request.FileNameEnabled);
            SetWindowSubclass(fileName, &FieldProc, 0, 0);
            SetWindowSubclass(memo, &FieldProc, 0, 0);
            // Open sets the focus once the dialog is shown.
            return FALSE;
        }
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                switch (LOWORD(wParam)) {
                    case IDC_NOTE_OK:
                        Answer(dialog, NoteResult::Confirm);
                        return TRUE;
                    case IDC_NOTE_DONT_SAVE:
                        Answer(dialog, NoteResult::NoNote);
                        return TRUE;
                    case IDC_NOTE_ABORT:
                        Answer(dialog, NoteResult::Abort);
                        return TRUE;
                    default:
                        break;
                }
            }
            break;
        case WM_SYSCOMMAND:
            // The close box, Alt+F4 and the window menu's Close: the user's "no note".
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                Answer(dialog, NoteResult::NoNote);
                return TRUE;
            }
            break;
        case WM_CLOSE:
            // A close that did not come through the window menu is the program's or
            // another program's, never the user's answer.
            Answer(dialog, NoteResult::Abort);
            return TRUE;
        case WM_ENDSESSION:
            if (wParam != FALSE) {
                Answer(dialog, NoteResult::Abort);
            }
            return TRUE;
        case WM_NCDESTROY: {
            auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(dialog, DWLP_USER));
            if (form == nullptr) {
                break;
            }
            SetWindowLongPtrW(dialog, DWLP_USER, 0);
            form->Owner->dialogs_.erase(form->Ticket);
            // Destroyed before it gave an answer: nobody answered.
            form->Owner->questions_.Abandon(form->Ticket);
            if (form->Owned) {
                delete form;
            }
            break;
        }
        default:
            break;
    }
    return FALSE;
}

void NoteDialogPrompt::RunUntil(const platform::StopSignal& answered,
                                const platform::StopSignal& stop) {
    // The stop signal is an event, waited on together with the messages.
    const auto stopEvent = reinterpret_cast<HANDLE>(stop.Handle());
    while (!answered.IsRaised()) {
        const DWORD woken =
            MsgWaitForMultipleObjectsEx(1, &stopEvent, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) {
            return;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // The loop that waits further out must see the end too.
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            HWND active = GetActiveWindow();
            if (active != nullptr && IsDialogMessageW(active, &message)) {
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace skivora
