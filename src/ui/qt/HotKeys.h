#pragma once

#include <cstdint>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace skivora {

// The three global hot keys Ctrl+Alt+Shift+H, X and I. On X11 they are grabbed on the
// root window; without X11 there are none. Kept apart so that a RegisterHotKey version
// can sit beside it on Windows.
class GlobalHotKeys : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit GlobalHotKeys(QObject* parent = nullptr);
    ~GlobalHotKeys() override;

    // Grabs the keys; a grab that fails (another program holds it) has no effect.
    void Register();
    void Unregister();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // key is Qt::Key_H, Qt::Key_X or Qt::Key_I; modifiers as held.
    void HotKeyPressed(int key, Qt::KeyboardModifiers modifiers);

private:
    // One successful grab: a key code with one exact set of X modifier bits.
    struct Grab {
        std::uint32_t Root = 0;
        std::uint8_t KeyCode = 0;
        std::uint16_t Modifiers = 0;
        int Key = 0;
    };

    std::vector<Grab> grabs_;
    bool filtering_ = false;
};

}  // namespace skivora
