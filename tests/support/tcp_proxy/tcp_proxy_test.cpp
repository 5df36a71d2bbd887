// The test proxy against a plain echo server: carrying, cutting, swallowing and keeping, carrying
// slowly; and a server's last answer before it closes.
#include "tcp_proxy.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest/QTest>
#include <memory>
#include <optional>

namespace {

using kx::test::TcpProxy;

// Echoes whatever each connection sends.
struct EchoServer {
    QTcpServer server;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    EchoServer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
                sockets.emplace_back(s);
                s->setParent(nullptr);
            }
        });
    }
};

struct Client {
    QTcpSocket socket;
    QByteArray got;
    bool gone = false;
    explicit Client(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [this] { got += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { gone = true; });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket,
                         [this](QAbstractSocket::SocketError) { gone = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool ready() {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                               5000);
    }
};

TEST(TcpProxyTest, CarriesBothWays) {
    EchoServer echo;
    TcpProxy proxy(echo.server.serverPort());
    Client c(proxy.port());
    ASSERT_TRUE(c.ready());
    c.socket.write("hello");
    EXPECT_TRUE(QTest::qWaitFor([&] { return c.got == "hello"; }, 5000));
    EXPECT_EQ(proxy.bytesUp(), 5);
    EXPECT_EQ(proxy.bytesDown(), 5);
}

TEST(TcpProxyTest, CutResetsTheCarriedConnectionsAndLaterOnesAreCarried) {
    EchoServer echo;
    TcpProxy proxy(echo.server.serverPort());
    Client first(proxy.port());
    ASSERT_TRUE(first.ready());
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.carried() == 1; }, 5000));
    EXPECT_EQ(proxy.cut(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.gone; }, 5000));
    Client second(proxy.port());
    ASSERT_TRUE(second.ready());
    second.socket.write("again");
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.got == "again"; }, 5000));
}

TEST(TcpProxyTest, BlackholeSwallowsAndHoldKeepsUntilReleased) {
    struct Case {
        const char* name;
        TcpProxy::Mode mode;
        QByteArray afterRelease;
    };
    const Case cases[] = {
        {"blackhole", TcpProxy::Mode::blackhole, ""},
        {"hold", TcpProxy::Mode::hold, "while stalled"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EchoServer echo;
        TcpProxy proxy(echo.server.serverPort());
        Client c(proxy.port());
        ASSERT_TRUE(c.ready());
        ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.carried() == 1; }, 5000));
        proxy.setMode(k.mode);
        c.socket.write("while stalled");
        // Nothing comes back, and the connection stays open.
        EXPECT_FALSE(QTest::qWaitFor([&] { return !c.got.isEmpty() || c.gone; }, 300));
        proxy.setMode(TcpProxy::Mode::pass);
        c.socket.write("!");
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.got == k.afterRelease + "!"; }, 5000))
            << c.got.constData();
        EXPECT_FALSE(c.gone);
    }
}

// Keeping one way only: what goes the other way still passes, and what was kept follows on
// release, before anything sent after it.
TEST(TcpProxyTest, HoldingOneWayCarriesTheOther) {
    for (const TcpProxy::Mode mode : {TcpProxy::Mode::holdUp, TcpProxy::Mode::holdDown}) {
        const bool keepsUp = mode == TcpProxy::Mode::holdUp;
        SCOPED_TRACE(keepsUp ? "holdUp" : "holdDown");
        EchoServer echo;
        TcpProxy proxy(echo.server.serverPort());
        Client c(proxy.port());
        ASSERT_TRUE(c.ready());
        ASSERT_TRUE(QTest::qWaitFor([&] { return echo.sockets.size() == 1u; }, 5000));
        proxy.setMode(mode);
        c.socket.write("up");
        echo.sockets.front()->write("down");
        // Kept up: the server's own words arrive, the echo of "up" cannot. Kept down: "up"
        // reaches the server (its echo is kept with the rest).
        if (keepsUp)
            EXPECT_TRUE(QTest::qWaitFor([&] { return c.got == "down"; }, 5000)) << c.got.data();
        else
            EXPECT_TRUE(QTest::qWaitFor([&] { return proxy.bytesUp() == 2; }, 5000));
        EXPECT_FALSE(QTest::qWaitFor([&] { return c.got.size() > (keepsUp ? 4 : 0); }, 300))
            << c.got.data();
        proxy.setMode(TcpProxy::Mode::pass);
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.got.size() == 6; }, 5000)) << c.got.data();
        EXPECT_EQ(c.got, QByteArray("downup"));
        EXPECT_FALSE(c.gone);
    }
}

// A server that answers and closes at once, as a web server does after each reply: the whole
// answer reaches the client, and then the close.
TEST(TcpProxyTest, AnAnswerSentJustBeforeTheServerClosesArrivesWhole) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QByteArray answer(256 * 1024, 'a');
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, &answer] {
                s->readAll();
                s->write(answer);
                s->disconnectFromHost();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    TcpProxy proxy(server.serverPort());
    Client c(proxy.port());
    ASSERT_TRUE(c.ready());
    c.socket.write("ask");
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.gone; }, 10000));
    c.got += c.socket.readAll();
    EXPECT_EQ(c.got.size(), answer.size());
    EXPECT_EQ(c.got, answer);
}

// A slow link: everything arrives, in order, each way no sooner than the delay after it was
// sent (an echo: twice the delay); a link cut or gone dead loses what was on its way.
TEST(TcpProxyTest, ASlowLinkCarriesEverythingLateAndInOrder) {
    EchoServer echo;
    TcpProxy proxy(echo.server.serverPort());
    constexpr int kDelayMs = 200;
    proxy.setDelay(std::chrono::milliseconds(kDelayMs));
    Client c(proxy.port());
    ASSERT_TRUE(c.ready());
    // A timer of the test's, started before the first piece is sent and due a little before
    // the echo could be back (the delay there and the delay back), comes first: the timers of
    // one thread come in the order they are due, and the proxy starts each of its own only once
    // it has read what it delays.
    QTimer beforeTheEcho;
    beforeTheEcho.setSingleShot(true);
    beforeTheEcho.setTimerType(Qt::PreciseTimer);
    std::optional<QByteArray> gotBeforeTheEcho;
    QObject::connect(&beforeTheEcho, &QTimer::timeout, [&] { gotBeforeTheEcho = c.got; });
    beforeTheEcho.start(2 * kDelayMs - 10);
    c.socket.write("one,");
    QTest::qWait(50);  // a second piece while the first is on its way
    c.socket.write("two");
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.got.size() >= 4; }, 10 * kDelayMs + 5000));
    ASSERT_TRUE(gotBeforeTheEcho.has_value()) << "the echo came before it could have";
    EXPECT_EQ(*gotBeforeTheEcho, QByteArray()) << "the echo came before it could have";
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.got == "one,two"; }, 10 * kDelayMs + 5000))
        << c.got.constData();
    EXPECT_FALSE(c.gone);

    // Dead while something is on its way: it never arrives, and the connection stays open.
    c.got.clear();
    c.socket.write("lost");
    QTest::qWait(kDelayMs / 4);
    proxy.setMode(TcpProxy::Mode::blackhole);
    // Room for what must not come: well past the time the echo would have taken.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !c.got.isEmpty() || c.gone; }, 4 * kDelayMs));
    proxy.setMode(TcpProxy::Mode::pass);
    c.socket.write("back");
    EXPECT_TRUE(QTest::qWaitFor([&] { return c.got == "back"; }, 10 * kDelayMs + 5000))
        << c.got.constData();
}

// A server that answers and closes at once over a slow link: the answer arrives whole, then the
// close.
TEST(TcpProxyTest, AnAnswerBeforeTheServerClosesArrivesWholeOverASlowLink) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                s->write("answer");
                s->disconnectFromHost();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    TcpProxy proxy(server.serverPort());
    proxy.setDelay(std::chrono::milliseconds(200));
    Client c(proxy.port());
    ASSERT_TRUE(c.ready());
    c.socket.write("ask");
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.gone; }, 10000));
    c.got += c.socket.readAll();
    EXPECT_EQ(c.got, QByteArray("answer"));
}

}  // namespace
