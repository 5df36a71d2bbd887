#include "tcp_proxy.h"

#include <QHostAddress>

namespace kx::test {

TcpProxy::TcpProxy(quint16 targetPort) : target_(targetPort) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

TcpProxy::~TcpProxy() {
    cut();
}

void TcpProxy::accept() {
    while (QTcpSocket* incoming = server_.nextPendingConnection()) {
        auto pair = std::make_shared<Pair>();
        incoming->setParent(nullptr);
        pair->client.reset(incoming);
        pair->server = std::make_unique<QTcpSocket>();
        std::weak_ptr<Pair> weak = pair;
        auto readable = [this, weak] {
            if (auto p = weak.lock(); p && p->client && p->server) forward(*p);
        };
        // A side that closes in order has its last bytes carried and the other side closed in
        // order after them; any other end resets both.
        auto closed = [this, weak] {
            if (auto p = weak.lock()) close(p, true);
        };
        auto failed = [this, weak](QAbstractSocket::SocketError error) {
            if (auto p = weak.lock()) close(p, error == QAbstractSocket::RemoteHostClosedError);
        };
        connect(pair->client.get(), &QTcpSocket::readyRead, this, readable);
        connect(pair->server.get(), &QTcpSocket::readyRead, this, readable);
        connect(pair->server.get(), &QTcpSocket::connected, this, readable);
        connect(pair->client.get(), &QTcpSocket::disconnected, this, closed);
        connect(pair->server.get(), &QTcpSocket::disconnected, this, closed);
        connect(pair->client.get(), &QTcpSocket::errorOccurred, this, failed);
        connect(pair->server.get(), &QTcpSocket::errorOccurred, this, failed);
        pair->server->connectToHost(QHostAddress::LocalHost, target_);
        pairs_.push_back(pair);
    }
}

void TcpProxy::forward(Pair& p) {
    // Read everything in every mode: what is swallowed or kept never stalls the sockets.
    const QByteArray up = p.client->readAll();
    const QByteArray down = p.server->readAll();
    if (mode_ == Mode::blackhole) return;
    p.heldUp += up;
    p.heldDown += down;
    if (mode_ == Mode::hold) return;
    if (mode_ != Mode::holdUp && !p.heldUp.isEmpty() &&
        p.server->state() == QAbstractSocket::ConnectedState) {
        up_ += p.heldUp.size();
        p.server->write(p.heldUp);
        p.heldUp.clear();
    }
    if (mode_ == Mode::holdDown) return;
    if (!p.heldDown.isEmpty()) {
        down_ += p.heldDown.size();
        p.client->write(p.heldDown);
        p.heldDown.clear();
    }
}

void TcpProxy::close(const std::shared_ptr<Pair>& p, bool inOrder) {
    if (!p->client || !p->server) return;
    // An orderly end while carrying: what the closing side sent last still goes through.
    inOrder = inOrder && mode_ == Mode::pass;
    if (inOrder) forward(*p);
    // Ending one side signals again: heard no more.
    QObject::disconnect(p->client.get(), nullptr, this, nullptr);
    QObject::disconnect(p->server.get(), nullptr, this, nullptr);
    for (std::unique_ptr<QTcpSocket>* side : {&p->client, &p->server}) {
        // Deleted later: this may run inside one of the sockets' signals. Closed in order, a
        // socket first writes what it still holds, then goes; the proxy owns it until then.
        QTcpSocket* socket = side->release();
        if (inOrder && socket->state() == QAbstractSocket::ConnectedState) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    for (auto it = pairs_.begin(); it != pairs_.end(); ++it)
        if (*it == p) {
            pairs_.erase(it);
            break;
        }
}

int TcpProxy::cut() {
    auto pairs = pairs_;
    for (auto& p : pairs) close(p, false);
    return int(pairs.size());
}

void TcpProxy::setMode(Mode mode) {
    mode_ = mode;
    if (mode_ == Mode::blackhole || mode_ == Mode::hold) return;
    auto pairs = pairs_;
    for (auto& p : pairs)
        if (p->client && p->server) forward(*p);
}

}  // namespace kx::test
