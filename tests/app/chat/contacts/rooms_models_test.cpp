// The room lists and details and the public group pages, against a chat service the tests
// answer.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "chat/chatroom_models.h"
#include "chat/public_group_list_model.h"
#include "chatkit/vesk_joined_chatrooms.h"
#include "fake_contacts_chat.h"
#include "platform/user_defaults.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Rooms made here carry the shared occupant limit, which the details test sees as the 500 in "2 /
// 500".
std::shared_ptr<ImChatroom> room(const QString& id, const QString& subject = {}) {
    auto r = std::make_shared<ImChatroom>();
    r->chatroomId = id;
    r->chatroomSubject = subject;
    r->maxOccupantsCount = kChatroomMaxOccupants;
    return r;
}

// The cursor stays at its default, as the room list tests use only the rooms.
ImCursorResult<std::shared_ptr<ImChatroom>> roomList(std::vector<std::shared_ptr<ImChatroom>> l) {
    ImCursorResult<std::shared_ptr<ImChatroom>> r;
    r.list = std::move(l);
    return r;
}

TEST(ChatroomListModelTest, ListsAllRoomsAndDropsOnlyADestroyedOne) {
    FakeContactsChat chat;
    ChatroomListModel model(chat);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.reloadDataSource();
    FakeContactsChat::take(chat.roomLists)(roomList({room("a", "Lobby"), room("b")}), std::nullopt);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0).data().toString(), "Lobby");
    EXPECT_EQ(model.index(1).data().toString(), "b");  // no subject: the id
    // The number is the reason for leaving. With 1 the room still exists and stays in this list;
    // with 2 it was destroyed and its row goes. Only the id ties the event to the row, since the
    // room passed here is a new object.
    chat.notify([](ImChatManagerDelegate& d) { d.kickedOutOfChatroom(room("a"), 1); });
    EXPECT_EQ(model.rowCount(), 2);
    chat.notify([](ImChatManagerDelegate& d) { d.kickedOutOfChatroom(room("a"), 2); });
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0).data(ChatroomListModel::ChatroomIdRole).toString(), "b");
    // A failed fetch shows an empty list.
    model.reloadDataSource();
    // Unlike the contact list, this model does not keep its old rows when a fetch fails.
    FakeContactsChat::take(chat.roomLists)({}, fakeError());
    EXPECT_EQ(model.rowCount(), 0);
}

// Joined rooms are remembered in the settings for each account, and the model shows those of the
// account that the fake is signed in with, "me".
class MyChatroomsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath("defaults.ini")};
    FakeContactsChat chat;
    MyChatroomListModel model{chat, defaults};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

    void remember(const QString& id, const QString& name) {
        veskRememberJoinedChatroom(defaults, "me", id, name);
    }
    QStringList shown() {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r) out << model.index(r).data().toString();
        return out;
    }
};

TEST_F(MyChatroomsTest, SortedRegardlessOfCaseFromTheAccountsKey) {
    remember("g", "gamma");
    remember("b", "Beta");
    remember("a", "alpha");
    // A room without a name is shown by its id but sorted by its empty name. That is why x comes
    // first below and not last.
    remember("x", "");
    // Remembered under another account's key, so it must not show up in this list.
    veskRememberJoinedChatroom(defaults, "other", "o", "Other");
    EXPECT_TRUE(defaults.contains("OnceJoinedChatrooms_me"));
    model.reloadDataSource();
    // With case counted, Beta would come before alpha, as capitals sort before small letters.
    EXPECT_EQ(shown(), QStringList({"x", "alpha", "Beta", "gamma"}));
    // Every remembered room still exists: nothing is dropped.
    FakeContactsChat::take(chat.roomLists)(roomList({room("a"), room("b"), room("g"), room("x")}),
                                           std::nullopt);
    EXPECT_EQ(model.rowCount(), 4);
}

TEST_F(MyChatroomsTest, DeletedPutOutOfAndVanishedRoomsAreForgotten) {
    remember("a", "alpha");
    remember("b", "Beta");
    remember("g", "gamma");
    remember("z", "zeta");
    // The remembered rooms are shown at once, and the reload also asks the service for its room
    // list to compare them with.
    model.reloadDataSource();
    // The spy is in place before the answer, which is what sets off the hint about z.
    QSignalSpy hints(&model, &MyChatroomListModel::hint);
    // The service no longer has "z".
    FakeContactsChat::take(chat.roomLists)(roomList({room("a"), room("b"), room("g")}),
                                           std::nullopt);
    EXPECT_EQ(shown(), QStringList({"alpha", "Beta", "gamma"}));
    ASSERT_EQ(hints.size(), 1);
    EXPECT_EQ(hints[0][0].toString(), "chatroom.notExist");

    // Row 0 is alpha. Removing the row must also forget the room in the settings, which the check
    // of the keys below covers.
    model.removeRow(0);
    // Reason 1 is enough here, although the list of all rooms ignores it: being put out ends the
    // membership even if the room lives on.
    chat.notify([](ImChatManagerDelegate& d) { d.kickedOutOfChatroom(room("b"), 1); });
    EXPECT_EQ(shown(), QStringList({"gamma"}));
    EXPECT_EQ(veskJoinedChatrooms(defaults, "me").keys(), QStringList({"g"}));
    // Reopened, the forgotten rooms stay away; a failed room list drops nothing.
    model.reloadDataSource();
    // The failure brings an empty room list. Read as an answer, it would make gamma look like a
    // vanished room.
    FakeContactsChat::take(chat.roomLists)({}, fakeError());
    EXPECT_EQ(shown(), QStringList({"gamma"}));
}

struct TileCase {
    int members;
    int rows;
};

class ChatroomTileRowsTest : public ::testing::TestWithParam<TileCase> {};

// One tile is added to the members and the sum is divided by five, rounded up. Four members make 5
// tiles in 1 row, five make 6 in 2 rows, and ten make 11 in 3 rows. No members still give one row.
TEST_P(ChatroomTileRowsTest, FivePerRowWithRoomForOneMore) {
    EXPECT_EQ(ChatroomDetailModel::tileRows(GetParam().members), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Members, ChatroomTileRowsTest,
                         ::testing::Values(TileCase{0, 1}, TileCase{4, 1}, TileCase{5, 2},
                                           TileCase{9, 2}, TileCase{10, 3}),
                         [](const auto& info) {
                             return "members" + std::to_string(info.param.members);
                         });

TEST(ChatroomDetailModelTest, InformationThenOccupantsOrAFailureWithAnIdOnlyRoom) {
    FakeContactsChat chat;
    ChatroomDetailModel model(chat, "lobby");
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy titles(&model, &ChatroomDetailModel::titleChanged);
    QSignalSpy hints(&model, &ChatroomDetailModel::hint);
    // The fetch has two steps: the occupants are asked for only after the room's information has
    // arrived, so the test answers them one after the other.
    model.fetchChatroomInfo();
    auto info = room("lobby", "Lobby");
    info->chatroomDescription = "Where shifts meet";
    FakeContactsChat::take(chat.roomInfos)(info, std::nullopt);
    ASSERT_EQ(chat.calls.back(), "fetchChatroomOccupants lobby");
    FakeContactsChat::take(chat.occupantFetches)({"carol", "me"}, std::nullopt);
    EXPECT_EQ(model.rowCount(), 2);
    // The first number counts the names that were fetched, the second is the room's own limit.
    EXPECT_EQ(model.occupantCountText(), "2 / 500");
    EXPECT_EQ(titles[0][0].toString(), "Lobby");

    model.fetchChatroomInfo();
    FakeContactsChat::take(chat.roomInfos)(info, std::nullopt);
    // The information arrived but the occupants did not. The model then drops both and falls back
    // to a room that has only its id, which is why the description is gone and the count reads "0
    // / 0".
    FakeContactsChat::take(chat.occupantFetches)({}, fakeError());
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.chatroom().chatroomId, "lobby");
    EXPECT_TRUE(model.chatroom().chatroomDescription.isEmpty());
    EXPECT_EQ(model.occupantCountText(), "0 / 0");
    EXPECT_EQ(hints[0][0].toString(), "chatroom.fetchInfoFail");
}

// Builds groups numbered from the given start, with ids padded to three digits: start 50 and count
// 10 give g050 to g059. Odd numbers get no subject, so their rows have to show the id.
ImCursorResult<std::shared_ptr<ImGroup>> groupPage(int from, int count, const QString& cursor) {
    ImCursorResult<std::shared_ptr<ImGroup>> page;
    for (int i = from; i < from + count; ++i) {
        auto g = std::make_shared<ImGroup>();
        g->groupId = QString("g%1").arg(i, 3, 10, QChar('0'));
        g->groupSubject = i % 2 ? QString() : QString("Group %1").arg(i);
        g->isPublic = true;
        page.list.push_back(g);
    }
    page.cursor = cursor;
    return page;
}

class PublicGroupsTest : public ::testing::Test {
protected:
    FakeContactsChat chat;
    PublicGroupListModel model{chat};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(PublicGroupsTest, AnEmptyCursorEndsTheListAtOnce) {
    model.reloadDataSource();
    // The two spaces surround the empty cursor of the first page; 50 is the page size.
    EXPECT_EQ(chat.calls.back(), "fetchPublicGroups  50");
    FakeContactsChat::take(chat.pages).second(groupPage(0, 3, {}), std::nullopt);
    EXPECT_EQ(model.footerState(), PublicGroupListModel::noMore);
    // The view asks canFetchMore before it loads on, so false here keeps it from sending further
    // requests.
    EXPECT_FALSE(model.canFetchMore({}));
    EXPECT_EQ(model.index(1).data().toString(), "g001");  // no subject: the id
}

TEST_F(PublicGroupsTest, OneNextPageAtATimeAndAFailedPageIsRetried) {
    model.reloadDataSource();
    FakeContactsChat::take(chat.pages).second(groupPage(0, 50, "g049"), std::nullopt);
    EXPECT_EQ(model.footerState(), PublicGroupListModel::moreAvailable);
    ASSERT_TRUE(model.canFetchMore({}));
    // A scrolling view may ask several times before the page arrives. Only the first request goes
    // out, so the same page is not added more than once.
    model.fetchMore({});
    model.fetchMore({});
    model.fetchMore({});
    ASSERT_EQ(chat.pages.size(), 1u);
    EXPECT_EQ(chat.pages.front().first, "g049");
    EXPECT_EQ(model.footerState(), PublicGroupListModel::loading);
    FakeContactsChat::take(chat.pages).second({}, fakeError());
    EXPECT_EQ(model.footerState(), PublicGroupListModel::failed);
    // The cursor stays on the failed page, so the next try asks for the same groups, and the 50
    // rows already loaded remain.
    EXPECT_EQ(model.cursor(), "g049");
    EXPECT_EQ(model.rowCount(), 50);

    // Loading goes on from the failed state without a reload: the retry adds 10 rows to the 50,
    // and its empty cursor ends the list.
    model.fetchMore({});
    FakeContactsChat::take(chat.pages).second(groupPage(50, 10, {}), std::nullopt);
    EXPECT_EQ(model.rowCount(), 60);
    EXPECT_EQ(model.footerState(), PublicGroupListModel::noMore);
    EXPECT_FALSE(model.canFetchMore({}));
}

TEST_F(PublicGroupsTest, AFailedFirstPageKeepsTheListAndAllowsNoPaging) {
    model.reloadDataSource();
    FakeContactsChat::take(chat.pages).second({}, fakeError());
    EXPECT_EQ(model.footerState(), PublicGroupListModel::failed);
    // The first page left no cursor to go on from. A failed later page differs, as its cursor is
    // still known and fetchMore may try again.
    EXPECT_FALSE(model.canFetchMore({}));
}

TEST_F(PublicGroupsTest, SearchAnswersALoadedIdWithoutTheServer) {
    model.reloadDataSource();
    FakeContactsChat::take(chat.pages).second(groupPage(0, 3, {}), std::nullopt);
    QSignalSpy found(&model, &PublicGroupListModel::searchFinished);
    model.searchGroupId("g002");
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found[0][0].toBool());
    EXPECT_EQ(model.searchResult()->groupId, "g002");
    // The last recorded call is still the one for the first page, so the answer came from the
    // loaded rows.
    EXPECT_FALSE(chat.calls.back().startsWith("searchPublicGroup"));
    model.searchGroupId("G002");  // the case counts: asked of the server
    EXPECT_EQ(chat.calls.back(), "searchPublicGroup G002");
    FakeContactsChat::take(chat.searches)(nullptr, fakeError());
    ASSERT_EQ(found.size(), 2);
    EXPECT_FALSE(found[1][0].toBool());
    // The failed search also clears the result of the earlier one, so g002 is not left standing as
    // the answer to G002.
    EXPECT_FALSE(model.searchResult());
}

}  // namespace
