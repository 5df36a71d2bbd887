// The chat-room screens: the list of every room (its title the text of its key, a destroyed room
// leaves it, a tap opens the room's chat by scene id) and a room's details (tiles five to a row,
// the three rows, a failure keeping the id).
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "chat/ui/chatroom_view_controllers.h"
#include "core/ui/core_scenes.h"
#include "fake_contacts_chat.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"
#include "test_support/value_scope.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Each call makes a separate object, so two rooms with the same id are equal by id but not by
// pointer. The maximum set here is the figure the details tests expect after the slash, as in "40
// / 500".
std::shared_ptr<ImChatroom> roomNamed(const QString& id, const QString& subject) {
    auto r = std::make_shared<ImChatroom>();
    r->chatroomId = id;
    r->chatroomSubject = subject;
    r->maxOccupantsCount = kChatroomMaxOccupants;
    return r;
}

// The fake chat queues each request with its callback, and a test answers it by calling what
// FakeContactsChat::take returns, so the test decides when a reply arrives. Members are destroyed
// in reverse order: the window goes before the chat, the services and the directory that its
// screens use.
class RoomScreensTest : public ::testing::Test {
protected:
    // Built before SetUp runs, so it takes hold of the shared timing while the hint still has its
    // usual length.
    kx_test::value_scope<platform::OverlayTiming> overlayTiming_{platform::overlayTiming()};
    void SetUp() override {
        // A short hint keeps the wait in TearDown brief, since that wait lasts until the overlays
        // have gone from the window.
        platform::overlayTiming().hint = std::chrono::milliseconds(50);
        services = std::make_unique<TestAppServices>(dir.path());
        nav = kx_test::showNavigationStack(window);
    }
    void TearDown() override {
        kx_test::closeScreens(window);
        // The screens' hints go with them.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.findChildren<platform::ProgressOverlay*>().isEmpty(); }, 5000));
    }
    QTemporaryDir dir;
    std::unique_ptr<TestAppServices> services;
    FakeContactsChat chat;
    platform::PhoneWindow window;
    platform::NavigationController* nav = nullptr;
};

TEST_F(RoomScreensTest, RoomListShowsRoomsDropsADestroyedOneAndOpensTheChat) {
    platform::Storyboard board(QStringLiteral("Main"));
    QString openedChatter;
    int openedType = -1;
    (void)openedType;
    // A bare screen stands in for the chat, so the title and properties read at the end of the
    // test can only have been set by the code that opened it.
    board.addScene(kChatScene, [&] {
        auto s = std::make_unique<platform::Screen>();
        s->setObjectName(kChatScene);
        return s;
    });
    registerChatroomScenes(board, services->context);
    // The cast is unchecked and relies on registerChatroomScenes having built this type for the
    // scene id; release() hands over a raw pointer that the scene's smart pointer no longer
    // deletes.
    auto* list =
        static_cast<ChatroomListViewController*>(board.instantiate(kChatroomListScene).release());
    ASSERT_EQ(list->objectName(), kChatroomListScene);
    // Set before the push, so that the request for the rooms goes to the fake.
    list->setChatManager(chat);
    nav->pushScreen(list, false);
    EXPECT_EQ(list->title(), QStringLiteral("聊天室列表"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.roomLists.empty(); }, 5000));
    // The second room has an empty subject, so its row has to fall back to the id, "annex".
    FakeContactsChat::take(chat.roomLists)(
        {{roomNamed("lobby", "Lobby"), roomNamed("annex", "")}, {}}, std::nullopt);
    ASSERT_EQ(list->tableView()->model()->rowCount(), 2);
    EXPECT_EQ(list->tableView()->model()->index(1, 0).data().toString(), "annex");

    // The notice carries a new object with the id "annex", not the one the list was given, so the
    // row must be found by id. The count is checked without a wait, so the row has to go during
    // the call.
    chat.notify([](ImChatManagerDelegate& d) { d.kickedOutOfChatroom(roomNamed("annex", ""), 2); });
    EXPECT_EQ(list->tableView()->model()->rowCount(), 1);

    // Connected before openChat because the id is checked straight after that call, with no turn
    // of the event loop between.
    QObject::connect(list, &ChatroomListViewController::chatOpened,
                     [&](const QString& id) { openedChatter = id; });
    list->openChat(list->dataSource().chatroomAt(0));
    EXPECT_EQ(openedChatter, "lobby");
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->topScreen() != list; }, 5000));
    // The chat's type and id travel as dynamic properties on the screen, the type as a plain int,
    // which is why the enum is cast for the comparison.
    openedType = nav->topScreen()->property("conversationType").toInt();
    EXPECT_EQ(openedType, int(ImConversationType::chatRoom));
    EXPECT_EQ(nav->topScreen()->property("conversationChatter").toString(), "lobby");
    EXPECT_EQ(nav->topScreen()->title(), "Lobby");
}

// The expected rows follow members / 5 + 1 in whole numbers: 4 gives 1, 5 gives 2 and 10 gives 3.
// A full row therefore opens another, and an empty room still has one.
struct DetailCase {
    const char* name;
    int members;
    int tileRows;
};

class RoomDetailScreenTest : public RoomScreensTest,
                             public ::testing::WithParamInterface<DetailCase> {};

TEST_P(RoomDetailScreenTest, TilesFiveToARowAndTheRows) {
    auto* detail = new ChatroomDetailViewController(services->context, "lobby");
    detail->setChatManager(chat);
    nav->pushScreen(detail, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.roomInfos.empty(); }, 5000));
    auto info = roomNamed("lobby", "Lobby");
    info->chatroomDescription = "Where shifts meet";
    FakeContactsChat::take(chat.roomInfos)(info, std::nullopt);
    QStringList names;
    for (int i = 0; i < GetParam().members; ++i) names << QString("user%1").arg(i);
    // Taken with no wait after the room's particulars were answered, so the request for the
    // occupants must already be queued by then.
    FakeContactsChat::take(chat.occupantFetches)(names, std::nullopt);
    EXPECT_EQ(detail->tileRows(), GetParam().tileRows);
    // Each row of tiles is 60 high, so five members, needing two rows, give 120.
    EXPECT_EQ(detail->tilesView()->height(), GetParam().tileRows * 60);
    EXPECT_EQ(detail->rowDetail(0), "lobby");
    EXPECT_EQ(detail->rowDetail(1), "Where shifts meet");
    EXPECT_EQ(detail->rowDetail(2), QString("%1 / 500").arg(GetParam().members));
    EXPECT_EQ(detail->title(), "Lobby");
}

INSTANTIATE_TEST_SUITE_P(Members, RoomDetailScreenTest,
                         ::testing::Values(DetailCase{"none", 0, 1}, DetailCase{"four", 4, 1},
                                           DetailCase{"five", 5, 2}, DetailCase{"ten", 10, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A room of forty members: the tiles are taller than the window, and the rows below them are
// reached by scrolling, not cut off.
TEST_F(RoomScreensTest, DetailOfABigRoomScrollsToItsRows) {
    auto* detail = new ChatroomDetailViewController(services->context, "lobby");
    detail->setChatManager(chat);
    nav->pushScreen(detail, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.roomInfos.empty(); }, 5000));
    FakeContactsChat::take(chat.roomInfos)(roomNamed("lobby", "Lobby"), std::nullopt);
    QStringList names;
    for (int i = 0; i < 40; ++i) names << QString("user%1").arg(i);
    FakeContactsChat::take(chat.occupantFetches)(names, std::nullopt);
    QScrollArea* scroll = detail->scrollView();
    ASSERT_TRUE(scroll);
    // The scroll range is only known once the event loop has laid the content out; a maximum above
    // zero means it is taller than the viewport.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->maximum() > 0; }, 5000))
        << "the content fits: " << detail->height();
    QLabel* count = detail->rowLabel(2);
    ASSERT_TRUE(count);
    scroll->ensureWidgetVisible(count);
    QCoreApplication::processEvents();
    // The label's rectangle is moved into the viewport's coordinates, and contains() needs the
    // whole of it inside, so a count cut off at the edge fails.
    const QRect inView(count->mapTo(scroll->viewport(), QPoint(0, 0)), count->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(inView)) << inView.y();
    EXPECT_EQ(detail->rowDetail(2), "40 / 500");
}

// The room passed with the error still has its maximum set by roomNamed, yet the row reads "0 /
// 0": on failure the counts are not taken from it. The id shown is the one given to the
// constructor.
TEST_F(RoomScreensTest, DetailFailureKeepsTheIdAndCountsZero) {
    auto* detail = new ChatroomDetailViewController(services->context, "lobby");
    detail->setChatManager(chat);
    nav->pushScreen(detail, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.roomInfos.empty(); }, 5000));
    FakeContactsChat::take(chat.roomInfos)(roomNamed("lobby", ""), fakeError());
    EXPECT_EQ(detail->rowDetail(0), "lobby");
    EXPECT_EQ(detail->rowDetail(1), "");
    EXPECT_EQ(detail->rowDetail(2), "0 / 0");
    EXPECT_EQ(detail->tileRows(), 1);
    EXPECT_TRUE(detail->title().isEmpty());
}

}  // namespace
