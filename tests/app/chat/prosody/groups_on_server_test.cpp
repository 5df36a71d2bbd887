// The group screens against prosody's group service, each account on its own chat service: the
// four styles made through the creation form and read back (the member list as a plain member
// sees it), members added, removed, banned and let back from the details and the ban list as the
// others see it, and messages sent while a member was away, kicked against destroyed.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "chat/ui/chat_group_detail_view_controller.h"
#include "chat/ui/contact_selection_view_controller.h"
#include "chat/ui/create_group_view_controller.h"
#include "chat/ui/group_bans_view_controller.h"
#include "chat/ui/group_list_view_controller.h"
#include "chat_fixture.h"
#include "core/ui/form_submission.h"
#include "platform/alert_controller.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"
#include "test_support/value_scope.h"

namespace kx::test {
using namespace kx::app;

namespace {

struct GroupEventsOnServer : ImChatManagerDelegate {
    std::vector<std::pair<QString, int>> left;
    void groupDidLeave(const std::shared_ptr<ImGroup>& g, int reason,
                       const std::optional<ImError>&) override {
        left.emplace_back(g->groupId, reason);
    }
};

std::shared_ptr<KXUserInfo> serverPerson(const QString& account) {
    auto user = std::make_shared<KXUserInfo>();
    user->imUser = account;
    user->nickName = account.toUpper();
    user->guid = "guid-" + account;
    return user;
}

class GroupsOnServerTest : public ChatTest {
protected:
    kx_test::value_scope<platform::OverlayTiming> overlayTiming_{platform::overlayTiming()};
    void SetUp() override {
        ChatTest::SetUp();
        platform::overlayTiming().hint = std::chrono::milliseconds(50);
        services = std::make_unique<TestAppServices>(data.filePath("app"));
        services->session.setContactsList({serverPerson(account("alice")),
                                           serverPerson(account("bob")),
                                           serverPerson(account("carol"))});
        nav = kx_test::showNavigationStack(window);
    }
    void TearDown() override {
        kx_test::closeScreens(window);
        for (auto& [name, peer] : peers) peer->chat().removeDelegate(&events[name]);
        peers.clear();
        ChatTest::TearDown();
    }
    ChatPeer& peer(const QString& name) {
        auto& p = peers[name];
        if (!p) {
            p = makePeer(name);
            p->chat().addDelegate(&events[name]);
            EXPECT_TRUE(p->signIn());
        }
        return *p;
    }
    bool hasGroup(const QString& name, const QString& id) {
        for (const auto& g : peer(name).chat().groupList())
            if (g->groupId == id) return true;
        return false;
    }
    // True once the member has joined a group it was invited to: the group is listed from the
    // invitation on, before the member is in the room (only a member in the room hears itself
    // removed or the group destroyed); the join is followed by a read of the group's
    // particulars, which names the owner.
    bool joined(const QString& name, const QString& id) {
        for (const auto& g : peer(name).chat().groupList())
            if (g->groupId == id) return !g->owner.isEmpty();
        return false;
    }
    template <typename S>
    S* push(S* screen, const QString& account) {
        screen->setChatManager(peer(account).chat());
        nav->pushScreen(screen, false);
        return screen;
    }
    // Alice creates a group through the form, choosing the roles `invitees` in the picker.
    QString createThroughTheForm(const QString& name, bool isPublic, bool memberOn,
                                 const QStringList& invitees) {
        auto* list = push(new GroupListViewController(services->context), "alice");
        list->createGroup();
        auto* form = qobject_cast<CreateGroupViewController*>(nav->topScreen());
        if (!form) return {};
        form->setChatManager(peer("alice").chat());
        form->textField()->setText(name);
        form->groupTypeSwitch()->setChecked(isPublic);
        form->groupMemberSwitch()->setChecked(memberOn);
        form->addContacts();
        auto* picker = qobject_cast<ContactSelectionViewController*>(nav->topScreen());
        if (!picker) return {};
        for (int r = 0; r < picker->contacts().rowCount(); ++r)
            if (accounts(invitees).contains(picker->contacts().userAt(r)->imUser))
                picker->contacts().toggle(r);
        picker->doneButton()->click();
        if (!QTest::qWaitFor([&] { return nav->topScreen() == list; }, 20000)) return {};
        for (const auto& g : peer("alice").chat().groupList())
            if (g->groupSubject == name) return g->groupId;
        return {};
    }
    std::shared_ptr<ImGroup> info(const QString& account, const QString& id) {
        std::shared_ptr<ImGroup> got;
        bool done = false;
        peer(account).chat().fetchGroupInfo(
            id, true, [&](const std::shared_ptr<ImGroup>& g, const std::optional<ImError>&) {
                got = g;
                done = true;
            });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
        return got;
    }
    ChatGroupDetailViewController* details(const QString& account, const QString& id) {
        auto* screen = push(new ChatGroupDetailViewController(services->context, id), account);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->dataSource().isEmpty(); }, 20000));
        return screen;
    }
    platform::AlertController* alert() {
        for (auto* a : window.findChildren<platform::AlertController*>())
            if (a->isVisible()) return a;
        return nullptr;
    }

    std::unique_ptr<TestAppServices> services;
    std::map<QString, std::unique_ptr<ChatPeer>> peers;
    std::map<QString, GroupEventsOnServer> events;
    platform::PhoneWindow window;
    platform::NavigationController* nav = nullptr;
};

struct ServerStyleCase {
    const char* name;
    bool isPublic;
    bool memberOn;
    ImGroupStyle style;
    // What bob, a plain member, sees (by role): the member list (members-only rooms) or the owner
    // and those present (an open room, where the server refuses him the lists).
    QStringList bobSees;
};

class GroupStylesOnServerTest : public GroupsOnServerTest,
                                public ::testing::WithParamInterface<ServerStyleCase> {};

}  // namespace

TEST_P(GroupStylesOnServerTest, FormCreatesTheStyleAndMembersReadItBack) {
    peer("bob");
    peer("carol");
    const QString id = createThroughTheForm("Night shift", GetParam().isPublic, GetParam().memberOn,
                                            {"bob", "carol"});
    ASSERT_FALSE(id.isEmpty());
    const auto owned = info("alice", id);
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->groupSetting.groupStyle, GetParam().style);
    EXPECT_EQ(owned->isPublic, GetParam().isPublic);
    EXPECT_EQ(owned->occupants, accounts({"alice", "bob", "carol"}));

    ASSERT_TRUE(QTest::qWaitFor([&] { return joined("bob", id); }, 10000));
    // Carol signs out: present only in the member list.
    bool out = false;
    peer("carol").chat().asyncLogoff(false, [&](const auto&, const auto&) { out = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return out; }, 10000));
    peers["carol"]->chat().removeDelegate(&events["carol"]);
    peers.erase("carol");
    // Until bob's service has heard that carol left (an open group shows bob those present).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto seen = info("bob", id);
            return seen && seen->occupants == accounts(GetParam().bobSees);
        },
        20000));
    auto* bobDetails = details("bob", id);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bobDetails->dataSource() == accounts(GetParam().bobSees); }, 10000))
        << bobDetails->dataSource().join(',').toStdString();
    EXPECT_EQ(bobDetails->occupantType(), 1);
    EXPECT_EQ(bobDetails->tableView()->numberOfRows(0), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, GroupStylesOnServerTest,
    ::testing::Values(
        ServerStyleCase{"privateOwnerInvites",
                        false,
                        false,
                        ImGroupStyle::privateOnlyOwnerInvite,
                        {"alice", "bob", "carol"}},
        ServerStyleCase{"privateMembersInvite",
                        false,
                        true,
                        ImGroupStyle::privateMemberCanInvite,
                        {"alice", "bob", "carol"}},
        ServerStyleCase{"publicNeedsApproval",
                        true,
                        false,
                        ImGroupStyle::publicJoinNeedApproval,
                        {"alice", "bob", "carol"}},
        ServerStyleCase{"publicOpen", true, true, ImGroupStyle::publicOpenJoin, {"alice", "bob"}}),
    [](const ::testing::TestParamInfo<ServerStyleCase>& p) { return std::string(p.param.name); });

TEST_F(GroupsOnServerTest, OwnerAddsRemovesBansAndLetsBackAsTheOthersSeeIt) {
    peer("bob");
    peer("carol");
    const QString id = createThroughTheForm("Stores north", false, false, {"bob"});
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined("bob", id); }, 10000));

    auto* screen = details("alice", id);
    EXPECT_EQ(screen->occupantType(), 0);
    ASSERT_TRUE(screen->didFinishSelectedSources({serverPerson(account("carol"))}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->dataSource().size() == 3; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined("carol", id); }, 10000));

    screen->removeMember(int(screen->dataSource().indexOf(account("carol"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events["carol"].left.empty(); }, 20000));
    EXPECT_EQ(events["carol"].left[0], std::make_pair(id, int(ImGroupLeaveReason::removed)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return screen->dataSource() == accounts({"alice", "bob"});
        },
        20000));

    screen->banMember(int(screen->dataSource().indexOf(account("bob"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events["bob"].left.empty(); }, 20000));
    EXPECT_EQ(events["bob"].left[0], std::make_pair(id, int(ImGroupLeaveReason::removed)));
    EXPECT_FALSE(hasGroup("bob", id));

    auto* bans = push(new GroupBansViewController(services->context, info("alice", id)), "alice");
    bans->loadViewIfNeeded();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bans->bans() == accounts({"bob"}); }, 20000));
    bans->unban(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bans->bans().isEmpty(); }, 20000));
    bool fetched = false;
    QStringList left;
    peer("alice").chat().fetchGroupBans(id, [&](const QStringList& b, const auto&) {
        left = b;
        fetched = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetched; }, 20000));
    EXPECT_TRUE(left.isEmpty());
    bans->back();
    EXPECT_EQ(nav->topScreen(), screen);
}

// Each wait below is on a few round trips to the server, which the chat service's own request
// limit would end: its bound is one against a hang, which a crowded machine does not reach.
TEST_F(GroupsOnServerTest, AwayMembersGetTheMessagesAndKickedDiffersFromDestroyed) {
    constexpr int kHang = 60000;
    peer("bob");
    peer("carol");
    const QString id = createThroughTheForm("Shift", false, false, {"bob", "carol"});
    ASSERT_FALSE(id.isEmpty());
    // Joined: bob's bookmark of the group is stored before he goes away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined("bob", id) && joined("carol", id); }, kHang));
    peers["bob"]->chat().removeDelegate(&events["bob"]);
    peers.erase("bob");  // away

    auto m = textMessage(id, "count the tills");
    m->messageType = ImMessageType::groupChat;
    const ImMessagePtr sent = peer("alice").chat().sendMessage(m, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sent->deliveryState == ImMessageDeliveryState::delivered; }, kHang));
    ChatPeer& bob = peer("bob");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob.events.received.empty(); }, kHang));
    EXPECT_EQ(bob.events.received.front()->messageId, sent->messageId);
    EXPECT_EQ(bob.events.received.front()->conversationChatter, id);

    // Carol is banned (kicked); then the owner dissolves the group from the details, once the
    // ban has ended there: carol may hear of it before the owner has the server's answer, and
    // until then the screen takes no other press.
    auto* screen = details("alice", id);
    screen->banMember(int(screen->dataSource().indexOf(account("carol"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events["carol"].left.empty(); }, kHang));
    EXPECT_EQ(events["carol"].left[0].second, int(ImGroupLeaveReason::removed));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return KXFormSubmission::of(screen)->takesPresses(); }, kHang));
    EXPECT_FALSE(screen->dataSource().contains(account("carol")));
    ASSERT_TRUE(screen->dissolveButton()->isVisibleTo(screen));
    screen->dissolveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events["bob"].left.empty(); }, kHang));
    EXPECT_EQ(events["bob"].left[0], std::make_pair(id, int(ImGroupLeaveReason::destroyed)));
    EXPECT_FALSE(hasGroup("alice", id));
}

}  // namespace kx::test
