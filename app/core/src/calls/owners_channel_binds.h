#pragma once
// QXmpp's own channel bindings, kept through a stale nonce. QXmpp 1.4 binds each new channel of a
// relay allocation (as it first writes to an address of the other party's) with the nonce the
// allocation started with, and takes no other: once that nonce is stale the server answers "438
// Stale Nonce", QXmpp drops the channel (what it wrote on it is lost), and its next write binds a
// new number to the same address, which the server refuses once the keeper bound the first. A
// channel first bound later than a nonce's life (the other party's relay come late, a new address
// of theirs) so never carries the call.
//
// So QXmpp's requests of the allocation are followed as QXmpp makes them (each is a child of the
// allocation, and writes its packets by a signal), and the server's answer to one of its bindings
// is looked at as QXmpp logs it, before QXmpp looks for the request it answers: a challenge or a
// stale nonce is kept from QXmpp (the request's signals are held, its own tries with them), and the
// binding goes again under QXmpp's own transaction id with the server's new nonce; the server's
// answer to that is the one QXmpp takes.
#include <QXmppStun.h>

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <map>

class QUdpSocket;

namespace kx::app::im {

class OwnersChannelBinds : public QObject {
    Q_OBJECT
public:
    // At most this many of QXmpp's bindings are followed at a time (the oldest gives way).
    static constexpr std::size_t kMaxFollowed = 32;
    // A binding is sent again at most this often (a stale nonce answered twice is the server's).
    static constexpr int kMaxResends = 2;

    struct Credentials {
        QString user;
        QString realm;
        QByteArray nonce;
        QByteArray key;
    };

    OwnersChannelBinds(QObject& allocation, QUdpSocket& socket, QHostAddress server, quint16 port);
    ~OwnersChannelBinds() override;
    OwnersChannelBinds(const OwnersChannelBinds&) = delete;
    OwnersChannelBinds& operator=(const OwnersChannelBinds&) = delete;

    // QXmpp is about to read the server's answer to `id`, with error `code` (0: none), naming a
    // new nonce when `challenge`: true when it is kept from QXmpp and the binding sent again.
    bool answering(const QByteArray& id, int code, bool challenge, const Credentials& fresh);

    // For tests: bindings of QXmpp's sent again.
    int resent() const { return resent_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // One of QXmpp's requests wrote `request` (QXmpp has sent it).
    void requestWritten(const QXmppStunMessage& request);

private:
    struct Followed {
        QPointer<QObject> request;
        quint16 channel = 0;
        QHostAddress peer;
        quint16 peerPort = 0;
        int resends = 0;
        quint64 order = 0;
    };
    void release(Followed& followed);

    QPointer<QObject> allocation_;
    QPointer<QUdpSocket> socket_;
    QHostAddress server_;
    quint16 port_ = 0;
    std::map<QByteArray, Followed> followed_;
    quint64 sentCount_ = 0;
    int resent_ = 0;
};

}  // namespace kx::app::im
