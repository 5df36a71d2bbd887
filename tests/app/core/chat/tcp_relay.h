#pragma once
// A TCP relay on loopback between the chat client and the server, on the test's event loop,
// that can drop every connection it carries at once (both sides see the connection reset), or
// silently stop carrying them.
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

namespace kx::test {

class TcpRelay : public QObject {
public:
    explicit TcpRelay(quint16 targetPort);
    quint16 port() const { return server_.serverPort(); }
    // Aborts every carried connection; later connections are carried again.
    int dropAll();
    int carried() const { return int(pairs_.size()); }
    // Every carried connection stays open but carries nothing more (what comes in either way
    // is dropped): a dead network the sockets do not notice. Later connections are carried.
    int blackholeAll();
    // While holding, new connections are closed as soon as they come (the server seems down).
    void setHolding(bool holding) { holding_ = holding; }

private:
    struct Pair {
        std::unique_ptr<QTcpSocket> inner;
        std::unique_ptr<QTcpSocket> outer;
        bool blackholed = false;
    };
    void accept();

    quint16 target_;
    QTcpServer server_;
    std::vector<std::shared_ptr<Pair>> pairs_;
    bool holding_ = false;
};

}  // namespace kx::test
