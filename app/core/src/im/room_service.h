#pragma once
// Chat rooms on the server's room service: open rooms that anyone joins and leaves, the
// account's chat name as its nick. The room list is the service's items, a room's information
// its disco#info (the service publishes no member limit: the app's own), and the occupants are
// the presences of a joined room. The app never makes a room: a join first asks whether the room
// exists. Put out of a room: status 307 (removed) or a destroy notice (destroyed); put out for
// a technical reason (no removal named) is told as `droppedOut`, to join again.
//
// A join catches up on what the room said since the account last heard from it (its history, or
// its archive: im/room_history.h); the room takes messages once that has ended (its archive's
// messages come as `archivedMessage`). Senders are named by the accounts the room shows
// (im/occupant_names.h). One service per client: a resumed stream keeps what is joined; nothing
// stays joined after `reset` (the connection ended for good).
#include <QXmppClientExtension.h>

#include <QHash>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/im_chat_manager.h"
#include "im/occupant_names.h"
#include "im/room_catch_up.h"
#include "im/room_history.h"

namespace kx::app::im {

class RoomService : public QXmppClientExtension {
    Q_OBJECT
public:
    using Reply = std::function<void(const QDomElement& iq, const std::optional<ImError>& error)>;

    // Without `historySince` a join asks for the room's default history.
    RoomService(QString roomDomain, std::chrono::milliseconds timeout,
                HistorySince historySince = {}, RoomArchiveLimits limits = {});

    const QString& roomDomain() const { return roomDomain_; }
    QString roomJid(const QString& chatroomId) const;
    bool isJoined(const QString& chatroomId) const;
    // Joined, and the join's history has ended: what is written now comes after everything the
    // room sent back of earlier messages.
    bool takesMessages(const QString& chatroomId) const;
    // Taking messages, and everything the room said until then was heard.
    bool heardAll(const QString& chatroomId) const;
    // Whether this connection has sent the room a join (its occupants are being learnt here).
    bool entered(const QString& chatroomId) const { return rooms_.count(chatroomId) > 0; }
    // Entered, and the join's catch-up (its history, or its archive's pages) still going.
    bool catchingUp(const QString& chatroomId) const {
        return entered(chatroomId) && !catchUps_.ended(chatroomId);
    }
    // Entered, and the join reads the room's archive for what it said meanwhile and has not read
    // its newest pages yet.
    bool awaitsArchivePages(const QString& chatroomId) const {
        return entered(chatroomId) && catchUps_.awaitsArchivePages(chatroomId);
    }
    // Meanwhile, when the first of them was asked (0: not yet, or none awaited).
    qint64 archivePagesAskedMs(const QString& chatroomId) const {
        return entered(chatroomId) ? catchUps_.archivePagesAskedMs(chatroomId) : 0;
    }
    // The account behind a room message's sender; empty when the room does not show it.
    QString senderOf(const QString& chatroomId, const QString& nick, const QString& occupantId,
                     bool live) const;

    void fetchList(ImChatroomListCompletion done);
    void fetchInfo(const QString& chatroomId, ImChatroomCompletion done);
    void occupants(const QString& chatroomId, ImNamesCompletion done);
    // A join while one is on its way answers with it.
    void join(const QString& chatroomId, ImChatroomCompletion done);
    void leave(const QString& chatroomId, ImChatroomCompletion done);
    // The connection is gone: pending requests end with an error; no room stays joined.
    void reset();

    bool handleStanza(const QDomElement& element) override;

signals:
    void occupantJoined(const std::shared_ptr<ImChatroom>& room, const QString& name);
    void occupantLeft(const std::shared_ptr<ImChatroom>& room, const QString& name);
    void kicked(const std::shared_ptr<ImChatroom>& room, int reason);
    void droppedOut(const QString& chatroomId);
    // The room takes messages (its history, or its archive's newest page, was read), and again
    // when the join's catch-up has ended.
    void historyEnded(const QString& chatroomId);
    // The account is out of the room, the room's state (who is behind its occupants) still at
    // hand: `putOut` by the room (removed, or the room destroyed), what it said until then
    // counts; otherwise (left, or the join refused or unanswered) the next join reads it again.
    void leaving(const QString& chatroomId, bool putOut);
    // Everything the room said up to its archive id was read (by a catch-up's page read on from
    // the oldest: the next join reads on from there; `all`: at its end, everything until now).
    void readThrough(const QString& id, qint64 timeMs, const QString& archiveId, bool all);
    void archivedMessage(const QXmppMessage& message, const QString& previousId);
    // The room's archive no longer held the id a catch-up read after: what the room said before
    // its oldest message still held (of `oldestMs`) may be lost.
    void archiveGap(const QString& id, const QString& droppedId, qint64 oldestMs);
    // An account behind an occupant id of the room, not known before.
    void occupantSeen(const QString& roomJid, const QString& occupantId, const QString& account);

private:
    struct JoinedRoom {
        std::shared_ptr<ImChatroom> room;
        QStringList present;  // account names (nicknames where the room hides them), in order
        bool joined = false;
        OccupantNames names;
    };

    QString me();
    void request(const QString& to, const QString& ns, Reply done);
    void sendJoin(const QString& chatroomId, const std::shared_ptr<ImChatroom>& room,
                  const RoomHeard& heard);
    void finishJoin(const QString& chatroomId, const std::shared_ptr<ImChatroom>& room,
                    const std::optional<ImError>& error);
    bool handlePresence(const QDomElement& stanza);
    bool handleMessage(const QDomElement& stanza);

    QString roomDomain_;
    std::chrono::milliseconds timeout_;
    HistorySince historySince_;
    RoomCatchUps catchUps_;
    std::map<QString, JoinedRoom> rooms_;
    QHash<QString, Reply> pending_;
    QHash<QString, std::vector<ImChatroomCompletion>> pendingJoins_;
    std::uint64_t generation_ = 0;
};

}  // namespace kx::app::im
