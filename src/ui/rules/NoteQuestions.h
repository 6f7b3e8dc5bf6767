#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "engine/NotePrompt.h"
#include "ui/rules/NoteWindows.h"

namespace skivora {

// The Quick Note questions that batch workers wait on, and who may settle them. Each
// question gets its own window, so several are open at once and answered in any order.
//
// Only the user's answer in a question's own window counts. A question that ends for
// any other reason (its worker's stop, AbortAll, the window gone unanswered or never
// made, the program quitting while it is asked on the interface thread) is settled as
// Abort, so that a batch nobody answered is never moved. The first settlement stands;
// whatever comes later, from any window, changes nothing.
class NoteQuestions {
public:
    // On the interface thread, which it takes for the one whose events the windows run.
    explicit NoteQuestions(NoteWindows& windows);
    // Aborts every open question and every later one; the windows are not called any
    // more, so a window set calls AbortAll first, while it can still close them.
    ~NoteQuestions();
    NoteQuestions(const NoteQuestions&) = delete;
    NoteQuestions& operator=(const NoteQuestions&) = delete;

    // Any thread. Returns the answer, or Abort at once when the stop is raised. A worker
    // may still be waiting here when this object goes; it then returns Abort.
    NoteAnswer Ask(const NoteRequest& request, const platform::StopSignal& stop);

    // The rest on the interface thread only.

    // The user answered in the ticket's window, which the window set takes away itself.
    // False when the answer counted for nothing: the question was already settled.
    bool Answer(NoteTicket ticket, NoteAnswer answer);
    // The ticket's window went without the user's answer.
    void Abandon(NoteTicket ticket);
    // Opens the windows of new questions and closes those of questions settled without
    // them; what a WakeInterface asks for.
    void Sweep();
    // Settles every open question as Abort, closes its window, and refuses every later
    // question at once. Settled before the first window goes, so that nothing a closing
    // window reports can count as an answer.
    void AbortAll();

private:
    struct Question;
    struct State;

    NoteAnswer AskHere(const NoteRequest& request, const platform::StopSignal& stop);
    void Show(const std::shared_ptr<Question>& question);
    // The user's answer, or Abort without one.
    bool Settle(NoteTicket ticket, std::optional<NoteAnswer> answer);

    NoteWindows& windows_;
    const std::thread::id interfaceThread_;
    // Shared with the waiting workers, which may outlive this object.
    std::shared_ptr<State> state_;
};

}  // namespace skivora
