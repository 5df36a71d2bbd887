#include "im/message_delivery.h"

#include <QXmppClient.h>
#include <QXmppMessage.h>
#include <QXmppUtils.h>

#include <QDateTime>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <algorithm>

#include "core/app_log.h"
#include "core/im_service.h"
#include "core/localized_strings.h"
#include "im/message_store.h"
#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

ImError sendNotSignedIn() {
    return ImError{ImErrorCode::notLoggedIn, QStringLiteral("No chat account is signed in.")};
}

// What the server would refuse (it ends the whole stream for a stanza over its limit), or pass
// on larger than a receiver takes, is never written: measured as the server writes it on
// (im/stanza_limits.h), written out only when near the limit.
std::optional<ImError> tooLargeToSend(const ImMessage& m, const QString& domain) {
    const ImMessageBody* b = m.firstBody();
    if ((b && (b->text.size() > kMaxTextBytes || b->address.size() > kMaxTextBytes)) ||
        !fitsOnTheWire(m, domain))
        return ImError{ImErrorCode::messageTooLong,
                       localizedString(QStringLiteral("message.tooLong"))};
    return std::nullopt;
}

}  // namespace

MessageDelivery::MessageDelivery(const ImService& service, QObject* context, Session& session)
    : service_(service), context_(context), session_(session) {}

ImMessagePtr MessageDelivery::send(const ImMessagePtr& message, ImProgressDelegate* progress) {
    if (!message) return message;
    MessageStore* store = session_.store();
    ImMessage& m = *message;
    const bool newId = m.messageId.isEmpty();
    if (newId) m.messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m.isOutgoing = true;
    m.from = session_.me();
    m.conversationChatter = m.to;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!m.timestamp) m.timestamp = now;
    m.localTime = now;
    m.deliveryState = ImMessageDeliveryState::pending;
    if (m.messageType != ImMessageType::chat) m.groupSenderName = m.from;
    const bool usable =
        store && !m.to.isEmpty() && !m.bodies.empty() &&
        (m.messageType == ImMessageType::chat || m.messageType == ImMessageType::groupChat ||
         m.messageType == ImMessageType::chatRoom);
    if (!usable) {
        const ImError error = store ? ImError{ImErrorCode::invalidArgument,
                                              QStringLiteral("Nothing to send, or to nobody.")}
                                    : sendNotSignedIn();
        m.deliveryState = ImMessageDeliveryState::failed;
        QTimer::singleShot(0, context_, [this, message, error] {
            session_.notify([&](ImChatManagerDelegate& d) { d.didSendMessage(message, error); });
        });
        return message;
    }
    if (const auto error = tooLargeToSend(m, service_.domain())) {
        // Kept as failed, like any message that could not go out.
        m.deliveryState = ImMessageDeliveryState::failed;
        session_.remember(message);
        store->insert(m, m.messageType, context_, [this, message](InsertResult r) {
            session_.touchConversation(message, r.unreadCount);
        });
        QTimer::singleShot(0, context_, [this, message, error] {
            session_.notify([&](ImChatManagerDelegate& d) { d.didSendMessage(message, error); });
        });
        return message;
    }
    outbox_.add(message);
    session_.remember(message);
    const auto keep = [this, message, newId] {
        MessageStore* store = session_.store();
        if (!store) return;
        const ImMessage& m = *message;
        auto stored = [this, message](InsertResult r) {
            if (r.sequence) message->storeSequence = r.sequence;
            session_.touchConversation(message, r.unreadCount);
        };
        if (newId)
            store->insertNew(m, m.messageType, context_, stored);
        else
            store->insert(m, m.messageType, context_, stored);
    };
    const ImMessageBody& body = m.bodies.front();
    if (body.hasAttachment() && body.remotePath.isEmpty()) {
        keep();
        session_.upload(message, ImProgressDelegateRef(progress));
    } else {
        // Stored right after it is written, before anything else runs here (so before any answer
        // to it is read): it is on its way before the store's thread is woken for it.
        flush();
        keep();
    }
    return message;
}

ImMessagePtr MessageDelivery::resend(const ImMessagePtr& message, ImProgressDelegate* progress) {
    MessageStore* store = session_.store();
    if (!message || !store) return send(message, progress);
    message->deliveryState = ImMessageDeliveryState::pending;
    // Written again now: it goes behind everything written before.
    outbox_.add(message);
    session_.remember(message);
    store->update(*message);
    const ImMessageBody* body = message->firstBody();
    if (body && body->hasAttachment() && body->remotePath.isEmpty())
        session_.upload(message, ImProgressDelegateRef(progress));
    else
        flush();
    return message;
}

// Writes what waits, in the order it was written, when connected and caught up; otherwise it
// waits (state 0) for the next connection. A message that cannot go yet (its room does not take
// messages, its attachment is not up) holds the later ones of its conversation.
void MessageDelivery::flush() {
    if (!session_.linkedClient() || !session_.mayWrite()) return;
    QSet<QString> held;  // conversations (by type and chatter) with an earlier message waiting
    for (const ImMessagePtr& m : outbox_.unwritten()) {
        const QString conversation = QString::number(int(m->messageType)) + QChar(0) + m->to;
        if (held.contains(conversation)) continue;
        if (!outbox_.contains(m->messageId) || outbox_.wasWritten(m->messageId)) continue;
        if (!writeNow(m)) held.insert(conversation);
        if (!session_.linkedClient()) return;
    }
}

bool MessageDelivery::writeNow(const ImMessagePtr& message) {
    if (const auto error = tooLargeToSend(*message, service_.domain())) {
        // Written before the limit was known to this client (kept from an earlier run).
        forget(message->messageId);
        setState(message, ImMessageDeliveryState::failed, error);
        return true;
    }
    const ImMessageBody* body = message->firstBody();
    // Its attachment goes up first (it was started when written, or after the catch-up).
    if (body && body->hasAttachment() && body->remotePath.isEmpty()) return false;
    // A group or a chat room takes messages only from a present occupant (a message that
    // failed for it is done with).
    if (session_.waitsForRoom(message)) return !outbox_.contains(message->messageId);
    QXmppClient* client = session_.linkedClient();
    if (!client || !client->sendPacket(toStanza(*message, service_.domain()))) return false;
    // Out at once (QXmpp leaves it to the socket's next turn of the event loop).
    session_.flushSocket();
    outbox_.setWritten(message->messageId);
    if (message->deliveryState == ImMessageDeliveryState::pending)
        setState(message, ImMessageDeliveryState::delivering, std::nullopt);
    return true;
}

ImMessagePtr MessageDelivery::forget(const QString& messageId) {
    ImMessagePtr m = outbox_.take(messageId);
    // No message of the user's left that the archive may hold unconfirmed: the mark may move on
    // to what was heard since.
    if (m && !outbox_.oneToOneMayBeOnServer()) session_.userMessagesSettled();
    return m;
}

// The server has a written message. A one-to-one message is then delivered: the state is
// stored first, and shown when the store has it, by then also what came with the
// acknowledgement has been read (the server's refusal comes before the acknowledgement, maybe
// in the same read): a refused message shows failed, never delivered first (and its failed
// state is stored after). A group's or a chat room's is delivered when the room sends it back,
// since the room may still refuse it.
void MessageDelivery::onServerAck(const QString& messageId) {
    const ImMessagePtr m = outbox_.value(messageId);
    MessageStore* store = session_.store();
    if (!m || m->messageType != ImMessageType::chat || !store) return;
    store->updateState(*m, ImMessageDeliveryState::delivered, context_,
                       [this, messageId](bool) { confirmStored(messageId); });
}

void MessageDelivery::confirm(const QString& messageId) {
    ImMessagePtr m = forget(messageId);
    if (!m || m->deliveryState == ImMessageDeliveryState::failed) return;
    setState(m, ImMessageDeliveryState::delivered, std::nullopt);
}

void MessageDelivery::confirmStored(const QString& messageId) {
    ImMessagePtr m = forget(messageId);
    if (!m || m->deliveryState == ImMessageDeliveryState::failed) return;
    m->deliveryState = ImMessageDeliveryState::delivered;
    session_.notify([&](ImChatManagerDelegate& d) { d.didSendMessage(m, std::nullopt); });
}

void MessageDelivery::setState(const ImMessagePtr& message, ImMessageDeliveryState state,
                               const std::optional<ImError>& error) {
    if (message->deliveryState == ImMessageDeliveryState::delivered &&
        state != ImMessageDeliveryState::delivered) {
        qCInfo(kxAppLog) << "chat message delivered already; state" << int(state) << "ignored";
        return;
    }
    message->deliveryState = state;
    // Written and pending are the same to the store (both are written again after a
    // connection): the step between them costs no write.
    MessageStore* store = session_.store();
    if (state == ImMessageDeliveryState::delivering || !store) return;
    const bool final =
        state == ImMessageDeliveryState::delivered || state == ImMessageDeliveryState::failed;
    // An outcome is announced once it is stored: what the user saw survives the app's end.
    store->update(*message, context_, [this, message, error, final](bool) {
        if (final)
            session_.notify([&](ImChatManagerDelegate& d) { d.didSendMessage(message, error); });
    });
}

void MessageDelivery::onRefused(const QXmppMessage& stanza) {
    const QString id = wireId(stanza);
    ImMessagePtr m = outbox_.value(id);
    if (!m) m = session_.recent(session_.me(), id);
    if (!m || !m->isOutgoing || m->deliveryState == ImMessageDeliveryState::delivered) return;
    // Only the party the message went to (its account, group or room) can refuse it: anyone who
    // saw its id could send an error naming it.
    const QString party = addressOf(*m, service_.domain());
    if (QXmppUtils::jidToBareJid(stanza.from()).compare(party, Qt::CaseInsensitive) != 0) {
        qCWarning(kxAppLog).noquote() << "chat error for a message dropped: not from its receiver -"
                                      << QXmppUtils::jidToBareJid(stanza.from()).left(256);
        return;
    }
    forget(id);
    const QXmppStanza::Error e = stanza.error();
    ImError error{ImErrorCode::serverError, e.text().isEmpty()
                                                ? QStringLiteral("The server refused the message.")
                                                : e.text().left(1024)};
    if (e.condition() == QXmppStanza::Error::PolicyViolation)
        error = {ImErrorCode::messageContainsForbiddenWords,
                 QStringLiteral("The message contains forbidden words.")};
    qCInfo(kxAppLog) << "chat message refused by the server, condition" << int(e.condition());
    setState(m, ImMessageDeliveryState::failed, error);
    const QString chatter = m->conversationChatter;
    session_.notify([&](ImChatManagerDelegate& d) { d.didReceiveMessageId(id, chatter, error); });
}

void MessageDelivery::failTo(const QString& chatroomId, const ImError& why) {
    std::vector<ImMessagePtr> waiting;
    for (const ImMessagePtr& m : outbox_.all())
        if (m->messageType == ImMessageType::chatRoom && m->to == chatroomId) waiting.push_back(m);
    for (const ImMessagePtr& m : waiting) {
        forget(m->messageId);
        setState(m, ImMessageDeliveryState::failed, why);
    }
}

void MessageDelivery::failLargest(const QStringList& outstandingIds) {
    ImMessagePtr largest;
    qint64 largestSize = 0;
    for (const QString& id : outstandingIds) {
        const ImMessagePtr m = outbox_.value(id);
        if (!m) continue;
        const qint64 size = wireSize(toStanza(*m, service_.domain()));
        if (size > largestSize) {
            largest = m;
            largestSize = size;
        }
    }
    if (!largest) return;
    qCWarning(kxAppLog) << "chat message refused by the server for its size:" << largestSize
                        << "bytes";
    forget(largest->messageId);
    setState(
        largest, ImMessageDeliveryState::failed,
        ImError{ImErrorCode::messageTooLong, localizedString(QStringLiteral("message.tooLong"))});
}

bool MessageDelivery::connectionLost(const QStringList& outstandingIds) {
    for (const QString& id : outstandingIds) {
        const ImMessagePtr m = outbox_.value(id);
        if (!m) continue;
        // Only the first still in line counts: the server read nothing written behind it.
        if (outbox_.stoppedAt(id) < kStopsBeforeRefused) return false;
        qCWarning(kxAppLog) << "chat message taken as refused: the connection was lost right after"
                            << kStopsBeforeRefused << "times in a row";
        forget(id);
        setState(
            m, ImMessageDeliveryState::failed,
            ImError{ImErrorCode::serverError, localizedString(QStringLiteral("message.refused"))});
        return true;
    }
    return false;
}

// The user's messages to the room that it may have already (written on an earlier connection of
// this run, or kept from an earlier run, so not known to be unwritten) and that are not
// confirmed were written after this time, less the margin for the server's clock.
qint64 MessageDelivery::heldSince(const QString& roomJid, qint64 storeOpenedMs) const {
    qint64 held = 0;
    for (const ImMessagePtr& m : outbox_.all()) {
        if (m->messageType == ImMessageType::chat || addressOf(*m, service_.domain()) != roomJid)
            continue;
        const bool mayBeThere =
            m->deliveryState == ImMessageDeliveryState::delivering || m->localTime < storeOpenedMs;
        if (mayBeThere && m->localTime > 0 && (!held || m->localTime < held)) held = m->localTime;
    }
    if (!held) return 0;
    return std::max<qint64>(1, held - qint64(service_.options().unconfirmedLookBack.count()));
}

void MessageDelivery::keepEarlier(const std::vector<ImMessagePtr>& stored) {
    for (const ImMessagePtr& m : stored) {
        if (outbox_.contains(m->messageId) || settledMeanwhile(*m)) continue;
        outbox_.addEarlier(m);
        session_.remember(m);
    }
}

// Stored as not confirmed, and confirmed or failed here since the store was asked (a room's
// history brought its copy, say): not written again.
bool MessageDelivery::settledMeanwhile(const ImMessage& stored) const {
    const ImMessagePtr known = session_.recent(session_.me(), stored.messageId);
    return known && (known->deliveryState == ImMessageDeliveryState::delivered ||
                     known->deliveryState == ImMessageDeliveryState::failed);
}

}  // namespace kx::app::im
