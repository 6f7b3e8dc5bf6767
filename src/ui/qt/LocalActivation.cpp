/*
 * Carries one named action over a local socket, with both ends of the exchange here. Listen opens
 * the path, and Serve checks each peer's user, reads one line, answers it and disconnects,
 * emitting ActionRequested only afterwards. Ask is the blocking client side; a single deadline
 * covers its connecting, writing and waiting for the answer.
 */
#include "ui/qt/LocalActivation.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <string_view>

#include "platform/RunningCopy.h"

namespace skivora {

namespace {

// A line longer than any action name is not a request; its sender is cut off.
constexpr qint64 kMaxLine = 64;
// A peer that connects and says nothing is dropped, so that connections cannot pile up.
constexpr int kQuietPeerMs = 10000;

}  // namespace

LocalActivation::LocalActivation(QObject* parent) : QObject(parent), server_(this) {
    connect(&server_, &QLocalServer::newConnection, this, &LocalActivation::Serve);
}

bool LocalActivation::Listen(const QString& path) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void LocalActivation::Serve() {
    // Several peers may be waiting by the time the signal is handled, so the queue is emptied each
    // time.
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (!platform::PeerIsSameUser(static_cast<std::intptr_t>(peer->socketDescriptor()))) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        // The peer is the timer's context object, so a peer deleted earlier takes its timer with
        // it.
        QTimer::singleShot(kQuietPeerMs, peer, [peer] { peer->abort(); });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            // A request may arrive in pieces: without a line end yet, the handler returns and the
            // next readyRead tries again.
            if (!peer->canReadLine()) {
                if (peer->bytesAvailable() > kMaxLine) {
                    peer->abort();
                }
                return;
            }
            const QByteArray line = peer->readLine(kMaxLine + 1).trimmed();
            const RemoteAction action =
                RemoteActionNamed(std::string_view(line.constData(), line.size()));
            peer->write(action == RemoteAction::None ? "refused\n" : "ok\n");
            peer->flush();
            peer->disconnectFromServer();
            if (action != RemoteAction::None) {
                // Queued, so that whatever the action starts runs after this handler has returned,
                // not inside the socket's own signal.
                QMetaObject::invokeMethod(
                    this, [this, action] { emit ActionRequested(action); }, Qt::QueuedConnection);
            }
        });
    }
}

bool LocalActivation::Ask(const QString& path, RemoteAction action, int timeoutMs,
                          bool waitForCopy) {
    const std::string_view name = RemoteActionName(action);
    if (path.isEmpty() || name.empty()) {
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        if (!waitForCopy || deadline.hasExpired()) {
            return false;
        }
        // Nothing to wait on for a socket that does not exist yet: ask again shortly.
        QThread::msleep(50);
    }
    socket.write(QByteArray(name.data(), static_cast<qsizetype>(name.size())) + '\n');
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
        return false;
    }
    // The answer too may come in pieces, so the wait goes on until a whole line is there or the
    // deadline passes.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return false;
        }
    }
    return socket.readLine(kMaxLine + 1).trimmed() == "ok";
}

}  // namespace skivora
