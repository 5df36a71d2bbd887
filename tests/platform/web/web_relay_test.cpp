// The relay the pages go through, from outside: connections that have not shown its credentials
// are few and short, so no program on the machine can hold the app's descriptors with them; a
// plain WebSocket (a "ws:" address, which the engine asks the relay to tunnel) reaches the
// service's address by no name of it, while TLS by another name and a plain WebSocket elsewhere
// still go; and a page's WebSocket to the service ("wss:") is carried through the pinned check,
// which reads each request of the service's.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net_test_support.h"
#include "platform/web_view.h"
#include "test_support/value_scope.h"
#include "web_test_support.h"

using namespace kx::webtest;

namespace {

// A server that keeps the first bytes of each connection, answers anything with a refusal that
// is no WebSocket's, and closes.
class FirstBytesServer {
public:
    explicit FirstBytesServer(const QString& address) {
        EXPECT_TRUE(server_.listen(QHostAddress(address)));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QAbstractSocket::disconnected, socket,
                                 &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray bytes = socket->readAll();
                    if (socket->property("seen").toBool()) return;
                    socket->setProperty("seen", true);
                    firsts << bytes;
                    socket->write(
                        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                        "Connection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    QList<QByteArray> firsts;  // each connection's first bytes

private:
    QTcpServer server_;
};

// A server over TLS on 127.0.0.1 with a certificate of `ca` for that address.
class TlsServer : public QTcpServer {
public:
    explicit TlsServer(const kx::test::test_ca_t& ca) {
        const kx::test::pem_pair_t pem = ca.issue("127.0.0.1");
        certificate_ = QSslCertificate(QByteArray::fromStdString(pem.cert), QSsl::Pem);
        key_ = QSslKey(QByteArray::fromStdString(pem.key), QSsl::Ec, QSsl::Pem);
        EXPECT_TRUE(listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    }

protected:
    // The connection `descriptor` as a socket that answers with the certificate (its encryption
    // is started once its handlers are in place); nothing where it cannot be taken.
    QSslSocket* take(qintptr descriptor) {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            socket->deleteLater();
            return nullptr;
        }
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        return socket;
    }

private:
    QSslCertificate certificate_;
    QSslKey key_;
};

// A WebSocket server over TLS with a certificate of `ca` for 127.0.0.1: it takes the opening
// handshake, keeps its head, switches protocols and sends one text message, "hello".
class WebSocketServer : public TlsServer {
public:
    explicit WebSocketServer(const kx::test::test_ca_t& ca) : TlsServer(ca) {}
    QList<QByteArray> heads;

protected:
    void incomingConnection(qintptr descriptor) override {
        QSslSocket* socket = take(descriptor);
        if (!socket) return;
        auto* received = new QByteArray;
        connect(socket, &QObject::destroyed, [received] { delete received; });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, received] {
            if (received->contains("\r\n\r\n")) return (void)socket->readAll();
            *received += socket->readAll();
            const int end = received->indexOf("\r\n\r\n");
            if (end < 0) return;
            heads << received->left(end);
            QByteArray key;
            for (const QByteArray& line : received->left(end).split('\n'))
                if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
            const QByteArray accept =
                QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                         QCryptographicHash::Sha1)
                    .toBase64();
            socket->write(
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                accept + "\r\n\r\n");
            socket->write(QByteArray("\x81\x05hello", 7));
        });
        socket->startServerEncryption();
    }
};

// A server of the service's host over TLS (a certificate of `ca` for 127.0.0.1) that keeps its
// connections for one request after another, as a web server does, and answers each in one of
// the ways an answer's end is told: by its length, by its chunks, by none at all (a "HEAD", a
// "204"), by the connection's end. It counts the requests each connection carried.
class KeepingServer : public TlsServer {
public:
    explicit KeepingServer(const kx::test::test_ca_t& ca) : TlsServer(ca) {}
    QByteArray page;
    std::map<std::string, int> asked;  // "GET /length" -> how many times
    std::vector<int> carried;          // requests of each connection, in the order they came

protected:
    void incomingConnection(qintptr descriptor) override {
        QSslSocket* socket = take(descriptor);
        if (!socket) return;
        const size_t index = carried.size();
        carried.push_back(0);
        auto* received = new QByteArray;
        connect(socket, &QObject::destroyed, [received] { delete received; });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, received, index] {
            *received += socket->readAll();
            while (const std::optional<WholeRequest> request = wholeRequest(*received)) {
                received->remove(0, request->size);
                ++carried[index];
                ++asked[(request->method + ' ' + request->target).toStdString()];
                if (!answer(socket, request->method, request->target, request->body)) return;
            }
        });
        socket->startServerEncryption();
    }

private:
    // False once the answer ends the connection.
    bool answer(QSslSocket* socket, const QByteArray& method, const QByteArray& path,
                const QByteArray& body) {
        const auto sized = [socket](const QByteArray& status, const QByteArray& type,
                                    const QByteArray& content) {
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                          "\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n\r\n" +
                          content);
        };
        if (path == "/page") {
            sized("200 OK", "text/html; charset=utf-8", page);
        } else if (path == "/length") {
            sized("200 OK", "text/plain", "L-body");
        } else if (path == "/chunked") {
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                "Transfer-Encoding: chunked\r\n\r\n"
                "2;note=first\r\nC-\r\n4\r\nbody\r\n0\r\nX-Trailer: t\r\n\r\n");
        } else if (path == "/head" && method == "HEAD") {
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                "Content-Length: 100\r\n\r\n");
        } else if (path == "/empty") {
            socket->write("HTTP/1.1 204 No Content\r\n\r\n");
        } else if (path == "/post" && method == "POST") {
            sized("200 OK", "text/plain", "got:" + body);
        } else if (path == "/close") {
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                "Connection: close\r\n\r\nclosing");
            socket->disconnectFromHost();
            return false;
        } else if (path == "/after") {
            sized("200 OK", "text/plain", "after");
        } else {
            sized("404 Not Found", "text/plain", {});
        }
        return true;
    }
};

}  // namespace

// A page of the service asks one thing after another of its server, which keeps its connections:
// each answer arrives whole however its end is told (a length, chunks, none, the connection's
// end), each request goes once, and the connections carry one exchange after another rather than
// a new one (with its TLS handshakes) for each.
TEST(WebRelay, TheServicesConnectionsCarryOneExchangeAfterAnother) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web;
    HttpClient client;
    ASSERT_TRUE(signIn(client, web));
    WebView view(client);
    view.resize(320, 480);
    view.show();
    KeepingServer server(web.ca());
    server.page =
        "<!DOCTYPE html><html><head><link rel=\"icon\" href=\"data:,\"></head><body><script>"
        "async function text(r){return (await r).text()}"
        "async function run(){var r=[];"
        "r.push(await text(fetch('/length')));"
        "r.push(await text(fetch('/chunked')));"
        "r.push('head:'+(await fetch('/head',{method:'HEAD'})).status);"
        "r.push('empty:'+(await fetch('/empty')).status);"
        "r.push(await text(fetch('/post',{method:'POST',body:'posted'})));"
        "r.push(await text(fetch('/close')));"
        "r.push(await text(fetch('/after')));"
        "window.results=r.join('|')}"
        "run().catch(function(e){window.results='error '+e})</script></body></html>";
    ASSERT_TRUE(
        loadsWhole(view, QStringLiteral("https://127.0.0.1:%1/page").arg(server.serverPort())));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !script(view, "window.results").isNull(); }, kEngineHang));
    EXPECT_EQ(script(view, "window.results").toString(),
              QStringLiteral("L-body|C-body|head:200|empty:204|got:posted|closing|after"));
    for (const char* request : {"GET /page", "GET /length", "GET /chunked", "HEAD /head",
                                "GET /empty", "POST /post", "GET /close", "GET /after"})
        EXPECT_EQ(server.asked[request], 1) << request;
    int most = 0;
    for (const int n : server.carried) most = std::max(most, n);
    EXPECT_GE(most, 3) << "no connection carried one exchange after another";
}

// A page of the service opens a WebSocket to a server of the service's host: the pinned check
// passes its certificate, the handshake goes on with its cookie, and the message comes back.
TEST(WebRelay, APagesWebSocketToTheServiceGoesThroughThePinnedCheck) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web;
    HttpClient client;
    ASSERT_TRUE(signIn(client, web));
    WebView view(client);
    view.resize(320, 480);
    view.show();
    WebSocketServer sockets(web.ca());
    web.service().set_fault(
        "/app/socket",
        pageOf(QStringLiteral(
                   "<!DOCTYPE html><html><body><script>var s=new WebSocket('wss://127.0.0.1:%1/');"
                   "s.onmessage=function(m){window.heard=m.data};"
                   "s.onclose=function(){window.closed=1}</script></body></html>")
                   .arg(sockets.serverPort())));
    ASSERT_TRUE(loadsWhole(view, web.base() + "/app/socket"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return script(view, "window.heard || (window.closed ? 'closed' : '')").toString() !=
                   QString();
        },
        kEngineHang));
    EXPECT_EQ(script(view, "window.heard").toString(), QStringLiteral("hello"));
    ASSERT_EQ(sockets.heads.size(), 1);
    EXPECT_TRUE(sockets.heads.first().contains("ASP.NET_SessionId="));
    EXPECT_TRUE(sockets.heads.first().toLower().contains("upgrade: websocket"));
}

TEST(WebRelay, ConnectionsWithoutTheCredentialsAreFewAndShort) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web;
    HttpClient client;
    ASSERT_TRUE(signIn(client, web));
    WebView view(client);  // the relay accepts from the first web view on
    view.resize(320, 480);
    view.show();
    const quint16 port = relayPort();
    ASSERT_NE(port, 0);
    // A tunnel that has shown the credentials may wait as long as a page: here far beyond the
    // waits below, so that only the time of those that have not closes them.
    kx_test::value_scope<platform::WebViewTiming> timing{platform::webViewTiming()};
    timing->loadTimeout = std::chrono::minutes(10);
    const auto shortTime = platform::WebViewTiming{}.relayCredentialsTimeout;

    std::vector<std::unique_ptr<QTcpSocket>> held;
    const auto connectMore = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
            if (!socket->waitForConnected(kEngineHang)) return false;
            if (i % 2) socket->write("CONNECT 127.0.0.2:443 HTTP/1.1\r\nHost: 127.0.0.2");
            held.push_back(std::move(socket));
        }
        return true;
    };
    const auto open = [&held] {
        std::vector<int> still;
        for (size_t i = 0; i < held.size(); ++i)
            if (held[i]->state() != QAbstractSocket::UnconnectedState) still.push_back(int(i));
        return still;
    };

    // Few: three times as many connections as may wait, some with half a request, none with
    // the credentials. (Meanwhile they have all the time there is, so that only their number
    // closes them.) The oldest are closed as newer ones come: only the newest wait.
    timing->relayCredentialsTimeout = std::chrono::minutes(10);
    const int most = platform::kRelayWaitingConnectionsMost;
    ASSERT_TRUE(connectMore(3 * most));
    std::vector<int> newest;
    for (int i = 2 * most; i < 3 * most; ++i) newest.push_back(i);
    EXPECT_TRUE(QTest::qWaitFor([&] { return open() == newest; }, kEngineHang))
        << open().size() << " of " << held.size() << " still open";

    // The engine's own connections still come through.
    ASSERT_TRUE(loadsWhole(view, web.base() + "/app/PeopleFlow/Statistics"));

    // Short: with the product's few seconds, newer ones (which close those still waiting) are
    // closed once their time has passed.
    timing->relayCredentialsTimeout = shortTime;
    ASSERT_TRUE(connectMore(most));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return open().empty(); }, int(shortTime.count()) + kEngineHang))
        << open().size() << " still open";
}

// A page elsewhere opens WebSockets to the service's address by other names (and to its host
// by name); the service's port hears no plain handshake, only TLS (the engine's own, for
// "wss:", which the engine checks against the name it used, or the relay's pinned check). A
// plain WebSocket elsewhere still goes.
TEST(WebRelay, APlainWebSocketReachesTheServicesAddressByNoName) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web;
    HttpClient client;
    ASSERT_TRUE(signIn(client, web));  // the service's host is "127.0.0.1"
    WebView view(client);
    view.resize(320, 480);
    view.show();
    FirstBytesServer atService(QStringLiteral("127.0.0.1"));
    FirstBytesServer elsewhere(QStringLiteral("127.0.0.2"));
    const QString p = QString::number(atService.port());
    const QStringList addresses = {"ws://localhost:" + p + "/",
                                   "ws://localhost.:" + p + "/",
                                   "ws://127.0.0.1.:" + p + "/",
                                   "ws://2130706433:" + p + "/",
                                   "ws://[::ffff:127.0.0.1]:" + p + "/",
                                   "ws://127.0.0.1:" + p + "/",
                                   "wss://localhost:" + p + "/",
                                   "ws://127.0.0.2:" + QString::number(elsewhere.port()) + "/"};

    AnsweringServer page;
    QString opens;
    for (const QString& address : addresses) opens += QStringLiteral("dial('%1');").arg(address);
    page.page = ("<!DOCTYPE html><html><head><link rel=\"icon\" href=\"data:,\"></head><body>"
                 "<script>window.ended=0;function dial(a){try{var s=new WebSocket(a);"
                 "s.onclose=function(){window.ended++}}catch(e){window.ended++}}" +
                 opens + "</script></body></html>")
                    .toUtf8();
    ASSERT_TRUE(loadsWhole(view, page.base() + "/page"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return script(view, "window.ended").toInt() == int(addresses.size()); },
        kEngineHang));

    for (const QByteArray& first : atService.firsts)
        EXPECT_EQ(first.left(1), QByteArray(1, 0x16))
            << "plain bytes reached the service's address: " << first.left(80).toStdString();
    EXPECT_FALSE(atService.firsts.isEmpty()) << "TLS by another name was refused too";
    ASSERT_EQ(elsewhere.firsts.size(), 1);
    EXPECT_TRUE(elsewhere.firsts.first().startsWith("GET / HTTP/1.1"));
    EXPECT_TRUE(elsewhere.firsts.first().toLower().contains("upgrade: websocket"));
}

// A page's answer that sets thousands of cookies loads, and the engine is given the first few of
// them only. The engine takes an answer's cookies one at a time, tens of milliseconds each,
// before the page goes on (measured on a plain page of another host, where nothing of the app's
// cookie store is involved: 400 took 13 s inside the engine after the relay had passed the
// answer, which it passes with 2,500 cookies as fast as with one), so 2,500 ran past the page's
// time limit.
TEST(WebRelay, APageAnswerSettingThousandsOfCookiesLoadsWithTheFirstFewGiven) {
    ASSERT_TRUE(kWebEnginePrepared);
    constexpr int kMostCookiesPassed = 50;  // of one answer (the relay's bound)
    HttpClient client;
    WebView view(client);
    view.resize(320, 480);
    view.show();
    AnsweringServer other;
    QByteArray cookies;
    for (int i = 0; i < 2500; ++i) cookies += "Set-Cookie: c" + QByteArray::number(i) + "=1\r\n";
    const QByteArray page = "<html><body>cookies</body></html>";
    other.answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + cookies +
                   "Content-Length: " + QByteArray::number(page.size()) +
                   "\r\nConnection: close\r\n\r\n" + page;
    ASSERT_EQ(loadAndEnd(view, other.base() + "/cookies"), "finish");
    QStringList seen;
    for (const QString& pair :
         script(view, QStringLiteral("document.cookie")).toString().split(QLatin1Char(';')))
        seen << pair.trimmed();
    EXPECT_LE(seen.size(), kMostCookiesPassed);
    // The first ones, in the answer's order.
    EXPECT_TRUE(seen.contains(QStringLiteral("c0=1"))) << seen.join(';').left(200).toStdString();
}

// An answer whose head the engine reads apart from the relay: the engine ends a line at a CR
// alone, the relay at a line feed. Cookies behind such CRs (in a field's value, or the status
// line's) would reach the engine past the relay's count (and, on the service's answers, with
// the "Domain" the relay takes off every cookie it sees); a length or transfer coding there
// would frame the body one way for each. Such an answer is refused, none of it passed on: the
// load fails at once.
TEST(WebRelay, AnAnswerWhoseHeadTheEngineReadsOtherwiseIsRefused) {
    ASSERT_TRUE(kWebEnginePrepared);
    constexpr int kMostCookiesPassed = 50;  // of one answer (the relay's bound)
    // 120 cookies named `first`0.., each behind a CR alone.
    const auto hidden = [](char first) {
        QByteArray fields;
        for (int i = 0; i < 120; ++i)
            fields += QByteArray("\rSet-Cookie: ") + first + QByteArray::number(i) + "=1";
        return fields;
    };
    const QByteArray page = "<html><body>hidden</body></html>";
    const QByteArray rest =
        "Content-Type: text/html\r\nContent-Length: " + QByteArray::number(page.size()) +
        "\r\nConnection: close\r\n\r\n" + page;
    const struct {
        const char* what;
        char first;  // of the hidden cookies' names
        QByteArray answer;
    } cases[] = {
        {"behind a CR in a field", 'h',
         "HTTP/1.1 200 OK\r\nX-Trace: 1" + hidden('h') + "\r\n" + rest},
        {"behind a CR in the status line", 'g', "HTTP/1.1 200 OK" + hidden('g') + "\r\n" + rest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpClient client;
        WebView view(client);
        view.resize(320, 480);
        view.show();
        AnsweringServer other;
        other.answer = c.answer;
        // The load ends at once, failed: the answer is none the relay can pass.
        const QString ended = loadAndEnd(view, other.base() + "/hidden");
        EXPECT_TRUE(ended.startsWith(QLatin1String("fail "))) << ended.toStdString();
        int seen = 0;
        for (const QString& pair :
             script(view, QStringLiteral("document.cookie")).toString().split(QLatin1Char(';')))
            seen += pair.trimmed().startsWith(QLatin1Char(c.first));
        EXPECT_EQ(seen, 0) << "the engine took cookies the relay never counted";
        EXPECT_LE(seen, kMostCookiesPassed);
        EXPECT_FALSE(script(view, QStringLiteral("document.body.innerText"))
                         .toString()
                         .contains(QStringLiteral("hidden")));
    }
}
