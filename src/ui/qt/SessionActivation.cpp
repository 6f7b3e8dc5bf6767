#include "ui/qt/SessionActivation.h"

#include <algorithm>
#include <string_view>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace skivora {

SessionActivation::SessionActivation(QObject* parent) : QObject(parent) {}

bool SessionActivation::Publish() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    // The object first: a start that sees the name may call it at once.
    if (!bus.registerObject(QString::fromLatin1(SessionBusPath), this,
                            QDBusConnection::ExportScriptableSlots)) {
        return false;
    }
    // No queueing: a name waiting in the queue would wake a later copy as the owner
    // long after the mark decided which copy runs.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(QString::fromLatin1(SessionBusName),
                                         QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

bool SessionActivation::AskRunningCopy(int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    const QString name = QString::fromLatin1(SessionBusName);
    const QDeadlineTimer deadline(timeoutMs);
    if (!bus.interface()->isServiceRegistered(name).value()) {
        QEventLoop wait;
        QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &wait,
                         &QEventLoop::quit);
        QTimer::singleShot(static_cast<int>(deadline.remainingTime()), &wait, &QEventLoop::quit);
        // Asked again once the watch is on, so that a name taken in between is seen.
        if (!bus.interface()->isServiceRegistered(name).value()) {
            wait.exec();
        }
        if (!bus.interface()->isServiceRegistered(name).value()) {
            return false;
        }
    }
    QDBusMessage activate = QDBusMessage::createMethodCall(
        name, QString::fromLatin1(SessionBusPath), QStringLiteral("org.freedesktop.Application"),
        QStringLiteral("Activate"));
    activate << QVariantMap();
    const int left = static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1000));
    return bus.call(activate, QDBus::Block, left).type() == QDBusMessage::ReplyMessage;
}

std::optional<bool> SessionActivation::AskForAction(RemoteAction action, int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const std::string_view actionName = RemoteActionName(action);
    if (!bus.isConnected() || bus.interface() == nullptr || actionName.empty()) {
        return std::nullopt;
    }
    const QString name = QString::fromLatin1(SessionBusName);
    if (!bus.interface()->isServiceRegistered(name).value()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        name, QString::fromLatin1(SessionBusPath), QStringLiteral("org.freedesktop.Application"),
        QStringLiteral("ActivateAction"));
    call << QString::fromLatin1(actionName.data(), static_cast<qsizetype>(actionName.size()))
         << QVariantList() << QVariantMap();
    return bus.call(call, QDBus::Block, timeoutMs).type() == QDBusMessage::ReplyMessage;
}

void SessionActivation::Activate(const QVariantMap&) {
    Take(RemoteAction::Activate);
}

void SessionActivation::Open(const QStringList&, const QVariantMap&) {
    // The program opens no documents: a start with files is a start all the same.
    Take(RemoteAction::Activate);
}

void SessionActivation::ActivateAction(const QString& name, const QVariantList&,
                                       const QVariantMap&) {
    const RemoteAction action = RemoteActionNamed(name.toStdString());
    if (action == RemoteAction::None) {
        // Refused, so that the caller does not report as done what nobody did.
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown action: ") + name);
        return;
    }
    Take(action);
}

void SessionActivation::Take(RemoteAction action) {
    QMetaObject::invokeMethod(
        this, [this, action] { emit ActionRequested(action); }, Qt::QueuedConnection);
}

}  // namespace skivora
