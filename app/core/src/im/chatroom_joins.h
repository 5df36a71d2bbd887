#pragma once
// The chat rooms the account is in, and their joins. They outlive a connection: a resumed session
// is still in them, and a new one joins them again (asking for what they said meanwhile); a room
// message written meanwhile waits for that. A join the user asks for while the link is down and
// the session goes on (it is being resumed or made again) is sent once the link is back. A room
// that refuses the join again (gone, or the account banned) puts the account out, as a kick from
// it would.
//
// Invariants:
// - The account is in a room (`isIn`) from the user's join until it is left, refused or the
//   account put out; the set is kept with the session (`Session::keepChatrooms`) whenever it
//   changes, so that a later run that resumes the session knows them.
// - A join waiting for the link is answered, once: sent when the link is back (`sendWaiting`),
//   "Not connected." when it is not back within the service's request limit or the session it was
//   asked in ends (`endWaiting`); it is never sent into a later session, perhaps of another
//   account. A join nobody waits for is waiting at most once per room.
// - A room the user was not in before a join that was never sent is left as it was.
// - A join the room leaves unanswered is asked again after a pause that doubles with each try in
//   a row (`reconnectDelay` up to `reconnectDelayLimit`), for as long as the connection lasts.
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/im_chat_manager.h"

class QObject;

namespace kx::app {

class ImService;

namespace im {

class RoomService;

class ChatroomJoins {
public:
    // What the joins need of the session around them.
    class Session {
    public:
        virtual ~Session() = default;
        // The current connection's room service (none without a client), and whether it can
        // be asked now (connected).
        virtual RoomService* rooms() = 0;
        virtual bool roomsReady() const = 0;
        // The link is down and the session goes on: it is being resumed or made again.
        virtual bool linkComingBack() const = 0;
        // The rooms the account is in changed: kept for a later run.
        virtual void keepChatrooms() = 0;
        // The account is no longer in the room: its messages not yet confirmed fail.
        virtual void failUnconfirmed(const QString& chatroomId, const ImError& why) = 0;
        virtual void notify(const std::function<void(ImChatManagerDelegate&)>& event) = 0;
    };

    ChatroomJoins(const ImService& service, QObject* context, Session& session);
    ChatroomJoins(const ChatroomJoins&) = delete;
    ChatroomJoins& operator=(const ChatroomJoins&) = delete;

    // The user joins the room (`done` is told once); in it from now on.
    void join(const QString& chatroomId, ImChatroomCompletion done);
    // Every room the account is in joined again (a new session), with the joins that waited.
    void rejoinAll();
    // The room service dropped the account from the room without a removal: joined again.
    void joinAgain(const QString& chatroomId);
    // The link is back: the joins that waited for it go.
    void sendWaiting();
    // The session they were asked in ends: answered "Not connected." now.
    void endWaiting();
    // The account is no longer in the room (left, put out, refused).
    void leave(const QString& chatroomId, const ImError& why);
    bool isIn(const QString& chatroomId) const { return chatrooms_.contains(chatroomId); }
    QStringList ids() const { return chatrooms_.values(); }
    // Signed out, or another account's store: in no room.
    void clear() { chatrooms_.clear(); }

private:
    struct WaitingJoin {
        QString chatroomId;
        bool again = false;
        ImChatroomCompletion done;
        std::uint64_t number = 0;
    };
    // Joins the room (a join of the user's, or one made again after a connection); a refusal
    // ends the account's being in it.
    void joinRoom(const QString& chatroomId, bool again, ImChatroomCompletion done);
    void joinWhenLinked(const QString& chatroomId, bool again, ImChatroomCompletion done);
    // A join left unanswered is asked again on this connection after a pause (`pauses_`).
    void joinAgainLater(const QString& chatroomId);

    const ImService& service_;
    QObject* context_;
    Session& session_;
    QSet<QString> chatrooms_;
    std::vector<WaitingJoin> waiting_;
    // The pause before the next try of each room whose join went unanswered on this connection:
    // the service's reconnection pause, doubling up to its limit; gone once the room answers.
    std::map<QString, std::chrono::milliseconds> pauses_;
    std::uint64_t waitingNumber_ = 0;
};

}  // namespace im
}  // namespace kx::app
