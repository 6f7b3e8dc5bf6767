#pragma once

#include <array>
#include <string>
#include <string_view>

#include "ui/rules/HotKeyCommands.h"

namespace skivora {

// What serves the three global hot keys on this desktop.
//   X11Grabs: the keys are grabbed on the X server's root window.
//   Portal:   the desktop's XDG portal binds them as global shortcuts (Wayland).
//   None:     nothing can; the window says how to reach it instead.
enum class HotKeyBackend { X11Grabs, Portal, None };

struct HotKeyDesktop {
    // The program talks to an X server (Qt's xcb platform).
    bool X11 = false;
    // A Wayland compositor runs the session (WAYLAND_DISPLAY is set), so an X server
    // the program may see is XWayland, whose grabs only see keys while one of its own
    // windows has focus.
    bool Wayland = false;
    // The desktop portal offers global shortcuts and has not refused ours. Unknown
    // until the portal answers: ask with it true, and again with false on a refusal.
    bool PortalShortcuts = false;
};

// The portal wherever it can serve a Wayland session, XWayland included, since the
// compositor sees every key there and X11 grabs do not; X11 grabs on a plain X server,
// where they need no permission, and under XWayland as the last resort.
HotKeyBackend HotKeyBackendFor(const HotKeyDesktop& desktop);

// Whether the portal is worth asking at all: only for a Wayland session.
bool ShouldAskPortal(const HotKeyDesktop& desktop);

// The one line that the Miscellaneous page shows about the hot keys: empty when they
// work everywhere; otherwise what fails and how to show the window all the same.
std::u16string HotKeyNotice(HotKeyBackend backend, const HotKeyDesktop& desktop);

// One hot key as the portal binds it: a stable id that the portal's Activated signal
// names, the text that the desktop's shortcut settings show, and the trigger that the
// program asks for, written as the portal expects it (CTRL+ALT+SHIFT+h).
struct PortalShortcut {
    std::string_view Id;
    std::u16string_view Description;
    std::string_view PreferredTrigger;
    char16_t Letter;
};

const std::array<PortalShortcut, 3>& PortalShortcutTable();

// The press that a portal shortcut stands for, to be given to HotKeyCommandFor as a
// grabbed key would be: the user may have bound another trigger, but the id says which
// command they meant. An unknown id gives a press of no command.
HotKeyPress HotKeyPressForShortcut(std::string_view id);

}  // namespace skivora
