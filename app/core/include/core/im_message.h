#pragma once
// The records of the chat service: a message with its bodies, delivery and read state and
// extension dictionary; a conversation; a read receipt; a contact; a group; the push options;
// a call session. Plain records, shared by pointer between the service and the screens on the
// main thread; the service changes a message's state fields (delivery, read ack, attachment
// states and paths) only on the main thread and announces each change through its delegates.
#include <QMetaType>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <vector>

#include "core/im_types.h"

namespace kx::app {

enum class ImMessageBodyType {
    none = 0,
    text = 1,
    image = 2,
    video = 3,
    location = 4,
    voice = 5,
    file = 6,
    command = 7,
};

// pending: not yet written to the server (queued while signed out); delivering: written;
// delivered: the server confirmed it; failed: the server refused it.
enum class ImMessageDeliveryState { pending = 0, delivering = 1, delivered = 2, failed = 3 };

// A row of a conversation that is the app's own word about it, not a message anyone wrote: it is
// stored and paged with the messages, never sent, never unread, never a conversation's latest
// message. `earlierMayBeMissing`: the chat server's archive no longer reached back to where the
// app had read it, so messages before this place may have been lost.
enum class ImNotice { none = 0, earlierMayBeMissing = 1 };

enum class ImAttachmentDownloadStatus { downloading = 0, succeeded = 1, failed = 2, pending = 3 };

struct ImMessageBody {
    ImMessageBodyType type = ImMessageBodyType::text;
    QString text;  // text: the text; command: the command
    QString displayName;
    QString localPath;   // attachment on this phone
    QString remotePath;  // attachment's address on the server
    QString thumbnailLocalPath;
    QString thumbnailRemotePath;
    QSize size;  // picture or video
    QSize thumbnailSize;
    qint64 fileLength = 0;
    qint64 duration = 0;  // voice or video, whole seconds
    double latitude = 0;
    double longitude = 0;
    QString address;
    double imageQuality = 0.6;  // compression of a picture made from the picker
    ImAttachmentDownloadStatus downloadStatus = ImAttachmentDownloadStatus::pending;
    ImAttachmentDownloadStatus thumbnailDownloadStatus = ImAttachmentDownloadStatus::pending;

    bool hasAttachment() const {
        return type == ImMessageBodyType::image || type == ImMessageBodyType::video ||
               type == ImMessageBodyType::voice || type == ImMessageBodyType::file;
    }
};

struct ImMessage {
    QString messageId;  // also the message's origin id on the wire: a resend never duplicates
    QString from;       // sender's account name
    QString to;         // receiver: account name (groups and rooms: their id)
    QString conversationChatter;
    QString groupSenderName;
    ImMessageType messageType = ImMessageType::chat;
    std::vector<ImMessageBody> bodies;
    QVariantMap ext;  // the extension dictionary; travels with the message
    bool isEncrypted = false;
    ImMessageDeliveryState deliveryState = ImMessageDeliveryState::pending;
    bool isReadAcked = false;  // sent: the peer read it; received: the read ack went out
    bool isRead = false;       // received: read on this phone
    bool isOfflineMessage = false;
    bool isOutgoing = false;
    qint64 timestamp = 0;  // milliseconds since 1970, the sender's time
    qint64 localTime = 0;  // milliseconds since 1970, when it was stored here
    // The local store's own order of arrival (1, 2, ...); 0 until the message is stored. With the
    // time stamp it orders a conversation totally: messages of one second stay apart.
    qint64 storeSequence = 0;
    // The id the server's archive gave a received message (its stanza id), when it gave one:
    // every copy of the message the server hands out carries it, whatever the sender's own id.
    QString serverId;
    // Not none: the row is the app's notice (see ImNotice), with no bodies.
    ImNotice notice = ImNotice::none;
    // The local store holds the message but its stored fields do not read (a damaged file): it
    // shows as a message that could not be shown ("message.unshown"), and what the store holds
    // of it is never written over (only its read marks are).
    bool unreadableInStore = false;

    bool isNotice() const { return notice != ImNotice::none; }
    const ImMessageBody* firstBody() const { return bodies.empty() ? nullptr : &bodies.front(); }
    ImMessageBodyType bodyType() const {
        return bodies.empty() ? ImMessageBodyType::none : bodies.front().type;
    }
};

using ImMessagePtr = std::shared_ptr<ImMessage>;

// A group's or a chat room's sender whose account is not known (the room hides it, or the
// message is an earlier one of an occupant gone since) is named by its address in the room,
// "<room>@<service>/<nickname>", which no account name equals. Its nickname in the room; empty
// for a sender named by its account.
inline QString imRoomNicknameOf(const QString& sender) {
    const int slash = sender.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : sender.mid(slash + 1);
}

// A place in a conversation's total order: the time stamp, then the store's sequence. A page
// "before" it holds the messages with an earlier stamp, or the same stamp and a lower sequence.
struct ImMessageOrder {
    qint64 timestamp = 0;
    qint64 sequence = 0;  // 0: before every message of that stamp

    static ImMessageOrder of(const ImMessage& m) { return {m.timestamp, m.storeSequence}; }
};

struct ImConversation {
    QString chatter;
    ImConversationType conversationType = ImConversationType::chat;
    QVariantMap ext;
    int unreadMessagesCount = 0;
    ImMessagePtr latestMessage;
    // Set by a list that wants `unreadCountChanged` for this conversation.
    bool enableUnreadMessagesCountEvent = false;
};

// The peer read a message (one-to-one chats only).
struct ImReceipt {
    QString chatter;    // the conversation's chatter: the reader
    QString messageId;  // the message read
    qint64 timestamp = 0;
};

// A contact of the account's roster.
struct ImBuddy {
    // 0 none, 1 the contact sees the account's presence (from), 2 the account sees the
    // contact's (to), 3 both.
    enum FollowState { none = 0, from = 1, to = 2, both = 3 };
    QString username;
    int followState = none;
    bool isPendingApproval = false;  // the account asked and waits for the contact's answer
};

// A page of results and where the next one starts (empty: none).
template <typename T>
struct ImCursorResult {
    std::vector<T> list;
    QString cursor;
};

// Hears the transfer of a message's attachment. A transfer outlives the screen that started it,
// so whoever keeps a delegate past the call keeps its `lifetime()` with it and calls the delegate
// only while that has not expired (ImProgressDelegateRef).
class ImProgressDelegate {
public:
    ImProgressDelegate() = default;
    // A copy is another delegate with a lifetime of its own.
    ImProgressDelegate(const ImProgressDelegate&) : alive_(std::make_shared<const char>(0)) {}
    ImProgressDelegate& operator=(const ImProgressDelegate&) { return *this; }
    virtual ~ImProgressDelegate() = default;
    // 0..1, the message and its body being sent.
    virtual void setProgress(float progress, const ImMessagePtr& message,
                             const ImMessageBody& body) = 0;
    // Expires when this delegate is destroyed.
    std::weak_ptr<const void> lifetime() const { return alive_; }

private:
    std::shared_ptr<const char> alive_ = std::make_shared<const char>(0);
};

// A progress delegate kept past the call that handed it over: it is reached only while it lives.
class ImProgressDelegateRef {
public:
    ImProgressDelegateRef() = default;
    explicit ImProgressDelegateRef(ImProgressDelegate* delegate)
        : delegate_(delegate),
          alive_(delegate ? delegate->lifetime() : std::weak_ptr<const void>()) {}
    // The delegate, or null once it was destroyed (or none was given).
    ImProgressDelegate* get() const { return alive_.expired() ? nullptr : delegate_; }

private:
    ImProgressDelegate* delegate_ = nullptr;
    std::weak_ptr<const void> alive_;
};

// The kind of a group: who may invite and who may join.
enum class ImGroupStyle {
    privateOnlyOwnerInvite = 0,  // private; only the owner invites
    privateMemberCanInvite = 1,  // private; members may invite
    publicJoinNeedApproval = 2,  // public; joining needs the owner's approval
    publicOpenJoin = 3,          // public; anyone may join
};

struct ImGroupStyleSetting {
    ImGroupStyle groupStyle = ImGroupStyle::privateOnlyOwnerInvite;
    int groupMaxUsersCount = 200;
};

// A group of the chat service. Names are chat account names; `occupants` holds the owner first,
// then the other members.
struct ImGroup {
    QString groupId;
    QString groupSubject;
    QString groupDescription;
    QString owner;
    QStringList occupants;
    QStringList members;  // without the owner
    QStringList bans;
    ImGroupStyleSetting groupSetting;
    bool isPublic = false;
    bool isPushNotificationEnabled = true;
    bool isBlocked = false;
    int groupOccupantsCount = 0;
};

// How a notification of a new message reads: a plain "new message" text, or its sender and text.
enum class ImPushDisplayStyle { simpleBanner = 0, messageSummary = 1 };

struct ImPushOptions {
    QString nickname;
    ImPushDisplayStyle displayStyle = ImPushDisplayStyle::simpleBanner;
};

enum class ImCallType { voice = 0, video = 1 };

// The statuses of a call session that the app acts on; the service reports others by number.
enum class ImCallSessionStatus { disconnected = 0, incomingReady = 5, accepted = 6 };
// How the media of a talking call travels: directly between the two devices (1), through a relay
// (2), or not known (0: not talking yet, or the transport cannot tell).
enum class ImCallConnectType { unknown = 0, direct = 1, relayed = 2 };

struct ImCallSession {
    QString sessionId;
    QString remoteUsername;  // the other party's chat account name
    ImCallType type = ImCallType::voice;
    ImCallSessionStatus status = ImCallSessionStatus::disconnected;
    // Set by the service when the call is accepted.
    ImCallConnectType connectType = ImCallConnectType::unknown;
};

}  // namespace kx::app

// Handed to the call screen as a property.
Q_DECLARE_METATYPE(std::shared_ptr<kx::app::ImCallSession>)
// The object of the chat notifications that carry a message (the call note).
Q_DECLARE_METATYPE(std::shared_ptr<kx::app::ImMessage>)
