#include "tcp_relay.h"

#include <QHostAddress>

namespace kx::test {

TcpRelay::TcpRelay(quint16 targetPort) : target_(targetPort) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

void TcpRelay::accept() {
    while (QTcpSocket* incoming = server_.nextPendingConnection()) {
        if (holding_) {
            incoming->abort();
            incoming->deleteLater();
            continue;
        }
        auto pair = std::make_shared<Pair>();
        incoming->setParent(nullptr);
        pair->outer.reset(incoming);
        pair->inner = std::make_unique<QTcpSocket>();
        QTcpSocket* in = pair->inner.get();
        QTcpSocket* out = pair->outer.get();
        std::weak_ptr<Pair> weak = pair;
        connect(out, &QTcpSocket::readyRead, this, [weak] {
            if (auto p = weak.lock(); p && p->inner && p->outer) {
                const QByteArray data = p->outer->readAll();
                if (!p->blackholed) p->inner->write(data);
            }
        });
        connect(in, &QTcpSocket::readyRead, this, [weak] {
            if (auto p = weak.lock(); p && p->inner && p->outer) {
                const QByteArray data = p->inner->readAll();
                if (!p->blackholed) p->outer->write(data);
            }
        });
        auto close = [this, weak] {
            auto p = weak.lock();
            if (!p || !p->inner || !p->outer) return;
            // Aborting one side signals again: heard no more.
            QObject::disconnect(p->inner.get(), nullptr, this, nullptr);
            QObject::disconnect(p->outer.get(), nullptr, this, nullptr);
            p->inner->abort();
            p->outer->abort();
            // Deleted later: this runs inside one of the sockets' signals.
            for (auto it = pairs_.begin(); it != pairs_.end(); ++it)
                if (*it == p) {
                    p->inner.release()->deleteLater();
                    p->outer.release()->deleteLater();
                    pairs_.erase(it);
                    break;
                }
        };
        connect(out, &QTcpSocket::disconnected, this, close);
        connect(in, &QTcpSocket::disconnected, this, close);
        connect(in, &QTcpSocket::errorOccurred, this, close);
        in->connectToHost(QHostAddress::LocalHost, target_);
        pairs_.push_back(pair);
    }
}

int TcpRelay::blackholeAll() {
    for (auto& p : pairs_) p->blackholed = true;
    return int(pairs_.size());
}

int TcpRelay::dropAll() {
    auto pairs = std::move(pairs_);
    pairs_.clear();
    for (auto& p : pairs) {
        QObject::disconnect(p->inner.get(), nullptr, this, nullptr);
        QObject::disconnect(p->outer.get(), nullptr, this, nullptr);
        p->inner->abort();
        p->outer->abort();
    }
    return int(pairs.size());
}

}  // namespace kx::test
