// The readers of the bootstrap replies, the choice of home and the sign-in form's checks.
#include "core/bootstrap_replies.h"

#include <gtest/gtest.h>

#include "core/login_form.h"

using namespace kx::app;

namespace {

KXReplyDocument reply(const QString& operation, const QString& inner) {
    return KXReplyDocument::parse(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                       "<soap:Body><%1Response xmlns=\"http://kx-inspect.test/service\">"
                       "<%1Result>%2</%1Result></%1Response></soap:Body></soap:Envelope>")
            .arg(operation, inner));
}

}  // namespace

TEST(BootstrapReplies, UserRecordFromTheResultsOwnChildren) {
    const auto user = readUserInfo(reply(
        "GetUserInfo",
        "<Guid>g-1</Guid><ID>101</ID><Name>zhangsan</Name><NickName>张三</NickName><Tel>021</Tel>"
        "<Mobile>138</Mobile><Email>a@b</Email><EmailValid>true</EmailValid><Actor>2</Actor>"
        "<PowerValue>4294967296</PowerValue><UseAlarmService>1</UseAlarmService><IMUser>kx_zs</"
        "IMUser>"
        "<IMPass>im&amp;pw</IMPass><Roles><string>督导</string><string>店长</string></Roles>"
        "<LicenseModules><string>Video</string></LicenseModules>"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->guid, "g-1");
    EXPECT_EQ(user->userId, "101");
    EXPECT_EQ(user->nickName, QStringLiteral("张三"));
    EXPECT_EQ(user->telephone, "021");
    EXPECT_TRUE(user->isEmailValid);
    EXPECT_EQ(user->actor, 2);
    EXPECT_EQ(user->powerValue, 4294967296LL);
    EXPECT_EQ(user->useAlarmService, 1);
    EXPECT_EQ(user->imPass, "im&pw");
    EXPECT_EQ(user->roles, (QStringList{QStringLiteral("督导"), QStringLiteral("店长")}));
    EXPECT_EQ(user->licenseModules, QStringList{"Video"});
    EXPECT_TRUE(user->address.isNull());  // missing element: unset

    EXPECT_FALSE(readUserInfo(KXReplyDocument::parse("not xml")));
    EXPECT_FALSE(readUserInfo(reply("GetUserList", "")));
}

TEST(BootstrapReplies, ContactsTemplatesAndCounters) {
    const auto users = readUserList(
        reply("GetUserList",
              "<UserInfo><Name>a</Name><IMUser>kx_a</IMUser><Actor>3</Actor></UserInfo>"
              "<Other><Name>skipped</Name></Other><UserInfo><Name>b</Name></UserInfo>"));
    ASSERT_TRUE(users);
    ASSERT_EQ(users->size(), 2);
    EXPECT_EQ((*users)[0]->name, "a");
    EXPECT_EQ((*users)[0]->imUser, "kx_a");
    EXPECT_EQ((*users)[0]->actor, 3);
    EXPECT_FALSE((*users)[0]->isStoreContact);
    EXPECT_EQ((*users)[1]->name, "b");

    const auto templates = readPatrolTemplates(
        reply("GetPatrolTemplates",
              "<PatrolTemplate><Name>T</Name><ID>7</ID><Comment>c</Comment><PatrolTypes>"
              "<PatrolType><Name>清洁</Name><ID>1</ID></PatrolType><Other><Name>x</Name></Other>"
              "<PatrolType><Name>陈列</Name><ID>2</ID></PatrolType></PatrolTypes></PatrolTemplate>"
              "<PatrolTemplate><Name>U</Name></PatrolTemplate>"));
    ASSERT_TRUE(templates);
    ASSERT_EQ(templates->size(), 2);
    EXPECT_EQ((*templates)[0]->templateId, "7");
    ASSERT_EQ((*templates)[0]->patrolTypes.size(), 2);
    EXPECT_EQ((*templates)[0]->patrolTypes[1]->name, QStringLiteral("陈列"));
    EXPECT_TRUE((*templates)[1]->patrolTypes.isEmpty());

    const auto counts = readUnreadCounts(
        reply("GetUnreadCount",
              "<SystemMessageCount>1</SystemMessageCount><NoticeCount>2</NoticeCount>"
              "<PatrolReportCount>3</PatrolReportCount><PatrolTaskCount>4</PatrolTaskCount>"
              "<AlarmCount>5</AlarmCount>"));
    const QList<QPair<QString, QString>> expected = {{"kSysMsgUnreadCount", "1"},
                                                     {"kAfficheUnreadCount", "2"},
                                                     {"kReportUnreadCount", "3"},
                                                     {"kTaskUnreadCount", "4"},
                                                     {"kAlarmUnreadCount", "5"}};
    EXPECT_EQ(counts, expected);
}

// A reply that cannot be read (not XML, empty, another operation's result, a fault) is told
// from a genuine answer with an empty list: no reader takes it for a company without contacts,
// templates or news.
TEST(BootstrapReplies, AnUnreadableReplyIsNoEmptyList) {
    const KXReplyDocument unreadable[] = {
        KXReplyDocument::parse("not xml"), KXReplyDocument::parse(""),
        KXReplyDocument::parse("<x/>"), reply("GetGroupList", "")};
    for (const KXReplyDocument& r : unreadable) {
        EXPECT_FALSE(readUserList(r));
        EXPECT_FALSE(readPatrolTemplates(r));
        EXPECT_FALSE(readUnreadCounts(r));
        EXPECT_FALSE(readUserInfo(r));
    }
    const auto noContacts = readUserList(reply("GetUserList", ""));
    ASSERT_TRUE(noContacts);
    EXPECT_TRUE(noContacts->isEmpty());
    const auto noTemplates = readPatrolTemplates(reply("GetPatrolTemplates", ""));
    ASSERT_TRUE(noTemplates);
    EXPECT_TRUE(noTemplates->isEmpty());
    // A result whose children are no items of the list (none of a template's fields, only
    // another kind's elements beside no person, a person naming nobody) is no empty list either.
    const char* noKind = "<Unknown><Other>1</Other></Unknown><Unknown />";
    EXPECT_FALSE(readUserList(reply("GetUserList", noKind)));
    EXPECT_FALSE(readUserList(reply("GetUserList", "<Contact><Name>a</Name><ID>1</ID></Contact>")));
    EXPECT_FALSE(readUserList(
        reply("GetUserList",
              "<UserInfo><Name>a</Name></UserInfo><UserInfo><NickName>n</NickName></UserInfo>")));
    EXPECT_FALSE(readPatrolTemplates(reply("GetPatrolTemplates", noKind)));
    EXPECT_FALSE(readPatrolTemplates(
        reply("GetPatrolTemplates", "<PatrolTemplate><Name>T</Name></PatrolTemplate><Unknown />")));
    // A result of blank text only is a genuine empty list; elements beside the users are passed
    // over.
    EXPECT_TRUE(readUserList(reply("GetUserList", "\n  \n")));
    const auto mixed =
        readUserList(reply("GetUserList", "<Other/><UserInfo><ID>1</ID><Name>a</Name></UserInfo>"));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->size(), 1);
    // An empty counters' result still names the five counters (each unset).
    const auto noCounts = readUnreadCounts(reply("GetUnreadCount", ""));
    ASSERT_TRUE(noCounts);
    EXPECT_EQ(noCounts->size(), 5);
}

TEST(BootstrapReplies, HomeByModules) {
    const struct {
        std::optional<QStringList> modules;
        KXHome home;
    } cases[] = {
        {std::nullopt, KXHome::full},
        {QStringList{}, KXHome::full},
        {QStringList{"Billing"}, KXHome::full},
        {QStringList{"Settings"}, KXHome::full},
        {QStringList{"Settings", "Billing"}, KXHome::full},
        {QStringList{"Video"}, KXHome::videoOnly},
        {QStringList{"Video", "Settings"}, KXHome::videoOnly},
        {QStringList{"Video", "Settings", "Billing"}, KXHome::videoOnly},
        {QStringList{"Video", "Patrol"}, KXHome::full},
        {QStringList{"Patrol"}, KXHome::full},
        {QStringList{"Billing", "Billing"}, KXHome::videoOnly},  // no module outside the three
        {QStringList{"video"}, KXHome::full},                    // names compare exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseHome(c.modules), c.home)
            << (c.modules ? c.modules->join(',').toStdString() : "none");
}

TEST(LoginForm, ChecksLengthsOnTheUntrimmedTextInUtf16Units) {
    const QString pw6 = "123456";
    const struct {
        QString company, user, pass;
        const char* message;  // nullptr: passes
    } cases[] = {
        {"ab", "zs", pw6, "企业账号必须为3-24位"},
        {"ab ", "zs", pw6, nullptr},                       // the trailing blank counts
        {QStringLiteral("ab\u3000"), "zs", pw6, nullptr},  // so does an ideographic space
        {"ab", "zs", "12345", "企业账号必须为3-24位"},     // only the first failure shows
        {QString(25, 'c'), "zs", pw6, "企业账号必须为3-24位"},
        {QString(24, 'c'), "zs", pw6, nullptr},
        {"abc", "z", pw6, "用户名必须为2-24位"},
        {"abc", "zs", "12345", "密码必须为6-24位"},
        {"abc", "zs", QString(24, 'p'), nullptr},
        {"abc", "zs", QString(25, 'p'), "密码必须为6-24位"},
        {QStringLiteral("\U0001F600a"), "zs", pw6, nullptr},  // one emoji is two units
        {"", "", "", "企业账号必须为3-24位"},
    };
    for (const auto& c : cases) {
        const QString error = loginFormError(c.company, c.user, c.pass);
        if (c.message)
            EXPECT_EQ(error, QString::fromUtf8(c.message)) << c.company.toStdString();
        else
            EXPECT_TRUE(error.isNull()) << c.company.toStdString() << " " << error.toStdString();
    }
}

TEST(LoginForm, TrimsBlanksAndTabsButNotLineBreaks) {
    const struct {
        QString in, out;
    } cases[] = {
        {"ab ", "ab"},     {QStringLiteral("\u3000ab\u3000"), "ab"},
        {"\tab\t ", "ab"}, {QStringLiteral("\u00a0a b\u2003"), "a b"},
        {"ab\n", "ab\n"},  {"\nab", "\nab"},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trimLoginField(c.in), c.out) << c.in.toStdString();
}
