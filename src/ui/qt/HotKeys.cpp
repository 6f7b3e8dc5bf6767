#include "ui/qt/HotKeys.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QGuiApplication>

#include "ui/qt/PortalShortcuts.h"

namespace skivora {
namespace {

// Latin keysyms equal their ASCII codes; spelled out so that no Xlib header is needed.
constexpr xcb_keysym_t KeySymH = 0x0068;
constexpr xcb_keysym_t KeySymX = 0x0078;
constexpr xcb_keysym_t KeySymI = 0x0069;
constexpr xcb_keysym_t KeySymNumLock = 0xff7f;
constexpr xcb_keysym_t KeySymAltL = 0xffe9;
constexpr xcb_keysym_t KeySymAltR = 0xffea;

// The eight modifier bits of a key event's state; the rest are pointer buttons.
constexpr std::uint16_t ModifierBits = 0x00ff;

struct KeySymsDeleter {
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};

struct MallocDeleter {
    void operator()(void* block) const { std::free(block); }
};

xcb_connection_t* X11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* app = qGuiApp;
    if (app == nullptr) {
        return nullptr;
    }
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The modifier bit that holds one of the given keysyms, or fallback. NumLock and Alt
// sit on Mod2 and Mod1 on almost every layout, but the server's map is authoritative.
std::uint16_t ModifierFor(xcb_connection_t* connection, xcb_key_symbols_t* symbols,
                          std::initializer_list<xcb_keysym_t> keysyms, std::uint16_t fallback) {
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, MallocDeleter> reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!reply) {
        return fallback;
    }
    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    for (xcb_keysym_t keysym : keysyms) {
        std::unique_ptr<xcb_keycode_t, MallocDeleter> codes(
            xcb_key_symbols_get_keycode(symbols, keysym));
        if (!codes) {
            continue;
        }
        for (const xcb_keycode_t* code = codes.get(); *code != XCB_NO_SYMBOL; ++code) {
            for (int modifier = 0; modifier < 8; ++modifier) {
                for (int i = 0; i < perModifier; ++i) {
                    if (map[modifier * perModifier + i] == *code) {
                        return static_cast<std::uint16_t>(1u << modifier);
                    }
                }
            }
        }
    }
    return fallback;
}

}  // namespace

GlobalHotKeys::GlobalHotKeys(QObject* parent) : QObject(parent) {}

GlobalHotKeys::~GlobalHotKeys() {
    // Without an application object the connection is gone, and its grabs with it.
    if (QCoreApplication::instance() != nullptr) {
        Unregister();
    }
}

void GlobalHotKeys::Register() {
    if (registered_) {
        return;
    }
    registered_ = true;
    desktop_ = HotKeyDesktop();
    desktop_.X11 = X11Connection() != nullptr;
    desktop_.Wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (ShouldAskPortal(desktop_)) {
        // Until the portal answers it may still grant the keys; under XWayland the
        // grabs serve meanwhile, as far as they can.
        desktop_.PortalShortcuts = true;
        portal_ = new PortalShortcuts(this);
        connect(portal_, &PortalShortcuts::Bound, this, [this] { PortalAnswered(true); });
        connect(portal_, &PortalShortcuts::Refused, this, [this] { PortalAnswered(false); });
        connect(portal_, &PortalShortcuts::Activated, this, &GlobalHotKeys::ShortcutActivated);
        portal_->Start();
    }
    if (desktop_.X11) {
        GrabKeys();
    }
    TellIfNone();
}

QString GlobalHotKeys::Notice() const {
    const std::u16string text = HotKeyNotice(Backend(), desktop_);
    return QString::fromStdU16String(text);
}

void GlobalHotKeys::PortalAnswered(bool bound) {
    if (!registered_) {
        return;
    }
    desktop_.PortalShortcuts = bound;
    if (Backend() != HotKeyBackend::X11Grabs) {
        // Under XWayland a grab would only take a key from the compositor's shortcut
        // while an X11 window has focus, and then the press would come twice.
        UngrabKeys();
    }
    TellIfNone();
    emit BackendChanged();
}

void GlobalHotKeys::ShortcutActivated(const QString& id) {
    if (Backend() != HotKeyBackend::Portal) {
        return;
    }
    const HotKeyPress press = HotKeyPressForShortcut(id.toStdString());
    if (press.Letter == 0) {
        return;
    }
    // The same path as a grabbed key, so that the command is chosen in one place.
    emit HotKeyPressed(press.Letter, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
}

void GlobalHotKeys::TellIfNone() {
    if (Backend() != HotKeyBackend::None) {
        return;
    }
    const QString platform = QGuiApplication::platformName();
    // The test platforms have no keyboard to grab, and the entry point already says
    // that it runs without a display there.
    static bool told = false;
    if (!told && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        told = true;
        std::fputs(
            "Skivora: global hot keys need X11 or a desktop portal with global "
            "shortcuts; none are registered.\n",
            stderr);
    }
}

void GlobalHotKeys::GrabKeys() {
    if (!grabs_.empty()) {
        return;
    }
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) {
        return;
    }

    std::unique_ptr<xcb_key_symbols_t, KeySymsDeleter> symbols(xcb_key_symbols_alloc(connection));
    if (!symbols) {
        return;
    }
    const std::uint16_t numLock =
        ModifierFor(connection, symbols.get(), {KeySymNumLock}, XCB_MOD_MASK_2);
    const std::uint16_t alt =
        ModifierFor(connection, symbols.get(), {KeySymAltL, KeySymAltR}, XCB_MOD_MASK_1);
    const std::uint16_t held = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | alt;
    // A grab matches the modifier state exactly, so CapsLock or NumLock being on would
    // otherwise hide the keys.
    const std::uint16_t variants[] = {
        held, static_cast<std::uint16_t>(held | XCB_MOD_MASK_LOCK),
        static_cast<std::uint16_t>(held | numLock),
        static_cast<std::uint16_t>(held | XCB_MOD_MASK_LOCK | numLock)};
    const struct {
        xcb_keysym_t KeySym;
        int Key;
    } keys[] = {{KeySymH, Qt::Key_H}, {KeySymX, Qt::Key_X}, {KeySymI, Qt::Key_I}};

    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem;
         xcb_screen_next(&screens)) {
        const xcb_window_t root = screens.data->root;
        for (const auto& key : keys) {
            std::unique_ptr<xcb_keycode_t, MallocDeleter> codes(
                xcb_key_symbols_get_keycode(symbols.get(), key.KeySym));
            if (!codes) {
                continue;
            }
            for (const xcb_keycode_t* code = codes.get(); *code != XCB_NO_SYMBOL; ++code) {
                for (std::uint16_t modifiers : variants) {
                    // Another client holding the combination answers with an Access error;
                    // that grab is simply not ours.
                    std::unique_ptr<xcb_generic_error_t, MallocDeleter> error(xcb_request_check(
                        connection,
                        xcb_grab_key_checked(connection, 1, root, modifiers, *code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
                    if (!error) {
                        grabs_.push_back({root, *code, modifiers, key.Key});
                    }
                }
            }
        }
    }
    if (!grabs_.empty() && !filtering_) {
        qGuiApp->installNativeEventFilter(this);
        filtering_ = true;
    }
}

void GlobalHotKeys::Unregister() {
    UngrabKeys();
    if (portal_ != nullptr) {
        // The portal's session ends with the program's bus connection; dropping the
        // object only stops this side from listening.
        delete portal_;
        portal_ = nullptr;
    }
    registered_ = false;
    desktop_ = HotKeyDesktop();
}

void GlobalHotKeys::UngrabKeys() {
    if (filtering_) {
        if (auto* app = QCoreApplication::instance()) {
            app->removeNativeEventFilter(this);
        }
        filtering_ = false;
    }
    if (grabs_.empty()) {
        return;
    }
    if (xcb_connection_t* connection = X11Connection()) {
        for (const Grab& grab : grabs_) {
            xcb_ungrab_key(connection, grab.KeyCode, grab.Root, grab.Modifiers);
        }
        xcb_flush(connection);
    }
    grabs_.clear();
}

bool GlobalHotKeys::nativeEventFilter(const QByteArray& eventType, void* message,
                                      qintptr* /*result*/) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit only says that the event was sent by another client.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) {
        return false;
    }
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    const std::uint16_t state = press->state & ModifierBits;
    for (const Grab& grab : grabs_) {
        if (grab.KeyCode == press->detail && grab.Modifiers == state && grab.Root == press->root &&
            press->event == press->root) {
            emit HotKeyPressed(grab.Key, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
            return true;
        }
    }
    return false;
}

}  // namespace skivora
