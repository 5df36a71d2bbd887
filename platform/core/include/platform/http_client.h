#pragma once
// An HTTP client: a QNetworkAccessManager per certificate policy. A manager keeps its connections
// open for later requests to the same host and port and checks a server's certificate only when a
// connection opens, so a request under one policy never rides a connection that was opened under
// another. The session's cookies live in the pinned manager's cookie store alone: the session
// cookie is the account for as long as it lives, so it travels only where the password would, on
// connections checked against the shipped certificates. Every request to the service's own hosts
// (setServiceHosts) is made under the pinned policy whatever policy its caller names, and a
// request under the system's trust carries no cookie at all (nor keeps one its server sets).
// The app shell owns the app's one client (the context hands it on), so that every request to
// the service carries the sign-in's cookie. It sends a prepared request (the web service's SOAP
// posts) and hands back the reply text, runs a batch of multipart/form-data uploads one at a
// time, and sends a JSON POST that answers with the decoded object. Each request carries its own
// certificate policy and a time limit; handlers run on the main thread. Only https addresses are
// asked. Nothing is retried: a request body leaves at most once, and a redirect is followed only
// by a request without one, to the same host.
//
// A request with a body is made by managers that live on a thread of the client's own, which does
// nothing else: Qt's HTTP layer writes a request's headers, then asks the thread of the manager
// that made the request for the body. Asked of the main thread, the body waited for whatever the
// main thread was doing (a busy phone's main thread held the device list's body for seconds after
// its headers had gone, and a service that limits the time between them closed the request);
// asked of the client's thread, it follows the headers at once. Its handlers still run on the
// main thread, in order, and its owner still ends it.
#include <QByteArray>
#include <QByteArrayList>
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

#include "platform/trust_policy.h"

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QThread;

namespace platform {

class CookieStore;
struct BatchState;

// Time limits of the client; the default is the phone's default request time-out.
struct HttpTiming {
    std::chrono::milliseconds requestTimeout{60000};
    // The most a main-thread step spends taking a large reply's body out of the reply (it takes
    // at least one slice); the event loop turns in between.
    std::chrono::milliseconds bodyStepBudget{8};
    // How far a body handed on in pieces (HttpClient::sendForPieces) may run ahead of its reader:
    // with this many bytes' worth of pieces unread, no more is taken out of the reply (nor read
    // from the network) until the reader catches up.
    qint64 piecesAheadBytes = 2 << 20;
};
HttpTiming& httpTiming();

// The descriptions a user reads are the app's own words; the log keeps the server's status text,
// the content type and the network layer's words.
// The description of a request that ran out of time.
inline constexpr const char* kRequestTimedOutText = "请求超时，请稍后重试";
// The description of a request the transport failed (the connection could not be made, was
// refused, dropped or cut a reply short, or the server's certificate was refused): the user
// reads the app's own words, not the network layer's ("Unknown error"); the log keeps those.
inline constexpr const char* kTransportFailedText = "网络连接失败,请检查网络后重试";
// The description of a request whose server's certificate was refused (not under the pinned
// certificates, for the service; not one the system trusts, for another host): the network
// works, the server is not the one it claims to be. The log names the host and why.
inline constexpr const char* kCertificateRefusedText = "服务器证书无法验证，连接不安全";
// The description of a request refused before anything was sent: its address is not https.
inline constexpr const char* kNotHttpsText = "请求失败：服务地址不安全";
// The description of a request whose reply redirected it off its host or off https.
inline constexpr const char* kRedirectRefusedText = "请求失败：服务被转到了别的地址";
// The description of a reply of a content type the request does not take.
inline constexpr const char* kUnacceptableReplyText = "请求失败：服务器的答复无法识别";
// The description of a request that ended with neither a reply nor a transport error.
inline constexpr const char* kNoReplyText = "请求失败：服务器没有答复";
// The description of a reply whose status refused the request: "请求失败：服务器出错（500）".
QString refusedStatusText(int status);

// What one request ended with. `error` is null on success; otherwise it is the failure's
// description: refusedStatusText for a refused status, kUnacceptableReplyText for a refused
// content type, kCertificateRefusedText for a refused certificate, or kTransportFailedText.
// A transport failure wins over the status: a reply cut short after a 2xx status is a failure.
struct HttpResult {
    int status = 0;          // the HTTP status, 0 when no reply came
    QByteArray contentType;  // the reply's Content-Type as sent
    QByteArray body;
    // Only from sendForBytes: the body in the pieces it came in (body is then empty), so that
    // a large reply is joined where it is read, not on the main thread.
    QByteArrayList bodyPieces;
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
};

// A reader of a body handed on in pieces says, from any thread, when it has read (and let go
// of) each piece, so that the client takes more out of the reply (see
// HttpTiming::piecesAheadBytes).
class PieceFlow {
public:
    void read();

private:
    friend class HttpClient;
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

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // The manager whose connections the requests without a body under `policy` use (pictures,
    // pages), on the main thread. Only the pinned one carries cookies.
    QNetworkAccessManager& manager(TrustPolicy policy) const;
    // The manager of the requests with a body under `policy`, on the client's own thread (its
    // signals reach other threads' receivers queued). It shares the pinned one's cookies.
    QNetworkAccessManager& bodyManager(TrustPolicy policy) const;
    // The session's cookies: those of the pinned requests (and of the web views' pages).
    CookieStore& cookies() const;

    // The hosts of the app's own service (the web service's, where the uploads, the pictures and
    // the pages are too): every https request to one of them, on any port, is checked against
    // the pinned certificates whatever policy its caller names. Set on the client's thread.
    void setServiceHosts(const QStringList& hosts);
    QStringList serviceHosts() const { return serviceHosts_; }
    bool isServiceHost(const QString& host) const;
    // The policy a request for `url` is made under when its caller names `asked`.
    TrustPolicy policyFor(const QUrl& url, TrustPolicy asked) const;

    // Sends `request` as a POST of `body` (its headers as prepared). A reply of status 200..299
    // with the content type "application/xml" or "text/xml" is a success: its body decoded with
    // the character set it names (UTF-8 when none or an unknown one). With an `owner`, the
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
    void postJson(const QUrl& url, const QVariant& object, TrustPolicy policy, JsonSuccess success,
                  Failure failure);

    // Runs the uploads one at a time, in order; after each, `progress(finished, total)`; after
    // the last, `completion` with one result per upload (a 2xx status is a success). A failed
    // upload is one failed entry; the batch goes on. An empty batch completes at once (later,
    // on the main thread).
    void uploadBatch(std::vector<UploadRequest> uploads, Progress progress,
                     BatchCompletion completion);

    // The low-level form: runs `request` with `method` and `body`, applies the policy and the
    // time limit, and hands back what came (no acceptance rules beyond the transport's). A
    // request to an address other than https is refused: nothing is sent, and `done` gets
    // kNotHttpsText later on the main thread. A request with a body follows no redirect (its
    // 3xx status is the failure); one without follows redirects to the same https host only.
    // With an `owner` (an object of the client's own thread), the request ends with it: destroyed
    // before the request is sent, nothing is sent; destroyed while it runs, the transfer is
    // aborted; either way `done` does not run.
    void run(QNetworkRequest request, const QByteArray& method, const QByteArray& body,
             TrustPolicy policy, std::function<void(HttpResult)> done, QObject* owner = nullptr);

private:
    struct BodyLane;
    struct ReplyLimits;
    void runRequest(QNetworkRequest request, const QByteArray& method, const QByteArray& body,
                    TrustPolicy policy, std::function<void(HttpResult)> done, QObject* owner,
                    bool joinBody, BodyPiece piece = {});
    void runBodyRequest(QNetworkRequest request, const QByteArray& method, const QByteArray& body,
                        TrustPolicy policy, std::function<void(HttpResult)> done, QObject* owner,
                        bool joinBody, BodyPiece piece);
    // Watches `reply` on the thread of `home`, where it lives: the time limit, redirects, a
    // refused certificate; its body is taken out of it in steps there (into `buffers` when handed
    // on), and `done` gets the result there.
    static void watchReply(QNetworkReply* reply, QObject* home, std::vector<QByteArray>& buffers,
                           const ReplyLimits& limits, std::function<void(HttpResult)> done,
                           bool joinBody, BodyPiece handOn);
    void runMultipart(const UploadRequest& upload, std::function<void(HttpResult)> done);
    void refuse(const QUrl& url, std::function<void(HttpResult)> done);
    void runBatchStep(std::shared_ptr<BatchState> state);

    QNetworkAccessManager* pinnedManager_;
    QNetworkAccessManager* systemManager_;
    CookieStore* cookies_;
    QStringList serviceHosts_;  // lower case
    // The pieces' buffers of the main thread's requests (see watchReply).
    std::vector<QByteArray> pieceBuffers_;
    // The handlers of the requests with a body, by number. They stay on the main thread: the
    // lane tells them by number, so nothing of a caller's is copied, run or destroyed there.
    struct BodyHandlers;
    std::unordered_map<quint64, std::shared_ptr<BodyHandlers>> bodyHandlers_;
    quint64 lastBodyRequest_ = 0;
    // The requests with a body: their managers and the thread they live on.
    // Deletes the lane on its own thread, where its managers and their replies live.
    struct LaneDeleter {
        void operator()(BodyLane* lane) const;
    };
    std::unique_ptr<BodyLane, LaneDeleter> lane_;
    QThread* laneThread_;
};

// Checks a reply against the web service's acceptance rules (status 200..299 and one of
// `acceptedTypes`), filling `result.error` when it is refused.
void applyAcceptance(HttpResult& result, const QList<QByteArray>& acceptedTypes);

// Sets `refused` once `reply`'s server certificate is refused (the reply then fails with a
// handshake error: kCertificateRefusedText is its description), and logs the host and why.
void watchCertificate(QNetworkReply* reply, std::shared_ptr<bool> refused);

// True when `reply` failed for its server's certificate: it was told of the certificate's errors
// (`seen`, which watchCertificate sets), or its TLS handshake failed. Qt's HTTP layer fails the
// requests that wait for a connection together with the one whose handshake met the certificate,
// and tells only that one of the certificate: the others carry the handshake's failure alone. A
// handshake that failed in any other way (a server that speaks no TLS, or none in common) showed
// no certificate that could be checked either: the network works, the server is not proven.
bool failedForCertificate(const QNetworkReply* reply, bool seen);

// The reply text: `body` decoded with the character set that `contentType` names.
QString decodeReplyText(const QByteArray& body, const QByteArray& contentType);
// True when decodeReplyText reads a body of `contentType` as UTF-8 (no character set, an unknown
// one, or UTF-8 itself).
bool decodesAsUtf8(const QByteArray& contentType);

}  // namespace platform
