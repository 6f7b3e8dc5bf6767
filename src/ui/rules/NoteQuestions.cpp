#include "ui/rules/NoteQuestions.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace skivora {

namespace {

NoteAnswer Aborted(const NoteRequest& request) {
    NoteAnswer answer;
    answer.Result = NoteResult::Abort;
    answer.FileName = request.FileName;
    return answer;
}

}  // namespace

// One worker's question. All but Ticket and Request are guarded by State::Mutex.
struct NoteQuestions::Question {
    NoteTicket Ticket = 0;
    NoteRequest Request;
    // Handed to the windows, which open it once.
    bool Opened = false;
    bool Done = false;
    NoteAnswer Answer;
    // Raised once Done is set. The worker waits on it and on its stop together, so a
    // window left open for hours costs no wake-ups.
    platform::StopSignal Answered;

    void Finish(NoteAnswer answer) {
        Answer = std::move(answer);
        Done = true;
        Answered.Raise();
    }
};

struct NoteQuestions::State {
    std::mutex Mutex;
    // Cleared once every question is refused; the windows are woken only while set.
    bool Alive = true;
    NoteTicket NextTicket = 1;
    // Asked and not yet done with. A question settled by its worker's stop stays until
    // the sweep has closed its window.
    std::vector<std::shared_ptr<Question>> Pending;
    NoteWindows* Windows = nullptr;

    // With Mutex held.
    void Forget(const std::shared_ptr<Question>& question) {
        Pending.erase(std::remove(Pending.begin(), Pending.end(), question), Pending.end());
    }

    // With Mutex held.
    std::shared_ptr<Question> Find(NoteTicket ticket) const {
        for (const auto& question : Pending) {
            if (question->Ticket == ticket) {
                return question;
            }
        }
        return nullptr;
    }
};

NoteQuestions::NoteQuestions(NoteWindows& windows)
    : windows_(windows),
      interfaceThread_(std::this_thread::get_id()),
      state_(std::make_shared<State>()) {
    state_->Windows = &windows;
}

NoteQuestions::~NoteQuestions() {
    std::lock_guard lock(state_->Mutex);
    state_->Alive = false;
    for (const auto& question : state_->Pending) {
        if (!question->Done) {
            question->Finish(Aborted(question->Request));
        }
    }
    state_->Pending.clear();
}

NoteAnswer NoteQuestions::Ask(const NoteRequest& request, const platform::StopSignal& stop) {
    if (std::this_thread::get_id() == interfaceThread_) {
        return AskHere(request, stop);
    }

    // Kept in a local: this object may be destroyed while the worker waits.
    const std::shared_ptr<State> state = state_;
    auto question = std::make_shared<Question>();
    question->Request = request;
    {
        std::lock_guard lock(state->Mutex);
        if (!state->Alive || stop.IsRaised()) {
            return Aborted(request);
        }
        question->Ticket = state->NextTicket++;
        state->Pending.push_back(question);
        // Posted while the lock is held, so that AbortAll cannot come in between.
        state->Windows->WakeInterface();
    }

    stop.WaitFor(-1, question->Answered);

    std::lock_guard lock(state->Mutex);
    if (!question->Done) {
        // Stopped: the answer is Abort now, and the window goes when the interface
        // thread gets to it (or with AbortAll, whichever comes first).
        question->Finish(Aborted(request));
        if (state->Alive) {
            state->Windows->WakeInterface();
        }
    }
    return question->Answer;
}

NoteAnswer NoteQuestions::AskHere(const NoteRequest& request, const platform::StopSignal& stop) {
    auto question = std::make_shared<Question>();
    question->Request = request;
    {
        std::lock_guard lock(state_->Mutex);
        if (!state_->Alive || stop.IsRaised()) {
            return Aborted(request);
        }
        question->Ticket = state_->NextTicket++;
        question->Opened = true;
        state_->Pending.push_back(question);
    }
    Show(question);

    // Waiting here for our own answer would block the very thread that must deliver it,
    // so the interface's events go on until the answer, the stop or the program's end.
    windows_.RunUntil(question->Answered, stop);

    // Stopped, or the program is ending: the window goes unanswered.
    NoteAnswer answer;
    {
        std::lock_guard lock(state_->Mutex);
        if (!question->Done) {
            question->Finish(Aborted(request));
        }
        state_->Forget(question);
        answer = question->Answer;
    }
    windows_.Close(question->Ticket);
    return answer;
}

void NoteQuestions::Show(const std::shared_ptr<Question>& question) {
    {
        // Stopped since it was handed over: no window to show at all.
        std::lock_guard lock(state_->Mutex);
        if (question->Done) {
            state_->Forget(question);
            return;
        }
    }
    if (!windows_.Open(question->Ticket, question->Request)) {
        // Nobody can answer a window that cannot be made.
        std::lock_guard lock(state_->Mutex);
        if (!question->Done) {
            question->Finish(Aborted(question->Request));
        }
        state_->Forget(question);
    }
}

bool NoteQuestions::Settle(NoteTicket ticket, std::optional<NoteAnswer> answer) {
    std::lock_guard lock(state_->Mutex);
    const std::shared_ptr<Question> question = state_->Find(ticket);
    if (question == nullptr) {
        return false;
    }
    const bool counted = !question->Done;
    if (counted) {
        question->Finish(answer ? std::move(*answer) : Aborted(question->Request));
    }
    // Its window is going, so the sweep has nothing left to close.
    state_->Forget(question);
    return counted;
}

bool NoteQuestions::Answer(NoteTicket ticket, NoteAnswer answer) {
    return Settle(ticket, std::move(answer));
}

void NoteQuestions::Abandon(NoteTicket ticket) {
    Settle(ticket, std::nullopt);
}

void NoteQuestions::Sweep() {
    std::vector<NoteTicket> closing;
    std::vector<std::shared_ptr<Question>> opening;
    {
        std::lock_guard lock(state_->Mutex);
        for (const auto& question : state_->Pending) {
            if (question->Done) {
                closing.push_back(question->Ticket);
            } else if (!question->Opened) {
                question->Opened = true;
                opening.push_back(question);
            }
        }
        std::erase_if(state_->Pending, [](const auto& question) { return question->Done; });
    }
    for (const NoteTicket ticket : closing) {
        windows_.Close(ticket);
    }
    for (const auto& question : opening) {
        Show(question);
    }
}

void NoteQuestions::AbortAll() {
    std::vector<NoteTicket> closing;
    {
        std::lock_guard lock(state_->Mutex);
        state_->Alive = false;
        for (const auto& question : state_->Pending) {
            if (!question->Done) {
                question->Finish(Aborted(question->Request));
            }
            if (question->Opened) {
                closing.push_back(question->Ticket);
            }
        }
        state_->Pending.clear();
    }
    for (const NoteTicket ticket : closing) {
        windows_.Close(ticket);
    }
}

}  // namespace skivora
