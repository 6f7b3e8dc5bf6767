#pragma once

#include <string_view>

namespace skivora {

inline constexpr std::u16string_view HintRunning = u"Skivora - Running";
inline constexpr std::u16string_view HintPaused = u"Skivora - Paused";

// Two switches, whether the settings window is shown and whether the user paused from
// the tray menu, give the four states that the tray shows. New items wait while either
// is on: while the window is shown, the settings being edited must not race a move.
// Hiding the window brings back the user's own choice.
class PauseState {
public:
    bool WindowShown() const { return windowShown_; }
    // The check mark of the tray's Pause item.
    bool UserPaused() const { return userPaused_; }
    bool Paused() const { return windowShown_ || userPaused_; }
    // The tray's Pause item is greyed while the window is shown.
    bool PauseEnabled() const { return !windowShown_; }
    std::u16string_view Hint() const { return Paused() ? HintPaused : HintRunning; }

    void SetWindowShown(bool shown) { windowShown_ = shown; }
    // The tray's Pause item; nothing happens while it is greyed.
    void TogglePause();
    // The --pause and --resume verbs: they say which state the user wants, so a second
    // --pause keeps the pause instead of ending it. Unlike the greyed menu item they are
    // taken while the window is shown too: the window's own pause still holds the
    // moves, and the choice is what holds once the window is hidden again.
    void SetUserPaused(bool paused) { userPaused_ = paused; }

private:
    bool windowShown_ = false;
    bool userPaused_ = false;
};

}  // namespace skivora
