#include "tcp_proxy.h"

#include <QHostAddress>
#include <algorithm>
#include <utility>

namespace kx::test {

TcpProxy::TcpProxy(quint16 targetPort) : target_(targetPort) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
    clock_.start();
    arrival_.setSingleShot(true);
    arrival_.setTimerType(Qt::PreciseTimer);
    connect(&arrival_, &QTimer::timeout, this, [this] { arrive(); });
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
    if (mode_ == Mode::blackhole) {
        // The link is dead: what was on its way is lost with it.
        p.onWayUp.clear();
        p.onWayDown.clear();
        return;
    }
    // On a slow link what was read arrives later, behind whatever is still on its way.
    const qint64 due = clock_.elapsed() + delay_.count();
    if (!up.isEmpty()) p.onWayUp.push_back(Slice{due, up});
    if (!down.isEmpty()) p.onWayDown.push_back(Slice{due, down});
    const qint64 now = clock_.elapsed();
    for (auto [onWay, held] :
         {std::pair{&p.onWayUp, &p.heldUp}, std::pair{&p.onWayDown, &p.heldDown}})
        while (!onWay->empty() && onWay->front().due <= now) {
            *held += onWay->front().bytes;
            onWay->pop_front();
        }
    if (!p.onWayUp.empty() || !p.onWayDown.empty()) scheduleArrival();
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
    // An orderly end while carrying: what the closing side sent last still goes through, once it
    // has arrived.
    inOrder = inOrder && mode_ == Mode::pass;
    if (inOrder) forward(*p);
    if (inOrder && (!p->onWayUp.empty() || !p->onWayDown.empty())) {
        p->closingInOrder = true;
        return;
    }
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

void TcpProxy::arrive() {
    auto pairs = pairs_;
    for (auto& p : pairs) {
        if (!p->client || !p->server) continue;
        forward(*p);
        if (p->closingInOrder && p->onWayUp.empty() && p->onWayDown.empty()) close(p, true);
    }
}

void TcpProxy::scheduleArrival() {
    qint64 next = -1;
    for (const auto& p : pairs_)
        for (const std::deque<Slice>* onWay : {&p->onWayUp, &p->onWayDown})
            if (!onWay->empty() && (next < 0 || onWay->front().due < next))
                next = onWay->front().due;
    if (next < 0) return;
    const qint64 in = std::max<qint64>(0, next - clock_.elapsed());
    if (!arrival_.isActive() || arrival_.remainingTime() > in) arrival_.start(int(in));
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
