#pragma once

#include <windows.h>

#include <map>

#include "engine/NotePrompt.h"
#include "ui/rules/NoteQuestions.h"
#include "ui/rules/NoteWindows.h"

namespace skivora {

// Lets batch workers ask for notes: each question gets its own Quick Note dialog on the
// user-interface thread. The dialogs are modeless and have no owner, so several can be
// open at once and each is answered on its own, in any order. NoteQuestions decides who
// waits and who may answer; this class only shows, closes and reports the dialogs.
//
// The user's own answers are the buttons, Enter, Escape and the close box. Any other
// end of a dialog (a close the user did not make, the session ending) answers Abort.
class NoteDialogPrompt final : public NotePrompt, private NoteWindows {
public:
    // On the user-interface thread, whose message loop shows the dialogs. The dialog
    // comes from the resources of the program's own module (IDD_NOTE).
    NoteDialogPrompt();
    // On the user-interface thread; aborts every open question and closes its dialog.
    ~NoteDialogPrompt() override;
    NoteDialogPrompt(const NoteDialogPrompt&) = delete;
    NoteDialogPrompt& operator=(const NoteDialogPrompt&) = delete;

    // On any thread. On the user-interface thread itself it runs the messages in a loop
    // of its own until its dialog ends, which a WM_QUIT also does (and is passed on).
    NoteAnswer Ask(const NoteRequest& request, const platform::StopSignal& stop) override;

    // Answers every open question with Abort, closes its dialog, and aborts every later
    // question at once. On the user-interface thread only.
    void AbortAll();

private:
    struct Form;

    void WakeInterface() override;
    bool Open(NoteTicket ticket, const NoteRequest& request) override;
    void Close(NoteTicket ticket) override;
    void RunUntil(const platform::StopSignal& answered, const platform::StopSignal& stop) override;

    // The answer a dialog gives, and its end.
    static void Answer(HWND dialog, NoteResult result);
    static INT_PTR CALLBACK FormProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    NoteQuestions questions_;
    // The message-only window that WakeInterface posts to.
    HWND window_ = nullptr;
    // The open dialogs; only touched on the user-interface thread.
    std::map<NoteTicket, HWND> dialogs_;
};

}  // namespace skivora
