#pragma once
// One request of the HTTP client and its reply, on the client's thread, as a libcurl easy handle
// in the client's multi handle (curl_multi.h). libcurl makes and keeps the connections (TLS under
// the request's certificate policy), writes the request, reads the reply's framing (lengths,
// chunks, interim replies) and keeps its time limit. What is the app's is here: the certificates
// a request trusts, the head read within its bound and time (HttpReplyHead), the body's gzip or
// deflate undone and checked to its stream's end (HttpBodyDecoder: curl's own takes a stream cut
// short for a whole one), the body counted against the request's bound as it is decoded and
// ended at once past it, a body handed on in pieces no further ahead of its reader than allowed
// (curl is paused until the reader catches up), the session's cookies on pinned requests only,
// the redirect rule, a request body sent at most once, and the failure texts.
#include <curl/curl.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/http_client.h"
#include "platform/http_reply_head.h"
#include "platform/trust_policy.h"

class QFile;

namespace platform {

class CookieStore;

namespace http_detail {

class CurlMulti;
class HttpBodyDecoder;
class ServiceAddressBook;

// Which redirects a request follows.
enum class RedirectRule {
    none,           // a 3xx status is the reply
    sameHttpsHost,  // only to https on the same host and port
    noLessSafe      // any http or https address, never from https to plain http
};

// The client's connections, in two pools that bound them apart: one for the hops made under the
// pinned certificates (the service's), one for every other, so that other hosts holding all of
// theirs (slow picture servers) never leave the service's own requests waiting.
struct ConnectionPools {
    CurlMulti& pinned;
    CurlMulti& others;
};

// What the client counts of its requests (see HttpActivity), shared with its transfers.
struct ActivityCounter {
    std::atomic<int> open{0};
    std::atomic<quint64> started{0};
    std::atomic<quint64> cancelled{0};
    std::atomic<qint64> held{0};
    std::atomic<qint64> peak{0};
    std::atomic<quint64> attempts{0};  // names each easy handle's sockets (see CurlMulti)
    std::atomic<int> connections{0};
    std::atomic<int> peakConnections{0};
    void hold(qint64 delta);
};

// The time limits and steps a transfer runs with, taken when its request is asked.
struct TransferLimits {
    std::chrono::milliseconds requestTimeout;
    std::chrono::milliseconds connectionWait;
    std::chrono::milliseconds replyHeadTimeout;
    std::chrono::milliseconds keptConnectionIdle;
    qint64 bodyStepBudgetMs;
    qint64 piecesAheadBytes;
    static TransferLimits now();
};

struct TransferSpec {
    QNetworkRequest request;  // the address and the caller's header fields
    QByteArray method;
    QByteArray body;
    // A body read from this file as it is sent (instead of `body`): its size when the request
    // leaves, read in slices as the connection takes them.
    QString bodyFile;
    // The policy its caller named. Each hop (the first address, every redirect's) is made under
    // the pinned certificates when it goes to one of the service's hosts, however that host is
    // spelled, and under this policy otherwise.
    TrustPolicy policy = TrustPolicy::pinned;
    // The session's cookies: sent, and kept from the reply, on a hop made under the pinned
    // certificates only.
    CookieStore* cookies = nullptr;
    // The service's hosts and their addresses (the client's, on its thread).
    ServiceAddressBook* services = nullptr;
    ReplyBounds bounds;
    RedirectRule redirects = RedirectRule::none;
    bool joinBody = true;  // the body whole in HttpResult::body; else in bodyPieces
    // The time limit runs from the last byte that went either way, not from the start (a large
    // file on a slow network takes as long as it takes, while it moves).
    bool idleTimeout = false;
    // With idleTimeout, the time limit starts again only once this many bytes have gone either
    // way since it last started: a peer that trickles a byte now and then has stalled.
    qint64 leastBytesPerTimeout = 1;
    // When set, whether a connection's server may be written to (HttpClient::FetchOptions).
    std::function<bool(const QHostAddress& address, const QString& host)> acceptsPeer;
    TransferLimits limits;
};

// What a transfer tells, on the client's thread.
struct TransferHooks {
    // Whether the body of a reply with this status and content type is handed on as it comes.
    std::function<bool(int status, const QByteArray& contentType)> streamable;
    HttpClient::BodyPiece handOn;
    std::function<void(qint64 received, qint64 total)> progress;
    // Of a body sent from a file: the bytes the connection has taken, and the file's size.
    std::function<void(qint64 sent, qint64 total)> sendProgress;
    std::function<void(HttpResult)> done;
};

class HttpTransfer : public QObject {
public:
    HttpTransfer(TransferSpec spec, TransferHooks hooks, ConnectionPools pools,
                 ActivityCounter& activity, QObject* parent);
    ~HttpTransfer() override;

    void start();
    // Ends the request without a word to its hooks (its owner is gone, or it was cancelled).
    void abort();

private:
    enum class Failure {
        none,
        timedOut,
        redirectRefused,
        certificate,
        oldTls,
        waitedTooLong,
        tooLarge,
        broken,
        transport,
        addressRefused
    };
    struct EasyCleanup {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    struct ListCleanup {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    // Makes the request on an easy handle of its own: at the start, after a redirect, and once
    // more on a fresh connection when the kept one it was given was not fit to carry it (which
    // asked the server nothing: `asksAgain` false).
    void attempt(bool asksAgain = true);
    // The hop now asked goes to one of the service's hosts over https.
    bool hopIsPinned() const;
    CookieStore* hopCookies() const;
    // A connection to `address` may be made for this hop (see ServiceAddressBook).
    bool admits(const sockaddr* address);
    // The request has been written (curl is about to send it): its own time runs from here.
    void written();
    bool setUp(CURL* easy);
    curl_slist* headerList() const;
    void ended(CURLcode code, curl_socket_t kept);
    Failure failureOf(CURLcode code) const;

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onRead(char* buffer, size_t size, size_t count, void* self);
    static int onPrereq(void* self, char* remoteIp, char* localIp, int remotePort, int localPort);
    static CURLcode onSslContext(CURL* easy, void* context, void*);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent);
    size_t headerLine(const char* data, size_t size);
    bool handleHead();
    size_t bodyBytes(const char* data, size_t size);
    bool takeDecoded(const char* data, qint64 size);
    size_t readBody(char* buffer, size_t size);
    void takeBody(const char* data, qint64 size);
    void passPiece();
    void handOnPiece();
    void reportProgress(bool last);
    int piecesAhead() const;
    // Curl was paused for the reader (`reader`) or for a turn of the event loop; it goes on once
    // neither holds it.
    void resume(bool reader);
    // `bytes` went either way.
    void moved(qint64 bytes);
    void fail(Failure failure, const QString& why);
    void finish();
    void retire();
    void dropEasy();
    void updateHeld();
    static const char* failureText(Failure failure);

    TransferSpec spec_;
    TransferHooks hooks_;
    ConnectionPools pools_;
    CurlMulti* multi_ = nullptr;  // the pool of the hop now asked
    ActivityCounter& activity_;
    QUrl url_;
    QElapsedTimer writtenClock_;  // from when the request was first written: its whole time
    TrustPolicy hopPolicy_ = TrustPolicy::pinned;
    bool hopReachesService_ = false;  // the hop's address is the service's, whatever its name
    bool pinsNeeded_ = false;         // a connection under the system's trust met the service
    std::unique_ptr<CURL, EasyCleanup> easy_;
    std::unique_ptr<curl_slist, ListCleanup> headers_;
    QByteArray certificates_;  // the trust anchors handed to curl (PEM), while it runs
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    quint64 attempt_ = 0;
    int requestsWritten_ = 0;    // of the current easy handle: curl's own asking again included
    bool reuseRefused_ = false;  // the kept connection it was given was not fit: a fresh one
    bool freshOnly_ = false;
    QUrl redirectTo_;
    int redirects_ = 0;
    std::unique_ptr<QFile> file_;  // a body sent from a file, while it is sent
    qint64 bodySize_ = 0;
    qint64 bodySent_ = 0;  // handed to curl
    qint64 lastSendProgress_ = -1;
    std::unique_ptr<HttpReplyHead> head_;
    std::unique_ptr<HttpBodyDecoder> decoder_;  // of a coded body
    QTimer requestTimer_;                       // from when it was written (or from the last byte)
    QTimer waitTimer_;                          // the wait for a connection, before it is written
    QTimer headTimer_;
    bool headHandled_ = false;
    bool handing_ = false;
    bool condemn_ = false;  // its connection carries nothing more
    std::shared_ptr<PieceFlow> flow_;
    bool pausedForReader_ = false;
    bool pausedForStep_ = false;
    bool curlPaused_ = false;
    bool waitingToFinish_ = false;
    QElapsedTimer stepClock_;
    bool stepTaken_ = false;
    QByteArray piece_;  // the piece being filled
    QByteArrayList pieces_;
    qint64 piecesBytes_ = 0;
    QByteArray body_;
    qint64 decoded_ = 0;
    qint64 codedTaken_ = 0;       // of a coded body: the bytes the decoder took
    qint64 movedSinceTimer_ = 0;  // since the idle time limit last started
    qint64 heldCounted_ = 0;
    qint64 lastProgress_ = -1;
    Failure failure_ = Failure::none;
    QString why_;
    bool ended_ = false;
};

}  // namespace http_detail
}  // namespace platform
