#pragma once
// The administrator of the chat-room service in the tests: a plain XMPP session that makes,
// configures and destroys rooms and puts occupants out (the app itself never makes a room). On
// the group service it plays a group's owner made with another client: it makes the group, makes
// accounts its members, invites them and speaks in it.
#include <QXmppClient.h>
#include <QXmppIq.h>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace kx::test {

class RoomAdmin {
public:
    enum class Service { chatRooms, groups };

    RoomAdmin(quint16 port, const QString& domain, const QString& user,
              Service service = Service::chatRooms);
    ~RoomAdmin();
    RoomAdmin(const RoomAdmin&) = delete;
    RoomAdmin& operator=(const RoomAdmin&) = delete;

    bool connected() const { return client_.isConnected(); }
    // Enters the room (making it) and configures it as a lasting public room; waits for both.
    // `showAccounts` false: the room hides its occupants' accounts from one another; `archive`
    // false: the room keeps no archive (only its latest messages, as history).
    // `membersOnly`: only the room's members may enter.
    bool makeRoom(const QString& id, const QString& name, const QString& description,
                  bool showAccounts = true, bool archive = true, bool membersOnly = false);
    // Many members-only groups with an archive at once, each as `makeRoom` makes it and with
    // `member` its member (none: open groups anyone enters): the requests go out a batch at a
    // time, each batch's answers waited for. False when one was not answered, or refused.
    bool makeGroupsWith(const QStringList& ids, const QString& member);
    QString roomJid(const QString& id) const;
    // Gives the account the affiliation ("member", "none", ...) and waits for the answer.
    bool affiliate(const QString& id, const QString& account, const QString& affiliation);
    // A direct invitation into the room to the account (nothing answers it).
    bool invite(const QString& id, const QString& account);
    // The server handled everything sent before (it answers a ping after them); waits for it.
    bool handled();
    // The accounts (bare addresses) the room lists with the affiliation, as the server answers;
    // nothing when it does not answer.
    std::optional<QStringList> affiliated(const QString& id, const QString& affiliation);
    // The presences that came from the room's occupant `nick` so far (the room tells its
    // occupants each one who enters).
    int presencesOf(const QString& id, const QString& nick) const;
    // The same for `nick` in every room of the service, and of them the ones that told it left.
    int presencesInAnyRoom(const QString& nick) const { return presencesByNick_.value(nick); }
    int leavesInAnyRoom(const QString& nick) const { return leavesByNick_.value(nick); }
    // A message to the room with `messageId` as its id and origin id.
    bool say(const QString& id, const QString& messageId, const QString& text);
    // Names the room anew (its configuration) and sets its subject to the new name, as the app
    // renames a group; waits for the configuration's answer.
    bool rename(const QString& id, const QString& name);
    // Sends the requests and waits for the server's answer.
    bool kick(const QString& id, const QString& nick);
    bool destroy(const QString& id);

private:
    bool answered(const QString& iqId);
    // Sends an IQ of `type` to the room carrying `query`: its id, or nothing.
    std::optional<QString> send(QXmppIq::Type type, const QString& id, const QString& query);
    static QString configuration(const QString& name, const QString& description, bool showAccounts,
                                 bool archive, bool membersOnly);
    static QString affiliation(const QString& account, const QString& domain,
                               const QString& affiliation);
    // An IQ of `type` to the room carrying `query`, sent and answered: its id, or nothing.
    std::optional<QString> ask(QXmppIq::Type type, const QString& id, const QString& query);
    // The room's configuration form submitted with `fields` (after its form type), answered.
    bool configure(const QString& id, const QString& fields);

    QXmppClient client_;
    QString domain_;
    QString user_;
    Service service_;
    QStringList answers_;
    QSet<QString> refused_;               // iq ids answered with an error
    QHash<QString, QStringList> listed_;  // iq id -> the items' addresses of its answer
    QStringList presences_;
    QHash<QString, int> presencesByNick_;
    QHash<QString, int> leavesByNick_;
};

}  // namespace kx::test
