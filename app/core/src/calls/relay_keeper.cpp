#include "calls/relay_keeper.h"

#include <QXmppLogger.h>
#include <QXmppStun.h>
#include <QXmppUtils.h>

#include <QUdpSocket>
#include <algorithm>

#include "calls/turn_credentials.h"
#include "core/app_log.h"

namespace kx::app::im {

namespace {

// QXmpp's log of one TURN packet is a few lines; a longer text is not one.
constexpr int kMaxTurnLogText = 4096;
// Requests sent with credentials per request of a round: the one in use, then a renewed nonce.
constexpr int kMaxKeptAuthenticatedSends = 2;

// The value of the log's line " * <name> <value>", or " <name> <value>" for the header lines.
QString turnLogValue(const QStringList& lines, const QString& name) {
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        const QString bare = trimmed.startsWith(QLatin1String("* ")) ? trimmed.mid(2) : trimmed;
        if (bare.startsWith(name + QLatin1Char(' '))) return bare.mid(name.size() + 1);
    }
    return {};
}

}  // namespace

std::unique_ptr<RelayKeeper> RelayKeeper::of(QXmppIceComponent& component,
                                             const QHostAddress& server, quint16 port,
                                             const QString& user, const QString& password,
                                             std::chrono::milliseconds interval) {
    if (server.isNull() || port == 0) return nullptr;
    // The allocation is QXmpp's own child of the component; its socket the allocation's child.
    const auto children = component.children();
    for (QObject* child : children) {
        if (!child->inherits("QXmppTurnAllocation")) continue;
        auto* socket = child->findChild<QUdpSocket*>(QString(), Qt::FindDirectChildrenOnly);
        if (!socket) return nullptr;
        return std::unique_ptr<RelayKeeper>(
            new RelayKeeper(*child, *socket, server, port, user, password, interval));
    }
    return nullptr;
}

RelayKeeper::RelayKeeper(QObject& allocation, QUdpSocket& socket, const QHostAddress& server,
                         quint16 port, QString user, QString password,
                         std::chrono::milliseconds interval)
    : allocation_(&allocation),
      socket_(&socket),
      server_(server),
      port_(port),
      user_(std::move(user)),
      password_(std::move(password)),
      interval_(interval),
      ownersBinds_(allocation, socket, server, port) {
    QObject::connect(
        static_cast<QXmppLoggable*>(&allocation), &QXmppLoggable::logMessage, context_.get(),
        [this](QXmppLogger::MessageType type, const QString& text) {
            if (type == QXmppLogger::SentMessage || type == QXmppLogger::ReceivedMessage)
                read(text, type == QXmppLogger::SentMessage);
        });
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, context_.get(), [this] { refreshNow(); });
    timer_.start();
}

RelayKeeper::~RelayKeeper() = default;

void RelayKeeper::refreshNow() {
    if (!allocation_ || !socket_) return;
    // What the last round did not hear back about is not waited for any more.
    inFlight_.clear();
    send(QXmppStunMessage::Refresh, 0, 0);
    for (const auto& [channel, peer] : channels_) send(QXmppStunMessage::ChannelBind, channel, 0);
    stopOwnersTimers();
    timer_.start();
}

void RelayKeeper::stopOwnersTimers() {
    if (!allocation_) return;
    // QXmpp's own refresh of the allocation and of its channels (its direct children; its
    // requests' own timers are theirs): this keeps them instead, however soon the server's
    // lifetime would have QXmpp refresh them.
    const auto timers = allocation_->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    for (QTimer* timer : timers) timer->stop();
}

void RelayKeeper::stopOwnersTimersSoon() {
    // QXmpp starts them as it reads the packet just logged (the allocation granted, a channel
    // bound): stopped once it has.
    QTimer::singleShot(0, context_.get(), [this] { stopOwnersTimers(); });
}

void RelayKeeper::keepWithin(quint32 lifetimeSeconds) {
    // Twice within the life the server grants (a refresh lost is sent again in time), never more
    // often than a second, nor less often than asked.
    const auto half = std::chrono::milliseconds(qint64(lifetimeSeconds) * 1000 / 2);
    const auto round = std::min(interval_, std::max(half, std::chrono::milliseconds(1000)));
    if (std::chrono::milliseconds(timer_.interval()) != round) timer_.setInterval(round);
}

void RelayKeeper::send(quint16 method, quint16 channel, int sends) {
    if (!socket_) return;
    QXmppStunMessage request;
    request.setType(quint16(int(method) | int(QXmppStunMessage::Request)));
    const QByteArray id = QXmppUtils::generateRandomBytes(turn::kRequestIdSize);
    request.setId(id);
    if (method == QXmppStunMessage::ChannelBind) {
        const auto peer = channels_.find(channel);
        if (peer == channels_.end()) return;
        request.setChannelNumber(channel);
        request.xorPeerHost = peer->second.first;
        request.xorPeerPort = peer->second.second;
    }
    if (!key_.isEmpty()) {
        request.setUsername(user_);
        request.setRealm(realm_);
        request.setNonce(nonce_);
        ++sends;
    }
    inFlight_[QString::fromLatin1(id.toHex())] = Request{method, channel, sends};
    socket_->writeDatagram(request.encode(key_), server_, port_);
}

void RelayKeeper::read(const QString& text, bool sent) {
    if (text.size() > kMaxTurnLogText) return;
    static const QLatin1String kTo("TURN packet to ");
    static const QLatin1String kFrom("TURN packet from ");
    const int at = text.indexOf(sent ? kTo : kFrom);
    if (at < 0) return;
    const QStringList lines = text.mid(at).split(QLatin1Char('\n'));
    const QString type = turnLogValue(lines, QStringLiteral("type"));
    if (sent) {
        // A channel QXmpp binds (or binds again): the keeper binds it from now on.
        if (!type.startsWith(QLatin1String("ChannelBind Request"))) return;
        bool ok = false;
        const uint channel = turnLogValue(lines, QStringLiteral("CHANNEL-NUMBER")).toUInt(&ok);
        const QStringList peer =
            turnLogValue(lines, QStringLiteral("XOR-PEER-ADDRESS")).split(QLatin1Char(' '));
        const QHostAddress host(peer.value(0));
        const uint peerPort = peer.value(1).toUInt();
        if (!ok || channel < 0x4000 || channel > 0x7fff || host.isNull() || peerPort == 0 ||
            peerPort > 0xffff)
            return;
        if (channels_.size() >= kMaxChannels && !channels_.count(quint16(channel))) return;
        channels_[quint16(channel)] = {host, quint16(peerPort)};
        stopOwnersTimersSoon();
        return;
    }
    // Only the server's own packets.
    const QStringList origin = lines.value(0).mid(kFrom.size()).split(QLatin1Char(' '));
    if (origin.size() < 3 || origin.value(2).toUInt() != port_ ||
        !QHostAddress(origin.value(0)).isEqual(server_, QHostAddress::TolerantConversion))
        return;
    // Any challenge of the server's (QXmpp's own allocation's first among them) names the nonce
    // and realm in use.
    const QString nonce = turnLogValue(lines, QStringLiteral("NONCE"));
    const QString realm = turnLogValue(lines, QStringLiteral("REALM"));
    const bool challenge = !nonce.isEmpty() && !realm.isEmpty() &&
                           nonce.size() <= turn::kMaxRealmOrNonce &&
                           realm.size() <= turn::kMaxRealmOrNonce;
    if (challenge) {
        const bool renewed = !nonce_.isEmpty() && nonce_ != nonce.toLatin1();
        nonce_ = nonce.toLatin1();
        if (realm != realm_ || key_.isEmpty()) {
            realm_ = realm;
            key_ = turn::longTermKey(user_, realm_, password_);
        }
        if (renewed) ++renewed_;
    }
    // The life the server grants the allocation (QXmpp's or this keeper's request answered).
    if (type.contains(QLatin1String(" Response"))) {
        bool ok = false;
        const uint lifetime = turnLogValue(lines, QStringLiteral("LIFETIME")).toUInt(&ok);
        if (ok && lifetime > 0) keepWithin(lifetime);
    }
    stopOwnersTimersSoon();
    const QString id = turnLogValue(lines, QStringLiteral("id"));
    const int code =
        turnLogValue(lines, QStringLiteral("ERROR-CODE")).section(QLatin1Char(' '), 0, 0).toInt();
    if (ownersBinds_.answering(QByteArray::fromHex(id.toLatin1()), code, challenge,
                               {user_, realm_, nonce_, key_}))
        return;
    const auto it = inFlight_.find(id);
    if (it == inFlight_.end()) return;
    const Request request = it->second;
    inFlight_.erase(it);
    if (type.contains(QLatin1String(" Response"))) {
        if (request.method == QXmppStunMessage::Refresh) ++refreshed_;
        return;
    }
    if ((code == 401 || code == 438) && challenge && request.sends < kMaxKeptAuthenticatedSends) {
        send(request.method, request.channel, request.sends);
        return;
    }
    qCWarning(kxAppLog).noquote() << "call: the TURN server refused to keep a relay:"
                                  << turnLogValue(lines, QStringLiteral("ERROR-CODE")).left(200);
}

}  // namespace kx::app::im
