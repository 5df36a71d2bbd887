#pragma once
// A server on loopback that answers every request with a reply made to go past a client's
// bounds: a body longer than any genuine one (its length declared, or not), a gzip stream of a
// few hundred kilobytes that inflates to one, a head that does not end (at full speed, or a byte
// at a time). It writes its reply as the connection takes it, so it holds little itself however
// long the reply, and it tells how much of it the client had taken when the connection ended.
// Over TLS under a CA of its own that the app pins (as the web service), or plain http (a
// picture's address).
//
// Beside it, a server that answers request after request on a connection, and then does to the
// connection what a server or anything on the path may do between two requests: says a whole
// reply nobody asked for, closes it a moment after its answer (a short keep-alive), or closes it
// at once without a word.
#include <zlib.h>

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/trust_policy.h"
#include "test_tls.h"

namespace kx::test {

// A reply: its bytes from `at` on, at most `most` of them; empty once it is whole.
struct hostile_reply_t {
    std::function<QByteArray(qint64 at, qint64 most)> bytes;
    qint64 length = -1;                 // the whole reply's bytes; -1 when it never ends
    std::chrono::milliseconds pace{0};  // > 0: one byte each time (a head that trickles)
    std::string what;
};

namespace hostile_detail {

// Repeating text that reads as XML elements, from any offset.
inline QByteArray filler(qint64 at, qint64 n) {
    static const QByteArray unit = "<i>0123456789abcdef</i>";
    // Enough whole units for any slice asked at once, from any offset in a unit.
    static const QByteArray block = unit.repeated(int((256 << 10) / unit.size()) + 2);
    QByteArray out;
    out.reserve(int(n));
    while (n > 0) {
        const int from = int(at % unit.size());
        const qint64 take = std::min<qint64>(n, block.size() - from);
        out.append(block.constData() + from, int(take));
        at += take;
        n -= take;
    }
    return out;
}

// `prefix`, then `body(at, most)` (from the body's own offset) for `bodyLength` bytes (-1: no
// end), then `suffix`.
inline hostile_reply_t framed(QByteArray prefix, std::function<QByteArray(qint64, qint64)> body,
                              qint64 bodyLength, QByteArray suffix, std::string what) {
    hostile_reply_t reply;
    reply.what = std::move(what);
    reply.length = bodyLength < 0 ? -1 : prefix.size() + bodyLength + suffix.size();
    reply.bytes = [prefix, body, bodyLength, suffix](qint64 at, qint64 most) -> QByteArray {
        if (at < prefix.size()) return prefix.mid(int(at), int(most));
        at -= prefix.size();
        if (bodyLength < 0 || at < bodyLength) {
            const qint64 n = bodyLength < 0 ? most : std::min(most, bodyLength - at);
            return body(at, n);
        }
        at -= bodyLength;
        return suffix.mid(int(at), int(most));
    };
    return reply;
}

// `length` bytes of filler, gzip-compressed.
inline QByteArray gzipOf(qint64 length) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    std::vector<char> buffer(1 << 16);
    const QByteArray block = filler(0, 23 * 45590);  // whole units: blocks join seamlessly
    qint64 left = length;
    for (;;) {
        const qint64 n = std::min<qint64>(left, block.size());
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.constData()));
        z.avail_in = uInt(n);
        left -= n;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = uInt(buffer.size());
            result = deflate(&z, flush);
            out.append(buffer.data(), int(buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
        if (flush == Z_FINISH && result == Z_STREAM_END) break;
    }
    deflateEnd(&z);
    return out;
}

}  // namespace hostile_detail

// 200 with `contentType`, a Content-Length, and that many bytes.
inline hostile_reply_t declaredBody(const QByteArray& contentType, qint64 length) {
    return hostile_detail::framed("HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                                      "\r\nContent-Length: " + QByteArray::number(length) +
                                      "\r\n\r\n",
                                  hostile_detail::filler, length, {},
                                  "a body of " + std::to_string(length) + " bytes, declared");
}

// 200 with `contentType` and `length` bytes in chunks, no length declared.
inline hostile_reply_t chunkedBody(const QByteArray& contentType, qint64 length) {
    constexpr qint64 kChunk = 32 << 10;
    const QByteArray chunkHead = QByteArray::number(kChunk, 16) + "\r\n";
    // Each chunk: its size line, its data, its end; the last one may be shorter.
    const qint64 whole = length / kChunk;
    const qint64 rest = length % kChunk;
    const qint64 unit = chunkHead.size() + kChunk + 2;
    QByteArray tail;
    if (rest > 0)
        tail += QByteArray::number(rest, 16) + "\r\n" + hostile_detail::filler(0, rest) + "\r\n";
    tail += "0\r\n\r\n";
    auto body = [chunkHead, unit](qint64 at, qint64 most) {
        QByteArray out;
        while (most > 0) {
            const qint64 in = at % unit;
            QByteArray piece;
            if (in < chunkHead.size())
                piece = chunkHead.mid(int(in), int(std::min(most, chunkHead.size() - in)));
            else if (in < chunkHead.size() + kChunk)
                piece = hostile_detail::filler(in - chunkHead.size(),
                                               std::min(most, chunkHead.size() + kChunk - in));
            else
                piece = QByteArray("\r\n").mid(int(in - chunkHead.size() - kChunk), int(most));
            out += piece;
            at += piece.size();
            most -= piece.size();
        }
        return out;
    };
    return hostile_detail::framed("HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                                      "\r\nTransfer-Encoding: chunked\r\n\r\n",
                                  body, whole * unit, tail,
                                  "a body of " + std::to_string(length) + " bytes in chunks");
}

// 200 with `contentType`, a gzip body that inflates to `inflated` bytes.
inline hostile_reply_t gzipBody(const QByteArray& contentType, qint64 inflated) {
    const QByteArray gz = hostile_detail::gzipOf(inflated);
    hostile_reply_t reply = hostile_detail::framed(
        "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
            "\r\nContent-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size()) +
            "\r\n\r\n",
        [gz](qint64 at, qint64 most) { return gz.mid(int(at), int(most)); }, gz.size(), {},
        "gzip of " + std::to_string(gz.size()) + " bytes inflating to " + std::to_string(inflated));
    return reply;
}

// A head of `length` bytes of header lines (then a small body, so that it ends).
inline hostile_reply_t longHead(const QByteArray& contentType, qint64 length) {
    const QByteArray line = "X-Filler: " + QByteArray(1000, 'x') + "\r\n";
    const qint64 lines = length / line.size();
    return hostile_detail::framed(
        "HTTP/1.1 200 OK\r\n",
        [line](qint64 at, qint64 most) {
            QByteArray out;
            while (most > 0) {
                const qint64 in = at % line.size();
                const QByteArray piece = line.mid(int(in), int(std::min(most, line.size() - in)));
                out += piece;
                at += piece.size();
                most -= piece.size();
            }
            return out;
        },
        lines * line.size(), "Content-Type: " + contentType + "\r\nContent-Length: 4\r\n\r\n<a/>",
        "a head of " + std::to_string(lines * line.size()) + " bytes");
}

// A status line, then a header that never ends, a byte every `pace`.
inline hostile_reply_t trickledHead(std::chrono::milliseconds pace) {
    hostile_reply_t reply = hostile_detail::framed(
        "HTTP/1.1 200 OK\r\nX-Slow: ",
        [](qint64, qint64 most) { return QByteArray(int(most), 'x'); }, -1, {},
        "a head that trickles");
    reply.pace = pace;
    return reply;
}

namespace hostile_detail {

// The server itself, on a thread of its own: a test's main thread turns its events only now and
// then while it waits, which would pace the server instead of the client under test.
class server_t : public QTcpServer {
public:
    struct counts_t {
        std::atomic<int> requests{0};
        std::atomic<int> ended{0};
        std::atomic<int> cutShort{0};
        std::atomic<qint64> mostTaken{0};
    };

    server_t(hostile_reply_t reply, bool tls, QSslCertificate certificate, QSslKey key,
             counts_t& counts)
        : reply_(std::move(reply)),
          tls_(tls),
          certificate_(std::move(certificate)),
          key_(std::move(key)),
          counts_(counts) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        auto state = std::make_shared<Connection>();
        connect(socket, &QSslSocket::readyRead, this, [this, socket, state] {
            state->request += socket->readAll();
            if (state->replying) return;
            const int end = state->request.indexOf("\r\n\r\n");
            if (end < 0) return;
            qint64 length = 0;
            for (const QByteArray& line : state->request.left(end).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (state->request.size() < end + 4 + length) return;
            state->replying = true;
            ++counts_.requests;
            if (reply_.pace.count() > 0) {
                auto* timer = new QTimer(socket);
                connect(timer, &QTimer::timeout, socket, [this, socket, state] {
                    const QByteArray byte = reply_.bytes(state->at, 1);
                    if (byte.isEmpty()) return;
                    socket->write(byte);
                    state->at += byte.size();
                });
                timer->start(reply_.pace);
            } else {
                pump(socket, state);
            }
        });
        const auto more = [this, socket, state] {
            if (state->replying && reply_.pace.count() == 0) pump(socket, state);
        };
        connect(socket, &QSslSocket::encryptedBytesWritten, this, more);
        connect(socket, &QAbstractSocket::bytesWritten, this, more);
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket, state] {
            finished(state, state->at - queued(socket));
            socket->deleteLater();
        });
        if (tls_) {
            socket->setLocalCertificate(certificate_);
            socket->setPrivateKey(key_);
            socket->startServerEncryption();
        }
    }

private:
    struct Connection {
        QByteArray request;
        bool replying = false;
        bool done = false;
        bool counted = false;
        qint64 at = 0;  // reply bytes handed to the socket
    };

    // What the socket holds to write: the plain bytes, and those it has encrypted.
    static qint64 queued(const QSslSocket* socket) {
        return socket->bytesToWrite() + socket->encryptedBytesToWrite();
    }

    // Writes on while the socket's queue is short: the server never holds much of the reply.
    void pump(QSslSocket* socket, const std::shared_ptr<Connection>& state) {
        if (state->done) return;
        while (socket->state() == QAbstractSocket::ConnectedState && queued(socket) < (256 << 10)) {
            const QByteArray piece = reply_.bytes(state->at, 64 << 10);
            if (piece.isEmpty()) {
                state->done = true;
                socket->disconnectFromHost();
                return;
            }
            socket->write(piece);
            state->at += piece.size();
        }
    }

    void finished(const std::shared_ptr<Connection>& state, qint64 taken) {
        if (state->counted || !state->replying) return;
        state->counted = true;
        qint64 most = counts_.mostTaken.load();
        while (taken > most && !counts_.mostTaken.compare_exchange_weak(most, taken)) {
        }
        if (reply_.length < 0 || taken < reply_.length) ++counts_.cutShort;
        ++counts_.ended;  // last: a reader that sees it sees the rest
    }

    hostile_reply_t reply_;
    bool tls_;
    QSslCertificate certificate_;
    QSslKey key_;
    counts_t& counts_;
};

}  // namespace hostile_detail

class hostile_reply_peer_t {
public:
    explicit hostile_reply_peer_t(hostile_reply_t reply, bool tls = true)
        : what_(reply.what), tls_(tls) {
        QSslCertificate certificate;
        QSslKey key;
        if (tls_) {
            const pem_pair_t server = ca_.issue("127.0.0.1");
            certificate = QSslCertificate(QByteArray::fromStdString(server.cert), QSsl::Pem);
            key = QSslKey(QByteArray::fromStdString(server.key), QSsl::Ec);
            platform::setPinnedCertificates(
                QSslCertificate::fromData(QByteArray::fromStdString(ca_.pem().cert), QSsl::Pem));
        }
        thread_.setObjectName(QStringLiteral("hostile peer"));
        thread_.start();
        anchor_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &anchor_,
            [&] {
                server_ =
                    new hostile_detail::server_t(std::move(reply), tls_, certificate, key, counts_);
                server_->listen(QHostAddress::LocalHost);
                port_ = server_->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~hostile_reply_peer_t() {
        QMetaObject::invokeMethod(
            &anchor_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    hostile_reply_peer_t(const hostile_reply_peer_t&) = delete;
    hostile_reply_peer_t& operator=(const hostile_reply_peer_t&) = delete;

    QString base() const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(port_);
    }
    const std::string& what() const { return what_; }
    int requests() const { return counts_.requests; }
    // Connections that have ended, and of them the most reply bytes one had taken.
    int ended() const { return counts_.ended; }
    qint64 mostTaken() const { return counts_.mostTaken; }
    // True when every connection that ended had taken less than the whole reply.
    bool allCutShort() const { return counts_.cutShort == counts_.ended; }

private:
    test_ca_t ca_{"kx test hostile peer CA"};
    std::string what_;
    bool tls_;
    hostile_detail::server_t::counts_t counts_;
    QThread thread_;
    QObject anchor_;  // the thread's object: the server is made and ended through it
    hostile_detail::server_t* server_ = nullptr;
    quint16 port_ = 0;
};

// What a kept-alive peer does after each answer.
struct after_answer_t {
    // >= 0: a whole reply nobody asked for ("<r>stray</r>"), this long after each answer.
    std::chrono::milliseconds strayAfter{-1};
    // >= 0: the connection closed this long after each answer (0: at once), without a word.
    std::chrono::milliseconds closeAfter{-1};
    // >= 0: the request of this index is read and its connection closed without an answer.
    int dropAt = -1;
    // The stray reply or the close waits after each answer until the test says (act()), however
    // long that is: the test then knows what the client's thread has and has not seen of it.
    bool onDemand = false;
};

// One request as the peer read it, and the connection (by number, from 1) it came on.
struct heard_request_t {
    int connection = 0;
    QByteArray head;
    QByteArray body;
};

namespace hostile_detail {

class answering_server_t : public QTcpServer {
public:
    using answer_t = std::function<QByteArray(int index, const heard_request_t& request)>;
    struct shared_t {
        std::mutex mutex;
        std::vector<heard_request_t> heard;
        int connections = 0;
        int answered = 0;    // answers written whole to the connection
        int afterDone = 0;   // after-answer steps done (a stray written, a connection closed)
        int peerClosed = 0;  // connections the client closed
    };

    answering_server_t(answer_t answer, after_answer_t after, bool tls, QSslCertificate certificate,
                       QSslKey key, shared_t& shared)
        : answer_(std::move(answer)),
          after_(after),
          tls_(tls),
          certificate_(std::move(certificate)),
          key_(std::move(key)),
          shared_(shared) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        int number = 0;
        {
            std::lock_guard lock(shared_.mutex);
            number = ++shared_.connections;
        }
        // What it writes leaves at once, not held back until the client's next packet (a stray
        // reply held so would reach the client after its next request, as that request's answer
        // by any client's reading).
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto buffer = std::make_shared<QByteArray>();
        auto closing = std::make_shared<bool>(false);
        connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer, number, closing] {
            *buffer += socket->readAll();
            while (!*closing) {
                const int end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                qint64 length = 0;
                for (const QByteArray& line : buffer->left(end).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                if (buffer->size() < end + 4 + length) return;
                heard_request_t request{number, buffer->left(end),
                                        buffer->mid(end + 4, int(length))};
                buffer->remove(0, end + 4 + int(length));
                int index = 0;
                {
                    std::lock_guard lock(shared_.mutex);
                    index = int(shared_.heard.size());
                    shared_.heard.push_back(request);
                }
                if (index == after_.dropAt) {
                    *closing = true;
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(answer_(index, request));
                whenWritten(socket, [this, socket, closing] {
                    {
                        std::lock_guard lock(shared_.mutex);
                        ++shared_.answered;
                    }
                    afterAnswer(socket, closing);
                });
            }
        });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket, closing] {
            // A close of the server's own is done once the connection has ended.
            if (*closing) {
                countAfter();
            } else {
                std::lock_guard lock(shared_.mutex);
                ++shared_.peerClosed;
            }
            socket->deleteLater();
        });
        if (tls_) {
            socket->setLocalCertificate(certificate_);
            socket->setPrivateKey(key_);
            socket->startServerEncryption();
        }
    }

private:
    // Runs `then` once everything written to `socket` has left it for the network (on loopback:
    // is in the client's socket).
    static void whenWritten(QSslSocket* socket, std::function<void()> then) {
        auto check = std::make_shared<std::function<void()>>();
        auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
        auto fired = std::make_shared<bool>(false);
        *check = [socket, then, connections, fired] {
            // The TLS layer's bytes go to the connection now, not on a later turn of the loop
            // (the flush tells of what it wrote at once: this may come back here inside it).
            if (*fired) return;
            socket->flush();
            if (*fired || socket->bytesToWrite() + socket->encryptedBytesToWrite() > 0) return;
            *fired = true;
            for (const auto& c : *connections) QObject::disconnect(c);
            connections->clear();
            then();
        };
        connections->push_back(QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket,
                                                [check] { (*check)(); }));
        connections->push_back(QObject::connect(socket, &QAbstractSocket::bytesWritten, socket,
                                                [check] { (*check)(); }));
        (*check)();
    }

    void countAfter() {
        std::lock_guard lock(shared_.mutex);
        ++shared_.afterDone;
    }

    void afterAnswer(QSslSocket* socket, const std::shared_ptr<bool>& closing) {
        if (after_.strayAfter.count() < 0 && after_.closeAfter.count() < 0) return countAfter();
        auto step = [this, socket = QPointer<QSslSocket>(socket), closing] {
            // The client may have closed the connection meanwhile: nothing is left to do.
            if (!socket || socket->state() != QAbstractSocket::ConnectedState) return countAfter();
            if (after_.strayAfter.count() >= 0) {
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 12\r\n\r\n"
                    "<r>stray</r>");
                whenWritten(socket, [this] { countAfter(); });
            } else {
                *closing = true;
                socket->disconnectFromHost();
            }
        };
        if (after_.onDemand) {
            pending_ = step;
            return;
        }
        QTimer::singleShot(std::max(after_.strayAfter, after_.closeAfter), socket, step);
    }

public:
    // Does the step that waits after the last answer (onDemand), on the server's thread.
    void actNow() {
        std::function<void()> step = std::move(pending_);
        pending_ = nullptr;
        if (step) step();
    }

private:
    std::function<void()> pending_;
    answer_t answer_;
    after_answer_t after_;
    bool tls_;
    QSslCertificate certificate_;
    QSslKey key_;
    shared_t& shared_;
};

}  // namespace hostile_detail

// A server on loopback (its own thread) that answers each request on a connection with
// `answer(index, request)`, `index` counting the requests it heard from 0, keeps the connection
// for the next one and does `after` once each answer has left it. Over TLS under a CA of its own
// that the app pins, or plain http.
class answering_peer_t {
public:
    answering_peer_t(hostile_detail::answering_server_t::answer_t answer, after_answer_t after,
                     bool tls = true)
        : tls_(tls) {
        QSslCertificate certificate;
        QSslKey key;
        if (tls_) {
            const pem_pair_t server = ca_.issue("127.0.0.1");
            certificate = QSslCertificate(QByteArray::fromStdString(server.cert), QSsl::Pem);
            key = QSslKey(QByteArray::fromStdString(server.key), QSsl::Ec);
            platform::setPinnedCertificates(
                QSslCertificate::fromData(QByteArray::fromStdString(ca_.pem().cert), QSsl::Pem));
        }
        thread_.setObjectName(QStringLiteral("answering peer"));
        thread_.start();
        anchor_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &anchor_,
            [&] {
                server_ = new hostile_detail::answering_server_t(std::move(answer), after, tls_,
                                                                 certificate, key, shared_);
                server_->listen(QHostAddress::LocalHost);
                port_ = server_->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~answering_peer_t() {
        QMetaObject::invokeMethod(
            &anchor_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    answering_peer_t(const answering_peer_t&) = delete;
    answering_peer_t& operator=(const answering_peer_t&) = delete;

    QString base() const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(port_);
    }
    std::vector<heard_request_t> heard() const {
        std::lock_guard lock(shared_.mutex);
        return shared_.heard;
    }
    int connections() const {
        std::lock_guard lock(shared_.mutex);
        return shared_.connections;
    }
    // Answers written whole, and the after-answer steps done (a stray reply written whole, a
    // connection closed, a request dropped).
    int answered() const {
        std::lock_guard lock(shared_.mutex);
        return shared_.answered;
    }
    int afterDone() const {
        std::lock_guard lock(shared_.mutex);
        return shared_.afterDone;
    }
    // Does what waits after the last answer (after_answer_t::onDemand); afterDone() tells when
    // it is done.
    void act() {
        QMetaObject::invokeMethod(
            &anchor_, [this] { server_->actNow(); }, Qt::QueuedConnection);
    }
    // Connections the client closed (not the server).
    int closedByClient() const {
        std::lock_guard lock(shared_.mutex);
        return shared_.peerClosed;
    }

private:
    test_ca_t ca_{"kx test answering peer CA"};
    bool tls_;
    mutable hostile_detail::answering_server_t::shared_t shared_;
    QThread thread_;
    QObject anchor_;
    hostile_detail::answering_server_t* server_ = nullptr;
    quint16 port_ = 0;
};

}  // namespace kx::test
