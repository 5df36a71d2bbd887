#pragma once
// Chat rooms on the server's room service: open rooms that anyone joins and leaves, the
// account's chat name as its nick. The room list is the service's items, a room's information
// its disco#info (the service publishes no member limit: the app's own), and the occupants are
// the presences of a joined room. The app never makes a room: a join first asks whether the room
// exists. Put out of a room: status 307 (removed) or a destroy notice (destroyed).
#include <QXmppClientExtension.h>

#include <QHash>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/im_chat_manager.h"

namespace kx::app::im {

class RoomService : public QXmppClientExtension {
    Q_OBJECT
public:
    using Reply = std::function<void(const QDomElement& iq, const std::optional<ImError>& error)>;

    RoomService(QString roomDomain, std::chrono::milliseconds timeout);

    const QString& roomDomain() const { return roomDomain_; }
    bool isJoined(const QString& chatroomId) const;

    void fetchList(ImChatroomListCompletion done);
    void fetchInfo(const QString& chatroomId, ImChatroomCompletion done);
    void occupants(const QString& chatroomId, ImNamesCompletion done);
    void join(const QString& chatroomId, ImChatroomCompletion done);
    void leave(const QString& chatroomId, ImChatroomCompletion done);
    // The connection is gone: pending requests end with an error; no room stays joined.
    void reset();

    bool handleStanza(const QDomElement& element) override;

signals:
    void occupantJoined(const std::shared_ptr<ImChatroom>& room, const QString& name);
    void occupantLeft(const std::shared_ptr<ImChatroom>& room, const QString& name);
    void kicked(const std::shared_ptr<ImChatroom>& room, int reason);

private:
    struct JoinedRoom {
        std::shared_ptr<ImChatroom> room;
        QStringList present;  // account names, in the order they came
        bool joined = false;
    };

    QString me();
    QString roomJid(const QString& chatroomId) const;
    void request(const QString& to, const QString& ns, Reply done);
    bool handlePresence(const QDomElement& stanza);

    QString roomDomain_;
    std::chrono::milliseconds timeout_;
    std::map<QString, JoinedRoom> rooms_;
    QHash<QString, Reply> pending_;
    QHash<QString, ImChatroomCompletion> pendingJoins_;
    std::uint64_t generation_ = 0;
};

}  // namespace kx::app::im
