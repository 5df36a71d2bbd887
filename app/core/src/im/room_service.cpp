/*
 * Lists a room service's rooms, reads their info, joins and leaves them, and keeps who is present
 * in each. A join goes through `fetchInfo`, the lookup of what was last heard, and the join
 * presence; the account's own presence coming back finishes it, and the room's subject is passed
 * to `catchUps_`, which reads what was missed. Callers wait in `pending_` (by iq id) or
 * `pendingJoins_` (by room) until an answer, a refusal, a time limit, `leave` or `reset` releases
 * them. `generation_` goes up with each reset, so that join steps begun before it stop when their
 * answer comes late.
 */
#include "im/room_service.h"

#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppIq.h>
#include <QXmppPresence.h>
#include <QXmppUtils.h>

#include <QDateTime>
#include <QDomElement>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

const QString kRoomDiscoInfo = QStringLiteral("http://jabber.org/protocol/disco#info");
const QString kRoomDiscoItems = QStringLiteral("http://jabber.org/protocol/disco#items");
const QString kRoomMucUser = QStringLiteral("http://jabber.org/protocol/muc#user");
const QString kRoomData = QStringLiteral("jabber:x:data");
const QString kRoomOccupantId = QStringLiteral("urn:xmpp:occupant-id:0");
// More rooms or occupants than this are cut: the lists stay bounded whatever the server sends.
constexpr int kMaxRoomItems = 10000;
constexpr int kMaxRoomIdLength = 1023;

ImError roomError(ImErrorCode code, const QString& text) {
    return ImError{code, text};
}

// The condition is the name of the first child of <error> other than <text>, which only carries
// words for people. Without an <error> or a condition it stays empty and the general refusal is
// given.
ImError roomRefusal(const QDomElement& stanza) {
    const QDomElement error = stanza.firstChildElement(QStringLiteral("error"));
    QString condition;
    for (QDomElement c = error.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        if (c.tagName() != QLatin1String("text")) {
            condition = c.tagName();
            break;
        }
    if (condition == QLatin1String("item-not-found"))
        return roomError(ImErrorCode::notFound, QStringLiteral("No such chat room."));
    if (condition == QLatin1String("forbidden"))
        return roomError(ImErrorCode::serverError, QStringLiteral("Banned from the chat room."));
    if (condition == QLatin1String("service-unavailable"))
        return roomError(ImErrorCode::serverError, QStringLiteral("The chat room is full."));
    return roomError(ImErrorCode::serverError,
                     condition.isEmpty()
                         ? QStringLiteral("The server refused the request.")
                         : QStringLiteral("The server refused: %1.").arg(condition));
}

QString roomFormValue(const QDomElement& form, const QString& var) {
    int n = 0;
    // The first field with the name wins, and the walk stops after kMaxRoomItems fields however
    // long the form is. A missing field reads the same as an empty one.
    for (QDomElement f = form.firstChildElement(QStringLiteral("field"));
         !f.isNull() && ++n <= kMaxRoomItems; f = f.nextSiblingElement(QStringLiteral("field")))
        if (f.attribute(QStringLiteral("var")) == var)
            return f.firstChildElement(QStringLiteral("value")).text();
    return {};
}

// A record with little more than the id. Failed requests hand it over too, so that completions get
// a room beside the error, and `finishJoin` can copy what it is given without a check.
std::shared_ptr<ImChatroom> roomRecord(const QString& chatroomId) {
    auto room = std::make_shared<ImChatroom>();
    room->chatroomId = chatroomId;
    room->maxOccupantsCount = kChatroomMaxOccupants;
    return room;
}

}  // namespace

// The callbacks only pass on to signals: the service keeps none of the archived messages itself,
// and whoever listens stores them.
RoomService::RoomService(QString roomDomain, std::chrono::milliseconds timeout,
                         HistorySince historySince, RoomArchiveLimits limits)
    : roomDomain_(std::move(roomDomain)),
      timeout_(timeout),
      historySince_(std::move(historySince)),
      catchUps_(
          this, timeout, limits, [this](const QString& id) { emit historyEnded(id); },
          [this](const QXmppMessage& m, const QString& previousId) {
              emit archivedMessage(m, previousId);
          },
          [this](const QString& id, qint64 timeMs, const QString& archiveId, bool all) {
              emit readThrough(id, timeMs, archiveId, all);
          },
          [this](const QString& id, const QString& droppedId, qint64 oldestMs) {
              emit archiveGap(id, droppedId, oldestMs);
          }) {}

// Empty while there is no client. `sendJoin` and `leave` use this name as the nick, which is how
// `handlePresence` can tell the account's own presence by nick.
QString RoomService::me() {
    return client() ? client()->configuration().user() : QString();
}

QString RoomService::roomJid(const QString& chatroomId) const {
    return chatroomId + QLatin1Char('@') + roomDomain_;
}

bool RoomService::isJoined(const QString& chatroomId) const {
    const auto it = rooms_.find(chatroomId);
    return it != rooms_.end() && it->second.joined;
}

// Being joined is not enough: between the account's own presence and the point where the catch-up
// lets the room take messages, this is still false.
bool RoomService::takesMessages(const QString& chatroomId) const {
    const auto it = rooms_.find(chatroomId);
    return it != rooms_.end() && it->second.joined && catchUps_.caughtUp(chatroomId);
}

bool RoomService::heardAll(const QString& chatroomId) const {
    return takesMessages(chatroomId) && catchUps_.heardAll(chatroomId);
}

// The names live in the room's entry, so after `leave` or `reset` the answer is empty. A listener
// that still needs them has to ask while `leaving` is being emitted, which comes before the entry
// is erased.
QString RoomService::senderOf(const QString& chatroomId, const QString& nick,
                              const QString& occupantId, bool live) const {
    const auto it = rooms_.find(chatroomId);
    return it == rooms_.end() ? QString() : it->second.names.accountOf(nick, occupantId, live);
}

// Sends an empty query and keeps `done` under the iq's id until `handleStanza`, the timer or
// `reset` takes it out. Each of them removes the entry before calling, so `done` runs once. When
// nothing could be sent, the error comes from the event loop, so `done` is never called before
// this returns.
void RoomService::request(const QString& to, const QString& ns, Reply done) {
    QXmppIq iq(QXmppIq::Get);
    iq.setTo(to);
    iq.setExtensions({element(QStringLiteral("query"), ns)});
    // An answer is taken by its id: one no other account can count to (QXmpp numbers its own).
    iq.setId(unguessableId());
    const QString id = iq.id();
    if (!client() || !client()->isConnected() || !client()->sendPacket(iq)) {
        QTimer::singleShot(0, this, [done] {
            done({}, roomError(ImErrorCode::notLoggedIn, QStringLiteral("Not connected.")));
        });
        return;
    }
    pending_.insert(id, std::move(done));
    // The timer is not stopped by an answer; it then finds no entry under the id and does nothing.
    QTimer::singleShot(timeout_, this, [this, id] {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        // Moved out and erased before the call, because `d` may send another request, and
        // inserting into `pending_` could invalidate `it`.
        Reply d = std::move(it.value());
        pending_.erase(it);
        d({}, roomError(ImErrorCode::serverTimeout,
                        QStringLiteral("The room service did not answer in time.")));
    });
}

void RoomService::fetchList(ImChatroomListCompletion done) {
    request(roomDomain_, kRoomDiscoItems,
            [this, done](const QDomElement& iq, const std::optional<ImError>& e) {
                ImCursorResult<std::shared_ptr<ImChatroom>> result;
                if (e) return done(result, e);
                const QDomElement q = iq.firstChildElement(QStringLiteral("query"));
                for (QDomElement i = q.firstChildElement(QStringLiteral("item"));
                     !i.isNull() && int(result.list.size()) < kMaxRoomItems;
                     i = i.nextSiblingElement(QStringLiteral("item"))) {
                    const QString jid = i.attribute(QStringLiteral("jid"));
                    const QString id = QXmppUtils::jidToUser(jid);
                    // Only the user part is kept as the id and `roomJid` puts this service's
                    // domain behind it, so an item "a@elsewhere" would turn into another room, "a"
                    // of this service. Items without a user part name no room.
                    if (id.isEmpty() || id.size() > kMaxRoomIdLength ||
                        QXmppUtils::jidToDomain(jid) != roomDomain_)
                        continue;
                    auto room = roomRecord(id);
                    room->chatroomSubject = i.attribute(QStringLiteral("name"));
                    result.list.push_back(room);
                }
                // The service keeps no order: by id, so that two fetches read alike.
                std::sort(result.list.begin(), result.list.end(), [](const auto& a, const auto& b) {
                    return a->chatroomId < b->chatroomId;
                });
                done(result, std::nullopt);
            });
}

void RoomService::fetchInfo(const QString& chatroomId, ImChatroomCompletion done) {
    // `roomJid` puts the id into the address as it is, so an '@' or '/' in it would change whom
    // the query goes to. Such an id is refused before anything is sent.
    if (chatroomId.isEmpty() || chatroomId.contains(QLatin1Char('@')) ||
        chatroomId.contains(QLatin1Char('/'))) {
        QTimer::singleShot(0, this, [done, chatroomId] {
            done(roomRecord(chatroomId),
                 roomError(ImErrorCode::invalidArgument, QStringLiteral("No such chat room.")));
        });
        return;
    }
    request(
        roomJid(chatroomId), kRoomDiscoInfo,
        [done, chatroomId](const QDomElement& iq, const std::optional<ImError>& e) {
            auto room = roomRecord(chatroomId);
            if (e) return done(room, e);
            const QDomElement q = iq.firstChildElement(QStringLiteral("query"));
            room->chatroomSubject =
                q.firstChildElement(QStringLiteral("identity")).attribute(QStringLiteral("name"));
            const QDomElement form = childElement(q, QStringLiteral("x"), kRoomData);
            room->chatroomDescription =
                roomFormValue(form, QStringLiteral("muc#roominfo_description"));
            bool ok = false;
            const int count =
                roomFormValue(form, QStringLiteral("muc#roominfo_occupants")).toInt(&ok);
            // A count that is missing, no number or negative becomes 0, and one of 25000 is cut to
            // 10000.
            room->occupantsCount = ok && count >= 0 ? std::min(count, kMaxRoomItems) : 0;
            done(room, std::nullopt);
        });
}

void RoomService::occupants(const QString& chatroomId, ImNamesCompletion done) {
    const auto it = rooms_.find(chatroomId);
    const bool joined = it != rooms_.end() && it->second.joined;
    // The names are copied now, so the answer shows the room as it was at the call, even if
    // someone leaves before the timer runs.
    const QStringList names = joined ? it->second.present : QStringList{};
    QTimer::singleShot(0, this, [done, joined, names] {
        if (joined) return done(names, std::nullopt);
        done({}, roomError(ImErrorCode::notFound, QStringLiteral("Not in the chat room.")));
    });
}

// Joins of one room share a single attempt: the first caller starts it, later ones only add their
// completion, and `finishJoin` answers them together. For a room already joined the error comes
// with a copy of the current record.
void RoomService::join(const QString& chatroomId, ImChatroomCompletion done) {
    if (isJoined(chatroomId)) {
        auto room = std::make_shared<ImChatroom>(*rooms_[chatroomId].room);
        QTimer::singleShot(0, this, [done, room] {
            done(room, roomError(ImErrorCode::alreadyInChatroom,
                                 QStringLiteral("Already in the chat room.")));
        });
        return;
    }
    auto& waiting = pendingJoins_[chatroomId];
    waiting.push_back(std::move(done));
    if (waiting.size() > 1) return;  // on its way
    const std::uint64_t generation = generation_;
    // Asked first: a presence to a room that does not exist would make it.
    fetchInfo(chatroomId, [this, chatroomId, generation](const std::shared_ptr<ImChatroom>& room,
                                                         const std::optional<ImError>& e) {
        if (generation != generation_) return;  // answered by the reset
        if (e) return finishJoin(chatroomId, room, e);
        if (!historySince_) return sendJoin(chatroomId, room, RoomHeard{});
        // The lookup may answer after the service is gone or was reset: the pointer is checked
        // first, and only then is its generation read.
        QPointer<RoomService> self(this);
        historySince_(roomJid(chatroomId),
                      [self, chatroomId, room, generation](const RoomHeard& heard) {
                          if (self && generation == self->generation_)
                              self->sendJoin(chatroomId, room, heard);
                      });
    });
}

void RoomService::sendJoin(const QString& chatroomId, const std::shared_ptr<ImChatroom>& room,
                           const RoomHeard& heard) {
    if (!pendingJoins_.contains(chatroomId)) return;  // left meanwhile
    QXmppPresence p(QXmppPresence::Available);
    p.setTo(roomJid(chatroomId) + QLatin1Char('/') + me());
    p.setExtensions({mucJoinElement(heard, QDateTime::currentMSecsSinceEpoch())});
    // Nothing was entered in `rooms_` for this attempt yet, so a failed send needs no more than
    // answering the callers.
    if (!client() || !client()->isConnected() || !client()->sendPacket(p))
        return finishJoin(chatroomId, room,
                          roomError(ImErrorCode::notLoggedIn, QStringLiteral("Not connected.")));
    // The entry has to exist before the room's first presence is handled, since `handlePresence`
    // drops presences of rooms that are not in `rooms_`.
    JoinedRoom& r = rooms_[chatroomId];
    r.room = room;
    r.present.clear();
    r.joined = false;
    r.names.learn(heard.accountsByOccupantId);
    catchUps_.joinSent(chatroomId, heard);
    const std::uint64_t generation = generation_;
    QTimer::singleShot(timeout_, this, [this, chatroomId, generation] {
        if (generation != generation_ || !pendingJoins_.contains(chatroomId)) return;
        // Emitted while the entry still exists, so that a directly connected listener can still
        // ask `senderOf` about this room; the same order is kept in `leave` and `handlePresence`.
        emit leaving(chatroomId, false);
        rooms_.erase(chatroomId);
        catchUps_.left(chatroomId);
        finishJoin(chatroomId, roomRecord(chatroomId),
                   roomError(ImErrorCode::serverTimeout,
                             QStringLiteral("The chat room did not answer in time.")));
    });
}

// Takes the whole list out before calling, so a completion that joins again starts a new attempt
// instead of adding to the list being walked. Each caller gets its own copy of the record. With
// nobody waiting it does nothing, which lets `leave` call it in any case.
void RoomService::finishJoin(const QString& chatroomId, const std::shared_ptr<ImChatroom>& room,
                             const std::optional<ImError>& error) {
    const std::vector<ImChatroomCompletion> waiting = pendingJoins_.take(chatroomId);
    for (const ImChatroomCompletion& d : waiting)
        if (d) d(std::make_shared<ImChatroom>(*room), error);
}

// Ends the room here at once, without waiting for the server: the room's own answer then finds no
// entry, so neither `kicked` nor `droppedOut` follows. Joins still waiting are answered with an
// error, while `done` succeeds a turn later, also for a room the account was not in.
void RoomService::leave(const QString& chatroomId, ImChatroomCompletion done) {
    auto room = roomRecord(chatroomId);
    emit leaving(chatroomId, false);
    const auto it = rooms_.find(chatroomId);
    if (it != rooms_.end()) {
        if (it->second.room) room = std::make_shared<ImChatroom>(*it->second.room);
        if (client() && client()->isConnected()) {
            QXmppPresence p(QXmppPresence::Unavailable);
            p.setTo(roomJid(chatroomId) + QLatin1Char('/') + me());
            client()->sendPacket(p);
        }
        rooms_.erase(it);
    }
    catchUps_.left(chatroomId);
    finishJoin(chatroomId, room,
               roomError(ImErrorCode::serverError, QStringLiteral("Left the chat room.")));
    QTimer::singleShot(0, this, [done, room] { done(room, std::nullopt); });
}

void RoomService::reset() {
    // Raised before the replies below run: the info reply of a join under way then stops at its
    // generation check, and the join's callers are answered once, from `joins`.
    ++generation_;
    // Both maps are moved out before any completion runs, so one that asks again adds to the fresh
    // map and not to the one being walked.
    auto pending = std::move(pending_);
    pending_.clear();
    auto joins = std::move(pendingJoins_);
    pendingJoins_.clear();
    const ImError gone = roomError(ImErrorCode::notLoggedIn, QStringLiteral("Not connected."));
    for (auto it = pending.begin(); it != pending.end(); ++it) it.value()({}, gone);
    for (auto it = joins.begin(); it != joins.end(); ++it)
        for (const ImChatroomCompletion& d : it.value())
            if (d) d(roomRecord(it.key()), gone);
    // The rooms go without `leaving` or `droppedOut` being emitted here.
    rooms_.clear();
    catchUps_.reset();
}

// True means the stanza was used up here. The catch-ups come first and take the answers to their
// archive reads; the rest is sorted by its tag, and an iq whose id is not waiting in `pending_` is
// left to others.
bool RoomService::handleStanza(const QDomElement& stanza) {
    if (catchUps_.handleStanza(stanza)) return true;
    const QString tag = stanza.tagName();
    if (tag == QLatin1String("iq")) {
        const QString type = stanza.attribute(QStringLiteral("type"));
        if (type != QLatin1String("result") && type != QLatin1String("error")) return false;
        auto it = pending_.find(stanza.attribute(QStringLiteral("id")));
        if (it == pending_.end()) return false;
        Reply done = std::move(it.value());
        pending_.erase(it);
        if (type == QLatin1String("error"))
            done(stanza, roomRefusal(stanza));
        else
            done(stanza, std::nullopt);
        return true;
    }
    if (tag == QLatin1String("presence")) return handlePresence(stanza);
    if (tag == QLatin1String("message")) return handleMessage(stanza);
    return false;
}

// The subject (with no text) comes after the join's history: what is said from now on is live.
// Passed on: it carries no message.
bool RoomService::handleMessage(const QDomElement& stanza) {
    const QString from = stanza.attribute(QStringLiteral("from"));
    // The element counts, not its text, so an empty <subject/> marks the end of the history too.
    // With a <body> beside it the stanza is an ordinary message that has a title.
    if (QXmppUtils::jidToDomain(from) != roomDomain_ ||
        stanza.attribute(QStringLiteral("type")) != QLatin1String("groupchat") ||
        stanza.firstChildElement(QStringLiteral("subject")).isNull() ||
        !stanza.firstChildElement(QStringLiteral("body")).isNull())
        return false;
    const QString chatroomId = QXmppUtils::jidToUser(from);
    // A change of subject later on arrives here as well, so this can be called more than once for
    // one join.
    catchUps_.subjectCame(RoomCatchUps::sendOn(client()), chatroomId, roomJid(chatroomId));
    return false;
}

// Takes the presences from the service's domain and keeps the room's entry in step with them: an
// error ends a waiting join, an unavailable one removes an occupant or the account itself, and any
// other adds an occupant. The account's own arrival completes the join. Presences from other
// domains are passed on.
bool RoomService::handlePresence(const QDomElement& stanza) {
    const QString from = stanza.attribute(QStringLiteral("from"));
    if (QXmppUtils::jidToDomain(from) != roomDomain_) return false;
    const QString chatroomId = QXmppUtils::jidToUser(from);
    const QString nick = QXmppUtils::jidToResource(from);
    auto found = rooms_.find(chatroomId);
    if (chatroomId.isEmpty() || found == rooms_.end()) return true;  // not a room of ours
    JoinedRoom& r = found->second;
    const QString type = stanza.attribute(QStringLiteral("type"));
    const QDomElement x = childElement(stanza, QStringLiteral("x"), kRoomMucUser);
    bool selfCode = false;
    bool removedCode = false;
    for (QDomElement s = x.firstChildElement(QStringLiteral("status")); !s.isNull();
         s = s.nextSiblingElement(QStringLiteral("status"))) {
        const int code = s.attribute(QStringLiteral("code")).toInt();
        if (code == 110) selfCode = true;
        // The status codes of multi-user chat for being put out: 307 is a kick, 301 a ban, 321 and
        // 322 the loss of the affiliation or membership the room asks for.
        if (code == 307 || code == 301 || code == 321 || code == 322) removedCode = true;
    }
    // The nick is enough here for finishing the join or taking the account out of the room, where
    // a presence lacks the code. Naming the account behind an occupant id further down goes by the
    // code alone.
    const bool self = selfCode || nick == me();
    // The account behind the nick when the room shows it (this app joins with the account name
    // as nick; the room's list names the others by nick where it hides them).
    const QDomElement item = x.firstChildElement(QStringLiteral("item"));
    const QString realJid = item.attribute(QStringLiteral("jid"));
    const QString account = realJid.isEmpty() ? QString() : QXmppUtils::jidToUser(realJid);
    // An occupant with the nick "bob2" and the jid "bob@host/x" is listed as "bob", and as "bob2"
    // where the room hides the jid. Arrivals and departures form the name the same way, since
    // `removeAll` has to find what was added.
    const QString name = account.isEmpty() ? nick : account;
    // A copy, so that listeners never hold the service's own record, and it outlives the entry,
    // which the branches below may erase.
    auto room = std::make_shared<ImChatroom>(*r.room);

    if (type == QLatin1String("error")) {
        // With no join waiting, an error leaves the room as it is: it may answer something else
        // that was sent there.
        if (pendingJoins_.contains(chatroomId)) {
            emit leaving(chatroomId, false);
            rooms_.erase(found);
            catchUps_.left(chatroomId);
            finishJoin(chatroomId, room, roomRefusal(stanza));
        }
        return true;
    }
    if (type == QLatin1String("unavailable")) {
        if (!self) {
            r.names.left(nick);
            // Removed silently while the join is still under way, as its arrival was not told
            // either.
            if (r.present.removeAll(name) > 0 && r.joined) emit occupantLeft(room, name);
            return true;
        }
        // Read before the erase, after which `r` refers to nothing.
        const bool wasJoined = r.joined;
        // 2 where the room was destroyed, which wins over a removal code, 1 where the account was
        // put out, and 0 for neither. Only a joined room is reported: as `kicked` with 1 or 2, as
        // `droppedOut` with 0.
        int reason = 0;
        if (!x.firstChildElement(QStringLiteral("destroy")).isNull())
            reason = 2;
        else if (removedCode)
            reason = 1;
        emit leaving(chatroomId, wasJoined && reason);
        rooms_.erase(found);
        catchUps_.left(chatroomId);
        if (wasJoined && reason) emit kicked(room, reason);
        // Out for a technical reason (the server could not reach an earlier session, say).
        if (wasJoined && !reason) emit droppedOut(chatroomId);
        return true;
    }
    // Only the room's own word (status 110) makes an occupant the account itself.
    const QString occupantId = childElement(stanza, QStringLiteral("occupant-id"), kRoomOccupantId)
                                   .attribute(QStringLiteral("id"));
    const QString known = selfCode ? me() : account;
    if (r.names.arrived(nick, known, occupantId))
        emit occupantSeen(roomJid(chatroomId), occupantId, known);
    // An occupant's presence comes again with each change of status, so the name is added only
    // once. Those listed before the account's own presence were there already and are not told as
    // joining: with three of them, the own name makes `occupantsCount` 4 and no `occupantJoined`
    // is emitted.
    if (!name.isEmpty() && !r.present.contains(name) && r.present.size() < kMaxRoomItems) {
        r.present << name;
        if (r.joined && !self) emit occupantJoined(room, name);
    }
    if (self && !r.joined && pendingJoins_.contains(chatroomId)) {
        // Set before the completions run, so that `isJoined` and `occupants` already answer for
        // the room inside them. The callers have their result before the catch-up learns of the
        // join.
        r.joined = true;
        r.room->occupantsCount = int(r.present.size());
        finishJoin(chatroomId, r.room, std::nullopt);
        catchUps_.joined(chatroomId);
    }
    return true;
}

}  // namespace kx::app::im
