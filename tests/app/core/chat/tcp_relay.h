#pragma once
// A TCP relay on loopback between the chat client and the server, on the test's event loop,
// that can drop every connection it carries at once (both sides see the connection reset),
// silently stop carrying them, lose what the server says last on a connection the client wrote a
// large record on, or reset a connection as the client writes a large record, before any of it
// reaches the server.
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
    // The connections closed so while holding.
    int refused() const { return refused_; }
    // Every connection on which the client writes a TLS record longer than `recordBytes` (told by
    // the records' plain headers) carries nothing more from the server from then on, and is reset
    // toward the client once the server ends it: what the server said last (why it ended the
    // stream) is lost, as when a reset overtakes it. 0: nothing is cut.
    void cutAfterRecordsOver(int recordBytes) { cutAbove_ = recordBytes; }
    // The next `connections` connections on which the client writes a TLS record longer than
    // `recordBytes` are reset both ways as its header comes, before that record is carried: the
    // server never reads it (a link lost as a message goes out), and new connections are held off
    // from then on (`setHolding`) until the test lets them in. Then records pass again.
    void resetOnRecordsOver(int recordBytes, int connections) {
        resetAbove_ = recordBytes;
        resetsLeft_ = connections;
    }
    // Connections reset so.
    int resetsDone() const { return resetsDone_; }

private:
    struct Pair {
        std::unique_ptr<QTcpSocket> inner;
        std::unique_ptr<QTcpSocket> outer;
        bool blackholed = false;
        // The client's TLS records: the header read so far, the bytes left of the current one.
        bool tls = false;
        QByteArray recordHeader;
        qint64 recordLeft = 0;
        bool cut = false;  // the client wrote a record over the limit
    };
    void accept();
    // Reads the client's record headers in `data`: where the first record longer than `limit`
    // begins in it (its header's first byte, or 0 when the header began in earlier data), else -1.
    qint64 watchRecords(Pair& pair, const QByteArray& data, int limit) const;

    quint16 target_;
    QTcpServer server_;
    std::vector<std::shared_ptr<Pair>> pairs_;
    bool holding_ = false;
    int refused_ = 0;
    int cutAbove_ = 0;
    int resetAbove_ = 0;
    int resetsLeft_ = 0;
    int resetsDone_ = 0;
};

}  // namespace kx::test
