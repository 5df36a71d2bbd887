#pragma once
// A TCP proxy on loopback for the tests, on the test's event loop, between a client and a
// server. What it carries it can cut (both sides see the connection reset), blackhole
// (everything sent either way is swallowed and the connections stay open, as on a dead network
// path) or hold (everything waits in the proxy until released, as on a stalled one), or hold only
// what the server sends (what the client sends still reaches the server: its answers stall), or
// only what the client sends (what the server sends still reaches the client: a dying link). While
// it carries, a side that closes in order has its last bytes delivered before the other side is
// closed in order too.
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

namespace kx::test {

class TcpProxy : public QObject {
public:
    enum class Mode { pass, blackhole, hold, holdDown, holdUp };

    explicit TcpProxy(quint16 targetPort);
    ~TcpProxy() override;
    quint16 port() const { return server_.serverPort(); }

    // Resets every carried connection; later connections are carried in the current mode.
    int cut();
    // pass: carries (and, leaving hold, first delivers what waited); blackhole: swallows;
    // hold: keeps; holdDown: carries towards the server, keeps towards the client; holdUp: carries
    // towards the client, keeps towards the server. New connections
    // are accepted in every mode (in blackhole and hold they get nothing through).
    void setMode(Mode mode);
    Mode mode() const { return mode_; }
    int carried() const { return int(pairs_.size()); }
    // Bytes carried towards the server and towards the client since the start.
    qint64 bytesUp() const { return up_; }
    qint64 bytesDown() const { return down_; }

private:
    struct Pair {
        std::unique_ptr<QTcpSocket> client;
        std::unique_ptr<QTcpSocket> server;
        QByteArray heldUp;    // from the client, waiting
        QByteArray heldDown;  // from the server, waiting
    };
    void accept();
    void forward(Pair& p);
    void close(const std::shared_ptr<Pair>& p, bool inOrder);

    quint16 target_;
    QTcpServer server_;
    std::vector<std::shared_ptr<Pair>> pairs_;
    Mode mode_ = Mode::pass;
    qint64 up_ = 0;
    qint64 down_ = 0;
};

}  // namespace kx::test
