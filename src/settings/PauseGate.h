#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace skivora {

// Whether moves may start: the user's Pause and the shown window hold it. Every part
// of the engine that would start a move asks here, so a pause stops them all at once;
// what was held is let go by the resume listeners, without anyone polling. A move
// already started finishes its item: the gate only decides what starts.
class PauseGate {
public:
    using Listener = std::function<void()>;
    using Token = std::uint64_t;

    PauseGate() = default;
    PauseGate(const PauseGate&) = delete;
    PauseGate& operator=(const PauseGate&) = delete;

    bool Paused() const { return paused_.load(); }
    // Asked by a part about to start a move: true when paused, and the part then holds
    // the item. Each such hold is counted, so a caller can tell that an item reached
    // the point where it would have moved.
    bool Holds() {
        if (!Paused()) {
            return false;
        }
        ++held_;
        return true;
    }
    std::uint64_t HeldCount() const { return held_.load(); }
    // Lifting the pause calls every resume listener, before Set returns.
    void Set(bool paused);

    // The settings read and write it as the plain flag it used to be.
    PauseGate& operator=(bool paused) {
        Set(paused);
        return *this;
    }
    operator bool() const { return Paused(); }

    // Called each time the pause lifts, on the thread that lifts it, under the gate's
    // own lock: it must be short and must not come back to the gate. The listener
    // should take its owner's lock, so that an item its owner held under that lock
    // after seeing the pause is never missed.
    Token OnResume(Listener listener);
    // After Forget returns the listener is not running and is never called again.
    void Forget(Token token);

private:
    std::atomic<bool> paused_{false};
    std::atomic<std::uint64_t> held_{0};
    std::mutex lock_;
    std::map<Token, Listener> listeners_;
    Token next_ = 1;
};

}  // namespace skivora
