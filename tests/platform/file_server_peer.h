#pragma once
// A file server on loopback (plain http, as a chat peer's address may be) that serves the ways a
// peer's own server may: a body of any length, with its length declared or ending with the
// connection, every reply held part way until the test lets it on, or its body dripped a byte at
// a time. It listens on several ports at once (a peer names a server of its own per attachment),
// all on one thread of its own, and counts the replies it has begun, those still open, the most
// open at once and the bytes it served. It listens on 127.0.0.1 unless given another address
// (any of loopback's 127/8, to stand for a server elsewhere on the phone or its network).
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace kx::test {

struct file_reply_t {
    QByteArray contentType = "application/octet-stream";
    qint64 length = 0;     // the body's bytes
    bool declared = true;  // a Content-Length; otherwise the body ends with the connection
    qint64 holdAt = -1;    // >= 0: each reply stops after as many body bytes until let on
    char fill = 'f';       // what the body is made of
    QByteArray start;      // the body's first bytes (a file's signature), the fill after them
    // > 0: after the head, the body a byte each time.
    std::chrono::milliseconds pace{0};
};

namespace file_server_detail {

struct counts_t {
    std::atomic<int> requests{0};
    std::atomic<int> ended{0};
    std::atomic<int> open{0};
    std::atomic<int> peakOpen{0};
    std::atomic<int> held{0};       // replies waiting at their hold now
    std::atomic<int> letOn{0};      // the replies (in the order they began) past their hold
    std::atomic<qint64> served{0};  // reply bytes the sockets took, heads included
};

class server_t : public QObject {
public:
    server_t(file_reply_t reply, counts_t& counts, QHostAddress at)
        : reply_(std::move(reply)), counts_(counts), at_(std::move(at)) {}

    quint16 listen() {
        auto* server = new QTcpServer(this);
        server->listen(at_);
        connect(server, &QTcpServer::newConnection, this, [this, server] {
            while (QTcpSocket* socket = server->nextPendingConnection()) serve(socket);
        });
        return server->serverPort();
    }
    // Replies held at their hold go on if they are among those let on.
    void wake() {
        for (const auto& c : connections_)
            if (c->socket) pump(*c);
    }

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        QByteArray request;
        int number = -1;  // in the order the replies began
        qint64 at = 0;    // reply bytes handed to the socket
        QByteArray head;
        bool holding = false;
        bool done = false;
    };

    void serve(QTcpSocket* socket) {
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        connections_.push_back(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] {
            c->request += c->socket->readAll();
            if (c->number >= 0 || !c->request.contains("\r\n\r\n")) return;
            c->number = counts_.requests++;
            const int open = ++counts_.open;
            int peak = counts_.peakOpen.load();
            while (open > peak && !counts_.peakOpen.compare_exchange_weak(peak, open)) {
            }
            c->head = "HTTP/1.1 200 OK\r\nContent-Type: " + reply_.contentType + "\r\n";
            c->head += reply_.declared
                           ? "Content-Length: " + QByteArray::number(reply_.length) + "\r\n"
                           : QByteArray("Connection: close\r\n");
            c->head += "\r\n";
            if (reply_.pace.count() > 0) {
                counts_.served += std::max<qint64>(c->socket->write(c->head), 0);
                c->at = c->head.size();
                auto* timer = new QTimer(c->socket);
                connect(timer, &QTimer::timeout, c->socket, [this, c] { drip(*c); });
                timer->start(reply_.pace);
                return;
            }
            pump(*c);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { pump(*c); });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] {
            if (c->holding) --counts_.held;
            c->holding = false;
            if (c->number >= 0) {
                --counts_.open;
                ++counts_.ended;
            }
            c->socket->deleteLater();
            c->socket = nullptr;
            connections_.erase(std::remove(connections_.begin(), connections_.end(), c),
                               connections_.end());
        });
    }

    // Writes on while the socket's queue is short, up to the hold unless let on.
    void pump(Connection& c) {
        if (c.number < 0 || c.done || !c.socket || reply_.pace.count() > 0) return;
        const qint64 whole = c.head.size() + reply_.length;
        qint64 stop = whole;
        const bool mayPass = c.number < counts_.letOn.load();
        if (reply_.holdAt >= 0 && !mayPass) stop = std::min(whole, c.head.size() + reply_.holdAt);
        while (c.at < stop && c.socket->bytesToWrite() < (256 << 10)) {
            const qint64 n = std::min<qint64>(stop - c.at, 64 << 10);
            counts_.served += std::max<qint64>(c.socket->write(piece(c, n)), 0);
            c.at += n;
        }
        const bool holding = c.at == stop && stop < whole;
        if (holding != c.holding) {
            c.holding = holding;
            holding ? ++counts_.held : --counts_.held;
        }
        if (c.at == whole && !c.done) {
            c.done = true;
            c.socket->disconnectFromHost();
        }
    }
    void drip(Connection& c) {
        if (c.done || !c.socket) return;
        if (c.at >= c.head.size() + reply_.length) {
            c.done = true;
            c.socket->disconnectFromHost();
            return;
        }
        counts_.served += std::max<qint64>(c.socket->write(piece(c, 1)), 0);
        ++c.at;
    }
    QByteArray piece(const Connection& c, qint64 n) const {
        const qint64 fromHead = std::clamp<qint64>(c.head.size() - c.at, 0, n);
        QByteArray bytes = c.head.mid(int(c.at), int(fromHead));
        if (fromHead == n) return bytes;
        const qint64 body = c.at + fromHead - c.head.size();  // the body's bytes before the piece's
        const qint64 fromStart = std::clamp<qint64>(reply_.start.size() - body, 0, n - fromHead);
        if (fromStart > 0) bytes += reply_.start.mid(int(body), int(fromStart));
        return bytes + QByteArray(int(n - fromHead - fromStart), reply_.fill);
    }

    file_reply_t reply_;
    counts_t& counts_;
    QHostAddress at_;
    std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace file_server_detail

class file_server_peer_t {
public:
    explicit file_server_peer_t(file_reply_t reply, int ports = 1,
                                QHostAddress at = QHostAddress(QHostAddress::LocalHost))
        : at_(at) {
        thread_.setObjectName(QStringLiteral("file server peer"));
        thread_.start();
        anchor_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &anchor_,
            [&] {
                server_ = new file_server_detail::server_t(std::move(reply), counts_, at_);
                for (int i = 0; i < ports; ++i) ports_.push_back(server_->listen());
            },
            Qt::BlockingQueuedConnection);
    }
    ~file_server_peer_t() {
        QMetaObject::invokeMethod(
            &anchor_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    file_server_peer_t(const file_server_peer_t&) = delete;
    file_server_peer_t& operator=(const file_server_peer_t&) = delete;

    int ports() const { return int(ports_.size()); }
    QString base(int port = 0) const {
        return QStringLiteral("http://%1:%2").arg(at_.toString()).arg(ports_.at(std::size_t(port)));
    }
    // The reply bytes served so far (what the sockets took: the client's end may not have read
    // all of it).
    qint64 served() const { return counts_.served; }
    int requests() const { return counts_.requests; }
    int ended() const { return counts_.ended; }
    int open() const { return counts_.open; }
    int peakOpen() const { return counts_.peakOpen; }
    int held() const { return counts_.held; }
    // The first `n` replies, in the order they began, go on past their hold (and any that begin
    // later among them do not stop there).
    void letOn(int n) {
        counts_.letOn = n;
        QMetaObject::invokeMethod(
            &anchor_, [this] { server_->wake(); }, Qt::QueuedConnection);
    }

private:
    file_server_detail::counts_t counts_;
    QHostAddress at_;
    QThread thread_;
    QObject anchor_;
    file_server_detail::server_t* server_ = nullptr;
    std::vector<quint16> ports_;
};

}  // namespace kx::test
