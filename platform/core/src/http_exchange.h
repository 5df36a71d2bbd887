#pragma once
// One request and its reply on a connection of the HTTP client's own, on the client's thread: the
// connection (TLS under the request's certificate policy, or plain TCP for a plain http picture),
// the request written out whole once, and the reply read off the socket in bounded steps through
// an HttpReplyReader, its head within a size and a time, its body within the request's bound
// after any content coding is undone. Redirects are followed by the request's rule; the session's
// cookies go with a pinned request only. A connection whose reply ended cleanly is kept a short
// while for the next request to the same server under the same policy.
#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/http_client.h"
#include "platform/http_reply_reader.h"
#include "platform/trust_policy.h"

class QFile;
class QSslSocket;

namespace platform {

class CookieStore;

namespace http_detail {

// Which redirects a request follows.
enum class RedirectRule {
    none,           // a 3xx status is the reply
    sameHttpsHost,  // only to https on the same host and port
    noLessSafe      // any http or https address, never from https to plain http
};

// What the client counts of its requests (see HttpActivity), shared with its exchanges.
struct ActivityCounter {
    std::atomic<int> open{0};
    std::atomic<quint64> started{0};
    std::atomic<quint64> cancelled{0};
    std::atomic<qint64> held{0};
    std::atomic<qint64> peak{0};
    void hold(qint64 delta);
};

// The time limits and steps an exchange runs with, taken when its request is asked.
struct ExchangeLimits {
    std::chrono::milliseconds requestTimeout;
    std::chrono::milliseconds replyHeadTimeout;
    std::chrono::milliseconds keptConnectionIdle;
    qint64 bodyStepBudgetMs;
    qint64 piecesAheadBytes;
    static ExchangeLimits now();
};

struct ExchangeSpec {
    QNetworkRequest request;  // the address and the caller's header fields
    QByteArray method;
    QByteArray body;
    // A body read from this file as it is sent (instead of `body`): its size when the request
    // leaves, written in slices as the connection takes them.
    QString bodyFile;
    TrustPolicy policy = TrustPolicy::pinned;
    // The session's cookies, for a pinned request only: sent, and kept from the reply.
    CookieStore* cookies = nullptr;
    ReplyBounds bounds;
    RedirectRule redirects = RedirectRule::none;
    bool joinBody = true;  // the body whole in HttpResult::body; else in bodyPieces
    // The time limit runs from the last byte that went either way, not from the start (a large
    // file on a slow network takes as long as it takes, while it moves).
    bool idleTimeout = false;
    // With idleTimeout, the time limit starts again only once this many bytes have gone either
    // way since it last started: a peer that trickles a byte now and then has stalled.
    qint64 leastBytesPerTimeout = 1;
    ExchangeLimits limits;
};

// What an exchange tells, on the client's thread.
struct ExchangeHooks {
    // Whether the body of a reply with this status and content type is handed on as it comes.
    std::function<bool(int status, const QByteArray& contentType)> streamable;
    HttpClient::BodyPiece handOn;
    std::function<void(qint64 received, qint64 total)> progress;
    // Of a body sent from a file: the bytes the connection has taken, and the file's size.
    std::function<void(qint64 sent, qint64 total)> sendProgress;
    std::function<void(HttpResult)> done;
};

class HttpExchange;

// The connections of one client, on its thread: at most a few at once to one server under one
// policy (the rest of the requests wait their turn, in order), and those whose reply ended
// cleanly kept a short while for the next request there.
class ConnectionPool : public QObject {
public:
    struct Key {
        QString scheme;
        QString host;
        int port = 0;
        TrustPolicy policy = TrustPolicy::pinned;
        bool operator<(const Key& other) const;
    };
    static Key keyOf(const QUrl& url, TrustPolicy policy);
    static constexpr int kMostPerServer = 6;

    using QObject::QObject;
    ~ConnectionPool() override;
    // True when `exchange` may connect now; otherwise it is started once a turn comes.
    bool enter(const Key& key, HttpExchange* exchange);
    void leave(const Key& key);
    // A kept connection to `key`'s server, or null.
    QSslSocket* take(const Key& key);
    // Keeps `socket` for later requests to `key`'s server, for `idle` at most.
    void keep(const Key& key, QSslSocket* socket, std::chrono::milliseconds idle);

private:
    void drop(QSslSocket* socket);
    std::map<Key, std::vector<QSslSocket*>> kept_;
    std::map<Key, int> busy_;
    std::map<Key, std::deque<QPointer<HttpExchange>>> waiting_;
};

class HttpExchange : public QObject {
public:
    HttpExchange(ExchangeSpec spec, ExchangeHooks hooks, ConnectionPool& pool,
                 ActivityCounter& activity, QObject* parent);
    ~HttpExchange() override;

    void start();
    // Ends the request without a word to its hooks (its owner is gone, or it was cancelled).
    void abort();
    // Connects now (its turn has come).
    void connectNow();
    // True once it has ended (a reply, a failure, an abort).
    bool hasEnded() const { return ended_; }

private:
    enum class Failure { none, timedOut, redirectRefused, certificate, tooLarge, transport };

    void openConnection();
    void writeRequest();
    void pumpBody();
    // `bytes` went either way.
    void moved(qint64 bytes);
    void scheduleStep();
    void step();
    bool handleHead();
    void takeBody(const char* data, qint64 size);
    void handOnPiece();
    void passPiece();
    void reportProgress();
    void socketError(int error);
    void fail(Failure failure, const QString& why);
    void finish();
    void closeSocket(bool keepIt);
    void updateHeld();
    void leavePool();
    void retire();
    static const char* failureText(Failure failure);

    ExchangeSpec spec_;
    ExchangeHooks hooks_;
    ConnectionPool& pool_;
    ActivityCounter& activity_;
    QUrl url_;
    ConnectionPool::Key key_;  // of the turn taken
    bool inPool_ = false;
    QSslSocket* socket_ = nullptr;
    bool reused_ = false;
    bool retried_ = false;
    bool written_ = false;
    bool peerClosed_ = false;
    bool certificateSeen_ = false;
    bool encrypted_ = false;
    bool stepQueued_ = false;
    bool ended_ = false;
    int redirects_ = 0;
    std::unique_ptr<QFile> file_;  // a body sent from a file, while it is sent
    qint64 fileSize_ = 0;
    qint64 fileSent_ = 0;  // handed to the socket
    qint64 lastSendProgress_ = -1;
    qint64 lastTaken_ = 0;
    qint64 movedSinceTimer_ = 0;  // bytes that went since the time limit last started
    std::unique_ptr<HttpReplyReader> reader_;
    std::unique_ptr<char[]> in_;
    qint64 inSize_ = 0;
    qint64 inAt_ = 0;
    QTimer requestTimer_;
    QTimer headTimer_;
    bool headHandled_ = false;
    bool handing_ = false;
    std::shared_ptr<PieceFlow> flow_;
    QByteArray piece_;  // the piece being filled
    QByteArrayList pieces_;
    qint64 piecesBytes_ = 0;
    QByteArray body_;
    qint64 heldCounted_ = 0;
    qint64 lastProgress_ = -1;
    Failure failure_ = Failure::none;
    QString why_;
};

}  // namespace http_detail
}  // namespace platform
