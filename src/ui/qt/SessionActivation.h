#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "ui/rules/Verbs.h"

namespace skivora {

// The running copy's name on the session bus, with the org.freedesktop.Application
// interface that desktops call for an entry with DBusActivatable: a second start asks
// the running copy through it to show its window instead of starting a second copy.
inline constexpr const char* SessionBusName = "org.skivora.Skivora";
inline constexpr const char* SessionBusPath = "/org/skivora/Skivora";

class SessionActivation : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit SessionActivation(QObject* parent = nullptr);

    // Takes the name and serves the interface; false without a session bus or when
    // another process holds the name.
    bool Publish();

    // For a start that found a running copy: waits until that copy holds the name (it
    // may have taken the mark a moment ago and not be on the bus yet), then asks it to
    // show its window. False without a session bus or when no answer came in time.
    static bool AskRunningCopy(int timeoutMs);

    // For a verb: asks the copy that holds the name now, without waiting for one to come.
    // Whether it took the action; nothing without a session bus or without a copy on it,
    // the only cases where the local socket is worth asking instead.
    static std::optional<bool> AskForAction(RemoteAction action, int timeoutMs);

signals:
    // Sent after the call's reply is on its way (queued), so that an Exit ends the
    // program only once the caller knows that it was taken.
    void ActionRequested(skivora::RemoteAction action);

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);
    Q_SCRIPTABLE void ActivateAction(const QString& name, const QVariantList& parameter,
                                     const QVariantMap& platformData);

private:
    void Take(RemoteAction action);
};

}  // namespace skivora
