#include "calls/owners_channel_binds.h"

#include <QXmppStun.h>

#include <QChildEvent>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <iterator>
#include <utility>

#include "core/app_log.h"

namespace kx::app::im {

OwnersChannelBinds::OwnersChannelBinds(QObject& allocation, QUdpSocket& socket, QHostAddress server,
                                       quint16 port)
    : allocation_(&allocation), socket_(&socket), server_(std::move(server)), port_(port) {
    allocation.installEventFilter(this);
}

OwnersChannelBinds::~OwnersChannelBinds() {
    if (allocation_) allocation_->removeEventFilter(this);
    for (auto& [id, followed] : followed_) release(followed);
}

bool OwnersChannelBinds::eventFilter(QObject* watched, QEvent* event) {
    if (watched == allocation_ && event->type() == QEvent::ChildAdded) {
        // Only its QObject is made yet: what it is, is known once it is made (QXmpp writes a
        // request's first packet later, from the event loop).
        QPointer<QObject> child = static_cast<QChildEvent*>(event)->child();
        QTimer::singleShot(0, this, [this, child] {
            if (child && child->inherits("QXmppStunTransaction"))
                connect(child, SIGNAL(writeStun(QXmppStunMessage)), this,
                        SLOT(requestWritten(QXmppStunMessage)));
        });
    }
    return false;
}

void OwnersChannelBinds::requestWritten(const QXmppStunMessage& request) {
    if (request.messageMethod() != QXmppStunMessage::ChannelBind ||
        request.messageClass() != QXmppStunMessage::Request)
        return;
    const QByteArray id = request.id();
    if (followed_.count(id)) return;  // QXmpp's tries
    // Those QXmpp gave up on (unanswered) are gone with their requests.
    for (auto it = followed_.begin(); it != followed_.end();)
        it = it->second.request ? std::next(it) : followed_.erase(it);
    if (followed_.size() >= kMaxFollowed) {
        auto oldest = std::min_element(followed_.begin(), followed_.end(), [](auto& a, auto& b) {
            return a.second.order < b.second.order;
        });
        release(oldest->second);
        followed_.erase(oldest);
    }
    followed_[id] =
        Followed{sender(),    request.channelNumber(), request.xorPeerHost, request.xorPeerPort, 0,
                 ++sentCount_};
}

bool OwnersChannelBinds::answering(const QByteArray& id, int code, bool challenge,
                                   const Credentials& fresh) {
    const auto it = followed_.find(id);
    if (it == followed_.end()) return false;
    Followed& followed = it->second;
    const bool again = (code == 401 || code == 438) && challenge && !fresh.key.isEmpty() &&
                       followed.resends < kMaxResends && followed.request && socket_;
    if (!again) {
        release(followed);
        followed_.erase(it);
        return false;
    }
    // QXmpp reads this answer, finds its request, and is told nothing: its request waits for the
    // answer to the binding sent again (its own tries are held too).
    followed.request->blockSignals(true);
    ++followed.resends;
    QXmppStunMessage request;
    request.setType(quint16(int(QXmppStunMessage::ChannelBind) | int(QXmppStunMessage::Request)));
    request.setId(id);
    request.setChannelNumber(followed.channel);
    request.xorPeerHost = followed.peer;
    request.xorPeerPort = followed.peerPort;
    request.setUsername(fresh.user);
    request.setRealm(fresh.realm);
    request.setNonce(fresh.nonce);
    socket_->writeDatagram(request.encode(fresh.key), server_, port_);
    ++resent_;
    qCDebug(kxAppLog) << "call: a channel binding of QXmpp's answered" << code
                      << "goes again with the server's new nonce";
    return true;
}

void OwnersChannelBinds::release(Followed& followed) {
    if (followed.request) followed.request->blockSignals(false);
}

}  // namespace kx::app::im
