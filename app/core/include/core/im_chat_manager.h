#pragma once
// The chat half of the instant-messaging service: signing in and out with the chat account of
// the user record, and the events that screens register for as delegates. Events and
// completions arrive on the main thread. Delegates are not owned: a delegate removes itself
// before it goes (removing one during an event is safe; it then gets no further event).
//
// One-to-one messages with their local store, delivery and read states, attachments,
// contacts, the block list, groups, public groups, chat rooms and user profiles; a manager
// without a server (the base) answers every such call with an error.
#include <QFuture>
#include <QObject>
#include <QStringList>
#include <memory>
#include <vector>

#include "core/im_chatroom.h"
#include "core/im_message.h"
#include "core/im_types.h"

namespace kx::app {

class ImChatManagerDelegate {
public:
    virtual ~ImChatManagerDelegate() = default;

    // Messages.
    virtual void didReceiveMessage(const std::shared_ptr<ImMessage>&) {}
    virtual void didReceiveCmdMessage(const std::shared_ptr<ImMessage>&) {}
    virtual void willReceiveOfflineMessages() {}
    virtual void didReceiveOfflineMessages(const std::vector<std::shared_ptr<ImMessage>>&) {}
    virtual void didReceiveOfflineCmdMessages(const std::vector<std::shared_ptr<ImMessage>>&) {}
    virtual void didFinishedReceiveOfflineMessages() {}
    virtual void didSendMessage(const std::shared_ptr<ImMessage>&, const std::optional<ImError>&) {}
    // A message the service refused after it had accepted it for sending.
    virtual void didReceiveMessageId(const QString& /*messageId*/, const QString& /*chatter*/,
                                     const std::optional<ImError>&) {}
    virtual void didReceiveHasReadResponse(const std::shared_ptr<ImReceipt>&) {}
    virtual void didMessageAttachmentsStatusChanged(const std::shared_ptr<ImMessage>&,
                                                    const std::optional<ImError>&) {}
    virtual void didUnreadMessagesCountChanged() {}
    virtual void didUpdateConversationList(const std::vector<std::shared_ptr<ImConversation>>&) {}
    // The unread count of a conversation whose `enableUnreadMessagesCountEvent` is set changed.
    virtual void unreadCountChanged(const std::shared_ptr<ImConversation>&) {}
    // The offline batch once more, under the names the messages hub uses: each comes right
    // after its counterpart above (willReceive..., didReceiveOffline..., didFinished...).
    virtual void offlineMessagesWillArrive() {}
    virtual void offlineMessagesArrived(const std::vector<std::shared_ptr<ImMessage>>&) {}
    virtual void offlineMessagesFinished() {}
    // The service stored its notices (ImNotice) in conversations of this type: the one of
    // `chatter`, or, empty, every one of the type. A screen showing one reads its rows again.
    virtual void noticesAdded(ImConversationType, const QString& /*chatter*/) {}

    // Contacts.
    virtual void didReceiveBuddyRequest(const QString& /*username*/, const QString& /*message*/) {}
    virtual void didAcceptedByBuddy(const QString& /*username*/) {}
    virtual void didRejectedByBuddy(const QString& /*username*/) {}
    virtual void didRemovedByBuddy(const QString& /*username*/) {}
    virtual void didUpdateBuddyList(const std::vector<ImBuddy>&) {}

    // Groups and rooms.
    // reason: an ImGroupLeaveReason.
    virtual void groupDidLeave(const std::shared_ptr<ImGroup>&, int /*reason*/,
                               const std::optional<ImError>&) {}
    virtual void didUpdateGroupList(const std::vector<std::shared_ptr<ImGroup>>&,
                                    const std::optional<ImError>&) {}
    virtual void groupDidUpdateInfo(const std::shared_ptr<ImGroup>&,
                                    const std::optional<ImError>&) {}
    virtual void groupInvitationAccepted(const std::shared_ptr<ImGroup>&,
                                         const std::optional<ImError>&) {}
    virtual void didIgnoreGroupPushNotification(const QStringList& /*ignoredGroupIds*/,
                                                const std::optional<ImError>&) {}
    virtual void didUpdateBlockedList(const QStringList&) {}
    virtual void chatroomOccupantDidJoin(const std::shared_ptr<ImChatroom>&,
                                         const QString& /*username*/) {}
    virtual void chatroomOccupantDidLeave(const std::shared_ptr<ImChatroom>&,
                                          const QString& /*username*/) {}
    // reason 1: removed from the room, 2: the room was destroyed.
    virtual void kickedOutOfChatroom(const std::shared_ptr<ImChatroom>&, int /*reason*/) {}
    // A person invited the account into a group (the group is joined already; refusing leaves).
    virtual void didReceiveGroupInvitation(const QString& /*groupId*/, const QString& /*inviter*/,
                                           const QString& /*message*/) {}
    // Someone applies to join a group the account owns.
    virtual void didReceiveJoinGroupApplication(const QString& /*groupId*/,
                                                const QString& /*subject*/,
                                                const QString& /*applicant*/,
                                                const QString& /*message*/) {}
    // The owner of a group refused the account's application.
    virtual void didReceiveRejectedApplication(const QString& /*groupId*/,
                                               const QString& /*subject*/, const QString& /*owner*/,
                                               const QString& /*reason*/) {}

    // The account.
    virtual void didServersChanged() {}
    // The same chat account signed in on another device; this one is disconnected.
    virtual void loggedInElsewhere() {}
    // The chat account was removed from the server; this one is disconnected.
    virtual void removedFromServer() {}
    // The account's chat history on this phone could not be used (damaged, or not writable):
    // `text` says what became of it, for the user.
    virtual void chatStoreProblem(const QString& /*text*/) {}
};

using ImCompletion = std::function<void(const std::optional<ImError>& error)>;
using ImMessageCompletion =
    std::function<void(const ImMessagePtr& message, const std::optional<ImError>& error)>;
using ImBuddyListCompletion =
    std::function<void(const std::vector<ImBuddy>& buddies, const std::optional<ImError>& error)>;
using ImMessagesCompletion = std::function<void(const std::vector<ImMessagePtr>& messages)>;
using ImGroupCompletion =
    std::function<void(const std::shared_ptr<ImGroup>& group, const std::optional<ImError>& error)>;
using ImGroupListCompletion = std::function<void(
    const std::vector<std::shared_ptr<ImGroup>>& groups, const std::optional<ImError>& error)>;
using ImNamesCompletion =
    std::function<void(const QStringList& names, const std::optional<ImError>& error)>;
using ImGroupPageCompletion = std::function<void(
    const ImCursorResult<std::shared_ptr<ImGroup>>& page, const std::optional<ImError>& error)>;
using ImChatroomListCompletion = std::function<void(
    const ImCursorResult<std::shared_ptr<ImChatroom>>& rooms, const std::optional<ImError>& error)>;

// A chat user's profile as the server keeps it in the user's vCard: the nickname, an avatar
// address, and the avatar picture itself (JPEG) when one was uploaded.
struct ImUserProfile {
    QString username;
    QString nickname;
    QString imageUrl;
    QByteArray avatar;
};
using ImProfileCompletion =
    std::function<void(const ImUserProfile& profile, const std::optional<ImError>& error)>;
// Why `groupDidLeave` reports a group gone: the owner removed or banned the account, the
// account left, or the group was destroyed.
enum class ImGroupLeaveReason { removed = 0, userLeft = 1, destroyed = 2 };

class ImChatManager {
public:
    virtual ~ImChatManager() = default;
    ImChatManager(const ImChatManager&) = delete;
    ImChatManager& operator=(const ImChatManager&) = delete;

    // Signs in with the chat account; `completion` runs once, later, on the main thread, with
    // the login information or an error. A sign-in while signed in ends the earlier session.
    virtual void asyncLogin(const QString& username, const QString& password,
                            ImLoginCompletion completion) = 0;
    // Signs out (the device token is not unbound here: the app registers none); the completion
    // runs once, later, on the main thread; signing out when signed out is no error.
    virtual void asyncLogoff(bool unbindDeviceToken, ImLoginCompletion completion) = 0;
    virtual bool isLoggedIn() const = 0;
    // Of the current sign-in: "username", "resource", "domain"; empty when signed out.
    virtual ImLoginInfo loginInfo() const = 0;

    // What became of the account's chat history on this phone, in words for the user, that no
    // screen has shown yet (`ImChatManagerDelegate::chatStoreProblem` tells it as it happens): the
    // store is opened by the sign-in, before the screen that shows it listens. Taken once, by
    // the screen that shows it; empty when there is nothing to show.
    virtual QString takeUnshownStoreProblem();

    // Local store of the signed-in account (the chat screens fill it).
    virtual void importDataToNewDatabase() = 0;
    virtual void loadDataFromDatabase() = 0;
    virtual void setIsAutoLoginEnabled(bool enabled) = 0;
    virtual bool isAutoLoginEnabled() const = 0;
    // Fetch the contact list after every sign-in.
    virtual void setIsAutoFetchBuddyList(bool enabled) = 0;
    virtual bool isAutoFetchBuddyList() const = 0;
    // Fetches the account's groups; `didUpdateGroupList` reports them.
    virtual void asyncFetchMyGroupsList() = 0;

    // Messages. Every completion runs later on the main thread, once; none runs after the
    // manager is gone. Calls that need the account's store answer an error (or nothing) while
    // no account has signed in since the manager was made.

    // Sends the message (its receiver, type, bodies, extension and encryption flag set by the
    // caller) and returns it at once: with its id (also its origin id, so that a resend never
    // duplicates it), sender, conversation, time and state: pending (0) while signed out (sent
    // at the next sign-in), delivering (1) once written, later delivered (2) when the server
    // confirms it, or failed (3) when the server refuses it (`didSendMessage`, and
    // `didReceiveMessageId` with the refusal). Attachments upload first, reported to
    // `progress` (not owned; it must outlive the transfer or be null).
    virtual ImMessagePtr sendMessage(const ImMessagePtr& message, ImProgressDelegate* progress);
    // Sends a pending or failed message again under the same id.
    virtual ImMessagePtr resendMessage(const ImMessagePtr& message, ImProgressDelegate* progress);
    // Tells the sender of a received one-to-one message that it was read (a displayed marker).
    virtual void sendReadAck(const ImMessagePtr& message);
    // Downloads the attachment (or its thumbnail) into the account's cache; the states of the
    // body follow (downloading, succeeded, failed) and `didMessageAttachmentsStatusChanged`
    // reports the end.
    virtual void fetchMessage(const ImMessagePtr& message, ImProgressDelegate* progress,
                              ImMessageCompletion completion);
    virtual void fetchMessageThumbnail(const ImMessagePtr& message, ImProgressDelegate* progress,
                                       ImMessageCompletion completion);
    // The same download (the thumbnail, with `thumbnail`) started by a screen for what it
    // shows, not on the user's tap: written only on a connection to where a peer's server may
    // be (im/unasked_fetch_rule.h); elsewhere it fails and waits for a tap.
    virtual void fetchShownAttachment(const ImMessagePtr& message, bool thumbnail,
                                      ImMessageCompletion completion);

    // Conversations: the cached list (filled from the store at sign-in).
    virtual std::vector<std::shared_ptr<ImConversation>> conversations() const;
    // The conversation with the chatter, made (not yet stored) when there is none.
    virtual std::shared_ptr<ImConversation> conversationFor(const QString& chatter,
                                                            ImConversationType type);
    // A chat screen shows the conversation (`open`), or no longer does; screens call it in
    // pairs. What the user has open is caught up first after each connection (a group's room
    // is joined before the account's other groups).
    virtual void setConversationOpen(const QString& chatter, ImConversationType type, bool open);
    // Reads the conversations from the store again; `didUpdateConversationList` follows.
    virtual void loadConversationsFromStore();
    virtual void removeConversation(const QString& chatter, bool deleteMessages, bool announce);
    virtual void removeConversations(const QStringList& chatters, bool deleteMessages,
                                     bool announce);
    virtual void updateConversationExt(const std::shared_ptr<ImConversation>& conversation);
    virtual void markAllMessagesAsRead(const QString& chatter);
    virtual void markMessageAsRead(const QString& chatter, const QString& messageId);
    virtual int unreadMessagesCount() const;
    // At most `count` messages of the conversation older than `beforeMs` (milliseconds; the
    // newest page with a time after every message), oldest first, read off the main thread.
    virtual QFuture<std::vector<ImMessagePtr>> loadMessagesBefore(const QString& chatter,
                                                                  qint64 beforeMs, int count,
                                                                  QObject* context,
                                                                  ImMessagesCompletion done);
    // At most `count` messages of the conversation before `before` in its total order (time
    // stamp, then the store's sequence), oldest first, read off the main thread: paging by it
    // reaches every message, also the many of one second. The default pages by the stamp alone.
    virtual QFuture<std::vector<ImMessagePtr>> loadMessagesOlderThan(const QString& chatter,
                                                                     ImMessageOrder before,
                                                                     int count, QObject* context,
                                                                     ImMessagesCompletion done);
    // Stores a message made on this phone (a call note) without sending it.
    virtual void insertMessageToStore(const ImMessagePtr& message, bool appendToConversations);
    // Writes the message's current extension dictionary to the store.
    virtual void updateMessageExtInStore(const ImMessagePtr& message);
    virtual void deleteMessage(const ImMessagePtr& message);
    // Deletes every stored message of the conversation; the conversation stays, empty.
    virtual void removeAllMessages(const QString& chatter);

    // Contacts (the roster) and the block list.
    virtual std::vector<ImBuddy> buddyList() const;
    virtual QStringList blockedList() const;
    virtual void fetchBuddyList(ImBuddyListCompletion completion);
    virtual void addBuddy(const QString& username, const QString& message, ImCompletion completion);
    virtual void removeBuddy(const QString& username, bool removeFromRemote,
                             ImCompletion completion);
    virtual void acceptBuddyRequest(const QString& username, ImCompletion completion);
    virtual void rejectBuddyRequest(const QString& username, const QString& reason,
                                    ImCompletion completion);
    // relationship: 0 blocks both ways, 1 blocks what the contact sends (both are one block on
    // the server).
    virtual void blockBuddy(const QString& username, int relationship, ImCompletion completion);
    virtual void unblockBuddy(const QString& username, ImCompletion completion);

    // ---- Groups: persistent rooms of the server's group service; the account's groups are
    // joined at every sign-in (a blocked group excepted). Every completion runs once, later, on
    // the main thread, with the group as the server now describes it, or an error.
    virtual void createGroup(const QString& subject, const QString& description,
                             const QStringList& invitees, const QString& welcome,
                             const ImGroupStyleSetting& setting, ImGroupCompletion completion);
    // The account's groups; `didUpdateGroupList` follows as well.
    virtual void fetchMyGroups(ImGroupListCompletion completion);
    // The group's subject, description, style, owner, members (when asked) and present
    // occupants. A member the server does not show the member list gets the owner and the
    // occupants present.
    virtual void fetchGroupInfo(const QString& groupId, bool includeMembers,
                                ImGroupCompletion completion);
    // Owner only: members in (invited with `welcome`), out, banned and let back.
    virtual void addOccupants(const QStringList& names, const QString& groupId,
                              const QString& welcome, ImGroupCompletion completion);
    virtual void removeOccupants(const QStringList& names, const QString& groupId,
                                 ImGroupCompletion completion);
    virtual void blockOccupants(const QStringList& names, const QString& groupId,
                                ImGroupCompletion completion);
    virtual void unblockOccupants(const QStringList& names, const QString& groupId,
                                  ImGroupCompletion completion);
    // Owner only: the banned account names.
    virtual void fetchGroupBans(const QString& groupId, ImNamesCompletion completion);
    // Owner only: the group's name and subject.
    virtual void changeGroupSubject(const QString& subject, const QString& groupId,
                                    ImGroupCompletion completion);
    // Owner: ends the group for everyone. Member: leaves it for good.
    virtual void destroyGroup(const QString& groupId, ImGroupCompletion completion);
    virtual void leaveGroup(const QString& groupId, ImGroupCompletion completion);
    // Per account, kept on the server: no alerts for the group's messages (the group list
    // after the change goes to the completion and `didIgnoreGroupPushNotification`), and a
    // blocked group is not joined (its messages do not arrive).
    virtual void ignoreGroupPush(const QString& groupId, bool ignore,
                                 ImGroupListCompletion completion);
    virtual void blockGroup(const QString& groupId, ImGroupCompletion completion);
    virtual void unblockGroup(const QString& groupId, ImGroupCompletion completion);

    // What new-message alerts read: the groups whose messages give no alert, how a notification
    // of a message reads, and the account's groups as last fetched.
    virtual QStringList ignoredGroupIds() const { return {}; }
    virtual ImPushOptions pushOptions() const { return {}; }
    virtual std::vector<std::shared_ptr<ImGroup>> groupList() const { return {}; }

    // ---- Public groups: the groups of the group service that anyone may find. Pages are
    // ordered by group id; `cursor` is where the previous page ended (empty: the first page),
    // and an empty cursor in the answer means no further page.
    virtual void fetchPublicGroups(const QString& cursor, int pageSize,
                                   ImGroupPageCompletion completion);
    // One group by its exact id, public or not (without its members).
    virtual void searchPublicGroup(const QString& groupId, ImGroupCompletion completion);
    // Joins a group open to everybody and keeps it among the account's groups (already in it
    // is no error); any other style is refused.
    virtual void joinPublicGroup(const QString& groupId, ImGroupCompletion completion);
    // Sends an application to the owner of a group whose joining needs approval.
    virtual void applyJoinPublicGroup(const QString& groupId, const QString& subject,
                                      const QString& message, ImCompletion completion);
    // Owner: lets the applicant in (a member, invited) or tells the applicant no.
    virtual void acceptApplyJoinGroup(const QString& groupId, const QString& subject,
                                      const QString& applicant, ImGroupCompletion completion);
    virtual void rejectApplyJoinGroup(const QString& groupId, const QString& subject,
                                      const QString& applicant, const QString& reason,
                                      ImCompletion completion);
    // An invitation: accepting joins the group (and keeps it); refusing leaves it and tells the
    // inviter.
    virtual void acceptInvitationFromGroup(const QString& groupId, ImGroupCompletion completion);
    virtual void rejectGroupInvitation(const QString& groupId, const QString& inviter,
                                       const QString& reason, ImCompletion completion);

    // ---- Chat rooms: open rooms of the server's room service that anyone joins and leaves.
    // Joining a room the account is already in answers `alreadyInChatroom`; a room that does
    // not exist answers `notFound` (the app never makes rooms). Every completion runs once,
    // later, on the main thread.
    virtual void joinChatroom(const QString& chatroomId, ImChatroomCompletion completion);
    virtual void leaveChatroom(const QString& chatroomId, ImChatroomCompletion completion);
    // Every room of the service, by id, in one answer (the cursor is always empty).
    virtual void fetchChatrooms(ImChatroomListCompletion completion);
    virtual void fetchChatroomInfo(const QString& chatroomId, ImChatroomCompletion completion);
    // The account names present in a room the account has joined, in the order they came.
    virtual void fetchChatroomOccupants(const QString& chatroomId, ImNamesCompletion completion);

    // ---- User profiles, kept in each account's vCard on the server (the server decides who
    // may read and write them: everyone reads, only the account writes its own).
    virtual void fetchUserProfile(const QString& username, ImProfileCompletion completion);
    // Writes the account's own profile (its username is ignored).
    virtual void updateOwnProfile(const ImUserProfile& profile, ImCompletion completion);

    void addDelegate(ImChatManagerDelegate* delegate);
    void removeDelegate(ImChatManagerDelegate* delegate);
    bool hasDelegate(const ImChatManagerDelegate* delegate) const;

protected:
    ImChatManager() = default;
    // What the manager's answers are posted through: one that comes after the manager is gone
    // does not run.
    QObject& answerContext() const { return *answerContext_; }
    // Calls `event` on every delegate registered now that is still registered when its turn
    // comes.
    void notifyDelegates(const std::function<void(ImChatManagerDelegate&)>& event);

private:
    std::vector<ImChatManagerDelegate*> delegates_;
    std::unique_ptr<QObject> answerContext_ = std::make_unique<QObject>();
};

}  // namespace kx::app
