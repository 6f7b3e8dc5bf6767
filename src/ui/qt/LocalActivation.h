#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include "ui/rules/Verbs.h"

namespace skivora {

// The running copy's door where there is no session bus: a local socket that takes the
// same action names as the bus's ActivateAction, one line per connection ("pause\n"),
// and answers "ok\n" once the action is taken or "refused\n". Only the user's own
// processes are let in, checked on each connection, not only by the socket's mode.
class LocalActivation : public QObject {
    Q_OBJECT

public:
    explicit LocalActivation(QObject* parent = nullptr);

    // Listens at the path, readable and writable by the user alone. Only the holder of
    // the running-copy mark calls it, so a socket left at the path is a dead copy's and
    // is removed first.
    bool Listen(const QString& path);

    // Asks the copy that listens at the path. With waitForCopy, keeps trying until the
    // deadline, for a copy that took the mark a moment ago and does not listen yet.
    static bool Ask(const QString& path, RemoteAction action, int timeoutMs, bool waitForCopy);

signals:
    // Queued after the answer is written, as on the bus.
    void ActionRequested(skivora::RemoteAction action);

private:
    void Serve();

    QLocalServer server_;
};

}  // namespace skivora
