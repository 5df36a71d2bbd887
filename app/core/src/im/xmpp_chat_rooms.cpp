// The chat manager's public groups, chat rooms and profiles: the calls go to the services of the
// current connection; their events become the delegates' events. Completions run later on the
// main thread, once, and never after the manager is gone.
//
// The chat rooms the account is in outlive a connection: a resumed session is still in them, and
// a new one joins them again (asking for what they said meanwhile); a room message written
// meanwhile waits for that.
// A room that refuses the join again (gone, or the account banned) puts the account out, as a
// kick from it would.
#include <QXmppClient.h>

#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "core/app_log.h"
#include "core/im_service.h"
#include "im/group_service.h"
#include "im/message_store.h"
#include "im/profile_service.h"
#include "im/room_history.h"
#include "im/room_service.h"
#include "im/stanza_codec.h"
#include "xmpp_chat_manager.h"

namespace kx::app {
namespace {

// Links the chat manager to the services behind chat rooms, public groups and profiles.
// attachRooms builds the room and profile services for a client, puts them among its extensions
// and routes the room and group events onward: some to the delegates, others to chatrooms_,
// reception_ or roomArrivals_. The public calls run the other way: wrap the completion, refuse if
// there is no usable connection, then hand over to a service. Joining is the exception, since
// chatrooms_ takes it in any state and looks back at the manager through JoinsSession. groups_ is
// not created here, so it must exist before attachRooms runs.
ImError roomsNotConnected() {
    return ImError{ImErrorCode::notLoggedIn, QStringLiteral("No chat account is signed in.")};
}

// Runs `completion` later on the main thread, unless `context` is gone by then.
template <typename... Args>
std::function<void(Args...)> roomsDeferred(QObject* context,
                                           std::function<void(Args...)> completion) {
    // Two guards cover two moments: the QPointer is tested when the service answers, and the
    // timer's context drops the call if the object goes between that answer and the next turn of
    // the event loop.
    QPointer<QObject> guard(context);
    return [guard, completion](Args... args) {
        if (!guard || !completion) return;
        // The zero timer makes even an immediate refusal arrive after the calling method has
        // returned, so callers see one order of events in both cases. The arguments are copied
        // into the lambda, because the service's own values may be gone by the time it runs.
        QTimer::singleShot(0, guard.data(), [completion, args...] { completion(args...); });
    };
}

// The record handed back when a room call is refused before it reaches the service: it has the id
// asked for and the occupant limit, and nothing learned from the server.
std::shared_ptr<ImChatroom> chatroomWithId(const QString& chatroomId) {
    auto room = std::make_shared<ImChatroom>();
    room->chatroomId = chatroomId;
    room->maxOccupantsCount = kChatroomMaxOccupants;
    return room;
}

}  // namespace

// The connections below use the sending service as their context, so they end with that service.
// Their lambdas hold the bare manager, which therefore has to outlive the services. A second call
// while the same groups_ lives would connect its events twice, and delegates would hear of an
// invitation twice.
void XmppChatManager::attachRooms(QXmppClient& client) {
    // The service gets a callback to ask what was last heard in a room, and the reply comes
    // through `then`, so it need not be ready when the callback returns. The archive limits take a
    // quarter of the budget's bytes: a budget of 64 MB gives 16 MB.
    rooms_ = new im::RoomService(
        im::roomServiceOf(service_.domain()), service_.options().requestTimeout,
        [this](const QString& roomJid, std::function<void(im::RoomHeard)> then) {
            roomArrivals_->lastHeard(roomJid, std::move(then));
        },
        im::RoomArchiveLimits{service_.options().roomArchivePageSize,
                              service_.options().roomArchiveMaxPages, budget_.bytes() / 4});
    profiles_ = new im::ProfileService(service_.options().requestTimeout);
    // Ahead of the discovery and vCard managers, which would otherwise take the answers.
    // Reset by the manager when the connection ends for good (a resumed stream keeps its rooms).
    client.insertExtension(0, rooms_);
    // Inserting at 0 again moves rooms_ to second place, so a stanza is offered to profiles_
    // first, then to rooms_, then to the extensions that were there before.
    client.insertExtension(0, profiles_);
    QObject::connect(rooms_, &im::RoomService::occupantJoined, rooms_,
                     [this](const std::shared_ptr<ImChatroom>& room, const QString& name) {
                         // The inner lambda captures by reference, which holds only as long as
                         // notifyDelegates calls the delegates before it returns.
                         notifyDelegates([&](ImChatManagerDelegate& d) {
                             d.chatroomOccupantDidJoin(room, name);
                         });
                     });
    QObject::connect(rooms_, &im::RoomService::occupantLeft, rooms_,
                     [this](const std::shared_ptr<ImChatroom>& room, const QString& name) {
                         notifyDelegates([&](ImChatManagerDelegate& d) {
                             d.chatroomOccupantDidLeave(room, name);
                         });
                     });
    QObject::connect(
        rooms_, &im::RoomService::kicked, rooms_,
        [this](const std::shared_ptr<ImChatroom>& room, int reason) {
            // The room is taken out of the joins before the delegates hear of the kick. In the
            // other order, a delegate that joined again from inside the event would have its new
            // join undone by this leave.
            chatrooms_->leave(
                room->chatroomId,
                ImError{ImErrorCode::serverError, QStringLiteral("Put out of the chat room.")});
            notifyDelegates([&](ImChatManagerDelegate& d) { d.kickedOutOfChatroom(room, reason); });
        });
    // Unlike a kick, this tells the delegates nothing here: the id goes straight to the joins for
    // another attempt.
    QObject::connect(rooms_, &im::RoomService::droppedOut, rooms_,
                     [this](const QString& id) { chatrooms_->joinAgain(id); });
    QObject::connect(rooms_, &im::RoomService::archivedMessage, rooms_,
                     [this](const QXmppMessage& m, const QString& previousId) {
                         reception_->onRoomArchived(m, previousId);
                     });
    QObject::connect(rooms_, &im::RoomService::occupantSeen, rooms_,
                     [this](const QString& room, const QString& id, const QString& account) {
                         roomArrivals_->occupantSeen(room, id, account);
                     });
    // The service names a room by its bare id, while roomArrivals_ is given the full address. The
    // id `lobby` on service host S becomes lobby@S, and the handlers for historyEnded and
    // readThrough build the same form.
    QObject::connect(rooms_, &im::RoomService::leaving, rooms_,
                     [this](const QString& id, bool putOut) {
                         roomArrivals_->leftRoom(
                             id + QLatin1Char('@') + im::roomServiceOf(service_.domain()), putOut);
                     });
    QObject::connect(rooms_, &im::RoomService::historyEnded, rooms_, [this](const QString& id) {
        const QString roomJid = id + QLatin1Char('@') + im::roomServiceOf(service_.domain());
        // Held stanzas are let go first and the end of the history is reported after them, with
        // heardAll read at that point. Swapping the two calls would report the end while stanzas
        // are still held.
        roomArrivals_->releaseStanzas(roomJid);
        roomArrivals_->historyEnded(roomJid, rooms_->heardAll(id));
    });
    // The notice takes the bare id with the conversation type, not the room's address as in the
    // handlers around it. The two forms are not interchangeable.
    QObject::connect(rooms_, &im::RoomService::archiveGap, rooms_,
                     [this](const QString& id, const QString& droppedId, qint64 oldestMs) {
                         roomArrivals_->addGapNotice(id, ImConversationType::chatRoom, droppedId,
                                                     oldestMs);
                     });
    QObject::connect(rooms_, &im::RoomService::readThrough, rooms_,
                     [this](const QString& id, qint64 timeMs, const QString& archiveId, bool all) {
                         roomArrivals_->readThrough(
                             id + QLatin1Char('@') + im::roomServiceOf(service_.domain()), timeMs,
                             archiveId, all);
                     });
    // This event and the next two come from groups_, so they are tied to the life of that service
    // and not to rooms_.
    QObject::connect(groups_, &im::GroupService::invited, groups_,
                     [this](const QString& groupId, const QString& inviter, const QString& text) {
                         notifyDelegates([&](ImChatManagerDelegate& d) {
                             d.didReceiveGroupInvitation(groupId, inviter, text);
                         });
                     });
    QObject::connect(groups_, &im::GroupService::applicationReceived, groups_,
                     [this](const QString& groupId, const QString& subject,
                            const QString& applicant, const QString& text) {
                         notifyDelegates([&](ImChatManagerDelegate& d) {
                             d.didReceiveJoinGroupApplication(groupId, subject, applicant, text);
                         });
                     });
    QObject::connect(groups_, &im::GroupService::applicationRefused, groups_,
                     [this](const QString& groupId, const QString& subject, const QString& owner,
                            const QString& reason) {
                         notifyDelegates([&](ImChatManagerDelegate& d) {
                             d.didReceiveRejectedApplication(groupId, subject, owner, reason);
                         });
                     });
}

// ---- What the chat rooms' joins need of the session (im/chatroom_joins.h).

class XmppChatManager::JoinsSession final : public im::ChatroomJoins::Session {
public:
    // Keeps a plain reference to the manager, so a session must not be used after the manager is
    // gone.
    explicit JoinsSession(XmppChatManager& manager) : m_(manager) {}

    // Read from the manager at each call and not stored, so the joins get the present service
    // after a new connection has replaced the old one. It can be null before attachRooms has run;
    // roomsReady tests for that.
    im::RoomService* rooms() override { return m_.rooms_; }
    bool roomsReady() const override { return m_.roomsReady(); }
    // True in the reconnecting state alone. It lets the joins tell a link that may return from a
    // session that is simply not there, where roomsReady would say false for both.
    bool linkComingBack() const override { return m_.state() == State::reconnecting; }
    void keepChatrooms() override { m_.session_->keepChatrooms(); }
    void failUnconfirmed(const QString& chatroomId, const ImError& why) override {
        m_.delivery_->failTo(chatroomId, why);
    }
    void notify(const std::function<void(ImChatManagerDelegate&)>& event) override {
        m_.notifyDelegates(event);
    }

private:
    XmppChatManager& m_;
};

// JoinsSession is defined in this source file, so it is built here and handed out by its
// interface.
std::unique_ptr<im::ChatroomJoins::Session> XmppChatManager::makeJoinsSession() {
    return std::make_unique<JoinsSession>(*this);
}

// The pointers are tested before the connection is asked, since either may be null when no client
// is set up. While the link is down this is false, and the calls that test it fail at once instead
// of waiting.
bool XmppChatManager::roomsReady() const {
    return rooms_ && client() && client()->isConnected();
}

// ---- Public groups.

void XmppChatManager::fetchPublicGroups(const QString& cursor, int pageSize,
                                        ImGroupPageCompletion completion) {
    // The completion is wrapped before the first check, so refusals are deferred as well. After
    // the move `completion` is empty and only `done` may be used; the calls below follow the same
    // pattern.
    auto done = roomsDeferred(context_.get(), std::move(completion));
    if (!groupsReady()) return done({}, roomsNotConnected());
    groups_->fetchPublicPage(cursor, pageSize, done);
}

void XmppChatManager::searchPublicGroup(const QString& groupId, ImGroupCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    if (!groupsReady()) return done(nullptr, roomsNotConnected());
    // '@' and '/' separate the parts of an XMPP address, so `a@b` or `a/b` cannot be a plain group
    // id. The test comes after the connection check: without a connection, a malformed id is
    // answered with notLoggedIn, not notFound.
    if (groupId.isEmpty() || groupId.contains(QLatin1Char('@')) ||
        groupId.contains(QLatin1Char('/')))
        return done(nullptr, ImError{ImErrorCode::notFound, QStringLiteral("No such group.")});
    groups_->fetchInfo(groupId, false, done);
}

void XmppChatManager::joinPublicGroup(const QString& groupId, ImGroupCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    if (!groupsReady()) return done(nullptr, roomsNotConnected());
    groups_->joinOpen(groupId, done);
}

// A refusal by the group's side does not come through this completion but later, as the
// applicationRefused event connected in attachRooms.
void XmppChatManager::applyJoinPublicGroup(const QString& groupId, const QString& subject,
                                           const QString& message, ImCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    if (!groupsReady()) return done(roomsNotConnected());
    groups_->apply(groupId, subject, message, done);
}

void XmppChatManager::acceptApplyJoinGroup(const QString& groupId, const QString& subject,
                                           const QString& applicant, ImGroupCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    if (!groupsReady()) return done(nullptr, roomsNotConnected());
    // Accepting is done by adding the applicant as a member, a list of one name, with the subject
    // passed along. Refusing has a call of its own, answerApplication, which carries the reason.
    groups_->addMembers({applicant}, groupId, subject, done);
}

void XmppChatManager::rejectApplyJoinGroup(const QString& groupId, const QString& subject,
                                           const QString& applicant, const QString& reason,
                                           ImCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    if (!groupsReady()) return done(roomsNotConnected());
    groups_->answerApplication(groupId, subject, applicant, reason, done);
}

void XmppChatManager::acceptInvitationFromGroup(const QString& groupId,
                                                ImGroupCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    if (!groupsReady()) return done(nullptr, roomsNotConnected());
    groups_->acceptInvitation(groupId, done);
}

// The group and inviter are those the invited event delivered to the delegates; the inviter is
// needed here because the refusal is addressed with it, while accepting takes the group alone.
void XmppChatManager::rejectGroupInvitation(const QString& groupId, const QString& inviter,
                                            const QString& reason, ImCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    if (!groupsReady()) return done(roomsNotConnected());
    groups_->refuseInvitation(groupId, inviter, reason, done);
}

// ---- Chat rooms.

void XmppChatManager::joinChatroom(const QString& chatroomId, ImChatroomCompletion completion) {
    // No roomsReady check here, unlike the other room calls: the joins decide by asking the
    // session whether rooms are ready or the link is coming back. A check at this point would
    // refuse a join made during a reconnect.
    chatrooms_->join(chatroomId, roomsDeferred(context_.get(), std::move(completion)));
}

void XmppChatManager::leaveChatroom(const QString& chatroomId, ImChatroomCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    // Done before the connection is looked at, so leaving takes effect in the joins even when
    // offline. The error is the reason given to the joins, not the answer to this call's
    // completion.
    chatrooms_->leave(chatroomId,
                      ImError{ImErrorCode::notFound, QStringLiteral("Left the chat room.")});
    // A later join is a first one: the room's own history.
    if (store_)
        store_->setMark(
            im::heardKey(chatroomId + QLatin1Char('@') + im::roomServiceOf(service_.domain())),
            QString());
    // Offline, the caller gets an error although the joins and the stored mark have already been
    // dealt with above. Returning earlier would skip both.
    if (!roomsReady()) return done(chatroomWithId(chatroomId), roomsNotConnected());
    rooms_->leave(chatroomId, done);
}

void XmppChatManager::fetchChatrooms(ImChatroomListCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    if (!roomsReady()) return done({}, roomsNotConnected());
    rooms_->fetchList(done);
}

void XmppChatManager::fetchChatroomInfo(const QString& chatroomId,
                                        ImChatroomCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    // Even a refusal carries a record with the id, so a caller with several requests out can tell
    // which room the error belongs to.
    if (!roomsReady()) return done(chatroomWithId(chatroomId), roomsNotConnected());
    rooms_->fetchInfo(chatroomId, done);
}

void XmppChatManager::fetchChatroomOccupants(const QString& chatroomId,
                                             ImNamesCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    if (!roomsReady()) return done({}, roomsNotConnected());
    rooms_->occupants(chatroomId, done);
}

// ---- Profiles.

void XmppChatManager::fetchUserProfile(const QString& username, ImProfileCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    ImUserProfile empty;
    // Filled in before the checks, so both refusals below name the user asked for.
    empty.username = username;
    if (!profiles_ || !client() || !client()->isConnected())
        return done(empty, roomsNotConnected());
    // `ann` passes and is turned into an address by jidOf; `ann@host`, `ann/phone` and an empty
    // name get invalidArgument. The service receives the address and the bare name side by side.
    if (username.isEmpty() || username.contains(QLatin1Char('@')) ||
        username.contains(QLatin1Char('/')))
        return done(empty, ImError{ImErrorCode::invalidArgument, QStringLiteral("No such user.")});
    profiles_->fetch(jidOf(username), username, done);
}

void XmppChatManager::updateOwnProfile(const ImUserProfile& profile, ImCompletion completion) {
    auto done = roomsDeferred(context_.get(), std::move(completion));
    // Tests profiles_ itself instead of using roomsReady, which answers for rooms_.
    if (!profiles_ || !client() || !client()->isConnected()) return done(roomsNotConnected());
    profiles_->publish(profile, done);
}

}  // namespace kx::app
