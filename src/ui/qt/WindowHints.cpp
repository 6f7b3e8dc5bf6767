/*
 * Overwrites a dialog's _MOTIF_WM_HINTS property through Qt's own X connection, so that the window
 * manager offers moving and closing but no resizing, minimising or maximising. On platforms other
 * than xcb, or when the atom cannot be had, it returns without touching the window.
 */
#include "ui/qt/WindowHints.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace skivora {

namespace {

// The Motif window-manager hints, which X11 window managers read for a window's frame.
constexpr std::uint32_t kHintsFunctions = 1U << 0;
constexpr std::uint32_t kHintsDecorations = 1U << 1;
constexpr std::uint32_t kFunctionMove = 1U << 2;
constexpr std::uint32_t kFunctionClose = 1U << 5;
constexpr std::uint32_t kDecorationBorder = 1U << 1;
constexpr std::uint32_t kDecorationTitle = 1U << 3;
constexpr std::uint32_t kDecorationMenu = 1U << 4;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

void KeepFixedSizeFrame(QWidget* dialog) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || qGuiApp == nullptr) {
        return;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return;
    }
    const xcb_atom_t hints = Atom(connection, "_MOTIF_WM_HINTS");
    if (hints == XCB_ATOM_NONE) {
        return;
    }
    // The words are flags, functions, decorations, input mode and status. The flags, 1 | 2 = 3,
    // say that only the next two count: functions 4 | 32 = 36 and decorations 2 | 8 | 16 = 26.
    const std::array<std::uint32_t, 5> value = {
        kHintsFunctions | kHintsDecorations, kFunctionMove | kFunctionClose,
        kDecorationBorder | kDecorationTitle | kDecorationMenu, 0, 0};
    // The atom serves as both the property's name and its type. The length counts 32-bit items, so
    // it is 5 and not 20 bytes.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(dialog->winId()), hints, hints, 32,
                        static_cast<std::uint32_t>(value.size()), value.data());
    // xcb only buffers the request; this sends it now.
    xcb_flush(connection);
}

}  // namespace skivora
