#pragma once

#include <cstdint>

#include "engine/NotePrompt.h"

namespace skivora {

// Names one question from the moment it is asked. Never used twice, so an answer from a
// window that outlived its question finds nothing to settle.
using NoteTicket = std::uint64_t;

// What a window set does for the Quick Note questions; NoteQuestions decides everything
// else. Open, Close and RunUntil are called on the interface thread only, never with
// the questions' lock held, so they may report back into NoteQuestions at once.
class NoteWindows {
public:
    virtual ~NoteWindows() = default;

    // Any thread, with the questions' lock held: may only post, so that soon after the
    // interface thread calls NoteQuestions::Sweep. A post lost because the window set
    // is going loses nothing: the list of questions says what is left to do.
    virtual void WakeInterface() = 0;
    // Shows the question's window in front, its file name field as the request says.
    // False when no window could be made: nobody could answer the question.
    virtual bool Open(NoteTicket ticket, const NoteRequest& request) = 0;
    // Takes away the window of a question already settled without it (its worker
    // stopped, or the program is ending). Whatever the window reports as it goes finds
    // the question settled. Nothing happens for a ticket that has no window.
    virtual void Close(NoteTicket ticket) = 0;
    // For a question asked on the interface thread itself, whose answer that thread
    // must deliver: runs the interface's events until `answered` or `stop` is raised, or
    // the program quits (which must still reach the loops further out).
    virtual void RunUntil(const platform::StopSignal& answered,
                          const platform::StopSignal& stop) = 0;
};

}  // namespace skivora
