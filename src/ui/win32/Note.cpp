#include "ui/win32/Note.h"

#include <commctrl.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

NoteAnswer Aborted(const NoteRequest& request) {
    NoteAnswer answer;
    answer.Result = NoteResult::Abort;
    answer.FileName = request.FileName;
    return answer;
}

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

}  // namespace

// One worker's question. Done, Opened and the answer are guarded by Shared::Mutex; the
// dialog's handle is only touched on the user-interface thread.
struct NoteDialogPrompt::Exchange {
    NoteRequest Request;
    bool Done = false;
    // Handed to the user-interface thread, which opens its dialog once.
    bool Opened = false;
    NoteAnswer Answer;
    HWND Dialog = nullptr;
    // Raised once Done is set. The worker waits on it and on its stop signal together,
    // so a dialog left open for hours costs no wake-ups.
    platform::StopSignal Answered;

    void Finish(NoteAnswer answer) {
        Answer = std::move(answer);
        Done = true;
        Answered.Raise();
    }
};

// Outlives the prompt object while a worker still waits, so that the worker finds out
// that nobody will answer instead of touching a destroyed object.
struct NoteDialogPrompt::Shared : std::enable_shared_from_this<Shared> {
    std::mutex Mutex;
    bool Alive = true;
    std::vector<std::shared_ptr<Exchange>> Pending;
    // The message-only window that the workers wake; posted to only while Alive.
    HWND Window = nullptr;

    // What a dialog window knows of its question; the window owns it once created.
    struct Form {
        std::shared_ptr<Shared> Owner;
        std::shared_ptr<Exchange> Question;
        bool Owned = false;
    };

    // With Mutex held.
    void Forget(const std::shared_ptr<Exchange>& exchange) {
        Pending.erase(std::remove(Pending.begin(), Pending.end(), exchange), Pending.end());
    }

    // With Mutex held, while Alive.
    void Wake() const { PostMessageW(Window, kSweepMessage, 0, 0); }

    // On the user-interface thread: opens the dialogs of new questions and closes those
    // of questions settled without them (their worker's stop).
    void Sweep() {
        std::vector<std::shared_ptr<Exchange>> opening;
        std::vector<std::shared_ptr<Exchange>> closing;
        {
            std::lock_guard lock(Mutex);
            for (const auto& exchange : Pending) {
                if (exchange->Done) {
                    closing.push_back(exchange);
                } else if (!exchange->Opened) {
                    exchange->Opened = true;
                    opening.push_back(exchange);
                }
            }
            for (const auto& exchange : closing) {
                Forget(exchange);
            }
        }
        for (const auto& exchange : closing) {
            if (exchange->Dialog != nullptr) {
                DestroyWindow(exchange->Dialog);
            }
        }
        for (const auto& exchange : opening) {
            Open(exchange);
        }
    }

    // On the user-interface thread: shows the dialog of one question, in front, with the
    // focus in the first field the user can change.
    void Open(const std::shared_ptr<Exchange>& exchange) {
        {
            // Stopped since the sweep took it: no dialog to show at all.
            std::lock_guard lock(Mutex);
            if (exchange->Done) {
                Forget(exchange);
                return;
            }
        }
        auto form = std::make_unique<Form>(Form{shared_from_this(), exchange});
        HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_NOTE),
                                         nullptr, &FormProc, reinterpret_cast<LPARAM>(form.get()));
        if (dialog == nullptr) {
            // Nobody can answer a dialog that cannot be made.
            std::lock_guard lock(Mutex);
            if (!exchange->Done) {
                exchange->Finish(Aborted(exchange->Request));
            }
            Forget(exchange);
            return;
        }
        form.release()->Owned = true;

        ShowWindow(dialog, SW_SHOW);
        SetForegroundWindow(dialog);
        HWND field = GetDlgItem(
            dialog, exchange->Request.FileNameEnabled ? IDC_NOTE_FILE_NAME : IDC_NOTE_MEMO);
        SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
    }

    // Settles every open question as Abort and refuses later ones; returns the dialogs
    // still to be closed, which must happen without the lock.
    std::vector<HWND> AbortPending() {
        std::vector<HWND> dialogs;
        std::lock_guard lock(Mutex);
        Alive = false;
        for (const auto& exchange : Pending) {
            if (!exchange->Done) {
                exchange->Finish(Aborted(exchange->Request));
            }
            if (exchange->Dialog != nullptr) {
                dialogs.push_back(exchange->Dialog);
            }
        }
        Pending.clear();
        return dialogs;
    }

    static Form* FormOf(HWND dialog) {
        return reinterpret_cast<Form*>(GetWindowLongPtrW(dialog, DWLP_USER));
    }

    // The answer a dialog gives and its end. The first answer settles the question;
    // anything later (the window's own destruction) finds it done.
    static void Answer(HWND dialog, NoteResult result) {
        Form* form = FormOf(dialog);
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
        {
            std::lock_guard lock(form->Owner->Mutex);
            if (!form->Question->Done) {
                form->Question->Finish(std::move(answer));
            }
            form->Owner->Forget(form->Question);
        }
        DestroyWindow(dialog);
    }

    // The two fields keep the dialog's keys that an edit control would take for itself:
    // a multi-line edit asks the dialog manager for every key, Escape included, and
    // answers Escape by closing the dialog as the program would (WM_CLOSE).
    static LRESULT CALLBACK FieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR /*id*/, DWORD_PTR /*data*/) {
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

    static INT_PTR CALLBACK FormProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case WM_INITDIALOG: {
                auto* form = reinterpret_cast<Form*>(lParam);
                SetWindowLongPtrW(dialog, DWLP_USER, lParam);
                form->Question->Dialog = dialog;
                Layout(dialog);
                HWND fileName = GetDlgItem(dialog, IDC_NOTE_FILE_NAME);
                HWND memo = GetDlgItem(dialog, IDC_NOTE_MEMO);
                // Paths and notes may be longer than an edit control's default limit.
                SendMessageW(fileName, EM_SETLIMITTEXT, 0, 0);
                SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);
                SetWindowTextW(fileName, Wide(form->Question->Request.FileName));
                SetWindowTextW(memo, kInitialNote);
                EnableWindow(fileName, form->Question->Request.FileNameEnabled);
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
                Form* form = FormOf(dialog);
                if (form == nullptr) {
                    break;
                }
                SetWindowLongPtrW(dialog, DWLP_USER, 0);
                form->Question->Dialog = nullptr;
                {
                    // Destroyed before it gave an answer: nobody answered.
                    std::lock_guard lock(form->Owner->Mutex);
                    if (!form->Question->Done) {
                        form->Question->Finish(Aborted(form->Question->Request));
                    }
                    form->Owner->Forget(form->Question);
                }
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

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        } else if (message == kSweepMessage) {
            if (auto* shared =
                    reinterpret_cast<Shared*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
                shared->Sweep();
            }
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

NoteDialogPrompt::NoteDialogPrompt()
    : shared_(std::make_shared<Shared>()), thread_(GetCurrentThreadId()) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Shared::WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kPromptClass;
    // A second prompt finds the class already there.
    RegisterClassExW(&windowClass);
    shared_->Window = CreateWindowExW(0, kPromptClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, shared_.get());
    if (shared_->Window == nullptr) {
        // No way to reach the user-interface thread: every question is refused.
        shared_->Alive = false;
    }
}

NoteDialogPrompt::~NoteDialogPrompt() {
    AbortAll();
    if (shared_->Window != nullptr) {
        DestroyWindow(shared_->Window);
    }
}

void NoteDialogPrompt::AbortAll() {
    // Every answer is settled before the first dialog goes, so that nothing a closing
    // dialog reports can count as an answer.
    for (HWND dialog : shared_->AbortPending()) {
        DestroyWindow(dialog);
    }
}

NoteAnswer NoteDialogPrompt::Ask(const NoteRequest& request, const platform::StopSignal& stop) {
    auto exchange = std::make_shared<Exchange>();
    exchange->Request = request;
    if (GetCurrentThreadId() == thread_) {
        return AskHere(exchange, stop);
    }

    // Kept in a local: the prompt object may be destroyed while this worker waits.
    const std::shared_ptr<Shared> shared = shared_;
    {
        std::lock_guard lock(shared->Mutex);
        if (!shared->Alive || stop.IsRaised()) {
            return Aborted(request);
        }
        shared->Pending.push_back(exchange);
        // Posted while the lock is held, so the destructor cannot run in between.
        shared->Wake();
    }

    stop.WaitFor(-1, exchange->Answered);

    std::lock_guard lock(shared->Mutex);
    if (!exchange->Done) {
        // Stopped: the answer is Abort now, and the dialog goes when the user-interface
        // thread gets to it (or with the prompt, whichever comes first).
        exchange->Finish(Aborted(request));
        if (shared->Alive) {
            shared->Wake();
        }
        return exchange->Answer;
    }
    shared->Forget(exchange);
    return exchange->Answer;
}

NoteAnswer NoteDialogPrompt::AskHere(const std::shared_ptr<Exchange>& exchange,
                                     const platform::StopSignal& stop) {
    const std::shared_ptr<Shared> shared = shared_;
    {
        std::lock_guard lock(shared->Mutex);
        if (!shared->Alive || stop.IsRaised()) {
            return Aborted(exchange->Request);
        }
        exchange->Opened = true;
        shared->Pending.push_back(exchange);
    }
    shared->Open(exchange);

    // Waiting here for our own answer would block the very thread that must deliver it,
    // so the messages go on in a loop of our own until the dialog ends. The stop signal
    // is an event, waited on together with the messages.
    const auto stopEvent = reinterpret_cast<HANDLE>(stop.Handle());
    const auto done = [&] {
        std::lock_guard lock(shared->Mutex);
        return exchange->Done;
    };
    bool quit = false;
    WPARAM quitCode = 0;
    while (!quit && !done()) {
        const DWORD woken =
            MsgWaitForMultipleObjectsEx(1, &stopEvent, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) {
            break;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = true;
                quitCode = message.wParam;
                break;
            }
            HWND active = GetActiveWindow();
            if (active != nullptr && IsDialogMessageW(active, &message)) {
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    // Stopped, or the program is ending: the dialog goes unanswered.
    NoteAnswer answer;
    {
        std::lock_guard lock(shared->Mutex);
        if (!exchange->Done) {
            exchange->Finish(Aborted(exchange->Request));
        }
        shared->Forget(exchange);
        answer = exchange->Answer;
    }
    if (exchange->Dialog != nullptr) {
        DestroyWindow(exchange->Dialog);
    }
    if (quit) {
        // The loop that waits further out must see the end too.
        PostQuitMessage(static_cast<int>(quitCode));
    }
    return answer;
}

}  // namespace skivora
