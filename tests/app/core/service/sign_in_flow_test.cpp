// The sign-in flow on canned replies (no server): the whole chain in sign-in mode, a reload, the
// failure of each link and what it leaves, a user record reply without its result, and the flow
// going away while its requests are in flight.
#include "core/sign_in_flow.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include "core/app_manager.h"
#include "core/request_failure.h"
#include "platform/dispatch.h"
#include "test_app_services.h"

using namespace kx::app;
using kx::test::answerWholeSignIn;

namespace {

// What the flow announced, in order.
struct Seen {
    QStringList events;  // "progress 0.3", "dismiss", "fail <text> blocking|not", "home full", ...
    bool ended = false;
};

class SignInFlowTest : public ::testing::Test {
protected:
    void SetUp() override { answerWholeSignIn(services_.transport); }

    std::unique_ptr<KXSignInFlow> makeFlow() {
        auto flow = std::make_unique<KXSignInFlow>(services_.context);
        QObject::connect(flow.get(), &KXSignInFlow::progress, [this](double f) {
            seen_.events << QStringLiteral("progress %1").arg(f);
        });
        QObject::connect(flow.get(), &KXSignInFlow::overlayDismissed,
                         [this] { seen_.events << QStringLiteral("dismiss"); });
        QObject::connect(flow.get(), &KXSignInFlow::failed, [this](const QString& t, bool b) {
            seen_.events << QStringLiteral("fail %1 %2").arg(t, b ? "blocking" : "not");
        });
        QObject::connect(flow.get(), &KXSignInFlow::finished, [this](KXHome home) {
            seen_.events << (home == KXHome::full ? QStringLiteral("home full")
                                                  : QStringLiteral("home video"));
            seen_.ended = true;
        });
        QObject::connect(flow.get(), &KXSignInFlow::reloaded, [this] {
            seen_.events << QStringLiteral("reloaded");
            seen_.ended = true;
        });
        return flow;
    }

    // Lets every answer that is due come in.
    // Until the fake transport's answers and the replies read on the global queue have run out:
    // the global queue idle through twenty passes of the main thread in a row (bounded at 20 s).
    void settle() {
        QElapsedTimer elapsed;
        elapsed.start();
        for (int quiet = 0; quiet < 20 && elapsed.elapsed() < 20000;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            quiet = platform::globalQueuePool().activeThreadCount() == 0 ? quiet + 1 : 0;
        }
    }

    std::unique_ptr<KXSignInFlow> signIn() {
        auto flow = makeFlow();
        flow->signIn(QStringLiteral("kxdemo"), QStringLiteral("lisi"), QStringLiteral("lisi&<pw>"));
        settle();
        return flow;
    }

    QTemporaryDir folder_;
    kx::test::TestAppServices services_{folder_.path()};
    KXAppManager& session_ = services_.session;
    kx::test::FakeWebTransport& web_ = services_.transport;
    Seen seen_;
};

}  // namespace

TEST_F(SignInFlowTest, WholeChainFillsTheSessionAndChoosesTheHome) {
    auto flow = signIn();
    ASSERT_TRUE(seen_.ended) << seen_.events.join('|').toStdString();
    EXPECT_EQ(seen_.events, (QStringList{"progress 0.3", "progress 0.5", "progress 0.8",
                                         "progress 0.9", "dismiss", "home video"}));
    EXPECT_FALSE(flow->isRunning());
    // The credentials live in the session only, and go in every header after the sign-in.
    EXPECT_EQ(session_.loginName(), "lisi@kxdemo");
    EXPECT_EQ(session_.loginPass(), "lisi&<pw>");
    for (const auto& r : web_.requests()) {
        const bool header = r.operation == "GetUserInfo" || r.operation == "GetGroupList" ||
                            r.operation == "GetDeviceList" ||
                            r.operation == "GetTransferServiceInfoEx";
        EXPECT_EQ(r.userName.isNull(), !header) << r.operation.toStdString();
        if (header) {
            EXPECT_EQ(r.userName, "lisi@kxdemo");
        }
    }
    EXPECT_EQ(session_.userInfo()->nickName, QStringLiteral("李四"));
    EXPECT_EQ(session_.groupNode()->allDevicesArray.size(), 3);
    EXPECT_EQ(session_.contactsList().size(), 2);
    EXPECT_EQ(session_.templateList().size(), 1);
    EXPECT_EQ(services_.defaults.string("kTaskUnreadCount"), "3");
    EXPECT_EQ(services_.defaults.string("KOnlyVideo"), "KOnlyVideo");
    EXPECT_EQ(services_.defaults.string("kLogSuccess"), "kLogSuccess");
    EXPECT_EQ(services_.defaults.string("kLoginUserName"), "lisi");
    EXPECT_FALSE(services_.defaults.contains("kLoginPass"));
}

// A reload (after a screen changed the tree): the tree, the contacts with the counters and the
// templates again with the session's credentials; overlays dismissed at each tree step; neither
// "kLogSuccess" nor "KOnlyVideo" written, no home.
TEST_F(SignInFlowTest, ReloadRunsTheChainAgainWithoutAHome) {
    session_.setCredentials(QStringLiteral("lisi@kxdemo"), QStringLiteral("pw"));
    services_.defaults.setString("kLastTaskTime", "2026-01-02T03:04:05.000");
    const auto oldRoot = session_.groupNode();
    auto flow = makeFlow();
    bool treeLoaded = false;
    QObject::connect(flow.get(), &KXSignInFlow::treeLoaded, [&] { treeLoaded = true; });
    flow->reload();
    settle();
    ASSERT_TRUE(seen_.ended) << seen_.events.join('|').toStdString();
    EXPECT_TRUE(treeLoaded);
    EXPECT_EQ(seen_.events, (QStringList{"dismiss", "dismiss", "dismiss", "dismiss", "reloaded"}));
    EXPECT_EQ(web_.operations(),
              (QStringList{"GetGroupList", "GetDeviceList", "GetDeviceTransferConfig",
                           "GetTransferServiceInfoEx", "GetUserList", "GetPatrolTemplates",
                           "GetUnreadCount"}));
    EXPECT_EQ(web_.requests().first().key, "pw");
    EXPECT_TRUE(web_.requests().last().body.contains("<tstart>2026-01-02T03:04:05.000</tstart>"));
    EXPECT_NE(session_.groupNode(), oldRoot);
    EXPECT_EQ(session_.contactsList().size(), 2);
    EXPECT_EQ(services_.defaults.string("kAlarmUnreadCount"), "4");
    EXPECT_FALSE(services_.defaults.contains("kLogSuccess"));
    EXPECT_FALSE(services_.defaults.contains("KOnlyVideo"));
}

// Each failing link of the chain: what the user is shown, whether the home still opens, and what
// the session keeps.
struct FailureRow {
    const char* name;
    const char* operation;
    const char* shown;  // the event of the failure
    bool homeOpens;
    bool countersWritten;
};

void PrintTo(const FailureRow& row, std::ostream* out) {
    *out << row.name;
}

class SignInFlowFailure : public SignInFlowTest,
                          public ::testing::WithParamInterface<FailureRow> {};

TEST_P(SignInFlowFailure, EndsItsBranchOnly) {
    const FailureRow& row = GetParam();
    web_.fail(row.operation, QStringLiteral("请求失败：服务器出错（502）"));
    auto flow = signIn();
    EXPECT_TRUE(seen_.events.contains(QString::fromUtf8(row.shown)))
        << seen_.events.join('|').toStdString();
    EXPECT_EQ(seen_.events.contains("home video") || seen_.events.contains("home full"),
              row.homeOpens)
        << seen_.events.join('|').toStdString();
    EXPECT_EQ(services_.defaults.contains("kTaskUnreadCount"), row.countersWritten);
    EXPECT_EQ(services_.defaults.contains("kLogSuccess"), row.homeOpens);
    EXPECT_FALSE(flow->isRunning());
    if (QLatin1String(row.operation) == QLatin1String("GetUserInfo")) {
        // The tree went on; the session keeps its old (empty) record, so the full home opens.
        EXPECT_EQ(session_.groupNode()->allDevicesArray.size(), 3);
        ASSERT_TRUE(session_.userInfo());
        EXPECT_TRUE(seen_.events.contains("home full"));
    }
    if (QLatin1String(row.operation) == QLatin1String("GetUserList")) {
        EXPECT_EQ(web_.count("GetUnreadCount"), 0);
        EXPECT_TRUE(session_.contactsList().isEmpty());
    }
    if (QLatin1String(row.operation) == QLatin1String("GetPatrolTemplates")) {
        EXPECT_TRUE(session_.templateList().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, SignInFlowFailure,
    ::testing::Values(FailureRow{"UserRecord", "GetUserInfo",
                                 "fail 请求失败：服务器出错（502） blocking", true, true},
                      FailureRow{"Contacts", "GetUserList", "fail 请求失败：服务器出错（502） not",
                                 false, false},
                      FailureRow{"Templates", "GetPatrolTemplates", "home video", true, true},
                      FailureRow{"Counters", "GetUnreadCount",
                                 "fail 请求失败：服务器出错（502） not", false, false},
                      FailureRow{"GroupList", "GetGroupList",
                                 "fail 请求失败：服务器出错（502） blocking", false, false},
                      FailureRow{"RelayServices", "GetTransferServiceInfoEx",
                                 "fail 请求失败：服务器出错（502） blocking", false, false}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// The templates failing shows nothing at all.
TEST_F(SignInFlowTest, FailingTemplatesShowNothing) {
    web_.fail("GetPatrolTemplates", "请求失败：服务器出错（502）");
    signIn();
    for (const QString& e : seen_.events) EXPECT_FALSE(e.startsWith("fail")) << e.toStdString();
}

// A user record reply without its result keeps the record the session holds (and its rights);
// the chain goes on.
TEST_F(SignInFlowTest, UserRecordReplyWithoutResultKeepsTheOldRecord) {
    auto before = std::make_shared<KXUserInfo>();
    before->nickName = QStringLiteral("earlier");
    before->powerValue = 5;
    session_.setUserInfo(before);
    web_.replyWithoutResult("GetUserInfo");
    signIn();
    EXPECT_EQ(session_.userInfo(), before);
    EXPECT_EQ(session_.userInfo()->powerValue, 5);
    EXPECT_TRUE(seen_.events.contains("home full")) << seen_.events.join('|').toStdString();
}

// A reply of the chain that cannot be read fails its step as a failed request would, saying so,
// and keeps what the session held: the contacts and the counters end the chain (no home), the
// templates say nothing and keep their list, in a sign-in and in a reload alike.
TEST_F(SignInFlowTest, AnUnreadableReplyFailsItsStepAndKeepsWhatTheSessionHeld) {
    const QString unreadable = unreadableReplyText();
    auto contact = std::make_shared<KXUserInfo>();
    contact->nickName = QStringLiteral("earlier contact");
    auto earlierTemplate = std::make_shared<KXTemplateInfo>();
    earlierTemplate->name = QStringLiteral("earlier template");
    struct Row {
        const char* operation;
        const char* shown;  // how the failure is shown ("not": not blocking); null: not at all
        bool chainEnds;     // it ends with a home (a reload: "reloaded")
        int contacts;       // the session's contacts after it
        bool templatesKept;
    };
    const Row rows[] = {{"GetUserList", "not", false, 1, false},
                        {"GetUnreadCount", "not", false, 2, false},
                        {"GetPatrolTemplates", nullptr, true, 2, true}};
    for (const Row& row : rows) {
        for (const bool reload : {false, true}) {
            SCOPED_TRACE(std::string(row.operation) + (reload ? ", reload" : ", sign-in"));
            answerWholeSignIn(web_);
            web_.replyText(row.operation, QStringLiteral("Service Unavailable"));
            session_.setContactsList({contact});
            session_.setTemplateList({earlierTemplate});
            services_.defaults.remove(QStringLiteral("kTaskUnreadCount"));
            seen_ = Seen();
            std::unique_ptr<KXSignInFlow> flow;
            if (reload) {
                session_.setCredentials(QStringLiteral("lisi@kxdemo"), QStringLiteral("pw"));
                flow = makeFlow();
                flow->reload();
                settle();
            } else {
                flow = signIn();
            }
            if (row.shown) {
                EXPECT_TRUE(seen_.events.contains(
                    QStringLiteral("fail %1 %2").arg(unreadable, QLatin1String(row.shown))))
                    << seen_.events.join('|').toStdString();
            } else {
                for (const QString& e : seen_.events)
                    EXPECT_FALSE(e.startsWith("fail")) << e.toStdString();
            }
            const bool ended = seen_.events.contains("home video") ||
                               seen_.events.contains("home full") ||
                               seen_.events.contains("reloaded");
            EXPECT_EQ(ended, row.chainEnds) << seen_.events.join('|').toStdString();
            EXPECT_FALSE(flow->isRunning());
            ASSERT_EQ(session_.contactsList().size(), row.contacts);
            if (row.contacts == 1) {
                EXPECT_EQ(session_.contactsList().first(), contact);
            }
            EXPECT_EQ(
                session_.templateList() == QList<std::shared_ptr<KXTemplateInfo>>{earlierTemplate},
                row.templatesKept);
            EXPECT_EQ(services_.defaults.contains("kTaskUnreadCount"), row.chainEnds);
        }
    }
}

// Refusals of "AuthenticateV2": the service's text, "登录失败" for an unreadable reply; nothing
// further is asked and nothing is remembered.
TEST_F(SignInFlowTest, RefusedSignInEndsAtOnce) {
    web_.reply("AuthenticateV2", "<Code>0</Code><Description>密码错误</Description>");
    signIn();
    EXPECT_EQ(seen_.events, QStringList{"fail 密码错误 blocking"});
    web_.replyText("AuthenticateV2", "not xml");
    seen_.events.clear();
    auto flow = signIn();
    EXPECT_EQ(seen_.events, QStringList{QStringLiteral("fail 登录失败 blocking")});
    EXPECT_EQ(web_.operations(), (QStringList{"AuthenticateV2", "AuthenticateV2"}));
    EXPECT_TRUE(session_.loginName().isEmpty());
    EXPECT_FALSE(services_.defaults.contains("kLoginUserName"));
    EXPECT_FALSE(flow->isRunning());
}

// The home waits for the user record: a slow "GetUserInfo" holds it (the flow still runs), and
// its late answer opens it once.
TEST_F(SignInFlowTest, HomeWaitsForTheUserRecord) {
    web_.hold("GetUserInfo");
    auto flow = signIn();
    EXPECT_TRUE(seen_.events.contains("dismiss"));
    EXPECT_FALSE(seen_.ended);
    EXPECT_TRUE(flow->isRunning());
    web_.release("GetUserInfo");
    settle();
    EXPECT_EQ(seen_.events.count("home video"), 1);
    EXPECT_FALSE(flow->isRunning());
}

// A flow that goes away cancels what it has in flight: no answer reaches the session after.
TEST_F(SignInFlowTest, DestroyedFlowCancelsItsRequests) {
    web_.hold("GetDeviceList");
    auto flow = signIn();
    const auto root = session_.groupNode();
    ASSERT_EQ(web_.held("GetDeviceList"), 1);
    flow.reset();
    EXPECT_EQ(web_.held("GetDeviceList"), 0);
    web_.release("GetDeviceList");
    settle();
    EXPECT_TRUE(root->allDevicesArray.isEmpty());
    EXPECT_EQ(web_.count("GetDeviceTransferConfig"), 0);
}

// The templates alone (the inspection screens reload them).
TEST_F(SignInFlowTest, TemplatesAlone) {
    auto flow = makeFlow();
    QList<std::shared_ptr<KXTemplateInfo>> got;
    QObject::connect(flow.get(), &KXSignInFlow::templatesLoaded,
                     [&](const QList<std::shared_ptr<KXTemplateInfo>>& t) { got = t; });
    flow->reloadTemplates();
    settle();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0]->patrolTypes.size(), 1);
    EXPECT_EQ(session_.templateList(), got);
}
