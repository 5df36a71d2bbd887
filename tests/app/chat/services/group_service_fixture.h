#pragma once
// The chat fixture for cases on the group service: clients of accounts of the test's own that
// make groups and add members, the account's group list as the server keeps it, and the groups
// the app lists.
#include <QFile>
#include <memory>

#include "chat_fixture.h"
#include "room_admin.h"

namespace kx::test {

class GroupServiceTest : public ChatTest {
protected:
    QString domain() const { return QString::fromStdString(server->domain()); }
    QString groupJid(const QString& id) const {
        return id + QStringLiteral("@conference.") + domain();
    }
    // A client of the account's own on the group service: makes groups, adds members, invites.
    std::unique_ptr<RoomAdmin> groupClient(const QString& role) {
        auto c = std::make_unique<RoomAdmin>(server->port(), domain(), account(role),
                                             RoomAdmin::Service::groups);
        EXPECT_TRUE(c->connected());
        return c;
    }
    // A group of `owner`'s that lists `member` as its member.
    bool makeGroupWith(RoomAdmin& owner, const QString& id, const QString& member) {
        return owner.makeRoom(id, QStringLiteral("Group ") + id, QString(), true, true, true) &&
               owner.affiliate(id, member, QStringLiteral("member"));
    }
    // The account's group list as the server keeps it (its private storage, on disk).
    QString savedList(const QString& name) const {
        QFile f(QString::fromStdString(server->folder()) +
                QStringLiteral("/data/store%2ekxinspect/private/") + name.toLower() +
                QStringLiteral(".dat"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static bool listed(app::ImChatManager& chat, const QString& id) {
        for (const auto& g : chat.groupList())
            if (g->groupId == id) return true;
        return false;
    }
    // Listed, and its particulars read once joined (they name the owner).
    static bool joined(app::ImChatManager& chat, const QString& id) {
        for (const auto& g : chat.groupList())
            if (g->groupId == id) return !g->owner.isEmpty();
        return false;
    }
};

}  // namespace kx::test
