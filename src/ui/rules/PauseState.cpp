/*
 * Flips the user's pause only while PauseEnabled() allows it.
 */
#include "ui/rules/PauseState.h"

namespace skivora {

void PauseState::TogglePause() {
    if (PauseEnabled()) {
        userPaused_ = !userPaused_;
    }
}

}  // namespace skivora
