// The models of the messages tab, feedback and the alarm sounds: count badges, message times in
// either unit, the order of conversations, the sweep of empty ones, group titles from the cached
// group list, the tab's mark, the hub's sectioned model and the sound list (both through
// QAbstractItemModelTester), the feedback length and its reply.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QTemporaryDir>

#include "core/app_manager.h"
#include "core/im_chat_manager.h"
#include "core/user_info.h"
#include "messages/alarm_sounds_model.h"
#include "messages/feedback.h"
#include "messages/hub_rows.h"
#include "messages/messages_hub_model.h"
#include "platform/user_defaults.h"
#include "test_support/offline_chat_manager.h"

using namespace kx::app;

namespace {

// A negative stamp leaves latestMessage null, which is how the tests get an empty conversation;
// zero or more gives a message with one text body. The stamp is stored untouched, so the caller
// picks seconds or milliseconds by the size of the number it passes.
std::shared_ptr<ImConversation> conversationWith(const QString& chatter, qint64 stamp,
                                                 ImConversationType type = ImConversationType::chat,
                                                 const QString& text = QStringLiteral("hi")) {
    auto c = std::make_shared<ImConversation>();
    c->chatter = chatter;
    c->conversationType = type;
    if (stamp >= 0) {
        auto m = std::make_shared<ImMessage>();
        m->timestamp = stamp;
        ImMessageBody body;
        body.type = ImMessageBodyType::text;
        body.text = text;
        m->bodies.push_back(body);
        c->latestMessage = m;
    }
    return c;
}

// A chat service holding a fixed list of conversations and groups.
class HubListChat : public kx::test::OfflineChatManager {
public:
    // The vector is copied but its pointers are shared, so whatever the code under test writes to
    // a conversation shows up on the objects the test still holds in list.
    std::vector<std::shared_ptr<ImConversation>> conversations() const override { return list; }
    std::vector<std::shared_ptr<ImGroup>> groupList() const override { return groups; }
    // Nothing is stored here; the chatter is noted so that a test can tell which conversations
    // were written back.
    void updateConversationExt(const std::shared_ptr<ImConversation>& c) override {
        storedExt << c->chatter;
    }

    std::vector<std::shared_ptr<ImConversation>> list;
    std::vector<std::shared_ptr<ImGroup>> groups;
    // Chatters in call order, repeats kept, so comparing with a one-element list also proves that
    // there was a single write.
    QStringList storedExt;
};

std::shared_ptr<ImGroup> groupOf(const QString& id, const QString& subject, bool isPublic) {
    auto g = std::make_shared<ImGroup>();
    g->groupId = id;
    g->groupSubject = subject;
    g->isPublic = isPublic;
    return g;
}

}  // namespace

// ---- Count badges.

struct BadgeCase {
    // Becomes the suffix of the generated test's name, so it must be unique in its suite and hold
    // only letters, digits and underscores.
    const char* name;
    QString count;
    // When true, text and small below are not looked at.
    bool hidden;
    const char* text;
    bool small;
};

class CountBadgeTest : public ::testing::TestWithParam<BadgeCase> {};

TEST_P(CountBadgeTest, ShowsTheCountAsTheRowWants) {
    const BadgeCase& c = GetParam();
    const KXCountBadge b = countBadge(c.count);
    EXPECT_EQ(b.hidden, c.hidden);
    // A hidden badge makes no promise about its text or font, so these are compared just for
    // visible ones.
    if (!c.hidden) {
        EXPECT_EQ(b.text, QString::fromLatin1(c.text));
        EXPECT_EQ(b.smallFont, c.small);
    }
}

// Two limits are pinned. The font turns small from two digits on: "7" is normal, "10" is small.
// The text is capped above 99: "99" stands as it is, while "100" and "25000" both read "99+".
// Null, empty, zero, negative and non-numeric counts all hide the badge.
INSTANTIATE_TEST_SUITE_P(
    Counts, CountBadgeTest,
    ::testing::Values(BadgeCase{"absent", QString(), true, "", false},
                      BadgeCase{"empty", QStringLiteral(""), true, "", false},
                      BadgeCase{"zero", QStringLiteral("0"), true, "", false},
                      BadgeCase{"negative", QStringLiteral("-3"), true, "", false},
                      BadgeCase{"unreadable", QStringLiteral("abc"), true, "", false},
                      BadgeCase{"one", QStringLiteral("1"), false, "1", false},
                      BadgeCase{"seven", QStringLiteral("7"), false, "7", false},
                      BadgeCase{"ten", QStringLiteral("10"), false, "10", true},
                      BadgeCase{"twelve", QStringLiteral("12"), false, "12", true},
                      BadgeCase{"ninetyNine", QStringLiteral("99"), false, "99", true},
                      BadgeCase{"hundred", QStringLiteral("100"), false, "99+", true},
                      BadgeCase{"many", QStringLiteral("25000"), false, "99+", true}),
    [](const ::testing::TestParamInfo<BadgeCase>& info) { return std::string(info.param.name); });

// ---- Times.

struct StampCase {
    const char* name;
    // Seconds or milliseconds; the code under test has to tell them apart by size alone.
    qint64 stamp;
    const char* day;  // in UTC
};

class MessageTimeTest : public ::testing::TestWithParam<StampCase> {};

// The zone is passed as UTC so that the expected day does not depend on the machine's own zone;
// midnight stamps such as 1419811200 would otherwise slip to the day before in zones west of it.
TEST_P(MessageTimeTest, ReadsMillisecondsAndSecondsAlikeWithTheCalendarYear) {
    const StampCase& c = GetParam();
    const auto conversation = conversationWith(QStringLiteral("bob"), c.stamp);
    EXPECT_EQ(latestMessageTime(*conversation, QTimeZone::utc()), QString::fromLatin1(c.day));
}

// The unit is decided by a strict comparison with 140000000000. 1450000000 lies below it and is
// read as seconds, 1450000000000 lies above it and is read as milliseconds, and both give
// 2015-12-13. The two stamps around the floor differ by one yet land more than four thousand years
// apart, so a change from "above" to "at or above" fails here.
INSTANTIATE_TEST_SUITE_P(
    Stamps, MessageTimeTest,
    ::testing::Values(
        // The same instant written in both units.
        StampCase{"milliseconds", 1450000000000, "2015-12-13"},
        StampCase{"seconds", 1450000000, "2015-12-13"},
        // Monday 29 December 2014 lies in the first week of 2015: the calendar year stays 2014.
        StampCase{"newYearWeekMs", 1419811200000, "2014-12-29"},
        StampCase{"newYearWeekS", 1419811200, "2014-12-29"},
        // 1 January 2016 is in the last week of 2015: still 2016.
        StampCase{"newYearDay", 1451606400000, "2016-01-01"},
        // The floor itself is seconds; one above it milliseconds.
        StampCase{"floorIsSeconds", 140000000000, "6406-06-04"},
        StampCase{"aboveFloorIsMs", 140000000001, "1974-06-09"}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

// The stamp of -1 leaves latestMessage null, so both functions must check the pointer before
// reading the message, and answer with an empty string.
TEST(HubRows, NoLatestMessageGivesNoTimeAndNoSecondLine) {
    const auto c = conversationWith(QStringLiteral("bob"), -1);
    EXPECT_TRUE(latestMessageTime(*c).isEmpty());
    EXPECT_TRUE(latestMessageTitle(*c).isEmpty());
}

// Bodies pile up on one message instead of replacing each other, so each pass also proves that the
// last body decides and the earlier ones, "plain" included, are passed over. A command body gives
// an empty line; it does not fall back to the body before it.
TEST(HubRows, SecondLineNamesTheLastBodyByKind) {
    auto c = conversationWith(QStringLiteral("bob"), 1000, ImConversationType::chat,
                              QStringLiteral("plain"));
    EXPECT_EQ(latestMessageTitle(*c), QStringLiteral("plain"));
    const std::pair<ImMessageBodyType, const char*> kinds[] = {
        {ImMessageBodyType::image, "[图片]"},    {ImMessageBodyType::video, "[视频]"},
        {ImMessageBodyType::location, "[位置]"}, {ImMessageBodyType::voice, "[语音]"},
        {ImMessageBodyType::file, "[文件]"},     {ImMessageBodyType::command, ""}};
    for (const auto& [type, text] : kinds) {
        ImMessageBody body;
        body.type = type;
        c->latestMessage->bodies.push_back(body);
        // The kind's number is printed on failure, since one loop covers all the kinds.
        EXPECT_EQ(latestMessageTitle(*c), QString::fromUtf8(text)) << int(type);
    }
}

// Stamps must be brought to one unit before they are compared. newS is 1500000000 seconds, that is
// 1500000000000 ms, and so the newest; compared raw it would fall behind midMs and oldMs. The
// conversation without a message starts first in the input, so its last place comes from the sort.
TEST(HubRows, NewestFirstWhateverTheUnitAndEmptyLast) {
    const std::vector<std::shared_ptr<ImConversation>> list = {
        conversationWith(QStringLiteral("none"), -1),
        conversationWith(QStringLiteral("oldMs"), 1400000000000),
        conversationWith(QStringLiteral("newS"), 1500000000),
        conversationWith(QStringLiteral("midMs"), 1450000000000),
    };
    QStringList order;
    for (const auto& c : sortedByLatestMessage(list)) order << c->chatter;
    EXPECT_EQ(order, (QStringList{"newS", "midMs", "oldMs", "none"}));
}

// A chat room is swept even though it has a message, while a group chat with one stays. The result
// holds chatters, in the order of the input list.
TEST(HubRows, SweepTakesEmptyConversationsAndEveryRoom) {
    const std::vector<std::shared_ptr<ImConversation>> list = {
        conversationWith(QStringLiteral("bob"), 1000),
        conversationWith(QStringLiteral("ghost"), -1),
        conversationWith(QStringLiteral("room"), 1000, ImConversationType::chatRoom),
        conversationWith(QStringLiteral("group"), 1000, ImConversationType::groupChat),
    };
    EXPECT_EQ(emptyOrRoomConversations(list), (QStringList{"ghost", "room"}));
}

// ---- Group rows.

TEST(GroupRowLook, MissingPublicFlagIsTakenFromTheCachedGroup) {
    // The stored subject is present but isPublic is not, and that gap is what sends the lookup to
    // the cached groups. The call writes to the conversation's ext as well as returning the look.
    auto c = conversationWith(QStringLiteral("g1"), 1000, ImConversationType::groupChat);
    c->ext.insert(QStringLiteral("groupSubject"), QStringLiteral("旧名"));
    const KXGroupRowLook look = groupRowLook(*c, {groupOf("g1", "店长群", true)});
    EXPECT_TRUE(look.found);
    // extChanged tells the caller that ext now differs from what was stored and needs writing
    // back.
    EXPECT_TRUE(look.extChanged);
    EXPECT_EQ(look.title, QStringLiteral("店长群"));
    EXPECT_EQ(look.pictureName, QStringLiteral("groupPublicHeader"));
    EXPECT_EQ(c->ext.value("groupSubject").toString(), QStringLiteral("店长群"));
    EXPECT_EQ(c->ext.value("isPublic"), QVariant(true));
}

// With neither stored keys nor a cached group of that id there is nothing to go by. The call must
// leave ext empty, or made-up values would pass for stored ones on the next call.
TEST(GroupRowLook, GroupMissingFromTheCacheKeepsTheDefaults) {
    auto c = conversationWith(QStringLiteral("g9"), 1000, ImConversationType::groupChat);
    const KXGroupRowLook look = groupRowLook(*c, {groupOf("g1", "店长群", true)});
    EXPECT_FALSE(look.found);
    EXPECT_FALSE(look.extChanged);
    EXPECT_TRUE(c->ext.isEmpty());
}

TEST(GroupRowLook, StoredKeysWinUnlessTheCachedSubjectChanged) {
    auto c = conversationWith(QStringLiteral("g1"), 1000, ImConversationType::groupChat);
    c->ext.insert(QStringLiteral("groupSubject"), QStringLiteral("店长群"));
    c->ext.insert(QStringLiteral("isPublic"), false);
    // The group list is empty here, so the title and picture can come from the stored keys alone;
    // that still counts as found and changes nothing.
    KXGroupRowLook look = groupRowLook(*c, {});
    EXPECT_TRUE(look.found);
    EXPECT_FALSE(look.extChanged);
    EXPECT_EQ(look.title, QStringLiteral("店长群"));
    EXPECT_EQ(look.pictureName, QStringLiteral("groupPrivateHeader"));

    // The same conversation again, now with a cached group whose subject differs. The new subject
    // brings the public flag with it, so the picture moves from private to public along with the
    // title.
    look = groupRowLook(*c, {groupOf("g1", "巡店群", true)});
    EXPECT_TRUE(look.extChanged);
    EXPECT_EQ(look.title, QStringLiteral("巡店群"));
    EXPECT_EQ(look.pictureName, QStringLiteral("groupPublicHeader"));
}

// Runs the whole path from chat service to rows: sort by latest message, look up the contact by
// imUser or the group by id, and write back a changed ext.
TEST(HubConversationRows, TitlesFromContactsAndGroupsWithEventsSwitchedOn) {
    QTemporaryDir dir;
    KXAppManager session(dir.filePath("Documents"));
    auto zhang = std::make_shared<KXUserInfo>();
    zhang->imUser = QStringLiteral("kx_zhang");
    zhang->nickName = QStringLiteral("张三");
    zhang->avatar = QStringLiteral("http://127.0.0.1/a.png");
    session.setContactsList({zhang});
    HubListChat chat;
    // Given out of order on purpose: the stamps 3000, 2000, 1000 make the rows g1, kx_nobody,
    // kx_zhang, which is what the indexes below rely on.
    chat.list = {conversationWith(QStringLiteral("kx_zhang"), 1000),
                 conversationWith(QStringLiteral("g1"), 3000, ImConversationType::groupChat),
                 conversationWith(QStringLiteral("kx_nobody"), 2000)};
    chat.groups = {groupOf("g1", "店长群", false)};
    const auto rows = hubConversationRows(chat, session, QTimeZone::utc());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].model->title(), QStringLiteral("店长群"));
    // The row's title stays empty for an account that is not among the contacts.
    EXPECT_EQ(rows[1].model->title(), QString()) << "an unknown account shows its chatter";
    EXPECT_EQ(rows[2].model->title(), QStringLiteral("张三"));
    EXPECT_EQ(rows[2].model->avatarURLPath(), zhang->avatar);
    EXPECT_EQ(rows[2].detail, QStringLiteral("hi"));
    // The stamp 1000 is read as seconds, a little over sixteen minutes into 1970.
    EXPECT_EQ(rows[2].time, QStringLiteral("1970-01-01"));
    // The group started with an empty ext, so its subject and flag were filled from the cached
    // group and stored once. The two single chats are not written back.
    EXPECT_EQ(chat.storedExt, QStringList{"g1"});
    // The flag is set on the service's own shared objects, not on copies held by the rows.
    for (const auto& c : chat.list) EXPECT_TRUE(c->enableUnreadMessagesCountEvent);
}

// ---- The tab's mark and the video-only switch.

TEST(HubTabMark, ADotWhileAnyCountOrChatMessageIsUnread) {
    // A null string means no mark; an empty string that is not null means a dot without a number.
    // Callers must test with isNull(), because isEmpty() is true for both.
    EXPECT_TRUE(messagesHubTabMark("0", "0", "0", 0).isNull());
    EXPECT_TRUE(messagesHubTabMark(QString(), "", "x", 0).isNull());
    // Each count is judged by itself. Added up, -2 and 1 would give -1 and the unread one would be
    // lost.
    EXPECT_TRUE(messagesHubTabMark("-2", "1", "0", 0).isNull() == false);
    EXPECT_EQ(messagesHubTabMark("0", "3", "0", 0), QStringLiteral(""));
    // QString's == treats null and empty as equal, so the comparison above cannot tell the dot
    // from no mark; this check does.
    EXPECT_FALSE(messagesHubTabMark("0", "3", "0", 0).isNull());
    EXPECT_FALSE(messagesHubTabMark("0", "0", "0", 2).isNull());
}

// The stored value that switches it on is the same text as the key. A missing key or another text
// such as "no" leaves it off.
TEST(HubOnlyVideo, OnlyTheExactTextSwitchesItOn) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath("d.plist"));
    EXPECT_FALSE(isOnlyVideoAccount(defaults));
    defaults.setString(QStringLiteral("KOnlyVideo"), QStringLiteral("no"));
    EXPECT_FALSE(isOnlyVideoAccount(defaults));
    defaults.setString(QStringLiteral("KOnlyVideo"), QStringLiteral("KOnlyVideo"));
    EXPECT_TRUE(isOnlyVideoAccount(defaults));
}

// ---- The hub's model.

TEST(MessagesHubModel, SectionsRowsAndChangesPassTheModelTester) {
    KXMessagesHubModel model;
    // Attached before the first change so that it follows the signals of each later one; in Fatal
    // mode a broken model rule aborts the run instead of just being logged.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The top level holds the sections: 0 has three fixed entries, 1 the single group row, 2 the
    // conversations, which are empty until rows are set.
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 3);
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 1);
    EXPECT_EQ(model.rowCount(model.index(2, 0)), 0);

    model.setCounts("7", "0", "100");
    const QModelIndex entries = model.index(0, 0);
    EXPECT_EQ(model.index(0, 0, entries).data().toString(), QStringLiteral("公告"));
    EXPECT_EQ(model.index(0, 0, entries).data(KXMessagesHubModel::BadgeRole).toString(), "7");
    EXPECT_EQ(model.index(2, 0, entries).data(KXMessagesHubModel::PlateColorRole).value<QColor>(),
              QColor(80, 201, 6));
    const QModelIndex group = model.index(0, 0, model.index(1, 0));
    EXPECT_EQ(group.data().toString(), QStringLiteral("群组"));
    // Null, not just empty: the group row has no badge at all.
    EXPECT_TRUE(group.data(KXMessagesHubModel::BadgeRole).toString().isNull());
    EXPECT_FALSE(group.data(KXMessagesHubModel::EditableRole).toBool());

    QTemporaryDir dir;
    KXAppManager session(dir.filePath("Documents"));
    HubListChat chat;
    chat.list = {conversationWith("a", 1000), conversationWith("b", 2000),
                 conversationWith("c", 3000)};
    // The model takes rows already sorted by hubConversationRows, so c with stamp 3000 comes
    // first, then b, then a.
    model.setConversationRows(hubConversationRows(chat, session));
    const QModelIndex convs = model.index(2, 0);
    ASSERT_EQ(model.rowCount(convs), 3);
    EXPECT_EQ(model.index(0, 0, convs).data(KXMessagesHubModel::ChatterRole).toString(), "c");
    EXPECT_TRUE(model.index(0, 0, convs).data(KXMessagesHubModel::EditableRole).toBool());
    EXPECT_EQ(model.index(0, 0, convs).data(KXMessagesHubModel::RowHeightRole).toInt(), 60);
    // Removing row 1 takes b out and moves a up into its place. Row 7 does not exist, and that
    // call must change nothing, which the count of 2 confirms.
    model.removeConversationRow(1);
    model.removeConversationRow(7);
    ASSERT_EQ(model.rowCount(convs), 2);
    EXPECT_EQ(model.index(1, 0, convs).data(KXMessagesHubModel::ChatterRole).toString(), "a");

    // Switching to video only removes top-level sections, so indexes taken earlier, such as convs,
    // must not be used past this point; they are plain indexes and do not follow changes.
    model.setOnlyVideo(true);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_FALSE(model.index(1, 0).isValid());
    model.setOnlyVideo(false);
    EXPECT_EQ(model.rowCount(), 3);
}

// ---- The alarm sounds.

TEST(AlarmSoundsModel, ListsTheShippedSoundsWithTheirMarksAndTapsAddMarks) {
    KXAlarmSoundsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.configAlarmSound(KXAlarmSoundsModel::bundledListPath());
    ASSERT_EQ(model.rowCount(), 4);
    QStringList chosen, names, files;
    for (int r = 0; r < model.rowCount(); ++r) {
        if (model.isChosen(r)) chosen << model.nameAt(r);
        names << model.nameAt(r);
        files << model.fileAt(r);
        // A listed sound whose file cannot be found gives a null path, so this ties the list to
        // the files shipped with it.
        EXPECT_FALSE(KXAlarmSoundsModel::soundFilePath(model.fileAt(r)).isNull()) << r;
    }
    EXPECT_EQ(chosen, QStringList{"警笛"});
    // The rows speak the user's language; the files keep their own names.
    QStringList chinese{"警笛", "蜂鸣", "钟声", "鸟鸣"};
    // All three lists are sorted before comparing, so the test does not depend on row order. This
    // also breaks the pairing of names with files, so it has to come after the loop.
    for (QStringList* list : {&names, &files, &chinese}) list->sort();
    EXPECT_EQ(names, chinese);
    EXPECT_EQ(files, (QStringList{"Beacon", "Bell", "Chirp", "Siren"}));
    // Picks a row that is not marked yet: exactly one is, as checked above, so when row 0 has the
    // mark row 1 is free.
    const int other = model.isChosen(0) ? 1 : 0;
    model.choose(other);
    EXPECT_TRUE(model.isChosen(other));
    EXPECT_EQ(model.index(other).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // isChosen gives a bool, so the sum counts the marks: the one from the list and the one just
    // added.
    int marked = 0;
    for (int r = 0; r < model.rowCount(); ++r) marked += model.isChosen(r);
    EXPECT_EQ(marked, 2) << "the first mark stays";

    // choose() changes its own model in memory. A second model loaded from the same list shows the
    // original single mark again.
    KXAlarmSoundsModel again;
    again.configAlarmSound(KXAlarmSoundsModel::bundledListPath());
    for (int r = 0; r < again.rowCount(); ++r)
        EXPECT_EQ(again.isChosen(r), again.nameAt(r) == QStringLiteral("警笛"));
}

// Both forms of an entry: the mark alone (the file has the row's name) and the mark with the
// file's name; an entry of any other form, or naming its file with anything but a text, is left
// out.
TEST(AlarmSoundsModel, AnEntryIsItsMarkOrItsMarkWithItsFile) {
    QTemporaryDir dir;
    QFile list(dir.filePath("sounds.plist"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // A is a bare mark, B the full form, C a mark without a file, which falls back to the row's
    // name. D is a text and E names its file with a number, so both are dropped and three rows
    // remain.
    list.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>A</key><true/>
<key>B</key><dict><key>chosen</key><false/><key>file</key><string>Bell</string></dict>
<key>C</key><dict><key>chosen</key><true/></dict>
<key>D</key><string>Bell</string>
<key>E</key><dict><key>file</key><integer>3</integer></dict>
</dict></plist>)");
    // Closing flushes the text to disk; the model opens the file by name and could otherwise read
    // an incomplete list.
    list.close();
    KXAlarmSoundsModel model;
    model.configAlarmSound(list.fileName());
    ASSERT_EQ(model.rowCount(), 3);
    // Columns are name, file and mark, the mark written as "1" or "0" so that a row fits in one
    // string list.
    const QStringList expected[] = {{"A", "A", "1"}, {"B", "Bell", "0"}, {"C", "C", "1"}};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(model.nameAt(r), expected[r][0]);
        EXPECT_EQ(model.fileAt(r), expected[r][1]);
        EXPECT_EQ(model.isChosen(r), expected[r][2] == "1");
    }
}

TEST(AlarmSoundsModel, MissingOrBrokenListGivesNoRowsAndNamesStayInsideTheBundle) {
    QTemporaryDir dir;
    KXAlarmSoundsModel model;
    model.configAlarmSound(dir.filePath("absent.plist"));
    EXPECT_EQ(model.rowCount(), 0);
    QFile broken(dir.filePath("broken.plist"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Cut off after a key, so the reader meets a dictionary with neither a value nor an end.
    broken.write("<plist><dict><key>x</key>");
    broken.close();
    model.configAlarmSound(broken.fileName());
    EXPECT_EQ(model.rowCount(), 0);
    // Choosing a row of an empty model must do nothing rather than reach outside its rows.
    model.choose(0);
    // A name that climbs out of the sound folder, a null name and an unknown one all give a null
    // path, so callers need a single check.
    EXPECT_TRUE(KXAlarmSoundsModel::soundFilePath(QStringLiteral("../soundsFile")).isNull());
    EXPECT_TRUE(KXAlarmSoundsModel::soundFilePath(QString()).isNull());
    EXPECT_TRUE(KXAlarmSoundsModel::soundFilePath(QStringLiteral("Nothing")).isNull());
}

// ---- Feedback.

struct LengthCase {
    const char* name;
    QString text;
    bool accepted;
};

class FeedbackLengthTest : public ::testing::TestWithParam<LengthCase> {};

// The length must be from 2 to 200 UTF-16 units, both ends included, counted on the text as typed:
// three blanks pass because nothing is trimmed. 199 letters and an emoji make 201 units and are
// refused, though a reader sees 200 characters.
TEST_P(FeedbackLengthTest, CountsUtf16Units) {
    EXPECT_EQ(feedbackLengthAccepted(GetParam().text), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FeedbackLengthTest,
    ::testing::Values(LengthCase{"empty", QString(), false},
                      LengthCase{"one", QStringLiteral("好"), false},
                      LengthCase{"two", QStringLiteral("好的"), true},
                      LengthCase{"blanks", QStringLiteral("   "), true},
                      LengthCase{"twoHundred", QString(200, QLatin1Char('a')), true},
                      LengthCase{"twoHundredOne", QString(201, QLatin1Char('a')), false},
                      // One emoji is two units: alone it passes, on 199 others it is too long.
                      LengthCase{"emojiAlone", QStringLiteral("😀"), true},
                      LengthCase{"emojiOver", QString(199, QLatin1Char('a')) + "😀", false}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// The blanks at both ends and the "<" must still be there in the operation: the text is neither
// trimmed nor escaped when the parameter is built.
TEST(Feedback, RequestCarriesTheTextAsTypedUnderTheHeader) {
    const KXWebOperation op = upFeedbackOperation({"zhangsan@kxdemo", "pass1234"}, " a<b ");
    EXPECT_EQ(op.name, QStringLiteral("UpFeedback"));
    ASSERT_EQ(op.parameters.size(), 1);
    EXPECT_EQ(op.parameters[0].first, QStringLiteral("comment"));
    EXPECT_EQ(op.parameters[0].second, QStringLiteral(" a<b "));
    // The account and password travel as the operation's credentials, which is why the parameter
    // list above holds nothing but the comment.
    ASSERT_TRUE(op.credentials);
    EXPECT_EQ(op.policy, platform::TrustPolicy::pinned);
}

// Success needs a Code of 1 inside UpFeedbackResult, and that element must come first under the
// root: the fourth reply carries the right code but after another element, and is refused. A
// missing Code and text that is not XML count as failure too, without a separate error.
TEST(Feedback, OnlyCodeOneIsSuccess) {
    const std::pair<const char*, bool> replies[] = {
        {"<r><UpFeedbackResult><Code>1</Code></UpFeedbackResult></r>", true},
        {"<r><UpFeedbackResult><Code>0</Code></UpFeedbackResult></r>", false},
        {"<r><UpFeedbackResult><Description>x</Description></UpFeedbackResult></r>", false},
        {"<r><Other/><UpFeedbackResult><Code>1</Code></UpFeedbackResult></r>", false},
        {"not xml", false},
    };
    for (const auto& [text, ok] : replies)
        EXPECT_EQ(feedbackAccepted(KXReplyDocument::parse(QString::fromUtf8(text))), ok) << text;
}
