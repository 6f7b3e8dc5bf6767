/*
 * Picks what serves the hot keys from the desktop's flags, words the notice for that choice, and
 * turns a portal id back into a key press. The shortcut table holds each id beside its letter, so
 * the lookup yields a press that HotKeyCommandFor understands.
 */
#include "ui/rules/HotKeyBackend.h"

namespace skivora {

HotKeyBackend HotKeyBackendFor(const HotKeyDesktop& desktop) {
    // Tested before X11 because both flags may be set under XWayland; once the portal is ruled
    // out, X11 alone decides between grabs and None.
    if (desktop.Wayland && desktop.PortalShortcuts) {
        return HotKeyBackend::Portal;
    }
    return desktop.X11 ? HotKeyBackend::X11Grabs : HotKeyBackend::None;
}

bool ShouldAskPortal(const HotKeyDesktop& desktop) {
    return desktop.Wayland;
}

std::u16string HotKeyNotice(HotKeyBackend backend, const HotKeyDesktop& desktop) {
    static constexpr std::u16string_view reach =
        u" To show this window, start Skivora again from the application menu, or run "
        u"skivora --show (--pause, --resume and --exit work the same way).";
    switch (backend) {
        case HotKeyBackend::Portal:
            return {};
        case HotKeyBackend::X11Grabs:
            if (!desktop.Wayland) {
                return {};
            }
            return std::u16string(
                       u"The hot keys work only while a window of an X11 program has focus, "
                       u"since this Wayland desktop grants no global shortcuts.") +
                   std::u16string(reach);
        case HotKeyBackend::None:
            break;
    }
    return std::u16string(
               u"The hot keys do not work here, since this desktop grants no global "
               u"shortcuts.") +
           std::u16string(reach);
}

const std::array<PortalShortcut, 3>& PortalShortcutTable() {
    static const std::array<PortalShortcut, 3> shortcuts = {{
        {"show-window", u"Show or hide the Skivora window", "CTRL+ALT+SHIFT+h", u'H'},
        {"exit", u"End Skivora", "CTRL+ALT+SHIFT+x", u'X'},
        {"show-icon", u"Show or hide the Skivora tray icon", "CTRL+ALT+SHIFT+i", u'I'},
    }};
    return shortcuts;
}

HotKeyPress HotKeyPressForShortcut(std::string_view id) {
    for (const PortalShortcut& shortcut : PortalShortcutTable()) {
        if (shortcut.Id == id) {
            HotKeyPress press;
            press.Letter = shortcut.Letter;
            // Set whatever trigger the user bound, since HotKeyCommandFor rejects a press lacking
            // any of the three; the id "exit" gives X with all of them.
            press.Ctrl = press.Alt = press.Shift = true;
            return press;
        }
    }
    // Letter 0 without modifiers, which HotKeyCommandFor maps to None.
    return {};
}

}  // namespace skivora
