#include "settings/PauseGate.h"

namespace skivora {

void PauseGate::Set(bool paused) {
    std::lock_guard guard(lock_);
    // Stored under the lock, so that two quick flips cannot call the listeners for a
    // resume that a later pause already took back.
    const bool was = paused_.exchange(paused);
    if (was && !paused) {
        for (const auto& [token, listener] : listeners_) {
            listener();
        }
    }
}

PauseGate::Token PauseGate::OnResume(Listener listener) {
    std::lock_guard guard(lock_);
    const Token token = next_++;
    listeners_.emplace(token, std::move(listener));
    return token;
}

void PauseGate::Forget(Token token) {
    std::lock_guard guard(lock_);
    listeners_.erase(token);
}

}  // namespace skivora
