#pragma once
// The app's HTTP client, on libcurl: its multi interface on a thread of the client's own makes
// and keeps the connections (TLS under each request's certificate policy), writes the requests
// and reads the replies' framing, interim replies and content coding, and keeps connections alive
// and reuses them. What is the app's stays here: every reply is read within bounds the client
// sets, never whole: its head by size and by time, its body by the request's bound counted as
// curl hands it over, after its compression is undone (see ReplyBounds, HttpReplyHead). Qt's own
// HTTP layer reads any head however long and inflates a compressed body without a limit, so a
// well-formed reply of a gigabyte, or a megabyte of gzip that inflates to one, would take the
// app's memory with it.
//
// A connection is made under one certificate policy (the anchors it trusts are part of what curl
// matches a kept connection on), so a request under one policy never rides a connection opened
// under another. A kept connection is asked again only when nothing waits unread on it: a reply
// nobody asked for, or its server's close, is never taken for the next request's answer; a
// request whose kept connection was not fit goes on a fresh one, nothing of it having left. A
// request without a body that met a kept connection closed before any of it was answered is asked
// once more, on a fresh one; a body is never sent twice. A reply framed both by chunks and by a
// length is read by its chunks and its connection closed after it.
//
// The session's cookies live in the client's cookie store and go with pinned requests alone: the
// session cookie is the account for as long as it lives, so it travels only where the password
// would, on connections checked against the shipped certificates. Every request to the service's
// own hosts (setServiceHosts) is made under the pinned policy whatever policy its caller names,
// and a request under the system's trust carries no cookie at all (nor keeps one its server sets).
// The rule holds for each hop of a request alike, the first address and every redirect's, and
// by where a connection goes, not by how its host is spelled: a host that is the service's
// address written out, "localhost" for its loopback address, or any name that resolves to it is
// the service's host (a connection under the system's trust that would reach it is not made; the
// hop is asked under the pinned certificates, with the session's cookie).
//
// The connections are bounded: six to a server, 64 in all, 16 kept idle; a request past them
// waits its turn (at most HttpTiming::connectionWaitTimeout), and its time limit runs from when
// it is written. Of them, 16 (4 idle) are for the service's own hops (those made under the
// pinned certificates) and 48 (12 idle) for every other host's, so that other hosts holding all
// of theirs never keep the service's requests waiting. Kept connections all close once the
// client has been idle for longer than one may be asked again. No TLS secret of the client's
// connections is ever written to a file (SSLKEYLOGFILE is not honoured).
//
// The app shell owns the app's one client (the context hands it on), so that every request to
// the service carries the sign-in's cookie. It sends a prepared request (the web service's SOAP
// posts) and hands back the reply text, runs a batch of multipart/form-data uploads one at a
// time, sends a JSON POST that answers with the decoded object, and fetches pictures (by http or
// https) for the image loader. Each request carries its own certificate policy, a time limit and
// the bound of its reply; handlers run on the main thread. Only https addresses are asked, but
// for fetch(). A redirect is followed only by a request without a body, to the same host.
//
// Every request is made, and its reply read, on the client's own thread, which does nothing
// else: a request's body follows its headers at once, whatever the main thread is doing (a busy
// phone's main thread once held the device list's body for seconds after its headers had gone,
// and a service that limits the time between them closed the request), and a large reply is read
// in steps there. Its handlers still run on the main thread, in order, and its owner still ends
// it.
#include <QByteArray>
#include <QByteArrayList>
#include <QHostAddress>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/http_reply_head.h"
#include "platform/trust_policy.h"

class QThread;

namespace platform {

class CookieStore;
struct BatchState;
namespace http_detail {
class HttpTransfer;
}

// Time limits of the client; the default is the phone's default request time-out.
struct HttpTiming {
    std::chrono::milliseconds requestTimeout{60000};
    // The most a step spends taking a large reply's body from curl, on the client's thread;
    // curl is held and its event loop (the time limits, a cancel) turns in between.
    std::chrono::milliseconds bodyStepBudget{8};
    // How far a body handed on in pieces (HttpClient::sendForPieces) may run ahead of its reader:
    // with this many bytes' worth of pieces unread, no more is taken out of the reply (nor read
    // from the network) until the reader catches up.
    qint64 piecesAheadBytes = 2 << 20;
    // The most time between a reply's first whole line and the end of its head (status line and
    // headers). A genuine head comes in one or two packets, however large the reply; one that
    // trickles is not waited for until the request's whole time is up. (libcurl hands the head
    // over a whole line at a time: until the status line is whole nothing has moved, and
    // `requestTimeout` bounds it.)
    std::chrono::milliseconds replyHeadTimeout{15000};
    // How long a connection whose reply ended cleanly may stay idle and still carry the next
    // request to the same server (curl counts it in whole seconds): shorter than the keep-alive
    // time of common servers (5 s and up), so that a request seldom meets a connection its
    // server is closing just then.
    std::chrono::milliseconds keptConnectionIdle{4000};
    // The most a request waits for one of the client's connections (all of them busy, or all it
    // may have to its server) before it is written; `requestTimeout` runs from when it is.
    std::chrono::milliseconds connectionWaitTimeout{300000};
};
HttpTiming& httpTiming();

// The descriptions a user reads are the app's own words; the log keeps the server's status text,
// the content type and the network layer's words.
// The description of a request that ran out of time.
inline constexpr const char* kRequestTimedOutText = "请求超时，请稍后重试";
// The description of a request the transport failed (the connection could not be made, was
// refused, or dropped before any of the reply came): the user reads the app's own words, not
// the network layer's ("Unknown error"); the log keeps those.
inline constexpr const char* kTransportFailedText = "网络连接失败,请检查网络后重试";
// The description of a reply the server broke: cut short once it had begun, its body's coding
// damaged or followed by bytes that are not the body's, or not HTTP at all. The network carried
// it; the user's network is not what failed.
inline constexpr const char* kBrokenReplyText = "请求失败：服务器的答复不完整或已损坏";
// The description of a request whose server's certificate was refused (not under the pinned
// certificates, for the service; not one the system trusts, for another host): the network
// works, the server is not the one it claims to be. The log names the host and why.
inline constexpr const char* kCertificateRefusedText = "服务器证书无法验证，连接不安全";
// The description of a request refused before anything was sent: its address is not https.
inline constexpr const char* kNotHttpsText = "请求失败：服务地址不安全";
// The description of a request whose server offers only a TLS version older than the app takes
// (TLS 1.0 or 1.1): the network works, the connection would not be safe.
inline constexpr const char* kOldTlsText = "服务器的加密协议过旧，连接不安全";
// The description of a request that waited for a connection longer than
// HttpTiming::connectionWaitTimeout: the client's connections were all busy, none of it was sent.
inline constexpr const char* kConnectionWaitText = "请求超时：网络连接繁忙，请稍后重试";
// The description of a request whose reply redirected it off its host or off https.
inline constexpr const char* kRedirectRefusedText = "请求失败：服务被转到了别的地址";
// The description of a reply of a content type the request does not take.
inline constexpr const char* kUnacceptableReplyText = "请求失败：服务器的答复无法识别";
// The description of a request that ended with neither a reply nor a transport error.
inline constexpr const char* kNoReplyText = "请求失败：服务器没有答复";
// The description of a reply past its bound: a head too large or too slow to end, or a body that
// is (or inflates to) more than the request's kind of reply can genuinely be. Nothing of it is
// kept.
inline constexpr const char* kReplyTooLargeText = "请求失败：服务器的答复过大";
// The description of a request its caller kept from the address its connection reached (a
// loopback or private address a peer named): nothing of the request was sent there.
inline constexpr const char* kAddressRefusedText = "请求失败：不连接该地址";
// The description of a reply whose status refused the request: "请求失败：服务器出错（500）".
QString refusedStatusText(int status);

// What one request ended with. `error` is null on success; otherwise it is the failure's
// description: refusedStatusText for a refused status, kUnacceptableReplyText for a refused
// content type, kCertificateRefusedText for a refused certificate, kOldTlsText for a server of an
// old TLS only, kReplyTooLargeText for a reply past its bound, kBrokenReplyText for a reply the
// server broke, kRequestTimedOutText or kConnectionWaitText for time run out, or
// kTransportFailedText. A
// failure of the reply wins over the status: a reply cut short after a 2xx status is a failure.
struct HttpResult {
    int status = 0;          // the HTTP status, 0 when no reply came
    QByteArray contentType;  // the reply's Content-Type as sent
    QByteArray body;
    // Only from sendForBytes: the body in the pieces it came in (body is then empty), so that
    // a large reply is joined where it is read, not on the main thread.
    QByteArrayList bodyPieces;
    // The reply's header fields as they came.
    QList<QPair<QByteArray, QByteArray>> rawHeaders;
    QString error;
    bool ok() const { return error.isNull(); }
};

// One file of a multipart upload.
struct UploadFile {
    QString fieldName;
    QString fileName;
    QString mimeType;
    QByteArray data;
};

// One multipart/form-data POST: the form fields first, then the files.
struct UploadRequest {
    QUrl url;
    QList<QPair<QString, QString>> fields;
    std::vector<UploadFile> files;
    TrustPolicy policy = TrustPolicy::pinned;
    // The service answers an upload with a line naming what it stored.
    ReplyBounds replyBounds{64 << 10, 1 << 20};
};

// The bound of the reply to `request` (run() and the send calls read it; ReplyBounds' defaults
// where none is set).
void setReplyBounds(QNetworkRequest& request, const ReplyBounds& bounds);
ReplyBounds replyBoundsOf(const QNetworkRequest& request);

// What the client is doing, for the log and for tests: the requests that run, and the bytes of
// replies it holds (read and not yet handed over), now and at most.
struct HttpActivity {
    int open = 0;              // requests started and not ended
    quint64 started = 0;       // connections asked of a server (a redirect's and a retry's too)
    quint64 cancelled = 0;     // requests ended by their owner or a cancel while they ran
    qint64 heldBytes = 0;      // reply bytes the client holds now
    qint64 peakHeldBytes = 0;  // the most it held at once since resetActivityPeak()
    int connections = 0;       // connections open now (in use or kept)
    int peakConnections = 0;   // the most open at once since resetActivityPeak()
};

// A reader of a body handed on in pieces says, from any thread, when it has read (and let go
// of) each piece, so that the client takes more out of the reply (see
// HttpTiming::piecesAheadBytes).
class PieceFlow {
public:
    void read();

private:
    friend class HttpClient;
    friend class http_detail::HttpTransfer;
    void handedOn() { unread_.fetch_add(1); }
    // True when the client is to wait (more than `limit` pieces unread): then `resume` runs (on
    // the main thread) once the reader has caught up.
    bool pause(int limit);

    std::atomic<int> unread_{0};
    std::atomic<bool> paused_{false};
    std::atomic<int> limit_{0};
    std::function<void()> resume_;  // set before the first piece is handed on
};

class HttpClient : public QObject {
    Q_OBJECT
public:
    using TextSuccess = std::function<void(const QString& text)>;
    // The body in the pieces it came in (joined, they are the body) and its Content-Type.
    using BytesSuccess =
        std::function<void(const QByteArrayList& body, const QByteArray& contentType)>;
    // One piece of a body as it is taken out of the reply, with the reply's Content-Type; the
    // reader tells `flow` once it has read the piece.
    using BodyPiece = std::function<void(const QByteArray& piece, const QByteArray& contentType,
                                         const std::shared_ptr<PieceFlow>& flow)>;
    using JsonSuccess = std::function<void(const QVariant& object)>;
    using Failure = std::function<void(const QString& description)>;
    using Progress = std::function<void(int finished, int total)>;
    using BatchCompletion = std::function<void(const std::vector<HttpResult>& results)>;

    using FetchProgress = std::function<void(qint64 received, qint64 total)>;

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // The session's cookies: those of the pinned requests (and of the web views' pages).
    CookieStore& cookies() const;
    // An object of the client's own thread, where its requests are made and read.
    QObject* requestThreadObject() const;
    // What the client is doing (safe from any thread).
    HttpActivity activity() const;
    void resetActivityPeak();

    // The hosts of the app's own service (the web service's, where the uploads, the pictures and
    // the pages are too): every https request to one of them, on any port, is checked against
    // the pinned certificates whatever policy its caller names. Set on the client's thread.
    void setServiceHosts(const QStringList& hosts);
    QStringList serviceHosts() const { return serviceHosts_; }
    bool isServiceHost(const QString& host) const;
    // The policy a request for `url` is made under when its caller names `asked`.
    TrustPolicy policyFor(const QUrl& url, TrustPolicy asked) const;

    // Sends `request` as a POST of `body` (its headers as prepared), its reply within the bounds
    // set on it (setReplyBounds). A reply of status 200..299 with the content type
    // "application/xml" or "text/xml" is a success: its body decoded with the character set it
    // names (UTF-8 when none or an unknown one). With an `owner`, the
    // request belongs to it as for run(): once the owner is destroyed the transfer is aborted and
    // neither handler runs.
    void send(const QNetworkRequest& request, const QByteArray& body, TrustPolicy policy,
              TextSuccess success, Failure failure, QObject* owner = nullptr);
    // As send(), but an accepted reply's body is handed over as it came, in pieces, with its
    // Content-Type, for a reader that joins and decodes it elsewhere (decodeReplyText of the
    // joined pieces gives what send() would).
    void sendForBytes(const QNetworkRequest& request, const QByteArray& body, TrustPolicy policy,
                      BytesSuccess success, Failure failure, QObject* owner = nullptr);
    // As sendForBytes(), but the body of a reply that is accepted so far (its status and content
    // type, which come before it) goes to `piece` as it arrives, piece by piece in order, and is
    // not kept; `success` then gets what was not handed on that way (nothing, for a reply of the
    // web service). A request that fails after pieces were handed on ends with `failure`: what
    // came is to be dropped.
    void sendForPieces(const QNetworkRequest& request, const QByteArray& body, TrustPolicy policy,
                       BodyPiece piece, BytesSuccess success, Failure failure,
                       QObject* owner = nullptr);

    // POSTs `object` as JSON; a 2xx reply with a JSON content type is decoded and handed back.
    // The check-in's answer is a line of a result code and a message.
    void postJson(const QUrl& url, const QVariant& object, TrustPolicy policy, JsonSuccess success,
                  Failure failure, ReplyBounds bounds = {64 << 10, 1 << 20});

    struct FetchOptions {
        TrustPolicy policy = TrustPolicy::system;
        ReplyBounds bounds;
        QList<QPair<QByteArray, QByteArray>> headers;  // written with the request
        // The bytes of the body so far and its length when known (on the main thread).
        FetchProgress progress;
        // When set, the body of a 2xx reply goes here in pieces as it comes, and is not kept
        // (as sendForPieces hands them on).
        BodyPiece piece;
        // The time limit counts from the last byte that moved, not from the start.
        bool idleTimeout = false;
        // With idleTimeout: the time limit counts again only once this many bytes have moved
        // since it last did, so that a server trickling a byte now and then (a reply that would
        // never end, a body that is never taken) is ended; 0 or 1: any byte.
        qint64 leastBytesPerTimeout = 0;
        // The time limit; the client's (HttpTiming::requestTimeout) when zero.
        std::chrono::milliseconds timeout{0};
        // When set, the request is written only on a connection whose server's address this
        // accepts (the address the connection reached and the host name it was asked by), on
        // every connection it is made on (a kept one, each redirect's); a refused one ends the
        // request with kAddressRefusedText, nothing sent. Called on the client's thread: it
        // holds only values of its own.
        std::function<bool(const QHostAddress& address, const QString& host)> acceptsPeer;
    };
    // GETs `url`, by https or plain http (a picture a server names), its reply within the
    // options' bounds; redirects are followed to any http or https address, never from https to
    // plain http. Each hop (the address, every redirect's) is made as a first request would be:
    // an https one to the service's host (by any spelling) under the pinned certificates with the
    // session's cookie, any other under `policy`; a plain one without any cookie. Returns the
    // request's number for cancel().
    quint64 fetch(const QUrl& url, FetchOptions options, std::function<void(HttpResult)> done);
    // Sends the file at `path` as the body of `request` with `method` (an upload's PUT), read in
    // slices as the connection takes them; the reply within the options' bounds, no redirect
    // followed (the options' headers and piece are not used). The options' progress gets the
    // bytes sent and the file's size. Any http or https address (a chat server's file share
    // names its own), without a cookie unless pinned. Returns the request's number for cancel().
    quint64 sendFile(const QNetworkRequest& request, const QByteArray& method, const QString& path,
                     FetchOptions options, std::function<void(HttpResult)> done);
    // Ends a fetch() or a sendFile() (their handlers will not run); nothing for one that has
    // ended.
    void cancel(quint64 request);

    // Runs the uploads one at a time, in order; after each, `progress(finished, total)`; after
    // the last, `completion` with one result per upload (a 2xx status is a success). A failed
    // upload is one failed entry; the batch goes on. An empty batch completes at once (later,
    // on the main thread).
    void uploadBatch(std::vector<UploadRequest> uploads, Progress progress,
                     BatchCompletion completion);

    // The low-level form: runs `request` with `method` and `body`, applies the policy, the time
    // limits and the reply's bounds, and hands back what came (no acceptance rules beyond the
    // transport's). A request to an address other than https is refused: nothing is sent, and
    // `done` gets kNotHttpsText later on the main thread. A request with a body follows no redirect
    // (its 3xx status is the failure); one without follows redirects to the same https host only.
    // With an `owner` (an object of the client's own thread), the request ends with it: destroyed
    // before the request is sent, nothing is sent; destroyed while it runs, the transfer is
    // aborted; either way `done` does not run.
    void run(QNetworkRequest request, const QByteArray& method, const QByteArray& body,
             TrustPolicy policy, std::function<void(HttpResult)> done, QObject* owner = nullptr);

private:
    struct Lane;
    struct Handlers;
    struct Transfer;
    struct Request;
    // Starts `request` on the client's thread; its handlers are held here, on the main thread,
    // under the number returned.
    quint64 start(Request request, std::function<void(HttpResult)> done, BodyPiece piece,
                  FetchProgress progress, FetchProgress sendProgress, QObject* owner);
    void runRequest(QNetworkRequest request, const QByteArray& method, const QByteArray& body,
                    TrustPolicy policy, std::function<void(HttpResult)> done, QObject* owner,
                    bool joinBody, BodyPiece piece = {});
    void runMultipart(const UploadRequest& upload, std::function<void(HttpResult)> done);
    void refuse(const QUrl& url, std::function<void(HttpResult)> done);
    void runBatchStep(std::shared_ptr<BatchState> state);

    CookieStore* cookies_;
    QStringList serviceHosts_;  // lower case
    // The handlers of the requests, by number. They stay on the main thread: the client's thread
    // tells them by number, so nothing of a caller's is copied, run or destroyed there.
    std::unordered_map<quint64, std::shared_ptr<Handlers>> handlers_;
    quint64 lastRequest_ = 0;
    // Deletes the lane on its own thread, where its connections and requests live.
    struct LaneDeleter {
        void operator()(Lane* lane) const;
    };
    std::unique_ptr<Lane, LaneDeleter> lane_;
    QThread* laneThread_;
};

// Checks a reply against the web service's acceptance rules (status 200..299 and one of
// `acceptedTypes`), filling `result.error` when it is refused.
void applyAcceptance(HttpResult& result, const QList<QByteArray>& acceptedTypes);

// The reply text: `body` decoded with the character set that `contentType` names.
QString decodeReplyText(const QByteArray& body, const QByteArray& contentType);
// The same of a body in pieces, decoded piece by piece (never joined first).
QString decodeReplyText(const QByteArrayList& pieces, const QByteArray& contentType);
// True when decodeReplyText reads a body of `contentType` as UTF-8 (no character set, an unknown
// one, or UTF-8 itself).
bool decodesAsUtf8(const QByteArray& contentType);

}  // namespace platform
