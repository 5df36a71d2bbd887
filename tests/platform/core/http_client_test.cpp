// The HTTP client against the simulated web service over HTTPS: pinned trust with the host-name
// check, the client's cookie store, the reply acceptance rules and their descriptions, uploads,
// JSON posts and the time limit; against scripted servers, what the client does when a server
// drops the connection, cuts a reply short or redirects, and its refusal of plain-http addresses.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QNetworkCookie>
#include <QSemaphore>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "net_test_support.h"
#include "platform/cookie_store.h"
#include "test_support/log_lines.h"

using namespace kx::test;
using platform::HttpClient;
using platform::HttpResult;
using platform::TrustPolicy;

namespace {

const QString kSignIn = QStringLiteral("lisi@kxdemo");
const QString kPassword = QStringLiteral("lisi&<pw>");

// A check-in record whose hash word the service accepts.
QVariantMap checkInRecord() {
    QVariantMap record{{"type", 1},
                       {"lng", "121.473700"},
                       {"lat", "31.230400"},
                       {"addr", QStringLiteral("上海")},
                       {"remark", ""},
                       {"images", "abc.jpg"},
                       {"time", "2016-05-01T09:00:00"},
                       {"agentId", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"}};
    record["hash"] = QString::fromStdString(
        kx::sim::attendance_hash(1, "121.473700", "31.230400", "上海", "", "abc.jpg",
                                 "2016-05-01T09:00:00", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    return record;
}

SendOutcome signIn(HttpClient& client, pinned_service_t& web, const QString& pass = kPassword) {
    const QByteArray body = soapEnvelope("AuthenticateV2", {{"name", kSignIn}, {"pass", pass}});
    return sendAndWait(client, soapRequest(web.base(), body), body, TrustPolicy::pinned);
}

}  // namespace

TEST(HttpClient, PinnedRoundTripCarriesTheEnvelopeAsPrepared) {
    HttpClient client;
    pinned_service_t web;
    const SendOutcome outcome = signIn(client, web);
    ASSERT_TRUE(outcome.done);
    EXPECT_TRUE(outcome.error.isNull()) << outcome.error.toStdString();
    EXPECT_TRUE(
        outcome.text.contains("<AuthenticateV2Result><Code>1</Code></AuthenticateV2Result>"))
        << outcome.text.toStdString();

    const auto requests = web.service().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].operation, "AuthenticateV2");
    // "&" and "<" travel as references and read back unchanged.
    EXPECT_EQ(requests[0].params.at("pass"), kPassword.toStdString());
    EXPECT_NE(requests[0].body.find("<pass>lisi&amp;&lt;pw&gt;</pass>"), std::string::npos);
    EXPECT_EQ(requests[0].content_type, "text/xml; charset=utf-8");
}

TEST(HttpClient, RefusedPasswordIsAStatusReplyNotAFailure) {
    HttpClient client;
    pinned_service_t web;
    const SendOutcome outcome = signIn(client, web, "wrong-password");
    ASSERT_TRUE(outcome.done);
    EXPECT_TRUE(outcome.error.isNull());
    EXPECT_TRUE(outcome.text.contains("<Code>0</Code><Description>")) << outcome.text.toStdString();
}

// A server whose chain does not lead to a pinned certificate is refused, under both pinned
// forms; so is one whose certificate is for another host, even though a pinned CA issued it
// (the host-name check stays on where callers ask for it to be off).
TEST(HttpClient, PinnedPolicyRefusesForeignChainsAndOtherHosts) {
    HttpClient client;
    test_ca_t foreign("kx test foreign CA");
    struct Case {
        const char* what;
        bool foreignIssuer;
        std::string host;
        TrustPolicy policy;
    };
    const Case cases[] = {
        {"foreign CA, pinned", true, "127.0.0.1", TrustPolicy::pinned},
        {"other host, pinned", false, "wrong.host.test", TrustPolicy::pinned},
        {"pinned CA only, system trust", false, "127.0.0.1", TrustPolicy::system},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pinned_service_t web(c.foreignIssuer ? &foreign : nullptr, c.host);
        const QByteArray body =
            soapEnvelope("AuthenticateV2", {{"name", kSignIn}, {"pass", kPassword}});
        const SendOutcome outcome =
            sendAndWait(client, soapRequest(web.base(), body), body, c.policy);
        ASSERT_TRUE(outcome.done);
        EXPECT_FALSE(outcome.error.isEmpty());
        EXPECT_TRUE(outcome.text.isNull());
        EXPECT_EQ(web.service().count("/service/clientex.asmx"), 0u);
    }
}

TEST(HttpClient, SessionCookieFromSignInGoesWithLaterPosts) {
    HttpClient client;
    pinned_service_t web;
    ASSERT_TRUE(signIn(client, web).error.isNull());
    const auto cookies = client.cookies().cookies();
    ASSERT_EQ(cookies.size(), 1);
    EXPECT_EQ(cookies[0].name(), QByteArray("ASP.NET_SessionId"));

    // Without the credentials header the service knows the caller by the cookie alone.
    const QByteArray body = soapEnvelope("GetUserInfo", {});
    const SendOutcome info =
        sendAndWait(client, soapRequest(web.base(), body), body, TrustPolicy::pinned);
    ASSERT_TRUE(info.error.isNull()) << info.error.toStdString();
    EXPECT_TRUE(info.text.contains("<Name>lisi</Name>")) << info.text.toStdString();
    EXPECT_TRUE(info.text.contains("<NickName>李四</NickName>"));

    // The JSON post carries it too.
    QVariant reply;
    bool done = false;
    client.postJson(
        QUrl(web.base() + "/api/Attendance/Sign"), checkInRecord(), TrustPolicy::pinned,
        [&](const QVariant& object) {
            reply = object;
            done = true;
        },
        [&](const QString& error) {
            ADD_FAILURE() << error.toStdString();
            done = true;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
    EXPECT_EQ(reply.toMap().value("ResultCode").toInt(), 1);
    const auto requests = web.service().requests();
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_NE(requests[i].cookie.find("ASP.NET_SessionId=" + cookies[0].value().toStdString()),
                  std::string::npos);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(requests[2].body))
                  .toVariant()
                  .toMap()
                  .value("addr")
                  .toString(),
              QStringLiteral("上海"));
}

// The acceptance rules and the descriptions a failure is shown with.
TEST(HttpClient, RefusedRepliesCarryTheirDescriptions) {
    HttpClient client;
    struct Case {
        const char* what;
        kx::sim::web_fault_t fault;
        QString error;  // null: success
        QString text;
    };
    const Case cases[] = {
        {"SOAP fault with 500",
         {500, "Internal Server Error", "text/xml; charset=utf-8", "<soap:Fault/>"},
         "请求失败：服务器出错（500）",
         {}},
        {"not found",
         {404, "Not Found", "text/html", "nope"},
         "请求失败：服务器拒绝了请求（404）",
         {}},
        {"unacceptable content type",
         {200, "", "text/html; charset=utf-8", "<html/>"},
         "请求失败：服务器的答复无法识别",
         {}},
        {"application/xml accepted", {200, "", "application/xml", "<a>x</a>"}, {}, "<a>x</a>"},
        {"charset named by the reply",
         {200, "", "text/xml; charset=GBK", std::string("<a>\xd6\xd0</a>")},
         {},
         QStringLiteral("<a>中</a>")},
        {"unknown charset reads as UTF-8",
         {200, "", "text/xml; charset=x-nonsense", "<a>中</a>"},
         {},
         QStringLiteral("<a>中</a>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pinned_service_t web;
        web.service().set_fault("/service/clientex.asmx", c.fault);
        const QByteArray body = soapEnvelope("GetUserInfo", {});
        const SendOutcome outcome =
            sendAndWait(client, soapRequest(web.base(), body), body, TrustPolicy::pinned);
        ASSERT_TRUE(outcome.done);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.text, c.text);
    }
}

// Puts the request time limit back when a test that shortened it ends, so the cases after it in
// the same process run under the standard limit.
class HttpTimingGuard {
public:
    HttpTimingGuard() : saved_(platform::httpTiming()) {}
    HttpTimingGuard(const HttpTimingGuard&) = delete;
    HttpTimingGuard& operator=(const HttpTimingGuard&) = delete;
    ~HttpTimingGuard() { platform::httpTiming() = saved_; }

private:
    platform::HttpTiming saved_;
};

TEST(HttpClient, StalledServerEndsInTheTimeLimit) {
    HttpClient client;
    pinned_service_t web;
    kx::sim::web_fault_t stall;
    stall.stall = true;
    web.service().set_fault("/service/clientex.asmx", stall);
    HttpTimingGuard timing;
    platform::httpTiming().requestTimeout = std::chrono::milliseconds(300);
    const QByteArray body = soapEnvelope("GetUserInfo", {});
    const SendOutcome outcome =
        sendAndWait(client, soapRequest(web.base(), body), body, TrustPolicy::pinned);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.error, QString::fromUtf8(platform::kRequestTimedOutText));
    web.service().clear_faults();
}

// A request belongs to its owner: the owner destroyed while the server stalls aborts the
// transfer, and neither handler runs. The transfer ends cancelled, long before the server would
// have ended its hold or the client's own time limit.
TEST(HttpClient, OwnerDestroyedWhileItRunsAbortsTheTransferAndRunsNoHandler) {
    pinned_service_t web;
    kx::sim::web_fault_t stall;
    stall.stall = true;
    web.service().set_fault("/service/clientex.asmx", stall);
    HttpClient client;
    bool handled = false;
    auto owner = std::make_unique<QObject>();
    const QByteArray body = soapEnvelope("GetUserInfo", {});
    client.send(
        soapRequest(web.base(), body), body, TrustPolicy::pinned,
        [&handled](const QString&) { handled = true; },
        [&handled](const QString&) { handled = true; }, owner.get());
    ASSERT_TRUE(QTest::qWaitFor(
        [&web] { return web.service().count("/service/clientex.asmx") > 0; }, requestEndBound()));
    owner.reset();
    EXPECT_TRUE(
        QTest::qWaitFor([&client] { return client.activity().open == 0; }, requestEndBound()));
    EXPECT_EQ(client.activity().cancelled, 1u);
    QCoreApplication::processEvents();
    EXPECT_FALSE(handled);
    web.service().clear_faults();
}

// An owner destroyed before its request has left: nothing is sent. A request asked after it
// (the client makes them in the order asked) marks when it would have gone.
TEST(HttpClient, OwnerDestroyedBeforeTheRequestLeavesSendsNothing) {
    pinned_service_t web;
    HttpClient client;
    // The client's own thread, where the request would leave from, is held until the owner has
    // gone (or a hang bound has passed), however fast it would otherwise be.
    QSemaphore ownerGone;
    QMetaObject::invokeMethod(
        client.requestThreadObject(), [&ownerGone] { ownerGone.tryAcquire(1, 30000); },
        Qt::QueuedConnection);
    bool handled = false;
    auto owner = std::make_unique<QObject>();
    const QByteArray body = soapEnvelope("GetUserInfo", {});
    client.send(
        soapRequest(web.base(), body), body, TrustPolicy::pinned,
        [&handled](const QString&) { handled = true; },
        [&handled](const QString&) { handled = true; }, owner.get());
    owner.reset();
    ownerGone.release();
    const SendOutcome marker =
        sendAndWait(client, soapRequest(web.base(), body), body, TrustPolicy::pinned);
    ASSERT_TRUE(marker.done);
    QCoreApplication::processEvents();
    EXPECT_EQ(web.service().count("/service/clientex.asmx"), 1u);
    EXPECT_FALSE(handled);
}

// An owner that lives on while it sends request after request keeps nothing of the answered
// ones: what watched it for each is undone with the request.
TEST(HttpClient, ALongLivedOwnerHoldsNothingOfItsAnsweredRequests) {
    pinned_service_t web;
    HttpClient client;
    struct Owner : QObject {
        int watchers() const { return receivers(SIGNAL(destroyed(QObject*))); }
    } owner;
    const int before = owner.watchers();
    const QByteArray body = soapEnvelope("GetUserInfo", {});
    int answered = 0;
    const auto ended = [&answered](auto&&...) { ++answered; };
    for (int i = 0; i < 3; ++i)
        client.send(soapRequest(web.base(), body), body, TrustPolicy::pinned, ended, ended, &owner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 3; }, requestEndBound()));
    EXPECT_EQ(owner.watchers(), before);
}

// A caller's handlers are held, run and let go of on the main thread only, though requests with
// a body are made on the client's own thread: nothing a handler holds is destroyed elsewhere,
// whether the request was answered, answered in pieces, or dropped with its owner, nor when the
// client ends.
TEST(HttpClient, ARequestsHandlersAreLetGoOfOnTheMainThreadOnly) {
    pinned_service_t web;
    // Counts the copies of it destroyed on a thread other than the main one.
    struct Witness {
        std::shared_ptr<std::atomic<int>> elsewhere;
        Witness(const Witness&) = default;
        explicit Witness(std::shared_ptr<std::atomic<int>> counter)
            : elsewhere(std::move(counter)) {}
        ~Witness() {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++*elsewhere;
        }
    };
    const auto elsewhere = std::make_shared<std::atomic<int>>(0);
    {
        HttpClient client;
        const Witness witness(elsewhere);
        int answered = 0;
        const auto ended = [witness, &answered](auto&&...) { ++answered; };
        const QByteArray body = soapEnvelope("GetUserInfo", {});
        client.send(soapRequest(web.base(), body), body, TrustPolicy::pinned, ended, ended);
        client.sendForPieces(
            soapRequest(web.base(), body), body, TrustPolicy::pinned, [witness](auto&&...) {},
            ended, ended);
        auto owner = std::make_unique<QObject>();
        client.send(soapRequest(web.base(), body), body, TrustPolicy::pinned, ended, ended,
                    owner.get());
        owner.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 2; }, requestEndBound()));
    }  // the client ends, and its thread with what it held
    EXPECT_EQ(elsewhere->load(), 0) << "a handler was let go of off the main thread";
}

namespace {

struct BatchOutcome {
    std::vector<std::pair<int, int>> progress;
    std::vector<HttpResult> results;
    bool done = false;
};

platform::UploadRequest picture(const QString& base, int index) {
    const QString day = QStringLiteral("2026-12-13");
    const std::string hash = kx::sim::md5_hex("kxInspectUpload1" + day.toStdString());
    platform::UploadRequest upload;
    upload.url = QUrl(base + QStringLiteral("/Inspect.aspx?ImageType=1&HappenTime=%1&Hash=%2")
                                 .arg(day, QString::fromStdString(hash)));
    upload.files.push_back({"image[]", QStringLiteral("image_%1.jpg").arg(index), "image/jpeg",
                            QByteArray(1000 + index, char(index))});
    upload.policy = TrustPolicy::pinned;
    return upload;
}

// `onProgress` runs after each entry ends and before the next one starts.
BatchOutcome runBatch(HttpClient& client, std::vector<platform::UploadRequest> uploads,
                      std::function<void(int finished)> onProgress = {}) {
    const int count = int(uploads.size());
    auto outcome = std::make_shared<BatchOutcome>();
    client.uploadBatch(
        std::move(uploads),
        [outcome, onProgress](int finished, int total) {
            EXPECT_FALSE(outcome->done);
            outcome->progress.emplace_back(finished, total);
            if (onProgress) onProgress(finished);
        },
        [outcome](const std::vector<HttpResult>& results) {
            EXPECT_FALSE(outcome->done) << "completion ran twice";
            outcome->results = results;
            outcome->done = true;
        });
    EXPECT_FALSE(outcome->done) << "completion ran inside the call";
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, requestEndBound(count + 1)));
    return *outcome;
}

}  // namespace

TEST(HttpClient, UploadBatchRunsInOrderAndSeesEveryReply) {
    HttpClient client;
    pinned_service_t web;
    // The second upload meets a server error: one failed entry, the batch goes on.
    kx::sim::web_fault_t failSecond{500, "Internal Server Error", "text/plain", "boom"};
    failSecond.skip = 1;
    failSecond.times = 1;
    web.service().set_fault("/Inspect.aspx", failSecond);

    const BatchOutcome outcome =
        runBatch(client, {picture(web.base(), 1), picture(web.base(), 2), picture(web.base(), 3)});
    EXPECT_EQ(outcome.progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    ASSERT_EQ(outcome.results.size(), 3u);
    EXPECT_TRUE(outcome.results[0].ok());
    EXPECT_TRUE(outcome.results[0].body.startsWith("OK&"));
    EXPECT_TRUE(outcome.results[0].body.contains("image_1.jpg,;"));
    EXPECT_EQ(outcome.results[1].status, 500);
    EXPECT_EQ(outcome.results[1].error, QStringLiteral("请求失败：服务器出错（500）"));
    EXPECT_TRUE(outcome.results[2].ok());
    EXPECT_TRUE(outcome.results[2].body.contains("image_3.jpg"));

    const auto requests = web.service().requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.files, 1u);
        EXPECT_EQ(r.path, "/Inspect.aspx");
        EXPECT_EQ(r.content_type.rfind("multipart/form-data; boundary=", 0), 0u);
    }
}

TEST(HttpClient, EmptyUploadBatchCompletesAtOnceWithNothing) {
    HttpClient client;
    const BatchOutcome outcome = runBatch(client, {});
    EXPECT_TRUE(outcome.progress.empty());
    EXPECT_TRUE(outcome.results.empty());
}

// An upload the server holds without answering ends as one timed-out entry, and the batch goes
// on: the next upload is answered. The server holds every upload until the first entry has ended
// (a hold for one request alone would catch the second upload when the first ran out of time
// before it reached the server); then it lets go, and the next upload has the usual time limit.
// The first upload's limit is short, so that the case is quick, but the hold is what is to end
// it: a try in which the server had not had the whole upload when the client gave up (a
// sanitized TLS handshake on a crowded machine takes seconds) is made again with twice the
// limit, up to the usual one.
TEST(HttpClient, StalledUploadIsOneTimedOutEntry) {
    HttpClient client;
    pinned_service_t web;
    kx::sim::web_fault_t stall;
    stall.stall = true;
    HttpTimingGuard timing;
    const platform::HttpTiming usual = platform::httpTiming();
    bool held = false;
    for (auto limit = std::chrono::milliseconds(300); !held && limit < usual.requestTimeout;
         limit *= 2) {
        SCOPED_TRACE(testing::Message() << "first upload's limit " << limit.count() << " ms");
        web.service().clear_requests();
        web.service().set_fault("/Inspect.aspx", stall);
        platform::httpTiming().requestTimeout = limit;
        const auto started = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point firstEnded;
        const BatchOutcome outcome =
            runBatch(client, {picture(web.base(), 1), picture(web.base(), 2)}, [&](int finished) {
                if (finished != 1) return;
                firstEnded = std::chrono::steady_clock::now();
                platform::httpTiming() = usual;
                web.service().clear_faults();
            });
        ASSERT_EQ(outcome.results.size(), 2u);
        EXPECT_EQ(outcome.results[0].error, QString::fromUtf8(platform::kRequestTimedOutText));
        EXPECT_TRUE(outcome.results[1].ok()) << outcome.results[1].error.toStdString();
        // The second upload leaves after the first has ended: an upload the server had whole
        // before then is this try's first (the service keeps no form's parts, only their count).
        for (const auto& r : web.service().requests())
            held |= r.files == 1 && r.head_time >= started && r.body_time < firstEnded;
    }
    EXPECT_TRUE(held) << "the first upload never reached the server within its time limit";
}

// No JSON, and JSON that names a member twice (Qt's parser never frees the member it drops).
TEST(HttpClient, JsonPostRefusesANonJsonReply) {
    for (const char* body : {"{broken", "{\"ResultCode\":[1],\"ResultCode\":[1]}",
                             "{\"a\":{\"b\":{},\"\\u0062\":{}}}"}) {
        SCOPED_TRACE(body);
        HttpClient client;
        pinned_service_t web;
        web.service().set_fault("/api/Attendance/Sign", {200, "", "application/json", body});
        QString error;
        bool done = false;
        client.postJson(
            QUrl(web.base() + "/api/Attendance/Sign"), QVariantMap{{"type", 1}},
            TrustPolicy::pinned, [&](const QVariant&) { done = true; },
            [&](const QString& e) {
                error = e;
                done = true;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
        EXPECT_EQ(error, QString::fromUtf8(platform::kUnacceptableReplyText))
            << error.toStdString();
    }
}

namespace {

// One request as a scripted peer read it.
struct PeerRequest {
    QByteArray method;
    QByteArray path;
    QByteArray body;
    QByteArray head;  // the header lines, as they came
};

// A TLS server on loopback under a CA the client pins, answering every request from a script: it
// reads one whole request (the headers and the body its Content-Length names), records it, writes
// what the script gives for it (nothing at all is allowed) and closes the connection, or, kept
// alive, waits on it for the next request.
class ScriptedTlsPeer : public QTcpServer {
public:
    using Script = std::function<QByteArray(const PeerRequest& request, int index)>;

    explicit ScriptedTlsPeer(Script script, bool keepAlive = false)
        : script_(std::move(script)), keepAlive_(keepAlive) {
        const kx::test::pem_pair_t server = ca_.issue("127.0.0.1");
        certificate_ = QSslCertificate(QByteArray::fromStdString(server.cert), QSsl::Pem);
        key_ = QSslKey(QByteArray::fromStdString(server.key), QSsl::Ec);
        platform::setPinnedCertificates(
            QSslCertificate::fromData(QByteArray::fromStdString(ca_.pem().cert), QSsl::Pem));
        listen(QHostAddress::LocalHost);
    }

    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }
    const std::vector<PeerRequest>& requests() const { return requests_; }
    int connections() const { return connections_; }
    QSslCertificate caCertificate() const {
        return QSslCertificate(QByteArray::fromStdString(ca_.pem().cert), QSsl::Pem);
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        ++connections_;
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            for (;;) {
                const int end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                qint64 length = 0;
                for (const QByteArray& line : lines)
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                if (buffer->size() < end + 4 + length) return;
                PeerRequest request{first.value(0), first.value(1),
                                    buffer->mid(end + 4, int(length)), buffer->left(end)};
                buffer->remove(0, end + 4 + int(length));
                requests_.push_back(request);
                socket->write(script_(request, int(requests_.size()) - 1));
                if (!keepAlive_) return socket->disconnectFromHost();
            }
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    kx::test::test_ca_t ca_{"kx test scripted peer CA"};
    QSslCertificate certificate_;
    QSslKey key_;
    Script script_;
    bool keepAlive_;
    std::vector<PeerRequest> requests_;
    int connections_ = 0;
};

// What one request through the client's public calls ended with.
struct CallOutcome {
    bool done = false;
    bool succeeded = false;
    QString error;
};

enum class Call { soapPost, jsonPost, upload, soapPostForBytes, get };

// Starts `call` against `base` with a body that carries a password (a GET carries none);
// `outcome` tells when it has ended.
void startCall(HttpClient& client, Call call, const QString& base,
               const std::shared_ptr<CallOutcome>& outcome) {
    auto ok = [outcome](auto&&...) {
        outcome->succeeded = true;
        outcome->done = true;
    };
    auto failed = [outcome](const QString& error) {
        outcome->error = error;
        outcome->done = true;
    };
    switch (call) {
        case Call::soapPost: {
            const QByteArray body =
                soapEnvelope("AuthenticateV2", {{"name", kSignIn}, {"pass", kPassword}});
            client.send(soapRequest(base, body), body, TrustPolicy::pinned, ok, failed);
            break;
        }
        case Call::jsonPost:
            client.postJson(QUrl(base + "/api/Attendance/Sign"), QVariantMap{{"pass", kPassword}},
                            TrustPolicy::pinned, ok, failed);
            break;
        case Call::upload: {
            platform::UploadRequest upload;
            upload.url = QUrl(base + "/Inspect.aspx");
            upload.fields = {{"pass", kPassword}};
            upload.files.push_back({"image[]", "a.jpg", "image/jpeg", QByteArray(3000, 'x')});
            client.uploadBatch({upload}, {}, [outcome](const std::vector<HttpResult>& results) {
                outcome->succeeded = results.size() == 1 && results[0].ok();
                if (!outcome->succeeded && !results.empty()) outcome->error = results[0].error;
                outcome->done = true;
            });
            break;
        }
        case Call::soapPostForBytes: {
            const QByteArray body =
                soapEnvelope("AuthenticateV2", {{"name", kSignIn}, {"pass", kPassword}});
            client.sendForBytes(soapRequest(base, body), body, TrustPolicy::pinned, ok, failed);
            break;
        }
        case Call::get:
            client.run(QNetworkRequest(QUrl(base + "/images/shop.png")), "GET", {},
                       TrustPolicy::pinned, [outcome](const HttpResult& result) {
                           outcome->succeeded = result.ok();
                           outcome->error = result.error;
                           outcome->done = true;
                       });
            break;
    }
}

// Runs `call` against `base` with a body that carries a password.
CallOutcome callAndWait(HttpClient& client, Call call, const QString& base) {
    auto outcome = std::make_shared<CallOutcome>();
    startCall(client, call, base, outcome);
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, requestEndBound()));
    return *outcome;
}

const char* callName(Call call) {
    switch (call) {
        case Call::soapPost:
            return "SOAP post";
        case Call::jsonPost:
            return "JSON post";
        case Call::upload:
            return "upload";
        case Call::soapPostForBytes:
            return "SOAP post for bytes";
        case Call::get:
            return "GET";
    }
    return "?";
}

}  // namespace

// A server that reads the request and drops the connection without a word: the body reached it
// exactly once and the caller hears of the failure; Qt's network layer would otherwise post the
// same body again on fresh connections.
TEST(HttpClient, DroppedConnectionSendsTheBodyExactlyOnce) {
    HttpClient client;
    for (Call call : {Call::soapPost, Call::jsonPost, Call::upload}) {
        SCOPED_TRACE(callName(call));
        ScriptedTlsPeer peer([](const PeerRequest&, int) { return QByteArray(); });
        const CallOutcome outcome = callAndWait(client, call, peer.base());
        ASSERT_TRUE(outcome.done);
        EXPECT_FALSE(outcome.succeeded);
        // The app's own words, not the network layer's "Unknown error".
        EXPECT_EQ(outcome.error, QString::fromUtf8(platform::kTransportFailedText));
        ASSERT_EQ(peer.requests().size(), 1u);
        EXPECT_TRUE(peer.requests()[0].body.contains("lisi"));
    }
}

// A reply that names 5000 bytes and stops after 100: the status said 200, but the transport
// failed, and that wins: the success handler never sees the cut body.
TEST(HttpClient, ReplyCutShortAfterSuccessStatusIsAFailure) {
    HttpClient client;
    for (Call call : {Call::soapPost, Call::jsonPost, Call::upload}) {
        SCOPED_TRACE(callName(call));
        ScriptedTlsPeer peer([call](const PeerRequest&, int) {
            const QByteArray type = call == Call::jsonPost ? "application/json" : "text/xml";
            return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: 5000\r\n\r\n" +
                   QByteArray(100, ' ');
        });
        const CallOutcome outcome = callAndWait(client, call, peer.base());
        ASSERT_TRUE(outcome.done);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_FALSE(outcome.error.isEmpty());
        EXPECT_EQ(peer.requests().size(), 1u);
    }
}

// With no time for more, each main-thread step takes one slice of a large body: the body still
// arrives whole and in order, over many steps.
TEST(HttpClient, ALargeBodyTakenOneSliceAStepArrivesWhole) {
    HttpClient client;
    const auto saved = platform::httpTiming();
    platform::httpTiming().bodyStepBudget = std::chrono::milliseconds(0);
    QByteArray xml = "<?xml version=\"1.0\"?><R>";
    for (int i = 0; xml.size() < 2 * 1024 * 1024 + 333; ++i)
        xml += "<I>" + QByteArray::number(i) + "</I>";
    xml += "</R>";
    ScriptedTlsPeer peer([&](const PeerRequest&, int) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
               QByteArray::number(xml.size()) + "\r\n\r\n" + xml;
    });
    const QByteArray body = soapEnvelope("GetDeviceList", {});
    QByteArrayList pieces;
    bool done = false;
    client.sendForBytes(
        soapRequest(peer.base(), body), body, TrustPolicy::pinned,
        [&](const QByteArrayList& p, const QByteArray&) {
            pieces = p;
            done = true;
        },
        [&](const QString&) { done = true; });
    const bool arrived = QTest::qWaitFor([&] { return done; }, requestEndBound());
    platform::httpTiming() = saved;
    ASSERT_TRUE(arrived);
    EXPECT_EQ(pieces.join(), xml);
    EXPECT_GE(pieces.size(), 8);  // 256 KiB at most each
}

// A large reply (several slices of the body the client takes per step) arrives whole and in
// order through both forms: as text, and as the pieces a reader joins elsewhere; a refused one
// reaches neither form's success.
TEST(HttpClient, LargeReplyBodiesArriveWholeAsTextAndAsPieces) {
    HttpClient client;
    QByteArray xml = "<?xml version=\"1.0\"?><R>";
    for (int i = 0; xml.size() < 3 * 1024 * 1024 + 777; ++i)
        xml += "<I>" + QByteArray::number(i) + " \xE5\xBA\x97</I>";
    xml += "</R>";
    ScriptedTlsPeer peer([&](const PeerRequest&, int) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
               QByteArray::number(xml.size()) + "\r\n\r\n" + xml;
    });
    const QByteArray body = soapEnvelope("GetDeviceList", {});
    QString text;
    bool textDone = false;
    client.send(
        soapRequest(peer.base(), body), body, TrustPolicy::pinned,
        [&](const QString& t) {
            text = t;
            textDone = true;
        },
        [&](const QString&) { textDone = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return textDone; }, requestEndBound()));
    EXPECT_EQ(text, QString::fromUtf8(xml));

    QByteArrayList pieces;
    QByteArray type;
    bool piecesDone = false;
    client.sendForBytes(
        soapRequest(peer.base(), body), body, TrustPolicy::pinned,
        [&](const QByteArrayList& p, const QByteArray& t) {
            pieces = p;
            type = t;
            piecesDone = true;
        },
        [&](const QString&) { piecesDone = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return piecesDone; }, requestEndBound()));
    EXPECT_EQ(pieces.join(), xml);
    EXPECT_EQ(type, "text/xml; charset=utf-8");
    for (const QByteArray& piece : pieces) EXPECT_LE(piece.size(), 1 << 20);

    ScriptedTlsPeer refusing([&](const PeerRequest&, int) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
               QByteArray::number(xml.size()) + "\r\n\r\n" + xml;
    });
    QString error;
    bool refusedDone = false;
    client.sendForBytes(
        soapRequest(refusing.base(), body), body, TrustPolicy::pinned,
        [&](const QByteArrayList&, const QByteArray&) { refusedDone = true; },
        [&](const QString& e) {
            error = e;
            refusedDone = true;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refusedDone; }, requestEndBound()));
    EXPECT_EQ(error, "请求失败：服务器的答复无法识别");
}

// A large reply's body handed on as it arrives: every piece in order (joined, the body), none
// kept for the end; with a reader that lags behind, the client never runs more than its bound
// ahead of it and still delivers everything once the reader catches up. A refused reply hands
// nothing on, and a reply cut short after its pieces came ends as a failure.
TEST(HttpClient, BodiesHandedOnAsTheyArriveStayWithinTheirBound) {
    HttpClient client;
    const auto saved = platform::httpTiming();
    platform::httpTiming().piecesAheadBytes = 512 << 10;  // two slices
    QByteArray xml = "<?xml version=\"1.0\"?><R>";
    for (int i = 0; xml.size() < 4 * 1024 * 1024 + 555; ++i)
        xml += "<I>" + QByteArray::number(i) + " \xE5\xBA\x97</I>";
    xml += "</R>";
    ScriptedTlsPeer peer([&](const PeerRequest&, int) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
               QByteArray::number(xml.size()) + "\r\n\r\n" + xml;
    });
    const QByteArray body = soapEnvelope("GetDeviceList", {});
    QByteArray handed;
    QByteArrayList rest;
    std::vector<std::shared_ptr<platform::PieceFlow>> unread;
    std::size_t mostUnread = 0;
    bool done = false;
    QString error;
    // The reader reads what it was given a little later, a few pieces at a time.
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        for (int i = 0; i < 2 && !unread.empty(); ++i) {
            unread.front()->read();
            unread.erase(unread.begin());
        }
    });
    reader.start(5);
    client.sendForPieces(
        soapRequest(peer.base(), body), body, TrustPolicy::pinned,
        [&](const QByteArray& piece, const QByteArray& type,
            const std::shared_ptr<platform::PieceFlow>& flow) {
            EXPECT_EQ(type, "text/xml; charset=utf-8");
            handed += piece;
            unread.push_back(flow);
            mostUnread = std::max(mostUnread, unread.size());
        },
        [&](const QByteArrayList& pieces, const QByteArray&) {
            rest = pieces;
            done = true;
        },
        [&](const QString& e) {
            error = e;
            done = true;
        });
    const bool arrived = QTest::qWaitFor([&] { return done; }, requestEndBound());
    platform::httpTiming() = saved;
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(error.isNull()) << error.toStdString();
    EXPECT_EQ(handed, xml);
    EXPECT_TRUE(rest.isEmpty());
    EXPECT_LE(mostUnread, 3u);  // the bound, and the piece that went over it

    for (const QByteArray& head :
         {QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9000\r\n\r\n"),
          QByteArray("HTTP/1.1 500 Oops\r\nContent-Type: text/xml\r\nContent-Length: 9000\r\n\r\n"),
          QByteArray(
              "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 99000\r\n\r\n")}) {
        SCOPED_TRACE(head.toStdString());
        const bool cutShort = head.contains("99000");
        ScriptedTlsPeer refusing([&](const PeerRequest&, int) { return head + xml.left(9000); });
        QByteArray got;
        bool failed = false;
        bool ended = false;
        client.sendForPieces(
            soapRequest(refusing.base(), body), body, TrustPolicy::pinned,
            [&](const QByteArray& piece, const QByteArray&,
                const std::shared_ptr<platform::PieceFlow>& flow) {
                got += piece;
                flow->read();
            },
            [&](const QByteArrayList&, const QByteArray&) { ended = true; },
            [&](const QString&) { failed = ended = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, requestEndBound()));
        EXPECT_TRUE(failed);
        if (!cutShort) {
            EXPECT_TRUE(got.isEmpty());
        }
    }
}

// Redirects: a request with a body follows none (a 307 or 308 would post the password again, to
// wherever it names), so its 3xx status is the failure; a request without one follows a redirect
// to the same https host and port only.
TEST(HttpClient, RedirectsAreFollowedOnlyWithoutABodyAndOnlyOnTheSameHttpsHost) {
    HttpClient client;
    struct Case {
        const char* what;
        QByteArray method;
        int status;
        QByteArray reason;
        QString location;  // "%1": the peer's port
        bool followed;
        QString error;  // null: success
    };
    const Case cases[] = {
        {"POST, 307 same host", "POST", 307, "Temporary Redirect", "https://127.0.0.1:%1/again",
         false, "请求失败：服务器答复异常（307）"},
        {"POST, 308 same host", "POST", 308, "Permanent Redirect", "https://127.0.0.1:%1/again",
         false, "请求失败：服务器答复异常（308）"},
        {"POST, 302 same host", "POST", 302, "Found", "/again", false,
         "请求失败：服务器答复异常（302）"},
        {"GET, 302 same host", "GET", 302, "Found", "/again", true, {}},
        {"GET, 301 another host", "GET", 301, "Moved Permanently", "https://localhost:%1/again",
         false, platform::kRedirectRefusedText},
        {"GET, 302 plain http", "GET", 302, "Found", "http://127.0.0.1:%1/again", false,
         platform::kRedirectRefusedText},
        {"GET, 302 another port", "GET", 302, "Found", "https://127.0.0.1:1/again", false,
         platform::kRedirectRefusedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray location;
        ScriptedTlsPeer peer([&](const PeerRequest&, int index) -> QByteArray {
            if (index > 0)
                return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n\r\n<a/>";
            return "HTTP/1.1 " + QByteArray::number(c.status) + ' ' + c.reason +
                   "\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
        });
        location = c.location.arg(peer.serverPort()).toLatin1();
        QNetworkRequest request(QUrl(peer.base() + "/first"));
        const QByteArray body = c.method == "POST" ? QByteArray("pass=secret") : QByteArray();
        HttpResult result;
        bool done = false;
        client.run(request, c.method, body, TrustPolicy::pinned, [&](HttpResult r) {
            result = std::move(r);
            done = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
        if (c.error.isNull()) {
            EXPECT_TRUE(result.ok()) << result.error.toStdString();
            EXPECT_EQ(result.body, QByteArray("<a/>"));
        } else {
            EXPECT_EQ(result.error.toStdString(), c.error.toStdString());
        }
        ASSERT_EQ(peer.requests().size(), c.followed ? 2u : 1u);
        if (c.followed) {
            EXPECT_EQ(peer.requests()[1].path, QByteArray("/again"));
        }
        EXPECT_EQ(peer.requests()[0].body, body);
    }
}

// An address that is not https is refused before anything is sent: every call fails with the
// refusal, later on the main thread, and a server listening there hears nothing.
TEST(HttpClient, PlainHttpAddressIsRefusedAndNothingIsSent) {
    HttpClient client;
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&plain, &QTcpServer::newConnection, [&] { ++connections; });
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(plain.serverPort());
    for (Call call : {Call::soapPost, Call::jsonPost, Call::upload}) {
        SCOPED_TRACE(callName(call));
        const CallOutcome outcome = callAndWait(client, call, base);
        ASSERT_TRUE(outcome.done);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.error, QString::fromUtf8(platform::kNotHttpsText));
    }
    bool done = false;
    bool ranInside = true;
    client.run(QNetworkRequest(QUrl(base + "/page")), "GET", {}, TrustPolicy::system,
               [&](HttpResult result) {
                   EXPECT_EQ(result.error, QString::fromUtf8(platform::kNotHttpsText));
                   done = true;
               });
    ranInside = done;
    EXPECT_FALSE(ranInside) << "the refusal came inside the call";
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(connections, 0);
}

// One host and port, two certificates: the server's, which only the system trusts, and the
// pinned CA, which did not issue it. A request under the system's trust opens a connection that
// stays open; a pinned request after it to the same host and port must not ride that connection
// (its certificate was never checked against the pinned CA): it opens its own and is refused, and
// its body (the password) reaches nobody. The reverse order refuses the pinned request the same.
TEST(HttpClient, APinnedRequestNeverRidesAConnectionOpenedUnderTheSystemTrust) {
    const QByteArray xml = "<?xml version=\"1.0\"?><R/>";
    for (const bool systemFirst : {true, false}) {
        SCOPED_TRACE(systemFirst ? "system trust first" : "pinned first");
        HttpClient client;
        ScriptedTlsPeer peer(
            [&](const PeerRequest&, int) {
                return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: keep-alive\r\n"
                       "Content-Length: " +
                       QByteArray::number(xml.size()) + "\r\n\r\n" + xml;
            },
            true);
        system_trusts_ca_t trusted(peer.caCertificate());
        kx::test::test_ca_t pinned("kx test other pinned CA");
        platform::setPinnedCertificates(
            QSslCertificate::fromData(QByteArray::fromStdString(pinned.pem().cert), QSsl::Pem));

        auto systemRequest = [&] {
            const QByteArray body = soapEnvelope("GetShopInfo", {{"shopId", "7"}});
            return sendAndWait(client, soapRequest(peer.base(), body), body, TrustPolicy::system);
        };
        if (systemFirst) {
            const SendOutcome opened = systemRequest();
            ASSERT_TRUE(opened.done);
            ASSERT_TRUE(opened.error.isNull()) << opened.error.toStdString();
            ASSERT_EQ(peer.connections(), 1);
        }
        const std::size_t before = peer.requests().size();
        const QByteArray secret =
            soapEnvelope("ModifyPassword", {{"oldPassword", kPassword}, {"newPassword", "n3w&pw"}},
                         kSignIn, kPassword);
        const SendOutcome refused =
            sendAndWait(client, soapRequest(peer.base(), secret), secret, TrustPolicy::pinned);
        ASSERT_TRUE(refused.done);
        EXPECT_EQ(refused.error, QString::fromUtf8(platform::kCertificateRefusedText));
        EXPECT_EQ(peer.requests().size(), before) << "the password reached the server";
        if (!systemFirst) {
            const SendOutcome opened = systemRequest();
            ASSERT_TRUE(opened.done);
            EXPECT_TRUE(opened.error.isNull()) << opened.error.toStdString();
        }
    }
}

namespace {

// What a request of one kind, asked under the system's trust, ended with: the reply text (the
// upload's and the JSON post's too) or the failure.
struct SystemTrustOutcome {
    bool done = false;
    QString text;
    QString error;
};

enum class Kind { soapPost, upload, jsonPost };

SystemTrustOutcome askUnderSystemTrust(HttpClient& client, Kind kind, const QString& base) {
    auto outcome = std::make_shared<SystemTrustOutcome>();
    auto failed = [outcome](const QString& error) {
        outcome->error = error;
        outcome->done = true;
    };
    switch (kind) {
        case Kind::soapPost: {
            // Without the credentials header: the session cookie alone names the caller.
            const QByteArray body = soapEnvelope("GetUserInfo", {});
            client.send(
                soapRequest(base, body), body, TrustPolicy::system,
                [outcome](const QString& text) {
                    outcome->text = text;
                    outcome->done = true;
                },
                failed);
            break;
        }
        case Kind::upload: {
            platform::UploadRequest upload = picture(base, 1);
            upload.policy = TrustPolicy::system;
            client.uploadBatch({upload}, {}, [outcome](const std::vector<HttpResult>& results) {
                if (results.size() == 1 && results[0].ok())
                    outcome->text = QString::fromUtf8(results[0].body);
                else
                    outcome->error = results.empty() ? QStringLiteral("none") : results[0].error;
                outcome->done = true;
            });
            break;
        }
        case Kind::jsonPost:
            client.postJson(
                QUrl(base + "/api/Attendance/Sign"), checkInRecord(), TrustPolicy::system,
                [outcome](const QVariant& object) {
                    outcome->text = QString::fromUtf8(QJsonDocument::fromVariant(object).toJson());
                    outcome->done = true;
                },
                failed);
            break;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, requestEndBound()));
    return *outcome;
}

}  // namespace

// The session cookie is the account for as long as it lives, so it goes only where the pinned
// certificates vouch for the server. The service's server holds a certificate of the pinned CA
// that the system does not trust; an impostor on the same host holds one of its own CA, which the
// system trusts and the app does not pin. Once signed in, each kind of request asked under the
// system's trust goes to the service's host over a pinned connection: the service answers every
// one for the signed-in user (its certificate is pinned, though the system does not trust it),
// and the impostor hears nothing at all. A client that has not been told the host is the
// service's reaches the impostor under the system's trust, with no cookie.
TEST(HttpClient, TheSessionCookieGoesOnlyWhereThePinnedCertificatesVouchForTheServer) {
    impostor_service_t impostor;
    pinned_service_t web;
    for (const bool serviceHost : {true, false}) {
        SCOPED_TRACE(serviceHost ? "the service's host" : "a host not named the service's");
        HttpClient client;
        if (serviceHost) client.setServiceHosts({QStringLiteral("127.0.0.1")});
        ASSERT_TRUE(signIn(client, web).error.isNull());
        impostor.service().clear_requests();
        for (const Kind kind : {Kind::soapPost, Kind::upload, Kind::jsonPost}) {
            SCOPED_TRACE(int(kind));
            const SystemTrustOutcome fake = askUnderSystemTrust(client, kind, impostor.base());
            if (serviceHost) {
                EXPECT_FALSE(fake.error.isNull());
                const SystemTrustOutcome real = askUnderSystemTrust(client, kind, web.base());
                EXPECT_TRUE(real.error.isNull()) << real.error.toStdString();
                const char* expected[] = {"<NickName>李四</NickName>", "OK&", "\"ResultCode\": 1"};
                EXPECT_TRUE(real.text.contains(QString::fromUtf8(expected[int(kind)])))
                    << real.text.toStdString();
            }
        }
        const auto heard = impostor.service().requests();
        EXPECT_EQ(withSessionCookie(heard), 0u) << "the impostor got the session cookie";
        if (serviceHost) {
            EXPECT_TRUE(heard.empty()) << "a request reached the impostor";
        } else {
            EXPECT_EQ(heard.size(), 3u) << "the system trusts the impostor";
        }
    }
}

// An impostor on the service's host (a certificate the system trusts, the app does not pin):
// every kind of request to it fails with the refused certificate's words, not the network's, and
// the log names the host; it hears nothing. A server that is not there is a network failure.
TEST(HttpClient, ARefusedCertificateIsToldAsSuch) {
    kx_test::log_lines log;
    impostor_service_t impostor;
    pinned_service_t web;  // the pinned CA is the service's, not the impostor's
    HttpClient client;
    client.setServiceHosts({QStringLiteral("127.0.0.1")});
    for (Call call : {Call::soapPost, Call::jsonPost, Call::upload}) {
        SCOPED_TRACE(callName(call));
        const CallOutcome refused = callAndWait(client, call, impostor.base());
        ASSERT_TRUE(refused.done);
        EXPECT_FALSE(refused.succeeded);
        EXPECT_EQ(refused.error, QString::fromUtf8(platform::kCertificateRefusedText));
        const CallOutcome absent = callAndWait(client, call, QStringLiteral("https://127.0.0.1:1"));
        ASSERT_TRUE(absent.done);
        EXPECT_EQ(absent.error, QString::fromUtf8(platform::kTransportFailedText));
    }
    EXPECT_TRUE(impostor.service().requests().empty()) << "a request reached the impostor";
    EXPECT_GE(log.containing(QStringLiteral("certificate of")).filter("127.0.0.1").size(), 3);
}

// Requests that meet a refused certificate together: Qt's HTTP layer tells only the one whose
// handshake met the certificate of it, and fails those that waited for a connection with the
// handshake's failure alone. Each is told as a refused certificate all the same, of every kind
// of request, 24 at once (on the main thread's connections and on the client's own thread's),
// from an impostor on the service's host and from a server elsewhere under a certificate nobody
// trusts; so is a server that speaks no TLS where https was asked. A server that is not there
// stays a network failure.
TEST(HttpClient, RequestsThatMeetARefusedCertificateTogetherAreEachToldAsSuch) {
    impostor_service_t impostor;
    test_ca_t nobodys("kx test nobody's CA");
    pinned_service_t elsewhere(&nobodys, "127.0.0.2");
    pinned_service_t web;  // the pinned CA is the service's, not the impostor's nor nobody's
    // A server that answers any bytes with plain http and closes.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress(QStringLiteral("127.0.0.3"))));
    QObject::connect(&plain, &QTcpServer::newConnection, [&plain] {
        while (QTcpSocket* socket = plain.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    struct Server {
        const char* what;
        QString base;
        const char* text;
    };
    const Server servers[] = {
        {"an impostor on the service's host", impostor.base(), platform::kCertificateRefusedText},
        {"a certificate nobody trusts elsewhere", elsewhere.base(),
         platform::kCertificateRefusedText},
        {"no TLS where https was asked",
         QStringLiteral("https://127.0.0.3:%1").arg(plain.serverPort()),
         platform::kCertificateRefusedText},
        {"nobody there", QStringLiteral("https://127.0.0.1:1"), platform::kTransportFailedText},
    };
    const Call calls[] = {Call::soapPost, Call::jsonPost, Call::upload, Call::soapPostForBytes,
                          Call::get};
    constexpr int kEach = 5;  // of every kind at once: 25 requests
    for (const Server& server : servers) {
        SCOPED_TRACE(server.what);
        HttpClient client;  // no connection of an earlier server's
        client.setServiceHosts({QStringLiteral("127.0.0.1")});
        std::vector<std::pair<Call, std::shared_ptr<CallOutcome>>> started;
        for (int i = 0; i < kEach; ++i)
            for (Call call : calls) {
                started.emplace_back(call, std::make_shared<CallOutcome>());
                startCall(client, call, server.base, started.back().second);
            }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::all_of(started.begin(), started.end(),
                                   [](const auto& s) { return s.second->done; });
            },
            requestEndBound()));
        std::map<std::string, int> told;  // "kind: text" -> how many
        for (const auto& [call, outcome] : started) {
            EXPECT_FALSE(outcome->succeeded) << callName(call);
            ++told[std::string(callName(call)) + ": " + outcome->error.toStdString()];
        }
        std::map<std::string, int> expected;
        for (Call call : calls) expected[std::string(callName(call)) + ": " + server.text] = kEach;
        EXPECT_EQ(told, expected);
    }
    EXPECT_TRUE(impostor.service().requests().empty()) << "a request reached the impostor";
    EXPECT_TRUE(elsewhere.service().requests().empty()) << "a request reached the server";
}

// A request's body does not wait for the main thread: with the main thread held from the moment
// the request is asked until the service has read it whole (or a hang bound), the request of
// each kind (a SOAP post, a JSON post, an upload) reaches the service with its body; its handler
// runs on the main thread once that turns again.
TEST(HttpClient, ARequestsBodyDoesNotWaitForTheMainThread) {
    pinned_service_t web;
    HttpClient client;
    for (Call call : {Call::soapPost, Call::jsonPost, Call::upload}) {
        SCOPED_TRACE(callName(call));
        web.service().clear_requests();
        bool answered = false;
        const char* paths[] = {"/service/clientex.asmx", "/api/Attendance/Sign", "/Inspect.aspx"};
        const std::string path = paths[int(call)];
        // The service has read the request's body (its route runs once it has).
        const auto whole = [&] {
            for (const auto& r : web.service().requests())
                if (r.path == path && r.body_time != std::chrono::steady_clock::time_point{})
                    return true;
            return false;
        };
        const auto ended = [&answered](auto&&...) { answered = true; };
        switch (call) {
            case Call::soapPost: {
                const QByteArray body =
                    soapEnvelope("AuthenticateV2", {{"name", kSignIn}, {"pass", kPassword}});
                client.send(soapRequest(web.base(), body), body, TrustPolicy::pinned, ended, ended);
                break;
            }
            case Call::jsonPost:
                client.postJson(QUrl(web.base() + "/api/Attendance/Sign"),
                                QVariantMap{{"name", kSignIn}}, TrustPolicy::pinned, ended, ended);
                break;
            case Call::upload: {
                platform::UploadRequest upload = picture(web.base(), 1);
                upload.fields = {{"name", kSignIn}};
                client.uploadBatch({upload}, {}, ended);
                break;
            }
            case Call::soapPostForBytes:
            case Call::get:
                break;  // not among the kinds above
        }
        // Held: no event of this thread runs until the body is in or the bound is reached.
        bool came = false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(came = whole()) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        EXPECT_TRUE(came) << "the body waited for the main thread";
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, requestEndBound()));
    }
}

// A server gets six requests at once; the rest wait their turn. Requests cancelled while they
// wait, and one that runs, all cancelled in one go (a screen closing on its pictures), give the
// turn on to the requests still to run, which get their replies; the cancelled ones hear nothing.
TEST(HttpClient, CancelledRequestsWaitingTheirTurnPassItOnToTheRest) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket*> asked;  // connections whose request has come, not yet answered
    const auto answer = [](QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        socket->disconnectFromHost();
    };
    bool answering = false;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            auto request = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket, request] {
                *request += socket->readAll();
                if (!request->contains("\r\n\r\n")) return;
                if (answering)
                    answer(socket);
                else
                    asked.push_back(socket);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    HttpClient client;
    constexpr int kRequests = 8;
    std::vector<quint64> numbers;
    std::map<int, HttpResult> ended;
    for (int i = 0; i < kRequests; ++i)
        numbers.push_back(client.fetch(
            QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(server.serverPort()).arg(i)), {},
            [&ended, i](HttpResult result) { ended[i] = std::move(result); }));
    // The server's six at once have come; the other two wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() == 6; }, requestEndBound()));
    const std::vector<int> cancelled{6, 0};
    // The client's thread takes the cancels at once, as it does when it was busy meanwhile.
    QSemaphore holding;
    QSemaphore release;
    QMetaObject::invokeMethod(
        client.requestThreadObject(),
        [&] {
            holding.release();
            release.acquire();
        },
        Qt::QueuedConnection);
    holding.acquire();
    for (const int i : cancelled) client.cancel(numbers[size_t(i)]);
    release.release();
    answering = true;
    for (QTcpSocket* socket : asked) answer(socket);
    asked.clear();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ended.size() == size_t(kRequests) - cancelled.size(); }, requestEndBound()));
    for (const auto& [i, result] : ended) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::count(cancelled.begin(), cancelled.end(), i), 0);
        EXPECT_TRUE(result.ok()) << result.error.toStdString();
        EXPECT_EQ(result.body, QByteArray("ok"));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.activity().open == 0; }, requestEndBound()));
}

namespace {

// The "Cookie" header a request's head carries; null when none.
QByteArray cookieHeader(const QByteArray& head) {
    for (const QByteArray& line : head.split('\n'))
        if (line.toLower().startsWith("cookie:")) return line.mid(7).trimmed();
    return {};
}

}  // namespace

// What the service's replies set is held only as far as a cookie genuinely goes: a reply (or
// several) that sets thousands of cookies, cookies with control bytes, a ';' that would make one
// cookie two in the next request, one larger than a cookie is, none of them reaches the store or
// the requests after, the store's size stays bounded, and the session set before stays and goes
// with the next request alone under its name.
TEST(HttpClient, CookiesAServiceSetsAreHeldOnlyAsFarAsACookieGoes) {
    const auto flood = [](int reply) {
        QByteArray head;
        // Under the reply head's bound: each reply's whole flood is read.
        for (int i = 0; i < 2500; ++i)
            head += "Set-Cookie: r" + QByteArray::number(reply) + "n" + QByteArray::number(i) +
                    "=1\r\n";
        return head;
    };
    struct Case {
        const char* name;
        QByteArray setCookies;  // the header lines of the first replies after the session's
        int replies;
    };
    const Case cases[] = {
        {"thousands in one reply", flood(0), 1},
        {"thousands in each of four replies", QByteArray(), 4},
        {"control bytes",
         "Set-Cookie: ctl=a\x01"
         "b\r\nSet-Cookie: del=a\x7f"
         "b\r\nSet-Cookie: t\x02n=1\r\n"
         "Set-Cookie: tab=a\tb\r\n",
         1},
        {"a ';' that makes one cookie two", "Set-Cookie: q=\"a; PeerSession=theirs\"\r\n", 1},
        {"one larger than a cookie is", "Set-Cookie: big=" + QByteArray(5000, 'x') + "\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        ScriptedTlsPeer peer([&c, &flood](const PeerRequest&, int index) {
            QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 2\r\n";
            if (index == 0) head += "Set-Cookie: PeerSession=mine; path=/\r\n";
            if (index >= 1 && index <= c.replies)
                head += c.setCookies.isEmpty() ? flood(index) : c.setCookies;
            return head + "\r\nok";
        });
        for (int i = 0; i <= c.replies + 1; ++i) {
            const CallOutcome outcome = callAndWait(client, Call::soapPost, peer.base());
            ASSERT_TRUE(outcome.succeeded) << outcome.error.toStdString();
        }
        const QList<QNetworkCookie> held = client.cookies().cookies();
        EXPECT_LE(held.size(), platform::CookieStore::kMaxCookiesPerHost);
        for (const QNetworkCookie& cookie : held) {
            EXPECT_LE(cookie.name().size() + cookie.value().size(),
                      platform::CookieStore::kMaxCookieBytes);
            EXPECT_FALSE(cookie.value().contains(';')) << cookie.value().toStdString();
        }
        // The last request carries the session, once, and nothing that could end its line.
        const QByteArray carried = cookieHeader(peer.requests().back().head);
        EXPECT_TRUE(carried.startsWith("PeerSession=mine") ||
                    carried.contains("; PeerSession=mine"))
            << carried.left(200).toStdString();
        EXPECT_EQ(carried.count("PeerSession="), 1) << carried.left(200).toStdString();
        EXPECT_TRUE(std::none_of(carried.begin(), carried.end(), [](char b) {
            return static_cast<unsigned char>(b) < 0x20 || b == 0x7f;
        })) << carried.left(200).toStdString();
        EXPECT_LE(carried.size(), 64 << 10);
    }
    // A CR inside a cookie's line ends no line: the whole reply is refused as broken (what comes
    // after the CR is read as a field by some readers), so nothing of it is held, and the
    // session set before goes with the next request.
    HttpClient client;
    ScriptedTlsPeer peer([](const PeerRequest&, int index) {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 2\r\n";
        if (index == 0) head += "Set-Cookie: PeerSession=mine; path=/\r\n";
        if (index == 1) head += "Set-Cookie: cr=a\rInjected: 1\r\n";
        return head + "\r\nok";
    });
    ASSERT_TRUE(callAndWait(client, Call::soapPost, peer.base()).succeeded);
    const CallOutcome refused = callAndWait(client, Call::soapPost, peer.base());
    EXPECT_EQ(refused.error.toStdString(), platform::kBrokenReplyText);
    ASSERT_TRUE(callAndWait(client, Call::soapPost, peer.base()).succeeded);
    for (const QNetworkCookie& cookie : client.cookies().cookies()) EXPECT_NE(cookie.name(), "cr");
    EXPECT_EQ(cookieHeader(peer.requests().back().head), "PeerSession=mine");
}
