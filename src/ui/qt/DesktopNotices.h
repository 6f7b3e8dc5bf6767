#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace skivora {

// Notes through the desktop's notification service (org.freedesktop.Notifications on
// the session bus), which shows them with or without a tray. A click on a note opens
// the folder it names, through the "default" action that the service reports.
class DesktopNotices : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotices(QObject* parent = nullptr);

    // Whether a service runs now; asked before each note, since the service may start
    // and end with the session's panel.
    bool ServiceRunning() const;
    // The latest note replaces the one before it, so a burst of batches leaves one.
    void Show(const QString& summary, const QString& body, const QString& folder);

signals:
    void OpenFolder(const QString& folder);

private slots:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    QHash<uint, QString> folders_;
    uint latest_ = 0;
};

}  // namespace skivora
