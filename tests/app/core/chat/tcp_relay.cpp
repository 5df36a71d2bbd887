#include "tcp_relay.h"

#include <sys/socket.h>

#include <QHostAddress>
#include <algorithm>
#include <limits>

namespace kx::test {

TcpRelay::TcpRelay(quint16 targetPort) : target_(targetPort) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

void TcpRelay::accept() {
    while (QTcpSocket* incoming = server_.nextPendingConnection()) {
        if (holding_) {
            ++refused_;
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
        auto close = [this, weak] {
            auto p = weak.lock();
            if (!p || !p->inner || !p->outer) return;
            // Aborting one side signals again: heard no more.
            QObject::disconnect(p->inner.get(), nullptr, this, nullptr);
            QObject::disconnect(p->outer.get(), nullptr, this, nullptr);
            if (p->cut) {
                // Closed with a reset, whatever the client still has to read or write.
                const linger reset{1, 0};
                ::setsockopt(int(p->outer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                             sizeof reset);
            }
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
        connect(out, &QTcpSocket::readyRead, this, [this, weak, close] {
            if (auto p = weak.lock(); p && p->inner && p->outer) {
                const QByteArray data = p->outer->readAll();
                const bool resetting = resetsLeft_ > 0 && resetAbove_ > 0;
                const int limit = resetting ? resetAbove_ : cutAbove_;
                // Every connection's records are followed from its start: a limit set later
                // applies to the connections already carried.
                const qint64 large =
                    watchRecords(*p, data, limit > 0 ? limit : std::numeric_limits<int>::max());
                if (resetting && large >= 0) {
                    if (!p->blackholed) p->inner->write(data.left(int(large)));
                    p->inner->flush();
                    --resetsLeft_;
                    ++resetsDone_;
                    holding_ = true;
                    p->cut = true;
                    return close();
                }
                if (large >= 0) p->cut = true;
                if (!p->blackholed) p->inner->write(data);
            }
        });
        connect(in, &QTcpSocket::readyRead, this, [weak] {
            if (auto p = weak.lock(); p && p->inner && p->outer) {
                const QByteArray data = p->inner->readAll();
                if (!p->blackholed && !p->cut) p->outer->write(data);
            }
        });
        connect(out, &QTcpSocket::disconnected, this, close);
        connect(in, &QTcpSocket::disconnected, this, close);
        connect(in, &QTcpSocket::errorOccurred, this, close);
        in->connectToHost(QHostAddress::LocalHost, target_);
        pairs_.push_back(pair);
    }
}

// A TLS record is a 5-byte header (type, version, length in its last two bytes) and the length's
// bytes: the lengths are read as the client's bytes pass, nothing is decrypted. The records begin
// with the client's first handshake record (type 22), after the plain text that asks for TLS.
qint64 TcpRelay::watchRecords(Pair& pair, const QByteArray& data, int limit) const {
    constexpr int kHeader = 5;
    constexpr char kHandshake = 22;
    if (!pair.tls && !data.startsWith(kHandshake)) return -1;
    pair.tls = true;
    qint64 at = 0;
    qint64 found = -1;
    while (at < data.size()) {
        if (pair.recordLeft > 0) {
            const qint64 taken = std::min(pair.recordLeft, qint64(data.size()) - at);
            pair.recordLeft -= taken;
            at += taken;
            continue;
        }
        const qint64 headerAt = at - pair.recordHeader.size();
        const int wanted = kHeader - int(pair.recordHeader.size());
        pair.recordHeader += data.mid(int(at), wanted);
        at += std::min<qint64>(wanted, qint64(data.size()) - at);
        if (pair.recordHeader.size() < kHeader) return found;
        const auto byte = [&](int i) { return qint64(quint8(pair.recordHeader[i])); };
        pair.recordLeft = byte(3) << 8 | byte(4);
        pair.recordHeader.clear();
        if (pair.recordLeft > limit && found < 0) found = std::max<qint64>(0, headerAt);
    }
    return found;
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
