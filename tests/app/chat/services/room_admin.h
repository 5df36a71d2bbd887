#pragma once
// The administrator of the chat-room service in the tests: a plain XMPP session that makes,
// configures and destroys rooms and puts occupants out (the app itself never makes a room).
#include <QXmppClient.h>

#include <QString>

namespace kx::test {

class RoomAdmin {
public:
    RoomAdmin(quint16 port, const QString& domain, const QString& user);
    ~RoomAdmin();
    RoomAdmin(const RoomAdmin&) = delete;
    RoomAdmin& operator=(const RoomAdmin&) = delete;

    bool connected() const { return client_.isConnected(); }
    // Enters the room (making it) and configures it as a lasting public room; waits for both.
    // `showAccounts` false: the room hides its occupants' accounts from one another; `archive`
    // false: the room keeps no archive (only its latest messages, as history).
    bool makeRoom(const QString& id, const QString& name, const QString& description,
                  bool showAccounts = true, bool archive = true);
    // Sends the requests and waits for the server's answer.
    bool kick(const QString& id, const QString& nick);
    bool destroy(const QString& id);

private:
    bool answered(const QString& iqId);
    QString roomJid(const QString& id) const;

    QXmppClient client_;
    QString domain_;
    QString user_;
    QStringList answers_;
    QStringList presences_;
};

}  // namespace kx::test
