#pragma once

#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace skivora {

// The three hot keys as global shortcuts of the XDG desktop portal, for Wayland
// sessions, where no program may grab keys itself. The portal answers each call later
// through a Request object's Response signal, and it may first ask the user, so
// everything here is asynchronous: Start returns at once, and either Bound or Refused
// follows, exactly once.
class PortalShortcuts : public QObject {
    Q_OBJECT

public:
    explicit PortalShortcuts(QObject* parent = nullptr);

    // Asks the session bus's portal for a session and binds the shortcuts in it, with
    // Ctrl+Alt+Shift+H, X and I as the preferred triggers.
    void Start();

signals:
    // The portal holds the shortcuts; Activated follows every press.
    void Bound();
    // No portal, one without global shortcuts, or a portal or user that said no.
    void Refused();
    // One of the shortcuts by its id (see PortalShortcutTable() in ui/rules).
    void Activated(const QString& id);

private slots:
    void RequestResponse(uint response, const QVariantMap& results);
    void ShortcutActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                           const QVariantMap& options);

private:
    enum class Step { Idle, Probing, CreatingSession, Binding, Bound, Refused };

    // Calls a GlobalShortcuts method that answers through a Request, listening on the
    // request's path before the call: the portal may answer before the call returns.
    void CallWithRequest(const QString& method, QList<QVariant> arguments, QVariantMap options);
    void ListenForResponse(const QString& requestPath);
    void StopListening();
    void CreateSession();
    void BindShortcuts();
    void Refuse();

    Step step_ = Step::Idle;
    QString requestPath_;
    QString session_;
};

}  // namespace skivora
