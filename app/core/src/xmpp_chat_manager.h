#pragma once
// The chat manager on XMPP (QXmpp): a composer of parts that each own their state. It answers
// the app's calls (ImChatManager) by handing them to the part they belong to, wires each part to
// the others through the narrow interface the part names, and keeps the account's store.
//
// The session on the server (im/chat_session.h; im/chat_session_stream.cpp): one client
// connection per sign-in, its sign-in and retries after pauses (cut short when the network comes
// back), the resumption of a stream the server keeps (after a loss, or a run that ended without
// closing it: then with its rooms, left again, and no presence shown again), the resumption
// record and the acknowledgement's count (never past what is stored), takeover by another
// connection or device, and the app's end (`quit`) ending the session as the protocol says. A
// new session (not a resumed one) is followed by the catch-up and the rooms joined again (their
// archives read from when they were last heard); everything not yet confirmed is written again
// under the same ids.
//
// Per signed-in account: the local store (im/message_store.h), and the parts the manager
// composes, each owning its state behind a narrow interface (its `Session`, or the chat session's
// `Host`, which the manager implements beside it), its invariants in its header:
// - the account's history (im/account_catch_up.h; im/xmpp_chat_history.cpp): after each new
//   session (not after a resumed one) a catch-up of the account's archive, its rounds, its gaps,
//   the user's own conversations first, and the live messages that wait for it;
// - what rooms send while their joins read their archives (im/room_arrivals.h;
//   im/xmpp_chat_groups.cpp): the holds, the order a room's messages are stored and told in,
//   who is behind its occupant ids, when it was last heard;
// - the chat rooms the account is in and their joins (im/chatroom_joins.h;
//   im/xmpp_chat_rooms.cpp);
// - the user's messages on their way (im/message_delivery.h; im/xmpp_chat_messages.cpp): the
//   outbox (im/outbox.h: read from the store before the catch-up, so that the archive's copies
//   of them confirm them; they leave in the order written), acknowledgements and states;
// - the conversations and the recent messages (im/conversation_cache.h);
// - how a received message is read and placed, every way it comes in (im/message_reception.h;
//   im/xmpp_chat_messages.cpp): what goes to a catch-up's or a room's wait and what to the store,
//   the order of what is announced, receipts and read markers, and the byte budget's hand-over
//   (`keepWithinBudget`).
// The manager itself keeps the account's store (opening it, its health told in words), the
// extensions and handlers each new client gets, and the groups', contacts', rooms' and
// attachments' calls to the services of the current connection.
// A group's or chat room's archive that dropped the id read after (im/room_catch_up.h) puts the
// gap's notice into that room's conversation alone.
//
// Order: a message that came on the stream (live, sent again after a resumption, a copy from
// another of the account's devices with the server's stamp) goes after everything its
// conversation holds; one a catch-up read from the archive after what was received before; a room
// archive's page by its stamps, before what came live since it was read. A one-to-one message
// that comes live while a catch-up reads the archive waits for its end (earlier messages of its
// conversation may still be on their way in the pages) unless its conversation is current: the
// catch-up reads a page of each of the user's most recent conversations first and tells them
// before the rest of the archive (a flood of someone else's traffic). What a room's join stores
// while it catches up (its archive is read from the newest end first) is told in its
// conversation's order once the catch-up has ended.
// One-to-one messages are delivered at the server's acknowledgement; group and chat-room messages
// when the room sends them back, and written only while the room is joined and has sent its
// history. After each new session the chat rooms the account is in and the groups the user has
// open are joined again at once, asking for what they said since the account last heard from
// them; the other groups only once the one-to-one catch-up has ended, a few at a time
// (im/group_service.h), so that what a reconnection costs before the user's own conversations are
// current does not grow with the groups the account is in.
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "core/im_chat_manager.h"
#include "im/account_catch_up.h"
#include "im/arrival.h"
#include "im/buddy_requests.h"
#include "im/chat_session.h"
#include "im/chatroom_joins.h"
#include "im/conversation_cache.h"
#include "im/message_budget.h"
#include "im/message_delivery.h"
#include "im/message_reception.h"
#include "im/message_store.h"
#include "im/room_arrivals.h"
#include "im/store_lock.h"
#include "im/unstored_stanzas.h"
#include "platform/http_client.h"
#include "platform/network_watch.h"

class QXmppClient;
class QXmppConfiguration;
class QXmppMessage;
class QXmppPresence;
class QXmppResultSetReply;
class QSslSocket;

namespace kx::app {

class ImService;

namespace im {
class AttachmentCache;
struct AttachmentDownload;
class MessageStore;
class AckTracker;
class ArchiveGuard;
class StampSourceReader;
class StreamGuard;
class StoreLock;
class BlockList;
class GroupService;
class GroupListChanges;
class RoomService;
struct RoomHeard;
class ProfileService;
class Transfers;
}  // namespace im

class XmppChatManager final : public ImChatManager {
public:
    explicit XmppChatManager(const ImService& service);
    ~XmppChatManager() override;

    void asyncLogin(const QString& username, const QString& password,
                    ImLoginCompletion completion) override;
    void asyncLogoff(bool unbindDeviceToken, ImLoginCompletion completion) override;
    bool isLoggedIn() const override { return state() == State::loggedIn; }
    ImLoginInfo loginInfo() const override { return session_->info(); }

    void importDataToNewDatabase() override;
    void loadDataFromDatabase() override;
    void setIsAutoLoginEnabled(bool enabled) override { autoLogin_ = enabled; }
    bool isAutoLoginEnabled() const override { return autoLogin_; }
    void setIsAutoFetchBuddyList(bool enabled) override { autoFetchBuddyList_ = enabled; }
    bool isAutoFetchBuddyList() const override { return autoFetchBuddyList_; }
    void asyncFetchMyGroupsList() override;

    ImMessagePtr sendMessage(const ImMessagePtr& message, ImProgressDelegate* progress) override;
    ImMessagePtr resendMessage(const ImMessagePtr& message, ImProgressDelegate* progress) override;
    void sendReadAck(const ImMessagePtr& message) override;
    void fetchMessage(const ImMessagePtr& message, ImProgressDelegate* progress,
                      ImMessageCompletion completion) override;
    void fetchMessageThumbnail(const ImMessagePtr& message, ImProgressDelegate* progress,
                               ImMessageCompletion completion) override;
    void fetchShownAttachment(const ImMessagePtr& message, bool thumbnail,
                              ImMessageCompletion completion) override;

    std::vector<std::shared_ptr<ImConversation>> conversations() const override;
    std::shared_ptr<ImConversation> conversationFor(const QString& chatter,
                                                    ImConversationType type) override;
    void setConversationOpen(const QString& chatter, ImConversationType type, bool open) override;
    void loadConversationsFromStore() override;
    void removeConversation(const QString& chatter, bool deleteMessages, bool announce) override;
    void removeConversations(const QStringList& chatters, bool deleteMessages,
                             bool announce) override;
    void updateConversationExt(const std::shared_ptr<ImConversation>& conversation) override;
    void markAllMessagesAsRead(const QString& chatter) override;
    void markMessageAsRead(const QString& chatter, const QString& messageId) override;
    int unreadMessagesCount() const override;
    QString takeUnshownStoreProblem() override { return std::exchange(unshownStoreProblem_, {}); }
    QFuture<std::vector<ImMessagePtr>> loadMessagesBefore(const QString& chatter, qint64 beforeMs,
                                                          int count, QObject* context,
                                                          ImMessagesCompletion done) override;
    QFuture<std::vector<ImMessagePtr>> loadMessagesOlderThan(const QString& chatter,
                                                             ImMessageOrder before, int count,
                                                             QObject* context,
                                                             ImMessagesCompletion done) override;
    void insertMessageToStore(const ImMessagePtr& message, bool appendToConversations) override;
    void updateMessageExtInStore(const ImMessagePtr& message) override;
    void deleteMessage(const ImMessagePtr& message) override;
    void removeAllMessages(const QString& chatter) override;

    std::vector<ImBuddy> buddyList() const override;
    QStringList blockedList() const override;
    void fetchBuddyList(ImBuddyListCompletion completion) override;
    void addBuddy(const QString& username, const QString& message,
                  ImCompletion completion) override;
    void removeBuddy(const QString& username, bool removeFromRemote,
                     ImCompletion completion) override;
    void acceptBuddyRequest(const QString& username, ImCompletion completion) override;
    void rejectBuddyRequest(const QString& username, const QString& reason,
                            ImCompletion completion) override;
    void blockBuddy(const QString& username, int relationship, ImCompletion completion) override;
    void unblockBuddy(const QString& username, ImCompletion completion) override;

    // Groups (im/xmpp_chat_groups.cpp).
    void createGroup(const QString& subject, const QString& description,
                     const QStringList& invitees, const QString& welcome,
                     const ImGroupStyleSetting& setting, ImGroupCompletion completion) override;
    void fetchMyGroups(ImGroupListCompletion completion) override;
    void fetchGroupInfo(const QString& groupId, bool includeMembers,
                        ImGroupCompletion completion) override;
    void addOccupants(const QStringList& names, const QString& groupId, const QString& welcome,
                      ImGroupCompletion completion) override;
    void removeOccupants(const QStringList& names, const QString& groupId,
                         ImGroupCompletion completion) override;
    void blockOccupants(const QStringList& names, const QString& groupId,
                        ImGroupCompletion completion) override;
    void unblockOccupants(const QStringList& names, const QString& groupId,
                          ImGroupCompletion completion) override;
    void fetchGroupBans(const QString& groupId, ImNamesCompletion completion) override;
    void changeGroupSubject(const QString& subject, const QString& groupId,
                            ImGroupCompletion completion) override;
    void destroyGroup(const QString& groupId, ImGroupCompletion completion) override;
    void leaveGroup(const QString& groupId, ImGroupCompletion completion) override;
    void ignoreGroupPush(const QString& groupId, bool ignore,
                         ImGroupListCompletion completion) override;
    void blockGroup(const QString& groupId, ImGroupCompletion completion) override;
    void unblockGroup(const QString& groupId, ImGroupCompletion completion) override;
    QStringList ignoredGroupIds() const override;
    std::vector<std::shared_ptr<ImGroup>> groupList() const override;

    // Public groups, chat rooms and profiles (im/xmpp_chat_rooms.cpp).
    void fetchPublicGroups(const QString& cursor, int pageSize,
                           ImGroupPageCompletion completion) override;
    void searchPublicGroup(const QString& groupId, ImGroupCompletion completion) override;
    void joinPublicGroup(const QString& groupId, ImGroupCompletion completion) override;
    void applyJoinPublicGroup(const QString& groupId, const QString& subject,
                              const QString& message, ImCompletion completion) override;
    void acceptApplyJoinGroup(const QString& groupId, const QString& subject,
                              const QString& applicant, ImGroupCompletion completion) override;
    void rejectApplyJoinGroup(const QString& groupId, const QString& subject,
                              const QString& applicant, const QString& reason,
                              ImCompletion completion) override;
    void acceptInvitationFromGroup(const QString& groupId, ImGroupCompletion completion) override;
    void rejectGroupInvitation(const QString& groupId, const QString& inviter,
                               const QString& reason, ImCompletion completion) override;
    void joinChatroom(const QString& chatroomId, ImChatroomCompletion completion) override;
    void leaveChatroom(const QString& chatroomId, ImChatroomCompletion completion) override;
    void fetchChatrooms(ImChatroomListCompletion completion) override;
    void fetchChatroomInfo(const QString& chatroomId, ImChatroomCompletion completion) override;
    void fetchChatroomOccupants(const QString& chatroomId, ImNamesCompletion completion) override;
    void fetchUserProfile(const QString& username, ImProfileCompletion completion) override;
    void updateOwnProfile(const ImUserProfile& profile, ImCompletion completion) override;

    // Runs on every client connection made, before it connects (the call service adds its
    // extensions).
    void setClientHook(std::function<void(QXmppClient&)> hook) { clientHook_ = std::move(hook); }
    // Called as the session ends: before a sign-out closes the stream (what is written then
    // still leaves), or once the server ended it (`byServer`: nothing can be written).
    void setSignOffHook(std::function<void(bool byServer)> hook) {
        session_->setSignOffHook(std::move(hook));
    }
    // The app ends (also once its event loop has ended): the session is ended as the protocol
    // says (the unavailable presence, then the stream's close, and the server's close awaited,
    // within `bound`), so that the server lets it go at once instead of keeping it for a
    // resumption; nothing is kept to resume it. A connection that is down cannot end the session:
    // it stays for the next start to resume.
    void quit(std::chrono::milliseconds bound);
    // A lost connection is being made again.
    bool isReconnecting() const { return state() == State::reconnecting; }
    // A part of the session found the connection dead (the server answered none of its checks):
    // it is taken as lost now and made again, the session resumed, as when QXmpp's own check of
    // an idle connection goes unanswered. Nothing while not signed in or already reconnecting.
    void takeConnectionAsLost(const QString& reason) { session_->takeConnectionAsLost(reason); }

    // For tests and the benchmark: the account's store file, whether the catch-up after the
    // last (re)connection has finished, and how many connections were made since the manager
    // was made (each sign-in, and each connection made again) and how many of them resumed the
    // stream the server kept.
    QString storePath() const;
    bool isCaughtUp() const;
    int connections() const { return session_->connections(); }
    int resumedConnections() const { return session_->resumedConnections(); }
    // The server's name of the stream it keeps for a resumption (none when it keeps none), and
    // how many of its stanzas this client handled on it: what resuming it takes.
    QString resumableStream() const { return session_->resumableStream(); }
    quint32 handledOnStream() const { return session_->handledOnStream(); }

private:
    using State = im::ChatSession::State;

    // The session (im/chat_session.h; xmpp_chat_manager.cpp), and what it needs of the service.
    class SessionHost;
    std::unique_ptr<im::ChatSession::Host> makeSessionHost();
    State state() const { return session_->state(); }
    QXmppClient* client() const { return session_->client(); }
    // What the service reads on each new client (see `ChatSession::Host`).
    void addExtensions(QXmppClient& client);
    void connectHandlers(QXmppClient& client);
    // Ends what the connection's room services wait for, and what they hold joined.
    void resetRoomServices();
    void onResumed();
    void openStore(const QString& account);

    // Messages (im/xmpp_chat_messages.cpp).
    // How a message came (im/arrival.h).
    using Arrival = im::Arrival;
    void afterConnect();
    void findFileShare();
    // The catch-up ended on its connection: what waited for it goes out.
    void afterCatchUp();
    // The store's file was found damaged (kept aside, a new one made) or cannot be written: the
    // user is told in words.
    void tellStoreHealth(const im::StoreHealth& health);
    // A message's store write answered: one failing (a full disk) is told once, until one
    // succeeds again.
    void storeWritten(bool written);
    void tellStoreProblem(const QString& text);
    // What waits for the store keeps the budget spent: the connection is not read until the
    // store has caught up (im/message_budget.h `StoreBacklog`).
    void holdReadingForTheStore();
    // Starts the uploads of the attachments of the user's messages waiting.
    void uploadWaiting();
    // The user's messages on their way (im/message_delivery.h), and what they need of the
    // session.
    class DeliverySession;
    std::unique_ptr<im::MessageDelivery::Session> makeDeliverySession();
    // How a received stanza is read and placed (im/message_reception.h), and what it needs of
    // the session.
    class ReceptionSession;
    std::unique_ptr<im::MessageReception::Session> makeReceptionSession();
    QString me() const;

    // Attachments (im/xmpp_chat_attachments.cpp).
    void upload(const ImMessagePtr& message, ImProgressDelegateRef progress);
    // `unasked`: for what a screen shows, not on a tap (im/unasked_fetch_rule.h).
    void download(const ImMessagePtr& message, bool thumbnail, bool unasked,
                  ImProgressDelegate* progress, ImMessageCompletion completion);
    // Fetches a download once the cache has room for it (job->transfer), then ends it.
    void startDownload(const std::shared_ptr<im::AttachmentDownload>& job);
    // True for the user himself and an account his roster holds: a contact's downloads have a
    // share of the cache's budget of their own, a stranger's share one between them.
    bool isKnownSender(const QString& account) const;
    // Tells every message object that asked for the download how it ended.
    void endDownload(const std::shared_ptr<im::AttachmentDownload>& job,
                     const std::optional<ImError>& error);
    QString cacheFolder() const;

    // Groups (im/xmpp_chat_groups.cpp), and what groups and chat rooms share: messages from a
    // room, the history asked for at a join.
    void attachGroups(QXmppClient& client);
    bool groupsReady() const;
    // Names the sender of a group's or chat room's message; answers the other name a copy of
    // it may be stored under (a copy from the room's history). Sets the arrival's mark of the
    // time the room was last heard from, for a live message.
    QString nameRoomSender(ImMessage& message, const QXmppMessage& stanza, Arrival& arrival);
    // Whether a group's or chat room's message must not be written now: it waits for its room,
    // or failed (a chat room the account is not in).
    bool waitsForRoom(const ImMessagePtr& message);

    // Rooms and profiles (im/xmpp_chat_rooms.cpp).
    void attachRooms(QXmppClient& client);
    bool roomsReady() const;

    // Contacts (im/xmpp_chat_contacts.cpp).
    void attachContacts(QXmppClient& client);
    void announceBuddies();
    // The user's friend requests waiting for an answer (kept in the store): read, and told
    // answered once the roster shows the answer.
    void loadAsked();
    void settleAsked();
    QString jidOf(const QString& username) const;

    const ImService& service_;
    // Every message held in memory counts against this one budget (im/message_budget.h); it is
    // declared before every queue that counts against it.
    im::MessageBudget budget_;
    // What waits for the store counts against it too: while it keeps the budget spent, the
    // connection is not read (`guard_` paused) until the store has caught up.
    im::StoreBacklog storing_;
    std::unique_ptr<QObject> context_;  // owns what lives as long as the manager
    // The key of the marks the connections' guards put on the messages they skip: only a mark
    // with it makes a received message one that could not be shown (im/stanza_codec.h).
    const QString markKey_;
    QPointer<im::ArchiveGuard> archiveGuard_;
    QPointer<im::StampSourceReader> stampSources_;
    QPointer<im::BlockList> blockList_;
    QPointer<im::GroupService> groups_;
    QPointer<im::RoomService> rooms_;
    QPointer<im::ProfileService> profiles_;
    std::unique_ptr<im::MessageStore> store_;
    // The store's lock, held while this client has the store open (none when another live client
    // holds it): only its holder resumes, keeps or forgets the session an earlier run left.
    std::unique_ptr<im::StoreLock> storeLock_;
    // The account's downloads (im/attachment_cache.h), beside its store, and the transfers
    // started (each writes a part of its own).
    std::unique_ptr<im::AttachmentCache> cache_;
    quint64 downloads_ = 0;
    // The downloads asked for and not ended, by the file they land in: the same attachment asked
    // again meanwhile (the chat opened again, another copy of its message) waits for the one
    // transfer. And which opening of a store they belong to: an account's downloads are not
    // written into another's store.
    QHash<QString, std::shared_ptr<im::AttachmentDownload>> downloading_;
    quint64 storeOpenings_ = 0;
    // What the account's group list is owed (im/group_list_changes.h), on the store.
    std::unique_ptr<im::GroupListChanges> groupChanges_;
    QString storeAccount_;
    // When the store was opened: an unconfirmed message written before it may have been sent.
    qint64 storeOpenedMs_ = 0;
    // What the store's opening told the user and no screen has shown yet (the latest word).
    QString unshownStoreProblem_;
    bool storeLeftAsIs_ = false;      // of a newer layout: nothing is written, as told
    bool storeWriteFailing_ = false;  // the last message's write failed, and that was told
    bool roomEntered(const ImMessage& message) const;
    // A group's or chat room's join is still catching up; still reads its newest pages, the
    // first of them asked at that time (0: not yet).
    bool roomCatchingUp(const ImMessage& message) const;
    bool roomAwaitsArchivePages(const ImMessage& message) const;
    qint64 roomArchivePagesAskedMs(const ImMessage& message) const;
    // What rooms send while their joins read their archives, their occupant ids and when each
    // was last heard (im/room_arrivals.h), and what they need of the session.
    class RoomSession;
    std::unique_ptr<im::RoomArrivals::Session> makeRoomSession();
    std::unique_ptr<im::RoomArrivals::Session> roomSession_;
    std::unique_ptr<im::RoomArrivals> roomArrivals_;
    bool autoLogin_ = false;
    bool autoFetchBuddyList_ = false;

    // The conversations and the recent messages (im/conversation_cache.h), and what they need
    // of the session.
    class ConversationsSession;
    std::unique_ptr<im::ConversationCache::Session> makeConversationsSession();
    std::unique_ptr<im::ConversationCache::Session> conversationsSession_;
    std::unique_ptr<im::ConversationCache> conversations_;
    QHash<QString, ImProgressDelegateRef> uploading_;

    // The chat rooms the account is in and their joins (im/chatroom_joins.h), and what they
    // need of the session.
    class JoinsSession;
    std::unique_ptr<im::ChatroomJoins::Session> makeJoinsSession();
    std::unique_ptr<im::ChatroomJoins::Session> joinsSession_;
    std::unique_ptr<im::ChatroomJoins> chatrooms_;
    // The groups chat screens have open (how many screens each): joined first after each
    // connection.
    QHash<QString, int> openGroups_;

    // The account's history (im/account_catch_up.h), and what it needs of the session.
    class CatchUpSession;
    std::unique_ptr<im::AccountCatchUp::Session> makeCatchUpSession();
    std::unique_ptr<im::AccountCatchUp::Session> catchUpSession_;
    std::unique_ptr<im::AccountCatchUp> catchUp_;
    std::unique_ptr<im::MessageDelivery::Session> deliverySession_;
    std::unique_ptr<im::MessageDelivery> delivery_;
    std::unique_ptr<im::MessageReception::Session> receptionSession_;
    std::unique_ptr<im::MessageReception> reception_;
    std::unique_ptr<im::ChatSession::Host> sessionHost_;
    std::unique_ptr<im::ChatSession> session_;

    std::vector<ImBuddy> buddies_;
    QSet<QString> asked_;  // the user's friend requests waiting for an answer, by name
    // The friend requests told to the user, coalesced and bounded.
    im::BuddyRequests buddyRequests_;
    bool askedLoaded_ = false;
    // The transfers of attachments (made when the first one is asked).
    std::unique_ptr<platform::HttpClient> network_;
    std::function<void(QXmppClient&)> clientHook_;
};

}  // namespace kx::app
