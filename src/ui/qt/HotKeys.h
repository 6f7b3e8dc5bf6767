#pragma once

#include <cstdint>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

#include "ui/rules/HotKeyBackend.h"

namespace skivora {

class PortalShortcuts;

// The three global hot keys Ctrl+Alt+Shift+H, X and I. On X11 they are grabbed on the
// root window; on Wayland the desktop portal binds them where it offers global
// shortcuts (see HotKeyBackendFor). Kept apart so that a RegisterHotKey version can
// sit beside it on Windows.
class GlobalHotKeys : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit GlobalHotKeys(QObject* parent = nullptr);
    ~GlobalHotKeys() override;

    // Grabs the keys, and on Wayland asks the portal for them, which answers later; a
    // grab that fails (another program holds it) has no effect.
    void Register();
    void Unregister();

    HotKeyBackend Backend() const { return HotKeyBackendFor(desktop_); }
    // The Miscellaneous page's line about the hot keys; empty when they work.
    QString Notice() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // key is Qt::Key_H, Qt::Key_X or Qt::Key_I; modifiers as held.
    void HotKeyPressed(int key, Qt::KeyboardModifiers modifiers);
    // Backend() and Notice() changed: the portal answered.
    void BackendChanged();

private:
    // One successful grab: a key code with one exact set of X modifier bits.
    struct Grab {
        std::uint32_t Root = 0;
        std::uint8_t KeyCode = 0;
        std::uint16_t Modifiers = 0;
        int Key = 0;
    };

    void GrabKeys();
    void UngrabKeys();
    void PortalAnswered(bool bound);
    void ShortcutActivated(const QString& id);
    void TellIfNone();

    std::vector<Grab> grabs_;
    bool filtering_ = false;
    bool registered_ = false;
    HotKeyDesktop desktop_;
    PortalShortcuts* portal_ = nullptr;
};

}  // namespace skivora
