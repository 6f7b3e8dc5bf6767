#pragma once

#include <windows.h>

#include <memory>

#include "engine/NotePrompt.h"

namespace skivora {

// Lets batch workers ask for notes: each question gets its own Quick Note dialog on the
// user-interface thread, and the worker waits for that dialog's answer or for its stop
// signal. The dialogs are modeless and have no owner, so several can be open at once and
// each is answered on its own, in any order.
//
// Only the user's own answer in a dialog counts (its buttons, Enter, Escape, the close
// box). A dialog that goes for any other reason (the stop signal, AbortAll, the prompt
// destroyed, a close the user did not make, the session ending) answers Abort, so that a
// batch nobody answered is never moved.
class NoteDialogPrompt final : public NotePrompt {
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
    struct Exchange;
    struct Shared;

    NoteAnswer AskHere(const std::shared_ptr<Exchange>& exchange, const platform::StopSignal& stop);

    std::shared_ptr<Shared> shared_;
    DWORD thread_;
};

}  // namespace skivora
