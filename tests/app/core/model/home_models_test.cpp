// The home's models without widgets: the rights table of the feature menu and the "我" tab, the
// unread badges and the messages tab's mark, the date range, the video-only buttons' layout,
// version comparison and the new-message alerts (ignored groups, the sound throttle, the texts
// of background notifications).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/date_range.h"
#include "core/home_layout.h"
#include "core/home_rights.h"
#include "core/localized_strings.h"
#include "core/new_message_alerts.h"
#include "core/system_version.h"
#include "core/unread_counts.h"
#include "platform/date_formatter.h"
#include "platform/shown_text.h"
#include "platform/user_defaults.h"
#include "test_support/log_lines.h"

using namespace kx::app;

namespace {

KXUserInfo userWith(qint64 rights) {
    KXUserInfo u;
    u.powerValue = rights;
    return u;
}

}  // namespace

TEST(HomeRights, TaskRightAloneOpensTheTaskTileAndLeavesTheOtherGatedTilesLocked) {
    const KXUserInfo user = userWith(kPatrolTaskRight);
    const struct {
        KXMenuTile tile;
        bool open;
    } cases[] = {{KXMenuTile::video, true},     {KXMenuTile::task, true},
                 {KXMenuTile::analysis, false}, {KXMenuTile::report, false},
                 {KXMenuTile::hotspot, false},  {KXMenuTile::record, false},
                 {KXMenuTile::check, true}};
    for (const auto& c : cases) {
        const auto entry = menuTileEntry(int(c.tile));
        ASSERT_TRUE(entry);
        EXPECT_EQ(menuTileOpen(*entry, &user), c.open) << int(c.tile);
    }
    // Without a user every gated tile is locked; video and check-in stay open.
    EXPECT_FALSE(menuTileOpen(*menuTileEntry(int(KXMenuTile::task)), nullptr));
    EXPECT_TRUE(menuTileOpen(*menuTileEntry(int(KXMenuTile::video)), nullptr));
    EXPECT_FALSE(menuTileEntry(-1));
    EXPECT_FALSE(menuTileEntry(7));
    EXPECT_STREQ(menuTileEntry(1)->resetUnreadKey, "kTaskUnreadCount");
    EXPECT_STREQ(menuTileEntry(3)->resetUnreadKey, "kReportUnreadCount");
    EXPECT_EQ(menuTileEntry(0)->resetUnreadKey, nullptr);
}

TEST(HomeRights, PersonRowsNeedTheirBitsAndBothAddRowsTheSameOne) {
    EXPECT_EQ(kPersonRowsPerSection, (std::array<int, 3>{4, 2, 1}));
    const auto addShop = personRowEntry(1, 0);
    const auto addDevice = personRowEntry(1, 1);
    ASSERT_TRUE(addShop && addDevice);
    EXPECT_EQ(addShop->rightBit, 0x1000);
    EXPECT_EQ(addDevice->rightBit, 0x1000);
    EXPECT_STREQ(addDevice->segue, "personStorePush");
    const KXUserInfo without = userWith(0x0fff);
    EXPECT_FALSE(hasRight(&without, addShop->rightBit));
    for (auto [section, row] : {std::pair{0, 0}, {0, 3}, {2, 0}})
        EXPECT_EQ(personRowEntry(section, row)->rightBit, 0) << section << "," << row;
    EXPECT_EQ(personRowEntry(0, 1)->rightBit, 0x10000);
    EXPECT_EQ(personRowEntry(0, 2)->rightBit, 0x20000);
    EXPECT_FALSE(personRowEntry(1, 2));
    EXPECT_EQ(noRightText(), QStringLiteral("没有权限"));
}

struct MarkCase {
    const char* name;
    const char* affiche;  // nullptr: absent
    const char* alarm;
    const char* sysMsg;
    bool marked;
};

class MessagesTabMark : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MessagesTabMark, MarkWhenTheThreeCountsAddUpToOneOrMore) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath("d.plist"));
    const MarkCase& c = GetParam();
    const std::pair<const char*, const char*> values[] = {{kAfficheUnreadCountKey, c.affiche},
                                                          {kAlarmUnreadCountKey, c.alarm},
                                                          {kSysMsgUnreadCountKey, c.sysMsg}};
    for (const auto& [key, value] : values)
        if (value) defaults.setString(QLatin1String(key), QString::fromUtf8(value));
    const QString mark = messagesTabMark(defaults);
    if (c.marked) {
        EXPECT_FALSE(mark.isNull());
        EXPECT_TRUE(mark.isEmpty());  // a dot without a number
    } else {
        EXPECT_TRUE(mark.isNull());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, MessagesTabMark,
    ::testing::Values(MarkCase{"AllAbsent", nullptr, nullptr, nullptr, false},
                      MarkCase{"AllZero", "0", "0", "0", false},
                      MarkCase{"OneAnnouncement", "1", "0", "0", true},
                      MarkCase{"OneSystemMessageOthersAbsent", nullptr, nullptr, "1", true},
                      MarkCase{"NotNumbers", "abc", "", "x1", false},
                      MarkCase{"NegativeCancels", "-1", "1", "0", false},
                      MarkCase{"Large", "99999999999999", "5", "0", true}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

TEST(UnreadBadges, ShownWithTheTextUnlessItsValueIsZero) {
    EXPECT_TRUE(countBadgeValue(QStringLiteral("0")).isNull());
    EXPECT_TRUE(countBadgeValue(QString()).isNull());
    EXPECT_TRUE(countBadgeValue(QStringLiteral("00")).isNull());
    EXPECT_EQ(countBadgeValue(QStringLiteral("3")), QStringLiteral("3"));
    EXPECT_EQ(unreadCountValue(QStringLiteral("12abc")), 12);
    EXPECT_EQ(unreadCountValue(QStringLiteral("abc")), 0);
}

TEST(DateRange, OpensOnTheLastSevenDaysAndRefusesAnEndBeforeTheStart) {
    const QDateTime now(QDate(2016, 3, 10), QTime(15, 0));
    const KXDateRange range = initialDateRange(now);
    EXPECT_EQ(dayText(range.start), QStringLiteral("2016-03-04"));
    EXPECT_EQ(dayText(range.end), QStringLiteral("2016-03-10"));
    EXPECT_FALSE(dateRangeError(range));
    // The same day, the end earlier in the day.
    const KXDateRange backwards{QDateTime(QDate(2016, 3, 10), QTime(15, 0)),
                                QDateTime(QDate(2016, 3, 10), QTime(9, 0))};
    EXPECT_EQ(dateRangeError(backwards).value_or(QString()),
              QStringLiteral("结束时间必须不小于开始时间"));
    EXPECT_FALSE(dateRangeError({now, now}));
}

TEST(OnlyVideoLayout, TwoColumnsOfTwoCentredOnTheScreen) {
    const auto frames = onlyVideoButtonFrames(QSizeF(320, 568));
    const QRectF expected[4] = {QRectF(20, 170, 130, 104), QRectF(20, 294, 130, 104),
                                QRectF(170, 170, 130, 104), QRectF(170, 294, 130, 104)};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(frames[i], expected[i]) << i;
}

TEST(SystemVersion, ComparedAsNumbersNotAsText) {
    EXPECT_GT(compareSystemVersions(QStringLiteral("10.0"), QStringLiteral("7.0")), 0);
    EXPECT_EQ(compareSystemVersions(QStringLiteral("7"), QStringLiteral("7.0")), 0);
    EXPECT_LT(compareSystemVersions(QStringLiteral("6.1.3"), QStringLiteral("7.0")), 0);
    EXPECT_GT(compareSystemVersions(QStringLiteral("12"), QStringLiteral("7.0")), 0);
    EXPECT_LT(compareSystemVersions(QStringLiteral("bookworm"), QStringLiteral("7.0")), 0);
}

namespace {

ImMessage message(ImMessageType type, const QString& chatter, ImMessageBodyType body,
                  const QString& text = QString()) {
    ImMessage m;
    m.from = QStringLiteral("kx_lisi");
    m.conversationChatter = chatter;
    m.messageType = type;
    m.groupSenderName = QStringLiteral("kx_lisi");
    {
        ImMessageBody b;
        b.type = body;
        b.text = text;
        m.bodies.push_back(b);
    }
    return m;
}

using LogLines = kx_test::log_lines;

class ClockScope {
public:
    explicit ClockScope(QDateTime* now) {
        platform::setClock([now] { return *now; });
    }
    ~ClockScope() { platform::setClock(nullptr); }
};

}  // namespace

TEST(NewMessageAlerts, AnIgnoredGroupNeverSilencesAOneToOneChatOfTheSameName) {
    const QStringList ignored = {QStringLiteral("team")};
    EXPECT_FALSE(KXNewMessageAlerts::needShowNotification(
        message(ImMessageType::groupChat, "team", ImMessageBodyType::text), ignored));
    EXPECT_FALSE(KXNewMessageAlerts::needShowNotification(
        message(ImMessageType::chatRoom, "team", ImMessageBodyType::text), ignored));
    EXPECT_TRUE(KXNewMessageAlerts::needShowNotification(
        message(ImMessageType::chat, "team", ImMessageBodyType::text), ignored));
    // Exact text: another case is another group.
    EXPECT_TRUE(KXNewMessageAlerts::needShowNotification(
        message(ImMessageType::groupChat, "Team", ImMessageBodyType::text), ignored));
}

TEST(NewMessageAlerts, OneSoundInThreeSecondsAndALogLineForTheSkipped) {
    QDateTime now(QDate(2016, 3, 10), QTime(15, 0));
    ClockScope clock(&now);
    LogLines log;
    KXNewMessageAlerts alerts;
    EXPECT_FALSE(alerts.lastPlaySoundDate().isValid());
    EXPECT_TRUE(alerts.takeSoundTurn());
    now = now.addSecs(2);
    EXPECT_FALSE(alerts.takeSoundTurn());
    ASSERT_EQ(LogLines::lines().filter(QStringLiteral("skip ringing & vibration")).size(), 1);
    EXPECT_EQ(alerts.lastPlaySoundDate(), now.addSecs(-2));
    now = now.addSecs(1);  // 3 s after the first
    EXPECT_TRUE(alerts.takeSoundTurn());
    EXPECT_EQ(alerts.lastPlaySoundDate(), now);
}

TEST(NewMessageAlerts, BackgroundNotificationTexts) {
    const ImMessage voice = message(ImMessageType::chat, "kx_lisi", ImMessageBodyType::voice);
    KXNotificationFacts facts{ImPushDisplayStyle::messageSummary, QStringLiteral("李四"), {}};
    // Each part from outside is shut in an isolate of its own.
    const auto iso = [](const QString& text) { return platform::isolatedText(text); };
    EXPECT_EQ(KXNewMessageAlerts::alertBody(voice, facts),
              QStringLiteral("[本地]") + iso(QStringLiteral("李四")) + QStringLiteral(":") +
                  iso(localizedString(QStringLiteral("message.voice"))));
    const ImMessage text = message(ImMessageType::chat, "kx_lisi", ImMessageBodyType::text,
                                   QStringLiteral("到店了%1"));
    EXPECT_EQ(KXNewMessageAlerts::alertBody(text, facts),
              QStringLiteral("[本地]") + iso(QStringLiteral("李四")) + QStringLiteral(":") +
                  iso(QStringLiteral("到店了%1")));
    ImMessage group = message(ImMessageType::groupChat, "g1", ImMessageBodyType::image);
    facts.groupOrRoomName = QStringLiteral("华东督导");
    EXPECT_EQ(KXNewMessageAlerts::alertBody(group, facts),
              QStringLiteral("[本地]") + iso(QStringLiteral("kx_lisi")) + QStringLiteral("(") +
                  iso(QStringLiteral("华东督导")) + QStringLiteral("):") +
                  iso(localizedString(QStringLiteral("message.image"))));
    // A room's sender known only by a nickname there is named by that nickname.
    group.groupSenderName = group.from = QStringLiteral("g1@conference.store.kxinspect/kx_lisi");
    EXPECT_EQ(KXNewMessageAlerts::alertBody(group, facts),
              QStringLiteral("[本地]") + iso(QStringLiteral("kx_lisi")) + QStringLiteral("(") +
                  iso(QStringLiteral("华东督导")) + QStringLiteral("):") +
                  iso(localizedString(QStringLiteral("message.image"))));
    facts.groupOrRoomName.clear();
    facts.senderNickName.clear();  // no such account in the address book
    EXPECT_EQ(KXNewMessageAlerts::alertBody(group, facts),
              QStringLiteral("[本地]") + iso(QStringLiteral("kx_lisi")) + QStringLiteral(":") +
                  iso(localizedString(QStringLiteral("message.image"))));
    // A sender missing from the address book is named by the chat account.
    facts = {ImPushDisplayStyle::messageSummary, QString(), QString()};
    EXPECT_EQ(KXNewMessageAlerts::alertBody(voice, facts),
              QStringLiteral("[本地]") + iso(QStringLiteral("kx_lisi")) + QStringLiteral(":") +
                  iso(localizedString(QStringLiteral("message.voice"))));
    facts.displayStyle = ImPushDisplayStyle::simpleBanner;
    EXPECT_EQ(KXNewMessageAlerts::alertBody(voice, facts),
              QStringLiteral("[本地]") + localizedString(QStringLiteral("receiveMessage")));
}

TEST(NewMessageAlerts, NotificationCarriesTheConversationAndSoundsOnlyOnItsTurn) {
    QDateTime now(QDate(2016, 3, 10), QTime(15, 0));
    ClockScope clock(&now);
    LogLines log;
    KXNewMessageAlerts alerts;
    const ImMessage m = message(ImMessageType::groupChat, "g1", ImMessageBodyType::text, "hi");
    const platform::LocalNotification first = alerts.notification(m, {});
    EXPECT_EQ(first.soundName, QStringLiteral("default"));
    EXPECT_EQ(first.alertAction, localizedString(QStringLiteral("open")));
    EXPECT_EQ(first.userInfo.value(QStringLiteral("MessageType")).toInt(), 1);
    EXPECT_EQ(first.userInfo.value(QStringLiteral("ConversationChatter")).toString(),
              QStringLiteral("g1"));
    now = now.addSecs(1);
    EXPECT_TRUE(alerts.notification(m, {}).soundName.isEmpty());
}
