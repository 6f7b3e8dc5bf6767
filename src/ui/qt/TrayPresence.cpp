/*
 * Works out which kind of tray can take an icon and reports each change of that answer. Kind reads
 * two flags: sniHost_, learned from the session bus, and xembed_, learned from the X server. The
 * constructor fills both with blocking requests and without a signal. After that, bus signals lead
 * to AskStatusNotifierHost and its asynchronous answer, and X client messages arrive in
 * nativeEventFilter; both end in setters that emit Changed only when Kind differs from before.
 */
#include "ui/qt/TrayPresence.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

namespace skivora {
namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");

// xcb hands out replies allocated with malloc that the caller owns, so they must go to free and
// not to delete.
struct MallocDeleter {
    void operator()(void* block) const { std::free(block); }
};

// Null on every platform but X11, which callers take as "no XEmbed tray". The connection belongs
// to Qt and must not be closed here.
xcb_connection_t* X11Connection() {
    if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The 0 asks the server to create the name when it does not exist yet, so the atom can be compared
// later even if no tray has run in this session. Waits for the server's answer; a failed request
// gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* connection, const std::string& name) {
    std::unique_ptr<xcb_intern_atom_reply_t, MallocDeleter> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_screen_t* FirstScreen(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
}

}  // namespace

TrayPresence::TrayPresence(bool hasScreen, QObject* parent) : QObject(parent) {
    if (!hasScreen) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        watcher_ = new QDBusServiceWatcher(WatcherService, bus,
                                           QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& owner) {
                    // An empty new owner means that the watcher service left the bus, and its
                    // hosts with it. A new owner proves only that the service is there, so whether
                    // it has a host must still be asked.
                    if (owner.isEmpty()) {
                        SetStatusNotifierHost(false);
                    } else {
                        AskStatusNotifierHost();
                    }
                });
        // A host that comes after its watcher (a panel restarting, an extension
        // enabled later) is announced by the watcher, whoever owns it then.
        bus.connect(QString(), WatcherPath, WatcherService,
                    QStringLiteral("StatusNotifierHostRegistered"), this,
                    SLOT(AskStatusNotifierHost()));
        // One host leaving does not mean that none is left, so the property is read again instead
        // of the flag being cleared.
        bus.connect(QString(), WatcherPath, WatcherService,
                    QStringLiteral("StatusNotifierHostUnregistered"), this,
                    SLOT(AskStatusNotifierHost()));
        // The answer at start is needed before the window decides whether to show.
        QDBusMessage ask = QDBusMessage::createMethodCall(
            WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        ask << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
        // The subscriptions above come first, so a host that registers during this wait still
        // brings a signal afterwards. An error or no answer within five seconds counts as no host.
        // The flag is set directly, since nobody can be connected to Changed while the constructor
        // runs.
        const QDBusMessage reply = bus.call(ask, QDBus::Block, 5000);
        sniHost_ = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                   qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
    }
    WatchXEmbedManager();
}

// managerAtom_ differs from XCB_ATOM_NONE only when WatchXEmbedManager got as far as installing
// the filter. The application object may already be gone at this point.
TrayPresence::~TrayPresence() {
    if (managerAtom_ != XCB_ATOM_NONE && qGuiApp != nullptr) {
        qGuiApp->removeNativeEventFilter(this);
    }
}

TrayKind TrayPresence::Kind() const {
    if (sniHost_) {
        return TrayKind::StatusNotifier;
    }
    return xembed_ ? TrayKind::XEmbed : TrayKind::None;
}

void TrayPresence::AskStatusNotifierHost() {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    ask << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // The answer comes through the event loop, so the interface does not freeze while a desktop
    // panel restarts. As a child of this object, a pending call ends with it and its lambda cannot
    // run on a destroyed TrayPresence.
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<QDBusVariant> reply = *call;
                SetStatusNotifierHost(!reply.isError() && reply.value().variant().toBool());
                call->deleteLater();
            });
}

void TrayPresence::SetStatusNotifierHost(bool registered) {
    const TrayKind before = Kind();
    sniHost_ = registered;
    if (Kind() != before) {
        emit Changed(Kind());
    }
}

void TrayPresence::SetXEmbedManager(bool present) {
    const TrayKind before = Kind();
    xembed_ = present;
    // A change that the other flag hides stays silent: with sniHost_ true, xembed_ turning true
    // leaves Kind at StatusNotifier and nothing is emitted.
    if (Kind() != before) {
        emit Changed(Kind());
    }
}

bool TrayPresence::XEmbedManagerPresent() const {
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr || selectionAtom_ == XCB_ATOM_NONE) {
        return false;
    }
    std::unique_ptr<xcb_get_selection_owner_reply_t, MallocDeleter> owner(
        xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, selectionAtom_), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

void TrayPresence::WatchXEmbedManager() {
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) {
        return;
    }
    xcb_screen_t* screen = FirstScreen(connection);
    // Qt puts its icons on the first screen's tray, so that is the one that counts.
    selectionAtom_ = Atom(connection, "_NET_SYSTEM_TRAY_S0");
    managerAtom_ = Atom(connection, "MANAGER");
    if (screen == nullptr || selectionAtom_ == XCB_ATOM_NONE || managerAtom_ == XCB_ATOM_NONE) {
        // Tells the destructor that no filter was installed.
        managerAtom_ = XCB_ATOM_NONE;
        return;
    }
    // A new tray manager announces itself to the root window's structure listeners; the
    // mask is added to what Qt already asked of the root, never put in its place.
    std::unique_ptr<xcb_get_window_attributes_reply_t, MallocDeleter> attributes(
        xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, screen->root), nullptr));
    const std::uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    qGuiApp->installNativeEventFilter(this);
    // Asked only after the event mask and the filter are in place: a manager that starts in
    // between is caught by its announcement, and one that was there earlier by this question.
    xembed_ = XEmbedManagerPresent();
}

bool TrayPresence::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events that another client sent, as a tray manager's announcement is.
    // Without the mask, 0xA1 would not match XCB_CLIENT_MESSAGE, which is 0x21.
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        // MANAGER messages announce owners of other selections too, so the second word, which
        // names the selection, has to be the tray's. The format is checked before the data is read
        // as 32-bit words.
        if (client->type == managerAtom_ && client->format == 32 &&
            client->data.data32[1] == selectionAtom_) {
            SetXEmbedManager(true);
        }
    }
    // Qt's own tray icon listens for the same announcement, and follows a tray that
    // ends and comes back once the icon is made.
    return false;
}

}  // namespace skivora
