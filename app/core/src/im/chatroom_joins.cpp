#include "im/chatroom_joins.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "core/app_log.h"
#include "core/im_service.h"
#include "im/room_service.h"

namespace kx::app::im {
namespace {

ImError joinNotConnected() {
    return ImError{ImErrorCode::notLoggedIn, QStringLiteral("No chat account is signed in.")};
}

std::shared_ptr<ImChatroom> joinedRoomWithId(const QString& chatroomId) {
    auto room = std::make_shared<ImChatroom>();
    room->chatroomId = chatroomId;
    room->maxOccupantsCount = kChatroomMaxOccupants;
    return room;
}

}  // namespace

ChatroomJoins::ChatroomJoins(const ImService& service, QObject* context, Session& session)
    : service_(service), context_(context), session_(session) {}

void ChatroomJoins::join(const QString& chatroomId, ImChatroomCompletion done) {
    const bool linkComingBack = session_.rooms() && session_.linkComingBack();
    if (!session_.roomsReady() && !linkComingBack)
        return done(joinedRoomWithId(chatroomId), joinNotConnected());
    // In the room from now on: what is written while the join is on its way waits for it.
    const bool again = chatrooms_.contains(chatroomId);
    chatrooms_.insert(chatroomId);
    if (!again) session_.keepChatrooms();
    if (!session_.roomsReady()) return joinWhenLinked(chatroomId, again, done);
    joinRoom(chatroomId, again, done);
}

void ChatroomJoins::joinWhenLinked(const QString& chatroomId, bool again,
                                   ImChatroomCompletion done) {
    // A join nobody waits for (a room joined again with the others) is one per room: the link
    // lost again and again adds none.
    if (!done && std::any_of(waiting_.begin(), waiting_.end(),
                             [&](const WaitingJoin& w) { return w.chatroomId == chatroomId; }))
        return;
    const std::uint64_t number = ++waitingNumber_;
    waiting_.push_back(WaitingJoin{chatroomId, again, std::move(done), number});
    QTimer::singleShot(service_.options().requestTimeout, context_, [this, number] {
        const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                     [number](const WaitingJoin& w) { return w.number == number; });
        if (it == waiting_.end()) return;
        const WaitingJoin waiting = std::move(*it);
        waiting_.erase(it);
        // Not in it after all: a room the user was not in before is left as it was.
        if (!waiting.again && chatrooms_.remove(waiting.chatroomId)) session_.keepChatrooms();
        if (waiting.done) waiting.done(joinedRoomWithId(waiting.chatroomId), joinNotConnected());
    });
}

void ChatroomJoins::endWaiting() {
    std::vector<WaitingJoin> waiting;
    waiting.swap(waiting_);
    for (const WaitingJoin& w : waiting) {
        // Not in it after all: a room the user was not in before is left as it was.
        if (!w.again && chatrooms_.remove(w.chatroomId)) session_.keepChatrooms();
        if (w.done) w.done(joinedRoomWithId(w.chatroomId), joinNotConnected());
    }
}

void ChatroomJoins::sendWaiting() {
    std::vector<WaitingJoin> waiting;
    waiting.swap(waiting_);
    for (WaitingJoin& w : waiting) joinRoom(w.chatroomId, w.again, std::move(w.done));
}

void ChatroomJoins::joinRoom(const QString& chatroomId, bool again, ImChatroomCompletion done) {
    RoomService* service = session_.rooms();
    if (!service) return;
    QPointer<RoomService> rooms = service;
    service->join(chatroomId, [this, chatroomId, again, rooms, done](
                                  const std::shared_ptr<ImChatroom>& room,
                                  const std::optional<ImError>& e) {
        const bool current = rooms && rooms == session_.rooms() && chatrooms_.contains(chatroomId);
        // The link went down on the join's way while the session goes on: a resumption
        // joins no room again, so this one goes once the link is back.
        if (e && e->code == ImErrorCode::notLoggedIn && current && session_.linkComingBack())
            return joinWhenLinked(chatroomId, again, done);
        if (e && e->code != ImErrorCode::alreadyInChatroom && current) {
            if (e->code == ImErrorCode::serverTimeout) {
                // Asked again while this connection lasts; the next one joins it in any case.
                joinAgainLater(chatroomId);
            } else if (e->code != ImErrorCode::notLoggedIn) {
                // Refused: the account is not in the room. A join made again for a room the
                // user was in is told as being put out of it (gone, or removed).
                leave(chatroomId, *e);
                if (again)
                    session_.notify([&](ImChatManagerDelegate& d) {
                        d.kickedOutOfChatroom(room, e->code == ImErrorCode::notFound ? 2 : 1);
                    });
            }
        }
        if (!e && current) pauses_.erase(chatroomId);
        if (done) done(room, e);
    });
}

void ChatroomJoins::joinAgainLater(const QString& chatroomId) {
    // A pause that doubles with each try in a row, up to its limit: a room that never answers
    // (or a phone whose own loop reads its answers late) is asked again, never in a tight loop.
    const ImServiceOptions& o = service_.options();
    auto pause = pauses_.find(chatroomId);
    if (pause == pauses_.end())
        pause = pauses_.emplace(chatroomId, o.reconnectDelay).first;
    else
        pause->second =
            std::min(pause->second * 2, std::max(o.reconnectDelayLimit, o.reconnectDelay));
    qCInfo(kxAppLog) << "chat room: the join was not answered; asking again in"
                     << pause->second.count() << "ms";
    QPointer<RoomService> rooms = session_.rooms();
    QTimer::singleShot(pause->second, context_, [this, chatroomId, rooms] {
        // Another connection joins it by itself; a room left meanwhile is not asked.
        if (!rooms || rooms != session_.rooms() || !session_.roomsReady() ||
            !chatrooms_.contains(chatroomId))
            return;
        joinRoom(chatroomId, true, {});
    });
}

void ChatroomJoins::rejoinAll() {
    pauses_.clear();
    // A join asked while the link was down goes with the rest (the second ask of one room
    // waits for the first one's answer).
    for (const QString& id : std::as_const(chatrooms_)) joinRoom(id, true, {});
    sendWaiting();
}

void ChatroomJoins::joinAgain(const QString& chatroomId) {
    if (!chatrooms_.contains(chatroomId)) return;
    qCInfo(kxAppLog) << "chat room: out without a removal; joining it again";
    joinRoom(chatroomId, true, {});
}

void ChatroomJoins::leave(const QString& chatroomId, const ImError& why) {
    if (chatrooms_.remove(chatroomId)) session_.keepChatrooms();
    session_.failUnconfirmed(chatroomId, why);
}

}  // namespace kx::app::im
