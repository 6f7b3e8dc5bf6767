/*
 * Sends notes to the desktop's notification service over the session bus and turns a click on one
 * into OpenFolder. Show sends without waiting; the service's reply brings the note's id, under
 * which the folder is kept. The two slots then look up that id: a click reads the folder and a
 * closing forgets it. The latest id is also what lets the next note take the place of the one on
 * screen.
 */
#include "ui/qt/DesktopNotices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "ui/rules/Reach.h"

namespace skivora {
namespace {

// Names both the service and its interface, so it is passed twice in the calls below.
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

DesktopNotices::DesktopNotices(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    bus.connect(Service, Path, Service, QStringLiteral("ActionInvoked"), this,
                SLOT(ActionInvoked(uint, QString)));
    bus.connect(Service, Path, Service, QStringLiteral("NotificationClosed"), this,
                SLOT(NotificationClosed(uint, uint)));
}

bool DesktopNotices::ServiceRunning() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A failed query yields false, the same as no service. One that the bus could start on demand
    // but that is not running counts as absent.
    return bus.isConnected() && bus.interface() != nullptr &&
           bus.interface()->isServiceRegistered(Service).value();
}

void DesktopNotices::Show(const QString& summary, const QString& body, const QString& folder) {
    QDBusMessage notify =
        QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("skivora"));
    // A note that names no folder offers nothing to click.
    QStringList actions;
    // Actions go in pairs of key and label; the key comes back in ActionInvoked.
    if (!folder.isEmpty()) {
        actions = {QString::fromLatin1(NoticeDefaultAction.data(),
                                       static_cast<int>(NoticeDefaultAction.size())),
                   QStringLiteral("Open folder")};
    }
    // The order and types are fixed by the service's Notify call. An id of 0 asks for a new note,
    // any other replaces that note; -1 leaves the display time to the service.
    notify << QStringLiteral("Skivora") << latest_ << QString() << summary << body << actions
           << hints << -1;
    auto* pending =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, folder](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<uint> reply = *call;
                if (!reply.isError()) {
                    // If the first note is answered with 7, the next Show sends 7 and the new
                    // folder overwrites the old under that id. An error leaves both fields as they
                    // were.
                    latest_ = reply.value();
                    folders_.insert(latest_, folder);
                }
                call->deleteLater();
            });
}

void DesktopNotices::ActionInvoked(uint id, const QString& action) {
    // Every program's notes share the service's signals: only this program's count.
    const auto folder = folders_.constFind(id);
    if (folder != folders_.constEnd() && !folder->isEmpty() &&
        action == QLatin1String(NoticeDefaultAction.data(), NoticeDefaultAction.size())) {
        emit OpenFolder(*folder);
    }
}

void DesktopNotices::NotificationClosed(uint id, uint) {
    folders_.remove(id);
    if (id == latest_) {
        // A closed note cannot be replaced, so the next one starts afresh.
        latest_ = 0;
    }
}

}  // namespace skivora
