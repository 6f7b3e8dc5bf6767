#include "ui/qt/PortalShortcuts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "ui/rules/HotKeyBackend.h"

namespace skivora {

// One entry of BindShortcuts' a(sa{sv}): an id with its description and trigger.
struct PortalNewShortcut {
    QString Id;
    QVariantMap Options;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalNewShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.Id << shortcut.Options;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalNewShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.Id >> shortcut.Options;
    argument.endStructure();
    return argument;
}

}  // namespace skivora

Q_DECLARE_METATYPE(skivora::PortalNewShortcut)

namespace skivora {
namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");

QString Q(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString Latin(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Tokens name the request and session objects, which are the caller's own; a new one
// for every call keeps a late answer to an old call from being taken for a new one.
QString NextToken() {
    static int count = 0;
    return QStringLiteral("skivora%1").arg(++count);
}

}  // namespace

PortalShortcuts::PortalShortcuts(QObject* parent) : QObject(parent) {
    static const bool registered = (qDBusRegisterMetaType<PortalNewShortcut>(),
                                    qDBusRegisterMetaType<QList<PortalNewShortcut>>(), true);
    Q_UNUSED(registered);
}

void PortalShortcuts::Start() {
    if (step_ != Step::Idle) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        step_ = Step::Probing;
        // Asynchronous like every other outcome, so that the caller's connections
        // made after Start still hear it.
        QMetaObject::invokeMethod(this, &PortalShortcuts::Refuse, Qt::QueuedConnection);
        return;
    }
    step_ = Step::Probing;
    // A portal without a global-shortcuts backend has no such interface, and reading
    // its version fails; the call also starts a portal that is only activatable.
    QDBusMessage probe = QDBusMessage::createMethodCall(
        PortalService, PortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    probe << ShortcutsInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(probe), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (call->isError()) {
                    Refuse();
                    return;
                }
                CreateSession();
            });
}

void PortalShortcuts::CreateSession() {
    step_ = Step::CreatingSession;
    CallWithRequest(QStringLiteral("CreateSession"), {},
                    {{QStringLiteral("session_handle_token"), NextToken()}});
}

void PortalShortcuts::BindShortcuts() {
    step_ = Step::Binding;
    // Listening before binding: the first press may follow the bind at once.
    QDBusConnection::sessionBus().connect(
        PortalService, PortalPath, ShortcutsInterface, QStringLiteral("Activated"), this,
        SLOT(ShortcutActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    QList<PortalNewShortcut> shortcuts;
    for (const PortalShortcut& shortcut : PortalShortcutTable()) {
        shortcuts.append(
            {Latin(shortcut.Id),
             {{QStringLiteral("description"), Q(shortcut.Description)},
              {QStringLiteral("preferred_trigger"), Latin(shortcut.PreferredTrigger)}}});
    }
    // No parent window: the program's window is usually hidden, and on Wayland a
    // handle to it would need a protocol that Qt does not export.
    CallWithRequest(
        QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString()},
        {});
}

void PortalShortcuts::CallWithRequest(const QString& method, QList<QVariant> arguments,
                                      QVariantMap options) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = NextToken();
    options.insert(QStringLiteral("handle_token"), token);
    // The portal names the request object after the caller's unique name, without its
    // colon and with dots as underscores.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    ListenForResponse(PortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);

    QDBusMessage call =
        QDBusMessage::createMethodCall(PortalService, PortalPath, ShortcutsInterface, method);
    arguments.append(options);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    const Step step = step_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, step](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (step_ != step) {
                    // The answer came first.
                    return;
                }
                QDBusPendingReply<QDBusObjectPath> reply = *call;
                if (reply.isError()) {
                    Refuse();
                    return;
                }
                // Portals older than the naming rule return another path.
                if (reply.value().path() != requestPath_) {
                    ListenForResponse(reply.value().path());
                }
            });
}

void PortalShortcuts::ListenForResponse(const QString& requestPath) {
    StopListening();
    requestPath_ = requestPath;
    QDBusConnection::sessionBus().connect(PortalService, requestPath_, RequestInterface,
                                          QStringLiteral("Response"), this,
                                          SLOT(RequestResponse(uint, QVariantMap)));
}

void PortalShortcuts::StopListening() {
    if (requestPath_.isEmpty()) {
        return;
    }
    QDBusConnection::sessionBus().disconnect(PortalService, requestPath_, RequestInterface,
                                             QStringLiteral("Response"), this,
                                             SLOT(RequestResponse(uint, QVariantMap)));
    requestPath_.clear();
}

void PortalShortcuts::RequestResponse(uint response, const QVariantMap& results) {
    StopListening();
    // 0 is success; 1 the user cancelled; 2 anything else.
    if (response != 0) {
        Refuse();
        return;
    }
    switch (step_) {
        case Step::CreatingSession: {
            // A string in the interface's documentation, an object path in some portals.
            const QVariant handle = results.value(QStringLiteral("session_handle"));
            session_ = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                            : handle.toString();
            if (session_.isEmpty()) {
                Refuse();
                return;
            }
            BindShortcuts();
            return;
        }
        case Step::Binding:
            step_ = Step::Bound;
            emit Bound();
            return;
        default:
            return;
    }
}

void PortalShortcuts::ShortcutActivated(const QDBusObjectPath& session, const QString& id,
                                        qulonglong /*timestamp*/, const QVariantMap& /*options*/) {
    // The signal goes to every client of the portal: only our session's presses count.
    if (step_ == Step::Bound && session.path() == session_) {
        emit Activated(id);
    }
}

void PortalShortcuts::Refuse() {
    if (step_ == Step::Refused || step_ == Step::Bound) {
        return;
    }
    StopListening();
    step_ = Step::Refused;
    emit Refused();
}

}  // namespace skivora
