// The Quick Note questions against a stand-in window set whose interface thread is a
// thread of the test's own: workers ask on threads of their own, the "user" answers
// through the interface thread, and every wait has a deadline, so a fault shows as a
// failure, never as a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Watch.h"
#include "support/TestSupport.h"
#include "ui/rules/NoteQuestions.h"

namespace skivora {
// Failures show the result's number (1 confirm, 2 no note, 3 abort), not its bytes.
void PrintTo(NoteResult result, std::ostream* out) {
    *out << static_cast<int>(result);
}
}  // namespace skivora

namespace skivora {
namespace {

constexpr std::chrono::seconds kDeadline{10};

std::u16string FileNameOf(int worker) {
    return u"/target/" + std::u16string(1, static_cast<char16_t>(u'0' + worker)) + u".txt";
}

std::u16string NoteOf(int worker) {
    return u"note " + std::u16string(1, static_cast<char16_t>(u'0' + worker));
}

// The window set: a task queue run by one thread, which plays the interface thread.
// The windows are only entries in a list that the test reads.
class FakeInterface final : public NoteWindows {
public:
    FakeInterface() : thread_([this] { RunTasks(nullptr, nullptr); }) {
        Run([this] { questions_ = std::make_unique<NoteQuestions>(*this); });
    }
    ~FakeInterface() override {
        Run([this] { questions_.reset(); });
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    NoteQuestions& Questions() { return *questions_; }

    // The program's way out; nothing once the questions are gone.
    void AbortAll() {
        Run([this] {
            if (questions_ != nullptr) {
                questions_->AbortAll();
            }
        });
    }

    // The questions go without AbortAll, as when the window set is torn down first.
    void DestroyQuestions() {
        Run([this] { questions_.reset(); });
    }

    // Runs the task on the interface thread and waits for it.
    void Run(std::function<void()> task) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        Post([task = std::move(task), done] {
            task();
            done->set_value();
        });
        finished.wait();
    }

    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        changed_.notify_all();
    }

    // Keeps the interface thread busy until Release: what it is asked meanwhile waits.
    void Hold() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
            released_ = false;
        }
        Post([this] {
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }

    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

    void FailNextOpen() {
        std::lock_guard lock(mutex_);
        failOpen_ = true;
    }

    // The ticket of the window ever opened for this file name.
    std::optional<NoteTicket> OpenedFor(const std::u16string& fileName) {
        std::lock_guard lock(mutex_);
        const auto found = opened_.find(fileName);
        return found == opened_.end() ? std::nullopt : std::optional(found->second);
    }

    // How often a question has asked for the interface thread.
    int Wakes() {
        std::lock_guard lock(mutex_);
        return wakes_;
    }

    bool IsOpen(NoteTicket ticket) {
        std::lock_guard lock(mutex_);
        return open_.contains(ticket);
    }

    // What a window set does when its user ends a window: it goes, and says why.
    bool UserAnswers(NoteTicket ticket, NoteAnswer answer) {
        bool counted = false;
        Run([&] {
            Forget(ticket);
            counted = questions_->Answer(ticket, std::move(answer));
        });
        return counted;
    }

    void WindowDestroyed(NoteTicket ticket) {
        Run([&] {
            Forget(ticket);
            questions_->Abandon(ticket);
        });
    }

private:
    void WakeInterface() override {
        {
            std::lock_guard lock(mutex_);
            ++wakes_;
        }
        Post([this] {
            if (questions_ != nullptr) {
                questions_->Sweep();
            }
        });
    }

    bool Open(NoteTicket ticket, const NoteRequest& request) override {
        std::lock_guard lock(mutex_);
        if (failOpen_) {
            failOpen_ = false;
            return false;
        }
        open_.insert(ticket);
        opened_[request.FileName] = ticket;
        return true;
    }

    void Close(NoteTicket ticket) override { Forget(ticket); }

    void RunUntil(const platform::StopSignal& answered, const platform::StopSignal& stop) override {
        RunTasks(&answered, &stop);
    }

    void Forget(NoteTicket ticket) {
        std::lock_guard lock(mutex_);
        open_.erase(ticket);
    }

    // The interface thread's loop; a nested one ends on either signal. The signals
    // are not part of the queue, so the nested loop looks at them every few ms.
    void RunTasks(const platform::StopSignal* answered, const platform::StopSignal* stop) {
        const auto over = [&] {
            return answered != nullptr && (answered->IsRaised() || stop->IsRaised());
        };
        while (!over()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(5),
                                  [this] { return quit_ || !tasks_.empty(); });
                if (quit_) {
                    return;
                }
                if (tasks_.empty()) {
                    continue;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    bool held_ = false;
    bool released_ = false;
    bool failOpen_ = false;
    int wakes_ = 0;
    std::set<NoteTicket> open_;
    std::map<std::u16string, NoteTicket> opened_;
    std::unique_ptr<NoteQuestions> questions_;
    // Last, so that everything it uses exists before it starts.
    std::thread thread_;
};

// A batch worker asking on its own thread.
struct Worker {
    ~Worker() {
        stop.Raise();
        if (thread.joinable()) {
            thread.join();
        }
    }

    void Ask(NoteQuestions& questions, const NoteRequest& request) {
        thread = std::thread([this, &questions, request] {
            answer = questions.Ask(request, stop);
            done = true;
        });
    }

    platform::StopSignal stop;
    std::atomic<bool> done{false};
    NoteAnswer answer;
    std::thread thread;
};

enum class Op {
    Ask,            // the worker asks
    Asked,          // its question is in, waiting for the interface thread
    AskHere,        // the interface thread itself asks, in the worker's stead
    Shown,          // its window opens
    Answer,         // the user answers in the worker's window (the latest it had)
    Destroyed,      // its window goes without an answer
    Stop,           // the worker's stop is raised
    AbortAll,       // the program's way out
    QuestionsGone,  // the questions are destroyed while workers wait
    Hold,           // the interface thread is busy ...
    Release,        // ... and free again
    FailNextOpen,   // the next window cannot be made
    Returns,        // the worker's Ask returns this result
    Waits,          // the worker still waits
    Closed,         // the worker's window is gone
    NeverShown,     // no window ever opened for the worker
};

struct Step {
    Op What;
    int Worker = 0;
    NoteResult Result = NoteResult::Abort;
    // For Answer: whether the answer counts.
    bool Counted = true;
};

struct Case {
    const char* Title;
    std::vector<Step> Steps;
};

const Case kCases[] = {
    {"one question answered",
     {{Op::Ask, 0},
      {Op::Shown, 0},
      {Op::Waits, 0},
      {Op::Answer, 0, NoteResult::Confirm},
      {Op::Returns, 0, NoteResult::Confirm},
      {Op::Closed, 0}}},
    {"a second question while one is pending: each gets its own answer",
     {{Op::Ask, 0},
      {Op::Shown, 0},
      {Op::Ask, 1},
      {Op::Shown, 1},
      {Op::Answer, 1, NoteResult::NoNote},
      {Op::Returns, 1, NoteResult::NoNote},
      {Op::Waits, 0},
      {Op::Answer, 0, NoteResult::Abort},
      {Op::Returns, 0, NoteResult::Abort}}},
    {"an answer from a window whose question is settled counts for nothing",
     {{Op::Ask, 0},
      {Op::Shown, 0},
      {Op::Stop, 0},
      {Op::Returns, 0, NoteResult::Abort},
      {Op::Closed, 0},
      {Op::Ask, 1},
      {Op::Shown, 1},
      {Op::Answer, 0, NoteResult::Confirm, false},
      {Op::Waits, 1},
      {Op::Answer, 1, NoteResult::NoNote},
      {Op::Returns, 1, NoteResult::NoNote}}},
    {"stop while the window is open returns without the interface thread",
     {{Op::Ask, 0},
      {Op::Shown, 0},
      {Op::Hold},
      {Op::Stop, 0},
      {Op::Returns, 0, NoteResult::Abort},
      {Op::Release},
      {Op::Closed, 0}}},
    {"stop before the window opens: no window at all",
     {{Op::Hold},
      {Op::Ask, 0},
      {Op::Asked, 0},
      {Op::Stop, 0},
      {Op::Returns, 0, NoteResult::Abort},
      {Op::Release},
      {Op::NeverShown, 0}}},
    {"abort all settles what is open, closes it, and refuses what comes later",
     {{Op::Ask, 0},
      {Op::Shown, 0},
      {Op::Ask, 1},
      {Op::Shown, 1},
      {Op::AbortAll},
      {Op::Returns, 0, NoteResult::Abort},
      {Op::Returns, 1, NoteResult::Abort},
      {Op::Closed, 0},
      {Op::Closed, 1},
      {Op::Answer, 0, NoteResult::Confirm, false},
      {Op::Ask, 2},
      {Op::Returns, 2, NoteResult::Abort},
      {Op::NeverShown, 2}}},
    {"a window that goes unanswered aborts",
     {{Op::Ask, 0},
      {Op::Shown, 0},
      {Op::Destroyed, 0},
      {Op::Returns, 0, NoteResult::Abort},
      {Op::Answer, 0, NoteResult::Confirm, false}}},
    {"a window that cannot be made aborts",
     {{Op::FailNextOpen}, {Op::Ask, 0}, {Op::Returns, 0, NoteResult::Abort}}},
    {"a question asked on the interface thread is answered there",
     {{Op::AskHere, 0},
      {Op::Shown, 0},
      {Op::Answer, 0, NoteResult::Confirm},
      {Op::Returns, 0, NoteResult::Confirm}}},
    {"a question asked on the interface thread ends with its stop",
     {{Op::AskHere, 0},
      {Op::Shown, 0},
      {Op::Stop, 0},
      {Op::Returns, 0, NoteResult::Abort},
      {Op::Closed, 0}}},
    {"the questions destroyed while a worker waits release it",
     {{Op::Ask, 0}, {Op::Shown, 0}, {Op::QuestionsGone}, {Op::Returns, 0, NoteResult::Abort}}},
};

NoteRequest RequestOf(int worker) {
    NoteRequest request;
    request.FileName = FileNameOf(worker);
    request.FileNameEnabled = true;
    return request;
}

// Plays one row; false when it had to give up on a step.
bool Play(const Case& row, FakeInterface& ui, Worker (&workers)[3]) {
    std::map<int, NoteTicket> tickets;
    int wakesBeforeAsk = 0;
    for (std::size_t index = 0; index < row.Steps.size(); ++index) {
        const Step& step = row.Steps[index];
        SCOPED_TRACE(testing::Message() << "step " << index);
        Worker& worker = workers[step.Worker];
        switch (step.What) {
            case Op::Ask:
                wakesBeforeAsk = ui.Wakes();
                worker.Ask(ui.Questions(), RequestOf(step.Worker));
                break;
            case Op::AskHere:
                ui.Post([&ui, &worker, request = RequestOf(step.Worker)] {
                    worker.answer = ui.Questions().Ask(request, worker.stop);
                    worker.done = true;
                });
                break;
            case Op::Asked:
                if (!test::WaitUntil([&] { return ui.Wakes() > wakesBeforeAsk; }, kDeadline)) {
                    ADD_FAILURE() << "worker " << step.Worker << " never asked";
                    return false;
                }
                break;
            case Op::Shown: {
                std::optional<NoteTicket> ticket;
                if (!test::WaitUntil(
                        [&] {
                            return (ticket = ui.OpenedFor(FileNameOf(step.Worker))).has_value();
                        },
                        kDeadline)) {
                    ADD_FAILURE() << "no window for worker " << step.Worker;
                    return false;
                }
                tickets[step.Worker] = *ticket;
                EXPECT_TRUE(ui.IsOpen(*ticket));
                break;
            }
            case Op::Answer: {
                NoteAnswer answer;
                answer.Result = step.Result;
                answer.FileName = FileNameOf(step.Worker);
                answer.Text = NoteOf(step.Worker);
                EXPECT_EQ(ui.UserAnswers(tickets.at(step.Worker), answer), step.Counted);
                break;
            }
            case Op::Destroyed:
                ui.WindowDestroyed(tickets.at(step.Worker));
                break;
            case Op::Stop:
                worker.stop.Raise();
                break;
            case Op::AbortAll:
                ui.AbortAll();
                break;
            case Op::QuestionsGone:
                ui.DestroyQuestions();
                break;
            case Op::Hold:
                ui.Hold();
                break;
            case Op::Release:
                ui.Release();
                break;
            case Op::FailNextOpen:
                ui.FailNextOpen();
                break;
            case Op::Returns:
                if (!test::WaitUntil([&] { return worker.done.load(); }, kDeadline)) {
                    ADD_FAILURE() << "worker " << step.Worker << " still waits";
                    return false;
                }
                EXPECT_EQ(worker.answer.Result, step.Result);
                if (step.Result != NoteResult::Abort) {
                    // The answer given in this worker's own window, no other.
                    EXPECT_EQ(worker.answer.Text, NoteOf(step.Worker));
                }
                break;
            case Op::Waits:
                EXPECT_FALSE(worker.done);
                break;
            case Op::Closed:
                EXPECT_TRUE(test::WaitUntil([&] { return !ui.IsOpen(tickets.at(step.Worker)); },
                                            kDeadline));
                break;
            case Op::NeverShown:
                // A round trip through the interface thread: every sweep asked for
                // before it has run.
                ui.Run([] {});
                EXPECT_FALSE(ui.OpenedFor(FileNameOf(step.Worker)).has_value());
                break;
        }
    }
    return true;
}

TEST(NoteQuestionsTest, OnlyTheUsersAnswerInItsOwnWindowCounts) {
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.Title);
        FakeInterface ui;
        Worker workers[3];
        Play(row, ui, workers);
        // Whatever the row left, no worker may stay behind: the program's way out
        // releases them all, even with a fault that a stop does not wake.
        ui.Release();
        ui.AbortAll();
    }
}

}  // namespace
}  // namespace skivora
