#pragma once

#include <cstdint>

#include <QAbstractNativeEventFilter>
#include <QObject>

#include "ui/rules/Reach.h"

class QDBusServiceWatcher;

namespace skivora {

// Which tray, if any, can hold the icon now, followed as trays come and go: a
// StatusNotifierItem host behind the org.kde.StatusNotifierWatcher service on the
// session bus, or an XEmbed tray manager (the owner of _NET_SYSTEM_TRAY_S<screen>) on
// X11. Qt decides once per process, when the first tray icon is made, whether icons go
// to a StatusNotifierItem host; an icon made before the host is there never reaches it,
// so the window makes its icon only once this reports a tray.
class TrayPresence : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Without a screen (Qt's offscreen platform) no tray is ever reported, whatever the
    // session bus offers: Qt hands icons to a StatusNotifierItem host only through the
    // desktop platforms, so an icon made there reaches no host, and Qt's fallback, the
    // X11 tray code, warns on stderr at every start that the platform lacks its signal.
    explicit TrayPresence(bool hasScreen, QObject* parent = nullptr);
    ~TrayPresence() override;

    // A StatusNotifierItem host wins over an XEmbed tray, as Qt's own choice does.
    TrayKind Kind() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void Changed(TrayKind kind);

private slots:
    void AskStatusNotifierHost();

private:
    void SetStatusNotifierHost(bool registered);
    void SetXEmbedManager(bool present);
    bool XEmbedManagerPresent() const;
    void WatchXEmbedManager();

    QDBusServiceWatcher* watcher_ = nullptr;
    bool sniHost_ = false;
    bool xembed_ = false;
    std::uint32_t managerAtom_ = 0;
    std::uint32_t selectionAtom_ = 0;
};

}  // namespace skivora
