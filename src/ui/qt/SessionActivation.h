#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace skivora {

// The running copy's name on the session bus, with the org.freedesktop.Application
// interface that desktops call for an entry with DBusActivatable: a second start asks
// the running copy through it to show its window instead of starting a second copy.
inline constexpr const char* SessionBusName = "org.skivora.Skivora";
inline constexpr const char* SessionBusPath = "/org/skivora/Skivora";

class SessionActivation : public QObject {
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

signals:
    void ActivateRequested();

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);
    Q_SCRIPTABLE void ActivateAction(const QString& name, const QVariantList& parameter,
                                     const QVariantMap& platformData);
};

}  // namespace skivora
