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
#include <memory>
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

// A WebSocket server over TLS with a certificate of `ca` for 127.0.0.1: it takes the opening
// handshake, keeps its head, switches protocols and sends one text message, "hello".
class WebSocketServer : public QTcpServer {
public:
    explicit WebSocketServer(const kx::test::test_ca_t& ca) {
        const kx::test::pem_pair_t pem = ca.issue("127.0.0.1");
        certificate_ = QSslCertificate(QByteArray::fromStdString(pem.cert), QSsl::Pem);
        key_ = QSslKey(QByteArray::fromStdString(pem.key), QSsl::Ec, QSsl::Pem);
        EXPECT_TRUE(listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    }
    QList<QByteArray> heads;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) return socket->deleteLater();
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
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

private:
    QSslCertificate certificate_;
    QSslKey key_;
};

}  // namespace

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
    auto outcome = watch(view);
    view.load(QUrl(web.base() + "/app/socket"), WebView::CachePolicy::reloadIgnoringCache,
              pageLimit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->ended; }, loadEnds()));
    EXPECT_EQ(outcome->events.last(), "finish") << outcome->events.join('|').toStdString();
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

    // Three times as many connections as may wait, some half a request, none with credentials.
    const int most = platform::kRelayWaitingConnectionsMost;
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3 * most; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket->waitForConnected(kEngineHang));
        if (i % 2) socket->write("CONNECT 127.0.0.2:443 HTTP/1.1\r\nHost: 127.0.0.2");
        held.push_back(std::move(socket));
    }
    const auto open = [&held] {
        std::vector<int> still;
        for (size_t i = 0; i < held.size(); ++i)
            if (held[i]->state() != QAbstractSocket::UnconnectedState) still.push_back(int(i));
        return still;
    };
    // The oldest were closed as newer ones came: only the newest may wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return int(open().size()) <= most; }, kEngineHang))
        << open().size() << " of " << held.size() << " still open";
    for (const int i : open()) EXPECT_GE(i, 2 * most) << "an older connection is still open";

    // The engine's own connections still come through.
    auto outcome = watch(view);
    view.load(QUrl(web.base() + "/app/PeopleFlow/Statistics"),
              WebView::CachePolicy::reloadIgnoringCache, pageLimit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->ended; }, loadEnds()));
    EXPECT_EQ(outcome->events.last(), "finish") << outcome->events.join('|').toStdString();

    // And the rest are closed once their few seconds have passed.
    const int shortLived = int(platform::webViewTiming().relayCredentialsTimeout.count());
    EXPECT_TRUE(QTest::qWaitFor([&] { return open().empty(); }, shortLived + kEngineHang / 2))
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
    auto outcome = watch(view);
    view.load(QUrl(page.base() + "/page"), WebView::CachePolicy::reloadIgnoringCache, pageLimit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->ended; }, loadEnds()));
    EXPECT_EQ(outcome->events.last(), "finish") << outcome->events.join('|').toStdString();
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
