#pragma once
// A call's relay allocation kept alive for as long as the call talks. QXmpp 1.4 refreshes an
// allocation (at its lifetime less a minute) and its channel bindings (every 500 s) with the
// nonce the server gave as the allocation was made, and takes no other: a server whose nonces go
// stale (coturn's default, 600 s) answers "438 Stale Nonce", and QXmpp then drops the allocation
// (or the channel), and the relayed call goes silent.
//
// So the app refreshes them itself, every `interval` and twice within the life the server grants
// the allocation, in place of QXmpp's own timers (which it stops as QXmpp starts them, so that
// QXmpp never sends its stale requests, however short a life the server grants): a Refresh of the
// allocation and a ChannelBind of each channel QXmpp bound (QXmpp tells which only in its log, as
// it writes the binding), from the allocation's own socket, with the long-term credentials the
// chat server gave the call. A challenge (401) or a stale nonce (438) is answered once with the
// server's new nonce. The server's answers come to the allocation's socket, which QXmpp reads:
// they are known by QXmpp's log of each TURN packet it reads (what it does not wait for it drops).
// QXmpp's own first binding of a channel goes with its stale nonce: OwnersChannelBinds sends it
// again with the fresh one.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "calls/owners_channel_binds.h"

class QUdpSocket;
class QXmppIceComponent;

namespace kx::app::im {

class RelayKeeper {
public:
    // At most this many channels of an allocation are kept bound (a call's component talks to a
    // handful of the other party's addresses).
    static constexpr std::size_t kMaxChannels = 16;

    // The keeper of `component`'s relay allocation on `server`; nothing when the component has
    // none.
    static std::unique_ptr<RelayKeeper> of(QXmppIceComponent& component, const QHostAddress& server,
                                           quint16 port, const QString& user,
                                           const QString& password,
                                           std::chrono::milliseconds interval);
    ~RelayKeeper();
    RelayKeeper(const RelayKeeper&) = delete;
    RelayKeeper& operator=(const RelayKeeper&) = delete;

    // Refreshes now (and every interval from now on).
    void refreshNow();
    // For tests: refreshes the server answered, and stale nonces it renewed.
    int refreshed() const { return refreshed_; }
    int noncesRenewed() const { return renewed_; }
    int ownersBindsResent() const { return ownersBinds_.resent(); }

private:
    RelayKeeper(QObject& allocation, QUdpSocket& socket, const QHostAddress& server, quint16 port,
                QString user, QString password, std::chrono::milliseconds interval);
    struct Request {
        quint16 method = 0;
        quint16 channel = 0;  // a ChannelBind's
        int sends = 0;        // with credentials
    };
    void send(quint16 method, quint16 channel, int sends);
    void read(const QString& text, bool sent);
    void stopOwnersTimers();
    void stopOwnersTimersSoon();
    // The server granted the allocation `lifetimeSeconds`: refreshed twice within it.
    void keepWithin(quint32 lifetimeSeconds);

    QPointer<QObject> allocation_;
    QPointer<QUdpSocket> socket_;
    QHostAddress server_;
    quint16 port_ = 0;
    QString user_;
    QString password_;
    std::chrono::milliseconds interval_;  // asked for: the longest between two refreshes
    QString realm_;
    QByteArray nonce_;
    QByteArray key_;
    // Channel number → the other party's address QXmpp bound it to.
    std::map<quint16, std::pair<QHostAddress, quint16>> channels_;
    // Requests in flight, by transaction id (hex).
    std::map<QString, Request> inFlight_;
    OwnersChannelBinds ownersBinds_;
    QTimer timer_;
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
    int refreshed_ = 0;
    int renewed_ = 0;
};

}  // namespace kx::app::im
