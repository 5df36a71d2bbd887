// What the client does with its connections and the time of its requests, against servers of the
// test's own: a bounded number of connections in all and kept idle however many hosts are asked
// at once, the idle ones closed by themselves; a request's time counted from when it is written,
// and the wait for a connection bounded and told as such; a new session cookie held whatever the
// service filled the store with; a redirect's body never read; a server that offers only an old
// TLS told as such.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "hostile_reply_peer.h"
#include "net_test_support.h"
#include "platform/cookie_store.h"
#include "platform/http_client.h"

using namespace kx::test;
using platform::HttpClient;
using platform::HttpResult;
using platform::TrustPolicy;

namespace {

// The client's bounds, as it documents them.
constexpr int kMostConnections = 64;

struct ClientTiming {
    platform::HttpTiming saved = platform::httpTiming();
    ~ClientTiming() { platform::httpTiming() = saved; }
};

// A plain HTTP server on every loopback address (127.0.0.0/8, so that a test has as many hosts as
// it wants), on its own thread: it answers every request on a connection with "ok", `delay` after
// it came (never, when negative), and keeps the connection. It counts the connections open now.
class loopback_hosts_server_t {
public:
    explicit loopback_hosts_server_t(std::chrono::milliseconds delay) {
        thread_.start();
        anchor_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &anchor_,
            [this, delay] {
                server_ = new QTcpServer;
                QObject::connect(server_, &QTcpServer::newConnection, server_,
                                 [this, delay] { accept(delay); });
                server_->listen(QHostAddress::AnyIPv4);
                port_ = server_->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~loopback_hosts_server_t() {
        QMetaObject::invokeMethod(
            &anchor_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    quint16 port() const { return port_; }
    int open() const { return open_; }
    int heard() const { return heard_; }

private:
    void accept(std::chrono::milliseconds delay) {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            socket->setParent(server_);
            // Only this machine's own: the server listens on every address to have loopback's.
            if (!socket->peerAddress().isLoopback()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            ++open_;
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, delay] {
                *buffer += socket->readAll();
                int end = -1;
                while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                    buffer->remove(0, end + 4);
                    ++heard_;
                    if (delay.count() < 0) continue;
                    QTimer::singleShot(delay, socket, [socket] {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    });
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                --open_;
                socket->deleteLater();
            });
        }
    }

    QThread thread_;
    QObject anchor_;
    QTcpServer* server_ = nullptr;
    quint16 port_ = 0;
    std::atomic<int> open_{0};
    std::atomic<int> heard_{0};
};

// Fetches every address at once; hands back their results once all have ended.
std::vector<HttpResult> fetchAll(HttpClient& client, const QStringList& addresses) {
    std::vector<HttpResult> results(size_t(addresses.size()));
    int ended = 0;
    for (int i = 0; i < addresses.size(); ++i)
        client.fetch(QUrl(addresses[i]), {}, [&results, &ended, i](HttpResult r) {
            results[size_t(i)] = std::move(r);
            ++ended;
        });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended == addresses.size(); }, requestEndBound(2)));
    return results;
}

HttpResult getAndWait(HttpClient& client, const QString& address) {
    HttpResult result;
    bool done = false;
    client.run(QNetworkRequest(QUrl(address)), "GET", {}, TrustPolicy::pinned, [&](HttpResult r) {
        result = std::move(r);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
    return result;
}

}  // namespace

// Pictures from 1,200 hosts at once: every one is fetched, over no more connections at once than
// the client's bound, and once the client has nothing to do its kept connections close by
// themselves (the server sees every one end).
TEST(HttpConnections, TwelveHundredHostsAtOnceKeepWithinTheBoundAndIdleOnesAreGivenBack) {
    ClientTiming timing;
    platform::httpTiming().keptConnectionIdle = std::chrono::milliseconds(1000);
    loopback_hosts_server_t server(std::chrono::milliseconds(0));
    QStringList addresses;
    for (int i = 0; i < 1200; ++i)
        addresses << QStringLiteral("http://127.0.%1.%2:%3/p.png")
                         .arg(1 + i / 250)
                         .arg(1 + i % 250)
                         .arg(server.port());
    HttpClient client;
    const std::vector<HttpResult> results = fetchAll(client, addresses);
    int failed = 0;
    for (const HttpResult& r : results) failed += !r.ok();
    EXPECT_EQ(failed, 0) << results.front().error.toStdString();
    EXPECT_LE(client.activity().peakConnections, kMostConnections);
    // Given back without another request to drive the client: closed on its side, and the
    // server sees each end.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return client.activity().connections == 0; }, requestEndBound()))
        << client.activity().connections << " connections still open";
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.open() == 0; }, requestEndBound()))
        << server.open() << " connections still open at the server";
}

// Three hundred requests to one server that answers each in 100 ms, over the six connections a
// server gets: the last are written five seconds after they were asked, past the request time
// limit, and every one is answered all the same: its time runs from when it is written.
TEST(HttpConnections, ARequestsTimeRunsFromWhenItIsWritten) {
    ClientTiming timing;
    platform::httpTiming().requestTimeout = std::chrono::milliseconds(3000);
    loopback_hosts_server_t server(std::chrono::milliseconds(100));
    QStringList addresses;
    for (int i = 0; i < 300; ++i)
        addresses << QStringLiteral("http://127.0.0.1:%1/p%2.png").arg(server.port()).arg(i);
    HttpClient client;
    const std::vector<HttpResult> results = fetchAll(client, addresses);
    int failed = 0;
    for (const HttpResult& r : results) failed += !r.ok();
    EXPECT_EQ(failed, 0);
}

// The wait for a connection is bounded all the same, and said as such: with a server that never
// answers holding all six of its connections, a seventh request fails with the wait's words, and
// never reached the server.
TEST(HttpConnections, AWaitForAConnectionIsBoundedAndSaidAsSuch) {
    ClientTiming timing;
    platform::httpTiming().requestTimeout = std::chrono::milliseconds(8000);
    loopback_hosts_server_t server(std::chrono::milliseconds(-1));
    HttpClient client;
    std::vector<HttpResult> results(7);
    int ended = 0;
    for (int i = 0; i < 7; ++i) {
        client.fetch(QUrl(QStringLiteral("http://127.0.0.1:%1/p%2.png").arg(server.port()).arg(i)),
                     {}, [&results, &ended, i](HttpResult r) {
                         results[size_t(i)] = std::move(r);
                         ++ended;
                     });
        // In order: the six before it hold the server's connections (they wait as long as the
        // client's own bound says); the seventh waits a short while.
        if (i == 5) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.heard() == 6; }, requestEndBound()));
            platform::httpTiming().connectionWaitTimeout = std::chrono::milliseconds(500);
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 7; }, requestEndBound()));
    EXPECT_EQ(results[6].error.toStdString(), platform::kConnectionWaitText);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(results[size_t(i)].error.toStdString(), platform::kRequestTimedOutText);
    EXPECT_EQ(server.heard(), 6);
}

// The service's own requests are never starved by other hosts: with pictures from more hosts
// than the client has connections, each held by a server that never answers, a sign-in still gets
// a connection of its own and is answered, while every picture that reached its server still
// waits (those that never got a connection end with the wait's words).
TEST(HttpConnections, PictureHostsHoldingEveryConnectionLeaveTheServiceItsOwn) {
    ClientTiming timing;
    platform::httpTiming().connectionWaitTimeout = std::chrono::milliseconds(30000);
    loopback_hosts_server_t pictures(std::chrono::milliseconds(-1));
    pinned_service_t service;
    HttpClient client;
    client.setServiceHosts({QStringLiteral("127.0.0.1")});
    int picturesEndedOtherwise = 0;
    HttpClient::FetchOptions options;
    options.timeout = std::chrono::minutes(10);
    for (int i = 0; i < kMostConnections + 8; ++i)
        client.fetch(
            QUrl(QStringLiteral("http://127.0.2.%1:%2/p.png").arg(1 + i).arg(pictures.port())),
            options, [&picturesEndedOtherwise](const HttpResult& r) {
                picturesEndedOtherwise += r.error.toStdString() != platform::kConnectionWaitText;
            });
    // Most of the client's connections are the pictures' (every one it may make for them).
    ASSERT_TRUE(QTest::qWaitFor([&] { return pictures.heard() >= kMostConnections * 3 / 4; },
                                requestEndBound()));
    const QByteArray body = soapEnvelope(
        "AuthenticateV2", {{"name", QStringLiteral("lisi@kxdemo")}, {"pass", "lisi&<pw>"}});
    const SendOutcome out =
        sendAndWait(client, soapRequest(service.base(), body), body, TrustPolicy::pinned);
    EXPECT_TRUE(out.done);
    EXPECT_TRUE(out.error.isNull()) << out.error.toStdString();
    EXPECT_EQ(picturesEndedOtherwise, 0) << "the sign-in got through only once pictures ended";
    EXPECT_LE(client.activity().peakConnections, kMostConnections);
}

// A service that filled the cookie store (1,500 cookies set, a host keeps 180) and then sets a
// new session: the session is held, and goes with the next requests, however many more come.
TEST(HttpConnections, ANewSessionCookieIsHeldWhateverFilledTheStore) {
    const auto flood = [](int from, int n) {
        QByteArray lines;
        for (int i = from; i < from + n; ++i)
            lines += "Set-Cookie: c" + QByteArray::number(i) + "=1\r\n";
        return lines;
    };
    answering_peer_t peer(
        [&flood](int index, const heard_request_t&) -> QByteArray {
            QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
            if (index == 0) head += flood(0, 1500);
            if (index == 1) head += "Set-Cookie: ASP.NET_SessionId=s1; path=/; HttpOnly\r\n";
            if (index == 2) head += flood(1500, 1500);
            return head + "\r\nok";
        },
        {});
    HttpClient client;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(getAndWait(client, peer.base() + "/p").ok());
    const auto heard = peer.heard();
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_TRUE(heard[2].head.contains("ASP.NET_SessionId=s1")) << "the session was refused";
    EXPECT_TRUE(heard[3].head.contains("ASP.NET_SessionId=s1")) << "the session gave way";
    EXPECT_LE(client.cookies().cookies().size(), platform::CookieStore::kMaxCookiesPerHost);
}

// A redirect that declares a body of 300 MB, far past the request's bound: its body is never
// read, so it is followed, by every request that follows redirects.
TEST(HttpConnections, ARedirectsDeclaredBodyIsNeverReadSoItIsFollowed) {
    answering_peer_t peer(
        [](int, const heard_request_t& request) -> QByteArray {
            if (request.head.startsWith("GET /first"))
                return "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 314572800\r\n\r\n";
            return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        },
        {});
    HttpClient client;
    EXPECT_EQ(getAndWait(client, peer.base() + "/first").body, QByteArray("ok"));
    HttpResult fetched;
    bool done = false;
    HttpClient::FetchOptions options;
    options.policy = TrustPolicy::pinned;
    client.fetch(QUrl(peer.base() + "/first"), options, [&](HttpResult r) {
        fetched = std::move(r);
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
    EXPECT_TRUE(fetched.ok()) << fetched.error.toStdString();
    EXPECT_EQ(fetched.body, QByteArray("ok"));
}

// A request follows 10 redirects, no more: a server that sends it on without end does not hold it.
TEST(HttpConnections, ARequestFollowsTenRedirectsAndNoMore) {
    answering_peer_t peer(
        [](int, const heard_request_t& request) -> QByteArray {
            // "GET /hop/<n>" goes on to /hop/<n-1>; /hop/0 answers.
            const QByteArray path = request.head.mid(4, request.head.indexOf(' ', 4) - 4);
            const int n = path.mid(5).toInt();
            if (n > 0)
                return "HTTP/1.1 302 Found\r\nLocation: /hop/" + QByteArray::number(n - 1) +
                       "\r\nContent-Length: 0\r\n\r\n";
            return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        },
        {});
    HttpClient client;
    const HttpResult ten = getAndWait(client, peer.base() + "/hop/10");
    EXPECT_EQ(ten.body, QByteArray("ok")) << ten.error.toStdString();
    const HttpResult eleven = getAndWait(client, peer.base() + "/hop/11");
    EXPECT_FALSE(eleven.ok());
    EXPECT_NE(eleven.body, QByteArray("ok"));
}

// A server that offers only TLS 1.0 or 1.1 answers the client's hello with the protocol version
// alert: told as an old TLS, not as a certificate refused (none was shown).
TEST(HttpConnections, AServerOfferingOnlyAnOldTlsIsToldAsSuch) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                // A TLS 1.0 record: a fatal alert, protocol_version.
                socket->write(QByteArray("\x15\x03\x01\x00\x02\x02\x46", 7));
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    HttpClient client;
    const HttpResult result =
        getAndWait(client, QStringLiteral("https://127.0.0.1:%1/p").arg(server.serverPort()));
    EXPECT_EQ(result.error.toStdString(), platform::kOldTlsText);
}
