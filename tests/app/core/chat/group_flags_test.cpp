// The account's group flags when the server cannot give them: the groups are listed but none is
// joined that may be blocked, a change of a flag is refused rather than written over the stored
// ones, and once the flags can be read again a change keeps every stored flag.
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppIq.h>
#include <QXmppLogger.h>

#include <QDomDocument>
#include <QTextStream>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "im/group_service.h"

namespace kx::test {
namespace {

const QString kFlagsDomain = QStringLiteral("store.kxinspect");
const QString kFlagsNs = QStringLiteral("urn:kx:chat:group-flags");

// In front of the group service: while failing, the server's answer to a read of the flags
// reaches the service as an error of the server instead.
class FlagsReadFailer : public QXmppClientExtension {
public:
    explicit FlagsReadFailer(QXmppClientExtension& groups) : groups_(groups) {}
    bool failing = true;
    int failed = 0;

    bool handleStanza(const QDomElement& stanza) override {
        if (!failing || stanza.tagName() != QLatin1String("iq") ||
            stanza.attribute(QStringLiteral("type")) != QLatin1String("result"))
            return false;
        const QDomElement query = stanza.firstChildElement(QStringLiteral("query"));
        if (query.firstChildElement(QStringLiteral("groups")).namespaceURI() != kFlagsNs)
            return false;
        QDomDocument doc;
        QDomElement error = doc.createElement(QStringLiteral("iq"));
        error.setAttribute(QStringLiteral("type"), QStringLiteral("error"));
        error.setAttribute(QStringLiteral("id"), stanza.attribute(QStringLiteral("id")));
        QDomElement e = doc.createElement(QStringLiteral("error"));
        e.setAttribute(QStringLiteral("type"), QStringLiteral("wait"));
        e.appendChild(doc.createElementNS(QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas"),
                                          QStringLiteral("resource-constraint")));
        error.appendChild(e);
        doc.appendChild(error);
        ++failed;
        return groups_.handleStanza(doc.documentElement());
    }

private:
    QXmppClientExtension& groups_;
};

// One private-storage request of the account, answered or not; the element's text as the
// server gave it.
class StorageSession {
public:
    StorageSession(quint16 port, const QString& user) {
        QObject::connect(&client_, &QXmppClient::iqReceived, &client_, [this](const QXmppIq& iq) {
            if (iq.id() != waiting_) return;
            answered_ = true;
            answer_.clear();
            for (const QXmppElement& e : iq.extensions()) {
                QString text;
                QTextStream stream(&text);
                e.sourceDomElement().save(stream, 0);
                answer_ += text;
            }
        });
        client_.connectToServer(
            bareXmppConfiguration({port, kFlagsDomain, user, QStringLiteral("storage")}));
    }
    bool connected() {
        return QTest::qWaitFor([&] { return client_.isConnected(); }, 15000);
    }
    // Stores `xml` (one element) in private storage; false when the server did not agree.
    bool store(const QString& xml) {
        return ask(QXmppIq::Set,
                   QStringLiteral("<query xmlns='jabber:iq:private'>%1</query>").arg(xml));
    }
    // What private storage holds for the element `tag` of `ns`.
    QString read(const QString& tag, const QString& ns) {
        if (!ask(QXmppIq::Get,
                 QStringLiteral("<query xmlns='jabber:iq:private'><%1 xmlns='%2'/></query>")
                     .arg(tag, ns)))
            return QStringLiteral("(no answer)");
        return answer_;
    }

private:
    bool ask(QXmppIq::Type type, const QString& xml) {
        QXmppIq iq(type);
        iq.setExtensions({elementFromXml(xml)});
        waiting_ = iq.id();
        answered_ = false;
        return client_.sendPacket(iq) && QTest::qWaitFor([&] { return answered_; }, 15000);
    }

    QXmppClient client_;
    QString waiting_;
    bool answered_ = false;
    QString answer_;
};

class GroupFlagsUnreadableTest : public ChatTest {
protected:
    // Bob's own client with a group service and the failer in front of it; what it sends is
    // kept as text.
    // The case's own account for Bob, registered on the program's server.
    QString bob() { return account(QStringLiteral("bob")); }

    void connectBob() {
        groups_ = new app::im::GroupService(QStringLiteral("conference.") + kFlagsDomain,
                                            std::chrono::milliseconds(10000));
        failer_ = new FlagsReadFailer(*groups_);
        client_.addExtension(groups_);
        client_.insertExtension(0, failer_);
        logger_.setLoggingType(QXmppLogger::SignalLogging);
        logger_.setMessageTypes(QXmppLogger::SentMessage);
        client_.setLogger(&logger_);
        QObject::connect(&logger_, &QXmppLogger::message, &client_,
                         [this](QXmppLogger::MessageType, const QString& text) { sent_ << text; });
        QObject::connect(groups_, &app::im::GroupService::listChanged, &client_,
                         [this] { ++lists_; });
        client_.connectToServer(
            bareXmppConfiguration({server->port(), kFlagsDomain, bob(), QStringLiteral("phone")}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return client_.isConnected(); }, 15000));
    }

    bool joinSent(const QString& groupId) const {
        const QString to = groupId + QStringLiteral("@conference.") + kFlagsDomain + '/';
        for (const QString& s : sent_)
            if (s.startsWith(QStringLiteral("<presence")) && s.contains(to)) return true;
        return false;
    }

    QXmppLogger logger_;  // outlives the client
    QXmppClient client_;
    app::im::GroupService* groups_ = nullptr;
    FlagsReadFailer* failer_ = nullptr;
    QStringList sent_;
    int lists_ = 0;
};

struct FlagsListAnswer {
    bool done = false;
    std::optional<app::ImError> error;
};

TEST_F(GroupFlagsUnreadableTest, NothingBlockedIsJoinedAndNoStoredFlagIsWrittenOver) {
    // Bob's account: two bookmarked groups, the first blocked.
    {
        StorageSession storage(server->port(), bob());
        ASSERT_TRUE(storage.connected());
        ASSERT_TRUE(storage.store(QStringLiteral(
            "<storage xmlns='storage:bookmarks'>"
            "<conference jid='shut@conference.store.kxinspect' name='Shut' autojoin='true'/>"
            "<conference jid='open@conference.store.kxinspect' name='Open' autojoin='true'/>"
            "</storage>")));
        ASSERT_TRUE(
            storage.store(QStringLiteral("<groups xmlns='urn:kx:chat:group-flags'><group id='shut' "
                                         "blocked='1'/></groups>")));
    }

    connectBob();
    groups_->start();
    // Listed, though the flags are unknown: neither group may be joined (either may be
    // blocked); the flags are asked for once more.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lists_ > 0; }, 30000));
    ASSERT_EQ(groups_->groups().size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return failer_->failed >= 2; }, 15000));
    EXPECT_FALSE(joinSent(QStringLiteral("shut")));
    EXPECT_FALSE(joinSent(QStringLiteral("open")));

    // A change while the flags cannot be read is refused, and nothing is written.
    FlagsListAnswer ignore;
    groups_->setIgnored(QStringLiteral("open"), true,
                        [&](const auto&, const std::optional<app::ImError>& e) {
                            ignore.done = true;
                            ignore.error = e;
                        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ignore.done; }, 20000));
    EXPECT_TRUE(ignore.error);
    {
        StorageSession storage(server->port(), bob());
        ASSERT_TRUE(storage.connected());
        const QString stored = storage.read(QStringLiteral("groups"), kFlagsNs);
        EXPECT_TRUE(stored.contains(QStringLiteral("id=\"shut\""))) << stored.toStdString();
        EXPECT_FALSE(stored.contains(QStringLiteral("open"))) << stored.toStdString();
    }

    // Readable again: the change is made on top of what is stored, and the blocked group
    // stays blocked and unjoined.
    failer_->failing = false;
    FlagsListAnswer again;
    groups_->setIgnored(QStringLiteral("open"), true,
                        [&](const auto&, const std::optional<app::ImError>& e) {
                            again.done = true;
                            again.error = e;
                        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.done; }, 20000));
    EXPECT_FALSE(again.error);
    for (const auto& g : groups_->groups()) {
        EXPECT_EQ(g->isBlocked, g->groupId == QStringLiteral("shut")) << g->groupId.toStdString();
        EXPECT_EQ(g->isPushNotificationEnabled, g->groupId != QStringLiteral("open"))
            << g->groupId.toStdString();
    }
    {
        StorageSession storage(server->port(), bob());
        ASSERT_TRUE(storage.connected());
        const QString stored = storage.read(QStringLiteral("groups"), kFlagsNs);
        EXPECT_TRUE(stored.contains(QStringLiteral("blocked=\"1\""))) << stored.toStdString();
        EXPECT_TRUE(stored.contains(QStringLiteral("id=\"shut\""))) << stored.toStdString();
        EXPECT_TRUE(stored.contains(QStringLiteral("ignorePush=\"1\""))) << stored.toStdString();
    }
    EXPECT_FALSE(joinSent(QStringLiteral("shut")));
}

}  // namespace
}  // namespace kx::test
