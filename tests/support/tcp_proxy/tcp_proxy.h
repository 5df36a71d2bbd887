#pragma once
// A TCP proxy on loopback for the tests, on the test's event loop, between a client and a
// server. What it carries it can cut (both sides see the connection reset), blackhole
// (everything sent either way is swallowed and the connections stay open, as on a dead network
// path) or hold (everything waits in the proxy until released, as on a stalled one), or hold only
// what the server sends (what the client sends still reaches the server: its answers stall), or
// only what the client sends (what the server sends still reaches the client: a dying link). It
// can also carry slowly: everything arrives a set delay after it was sent, each way, in order (a
// slow link that works: nothing is lost, everything is late). While it carries, a side that closes
// in order has its last bytes delivered before the other side is closed in order too.
#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <deque>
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
    // From now on what either side sends is carried `delay` after the proxy read it (0: at
    // once), in order, whatever the mode does with it then. What is on its way when the proxy
    // cuts or starts to blackhole is lost with the link.
    void setDelay(std::chrono::milliseconds delay) { delay_ = delay; }
    std::chrono::milliseconds delay() const { return delay_; }
    int carried() const { return int(pairs_.size()); }
    // Bytes carried towards the server and towards the client since the start.
    qint64 bytesUp() const { return up_; }
    qint64 bytesDown() const { return down_; }

private:
    // Bytes on their way through a slow link, and when they arrive.
    struct Slice {
        qint64 due = 0;
        QByteArray bytes;
    };
    struct Pair {
        std::unique_ptr<QTcpSocket> client;
        std::unique_ptr<QTcpSocket> server;
        std::deque<Slice> onWayUp;    // from the client, not arrived yet
        std::deque<Slice> onWayDown;  // from the server, not arrived yet
        QByteArray heldUp;            // from the client, arrived, waiting
        QByteArray heldDown;          // from the server, arrived, waiting
        bool closingInOrder = false;  // a side closed in order: the rest goes once arrived
    };
    void accept();
    void forward(Pair& p);
    void close(const std::shared_ptr<Pair>& p, bool inOrder);
    // Moves what has arrived by now into the held bytes; the pairs whose last bytes arrived
    // after a side closed in order are closed.
    void arrive();
    void scheduleArrival();

    quint16 target_;
    QTcpServer server_;
    std::vector<std::shared_ptr<Pair>> pairs_;
    Mode mode_ = Mode::pass;
    std::chrono::milliseconds delay_{0};
    QElapsedTimer clock_;
    QTimer arrival_;
    qint64 up_ = 0;
    qint64 down_ = 0;
};

}  // namespace kx::test
