#pragma once
// The user's messages on their way: written, kept in the order written until confirmed
// (im/outbox.h), and their delivery states. A one-to-one message is delivered at the server's
// acknowledgement; a group's or chat room's when the room sends it back (the room may still
// refuse it), and written only while the room takes messages. What the server would refuse for
// its size (it ends the whole stream for a stanza over its limit) is never written.
//
// Invariants:
// - Messages leave in the order written: one that must wait (its room, its upload) holds only
//   the later ones of its own conversation; nothing is written before the session is caught up
//   and signed in (`Session::mayWrite`), and a new connection writes everything unconfirmed again.
// - A state once delivered is never taken back; an outcome (delivered, failed) is told only once
//   it is stored, so that what the user saw survives the app's end.
// - Only the party a message went to (its account, group or room) can refuse it.
// - A message leaves the outbox only when confirmed, failed or deleted; when no one-to-one
//   message of the user's may be on the server unconfirmed any more, the session hears of it
//   (the archive mark may move on).
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <vector>

#include "core/im_chat_manager.h"
#include "im/outbox.h"

class QObject;
class QXmppClient;
class QXmppMessage;

namespace kx::app {

class ImService;

namespace im {

class MessageStore;

class MessageDelivery {
public:
    // What delivery needs of the session around it.
    class Session {
    public:
        virtual ~Session() = default;
        virtual MessageStore* store() = 0;
        virtual QString me() const = 0;
        // The connection while it is up, else none; whether the user's messages may be written
        // on it now (caught up, signed in).
        virtual QXmppClient* linkedClient() = 0;
        virtual bool mayWrite() const = 0;
        // What was written goes out at once.
        virtual void flushSocket() = 0;
        // A group's or chat room's message must not be written now (it waits for its room, or
        // failed).
        virtual bool waitsForRoom(const ImMessagePtr& message) = 0;
        // The attachment goes up; the message waits for it.
        virtual void upload(const ImMessagePtr& message, ImProgressDelegateRef progress) = 0;
        // The recent messages (by sender and id) and the conversations.
        virtual void remember(const ImMessagePtr& message) = 0;
        virtual ImMessagePtr recent(const QString& sender, const QString& messageId) const = 0;
        virtual void touchConversation(const ImMessagePtr& message, int unreadCount) = 0;
        virtual void notify(const std::function<void(ImChatManagerDelegate&)>& event) = 0;
        // No one-to-one message of the user's may be on the server unconfirmed any more.
        virtual void userMessagesSettled() = 0;
    };

    MessageDelivery(const ImService& service, QObject* context, Session& session);
    MessageDelivery(const MessageDelivery&) = delete;
    MessageDelivery& operator=(const MessageDelivery&) = delete;

    ImMessagePtr send(const ImMessagePtr& message, ImProgressDelegate* progress);
    ImMessagePtr resend(const ImMessagePtr& message, ImProgressDelegate* progress);
    // Writes what waits, in the order it was written, as far as it may go now.
    void flush();

    // Out of the outbox (confirmed, failed, deleted).
    ImMessagePtr forget(const QString& messageId);
    // The server has a written message (its stream acknowledgement).
    void onServerAck(const QString& messageId);
    // The user's message came back (from the archive, a room or another session): delivered.
    void confirm(const QString& messageId);
    void setState(const ImMessagePtr& message, ImMessageDeliveryState state,
                  const std::optional<ImError>& error);
    // An error answer naming a message the user wrote.
    void onRefused(const QXmppMessage& stanza);
    // The account is no longer in the chat room: its messages not yet confirmed fail.
    void failTo(const QString& chatroomId, const ImError& why);
    // The server ended the stream for a stanza over its limit: the largest of those written and
    // not acknowledged (`outstandingIds`) was it, and fails.
    void failLargest(const QStringList& outstandingIds);
    // The connection was lost without a word from the server, with these of the user's messages
    // written on it and not acknowledged (`outstandingIds`, in the order written): the server
    // stopped at the first of them still in line. A server that ends the stream for a message (a
    // policy of its own) may have its word why overtaken by a reset: a message it stopped at right
    // after it was written, on `kStopsBeforeRefused` connections, is taken as refused (written
    // again, it would end every connection), and fails; true then. QXmpp still holds it among
    // what the server has not counted, and would write it again on a resumed stream (the server
    // might take it while it shows failed): that stream is not resumed.
    bool connectionLost(const QStringList& outstandingIds);
    static constexpr int kStopsBeforeRefused = 3;
    // The user's messages to the room that it may have already were written after this time,
    // less the margin for the server's clock (0: none); `storeOpenedMs`: when the store was
    // opened (a message written before it may have been sent).
    qint64 heldSince(const QString& roomJid, qint64 storeOpenedMs) const;

    // The outbox as the session's other parts see it.
    bool isUnconfirmed(const QString& messageId) const { return outbox_.contains(messageId); }
    bool userMayBeOnServer() const { return outbox_.oneToOneMayBeOnServer(); }
    std::vector<ImMessagePtr> unwritten() const { return outbox_.unwritten(); }
    // Kept from an earlier run (read from the store, oldest first), unless settled meanwhile.
    void keepEarlier(const std::vector<ImMessagePtr>& stored);
    void newConnection() { outbox_.newConnection(); }
    void clear() { outbox_.clear(); }

private:
    // Writes one, or fails it for good; false when it must wait (its room, its upload).
    bool writeNow(const ImMessagePtr& message);
    void confirmStored(const QString& messageId);  // delivered, and stored so already
    // Stored as not confirmed, and confirmed or failed here since the store was asked.
    bool settledMeanwhile(const ImMessage& stored) const;

    const ImService& service_;
    QObject* context_;
    Session& session_;
    Outbox outbox_;  // written or queued, not yet confirmed, in the order written
};

}  // namespace im
}  // namespace kx::app
