// The instant-messaging service against a prosody server on loopback: app key to domain, sign-in,
// refusals, time limit, sign-out, and the forced sign-out when the account signs in elsewhere; no
// answer reaches its asker once the service is gone.
#include "core/im_service.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <memory>

#include "core/im_call_manager.h"
#include "core/im_chat_manager.h"
#include "platform/user_defaults.h"
#include "sim/cloud_certs.h"
#include "sim/prosody_server.h"
#include "test_support/offline_chat_manager.h"

using namespace kx::app;

namespace {

// Drives ImService and its chat and call managers through their asynchronous calls, checking both
// what is answered and when. The login and logoff helpers start a request and return a shared
// Outcome that the completion fills in, and waitDone turns the event loop until that has happened.
// The ImServiceTest cases talk to a running server under accounts numbered per case, while the
// others make do with no server, a mute socket or stored settings. A service needs an accepted
// registerSDK before a login can succeed.
constexpr const char* kAppKey = "kxinspect#store";

// An empty `error` means success only once `done` is set; before that it just means that no answer
// has come.
struct Outcome {
    bool done = false;
    ImLoginInfo info;
    std::optional<ImError> error;
};

std::shared_ptr<Outcome> login(ImService& service, const QString& user, const QString& password) {
    // The completion holds its own reference, so one that arrives after a case has given up
    // waiting still writes to live memory.
    auto outcome = std::make_shared<Outcome>();
    service.chatManager().asyncLogin(
        user, password, [outcome](const ImLoginInfo& info, const std::optional<ImError>& e) {
            EXPECT_FALSE(outcome->done) << "completion ran twice";
            outcome->done = true;
            outcome->info = info;
            outcome->error = e;
        });
    // Answers have to come from the event loop, so a caller can finish storing its own state
    // before its completion runs.
    EXPECT_FALSE(outcome->done) << "the completion must not run inside the call";
    return outcome;
}

std::shared_ptr<Outcome> logoff(ImService& service) {
    auto outcome = std::make_shared<Outcome>();
    service.chatManager().asyncLogoff(
        false, [outcome](const ImLoginInfo&, const std::optional<ImError>& e) {
            outcome->done = true;
            outcome->error = e;
        });
    return outcome;
}

bool waitDone(const std::shared_ptr<Outcome>& o, int ms = 10000) {
    // Returns false when the time runs out. Callers assert on it, since the Outcome's other fields
    // mean nothing until `done` is set.
    return QTest::qWaitFor([&] { return o->done; }, ms);
}

kx::sim::prosody_options_t imServiceServerOptions() {
    kx::sim::prosody_options_t o;
    // Has to be the domain ImService derives from kAppKey: "kxinspect#store" becomes
    // "store.kxinspect". Change one and the other must follow, or sign-ins go to a domain this
    // server does not serve.
    o.domain = "store.kxinspect";
    return o;
}

// One server for the program, ended with it.
std::unique_ptr<kx::sim::prosody_server_t>& imServiceSharedServer() {
    // Starts out null and is filled through the returned reference by SetUpTestSuite, so a run
    // that selects no ImServiceTest case starts no server.
    static std::unique_ptr<kx::sim::prosody_server_t> server;
    return server;
}
// Only ever goes up, also when the suite is repeated in one process, so a case never meets
// accounts left by an earlier one. The first case gets alice1 and bob1.
int imServiceCasesStarted = 0;

// Cases share the program's server with accounts of their own ("alice" and "bob" and the case's
// number); a case that stops its server starts one of its own.
class ImServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite's setup runs again when gtest repeats the tests; the check keeps the server
        // that is already running.
        if (!imServiceSharedServer())
            imServiceSharedServer() =
                std::make_unique<kx::sim::prosody_server_t>(imServiceServerOptions());
    }
    void SetUp() override {
        server = imServiceSharedServer().get();
        const QString number = QString::number(++imServiceCasesStarted);
        alice = QStringLiteral("alice") + number;
        bob = QStringLiteral("bob") + number;
        addAccounts();
    }
    // Call this before makeService(), which copies the port and certificates of whatever `server`
    // points to at that moment. The accounts are added again because the new server knows none.
    void startOwnServer() {
        ownServer = std::make_unique<kx::sim::prosody_server_t>(imServiceServerOptions());
        server = ownServer.get();
        addAccounts();
    }
    void addAccounts() {
        server->add_account({alice.toStdString(), "alice-pass"});
        // The password contains characters that have a meaning in XML, so a sign-in as bob also
        // checks that they get through unharmed.
        server->add_account({bob.toStdString(), "bob&<pass>"});
    }
    std::unique_ptr<ImService> makeService() {
        ImServiceOptions o;
        o.port = server->port();
        // The server's certificate comes from its own authority, which has to be named here as
        // trusted.
        o.trustedCertificates =
            QSslCertificate::fromPath(QString::fromStdString(server->ca_file()));
        // Shorter than waitDone's default of 10 s, so a stalled login ends with the service's own
        // error and not with a bare wait that failed.
        o.loginTimeout = std::chrono::milliseconds(8000);
        auto s = std::make_unique<ImService>(o);
        // registerSDK returns an error or nothing, so false here means that the key was accepted.
        EXPECT_FALSE(s->registerSDK(kAppKey, QString()));
        return s;
    }
    // Not owning: it points either to the shared server or to the one held in ownServer.
    kx::sim::prosody_server_t* server = nullptr;
    std::unique_ptr<kx::sim::prosody_server_t> ownServer;
    QString alice, bob;
};

struct ForcedOut : ImChatManagerDelegate {
    int elsewhere = 0;
    int removed = 0;
    void loggedInElsewhere() override { ++elsewhere; }
    void removedFromServer() override { ++removed; }
};

}  // namespace

TEST(ImServiceKey, AppKeyNamesTheDomain) {
    // An accepted key is turned round and put in lower case: "KX-Org#App1" gives "app1.kx-org".
    // The refused ones lack the hash, have nothing on one side of it, have a second one, or carry
    // a space or a dot in the app part, where a dot would add another level to the domain.
    const struct {
        const char* key;
        const char* domain;  // nullptr: refused
    } cases[] = {
        {"kxinspect#store", "store.kxinspect"},
        {"KX-Org#App1", "app1.kx-org"},
        {"noHash", nullptr},
        {"#app", nullptr},
        {"org#", nullptr},
        {"a#b#c", nullptr},
        {"org#app name", nullptr},
        {"org#app.evil", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // An accepted row is compared through value_or, so a wrongly refused key shows up as an
        // empty string instead of an access to an empty optional.
        const auto domain = ImService::domainForAppKey(QString::fromUtf8(c.key));
        if (c.domain)
            EXPECT_EQ(domain.value_or(QString()), QString::fromUtf8(c.domain)) << c.key;
        else
            EXPECT_FALSE(domain) << c.key;
    }
}

TEST(ImServiceKey, UnusableKeyOrAccountFailsLaterWithoutTheServer) {
    ImService service;
    const auto error = service.registerSDK("no-hash", QString());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ImErrorCode::invalidAppKey);
    // The refused key does not make the call itself fail: the error comes through the completion,
    // like that of any other login.
    auto o = login(service, "alice", "alice-pass");
    ASSERT_TRUE(waitDone(o));
    ASSERT_TRUE(o->error);
    EXPECT_EQ(o->error->code, ImErrorCode::invalidAppKey);

    // Registering again with a usable key replaces the refused one, so the errors below are about
    // the account and no longer about the key.
    ASSERT_FALSE(service.registerSDK(kAppKey, QString()));
    const struct {
        const char* user;
        const char* pass;
        ImErrorCode code;
    } cases[] = {{"", "x", ImErrorCode::invalidUsername},
                 {"alice", "", ImErrorCode::invalidPassword}};
    for (const auto& c : cases) {
        auto r = login(service, c.user, c.pass);
        ASSERT_TRUE(waitDone(r));
        ASSERT_TRUE(r->error);
        EXPECT_EQ(r->error->code, c.code) << c.user;
        EXPECT_FALSE(service.chatManager().isLoggedIn());
    }
}

// What a service answers later never reaches its asker once the service is gone: the asker may
// hold what went with it (a sign-in flow holds the chat manager itself).
TEST(ImServiceLifetime, NoAnswerComesAfterTheServiceIsGone) {
    // Lives outside the service's scope, so a completion that did come late would be counted
    // instead of writing to a dead variable.
    int answered = 0;
    {
        ImService service;
        ASSERT_FALSE(service.registerSDK(kAppKey, QString()));
        const auto count = [&answered](const ImLoginInfo&, const std::optional<ImError>&) {
            ++answered;
        };
        // None of these three calls needs the network to be answered: the user name is empty, and
        // nobody is signed in for the sign-off or the call.
        service.chatManager().asyncLogin(QString(), QStringLiteral("x"), count);
        service.chatManager().asyncLogoff(false, count);
        service.callManager().makeVoiceCall(
            QStringLiteral("bob"), std::chrono::seconds(50),
            [&answered](const std::shared_ptr<ImCallSession>&, const std::optional<ImError>&) {
                ++answered;
            });
        // The event loop does not turn inside this block, so the answers are still outstanding
        // when the service is destroyed at its end.
        EXPECT_EQ(answered, 0);
    }
    // Whatever was posted before this has run once this has.
    bool turned = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&turned] { turned = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return turned; }, 10000));
    EXPECT_EQ(answered, 0);
}

// A manager without a server answers every call with an error, later: none of those answers
// runs once that manager is gone either.
TEST(ImServiceLifetime, NoServerlessAnswerComesAfterItsManagerIsGone) {
    struct Serverless : kx::test::OfflineChatManager {
        bool isLoggedIn() const override { return false; }
    };
    int answered = 0;
    const auto ask = [&answered](ImChatManager& chat, ImCallManager& calls) {
        // The generic parameter pack fits the differing signatures of the completions, as only
        // their number matters. One round of ask() adds three.
        chat.fetchMyGroups([&answered](auto&&...) { ++answered; });
        chat.joinChatroom(QStringLiteral("room"), [&answered](auto&&...) { ++answered; });
        calls.makeVoiceCall(QStringLiteral("bob"), std::chrono::seconds(50),
                            [&answered](auto&&...) { ++answered; });
    };
    {
        // The answers come while the managers live...
        Serverless chat;
        ImCallManager calls;
        ask(chat, calls);
        // Without this half the zero below would prove nothing, as it would also hold for managers
        // that never answer.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 3; }, 10000));
    }
    answered = 0;
    {
        // ...and not once they are gone.
        Serverless chat;
        ImCallManager calls;
        ask(chat, calls);
        // Still zero while the managers live, so what is tested next is their destruction with
        // answers pending.
        EXPECT_EQ(answered, 0);
    }
    bool turned = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&turned] { turned = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return turned; }, 10000));
    EXPECT_EQ(answered, 0);
}

TEST_F(ImServiceTest, SignsInAndOut) {
    auto service = makeService();
    auto o = login(*service, bob, "bob&<pass>");
    ASSERT_TRUE(waitDone(o));
    ASSERT_FALSE(o->error) << o->error->description.toStdString();
    EXPECT_EQ(o->info.value("username").toString(), bob);
    EXPECT_EQ(o->info.value("domain").toString(), "store.kxinspect");
    // The login info is handed around the app, so the password must not travel in it.
    EXPECT_FALSE(o->info.contains("password"));
    EXPECT_TRUE(service->chatManager().isLoggedIn());
    EXPECT_EQ(service->chatManager().loginInfo(), o->info);

    auto off = logoff(*service);
    ASSERT_TRUE(waitDone(off));
    EXPECT_FALSE(off->error);
    EXPECT_FALSE(service->chatManager().isLoggedIn());
    // Signing out has to clear the stored info as well as the flag, or the former account would
    // still be readable.
    EXPECT_TRUE(service->chatManager().loginInfo().isEmpty());

    // Signing out again is no error.
    auto again = logoff(*service);
    ASSERT_TRUE(waitDone(again));
    EXPECT_FALSE(again->error);
}

TEST_F(ImServiceTest, RefusedAccountsAndUnreachableServers) {
    startOwnServer();  // it is stopped below
    auto service = makeService();
    // A wrong password and an unknown account have to give the same code. Both go through one
    // service, so a refusal must also leave it able to try again.
    const struct {
        QString user;
        const char* pass;
    } refused[] = {{alice, "wrong-pass"}, {QStringLiteral("nobody"), "whatever"}};
    for (const auto& c : refused) {
        auto o = login(*service, c.user, c.pass);
        ASSERT_TRUE(waitDone(o)) << c.user.toStdString();
        ASSERT_TRUE(o->error) << c.user.toStdString();
        EXPECT_EQ(o->error->code, ImErrorCode::authenticationFailure) << c.user.toStdString();
        EXPECT_FALSE(service->chatManager().isLoggedIn());
    }

    // Nothing listens: the socket's own reason.
    server->stop();
    // The password is right this time, so the failure can only come from the connection.
    auto o = login(*service, alice, "alice-pass");
    ASSERT_TRUE(waitDone(o));
    ASSERT_TRUE(o->error);
    EXPECT_EQ(o->error->code, ImErrorCode::serverNotReachable);
    EXPECT_FALSE(o->error->description.isEmpty());
}

TEST(ImServiceOptions, TheServerItsAuthorityAndTheCallPathsComeFromTheDefaults) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto certs = kx::sim::make_cloud_certs(folder.path().toStdString());
    const QString authority = QString::fromStdString(certs.ca_file);
    platform::UserDefaults defaults(folder.path() + QStringLiteral("/defaults.ini"));
    defaults.setString(QLatin1String(kImServerHostKey), QStringLiteral("127.0.0.2"));
    defaults.setInteger(QLatin1String(kImServerPortKey), 5333);
    defaults.setString(QLatin1String(kImServerCertificateKey), authority);
    ImService service;
    service.loadOptions(defaults);
    EXPECT_EQ(service.options().host, "127.0.0.2");
    EXPECT_EQ(service.options().port, 5333);
    // The key has not been set at this point, so this is the value used when the defaults say
    // nothing.
    EXPECT_FALSE(service.options().relayedCallsOnly) << "calls may go direct unless asked";
    EXPECT_EQ(service.options().trustedCertificates, QSslCertificate::fromPath(authority));
    // Guards the comparison above, which two empty lists would satisfy too.
    ASSERT_EQ(service.options().trustedCertificates.size(), 1);
    // A file that is no certificate adds nothing.
    defaults.setString(QLatin1String(kImServerCertificateKey), folder.path() + "/none.pem");
    // A fresh service, so that the empty list below comes from the unreadable path and not from an
    // earlier load being kept or cleared.
    ImService other;
    defaults.setBoolean(QLatin1String(kImRelayedCallsOnlyKey), true);
    other.loadOptions(defaults);
    EXPECT_TRUE(other.options().trustedCertificates.isEmpty());
    EXPECT_TRUE(other.options().relayedCallsOnly);
}

TEST(ImServiceTiming, ASilentServerEndsInTheTimeLimit) {
    QTcpServer silent;  // accepts, never speaks
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ImServiceOptions options;
    options.port = silent.serverPort();
    // Far below the 5 s allowed to waitDone, so it is the service's own limit that ends the login.
    options.loginTimeout = std::chrono::milliseconds(200);
    ImService service(options);
    ASSERT_FALSE(service.registerSDK(kAppKey, QString()));
    auto o = login(service, "alice", "alice-pass");
    ASSERT_TRUE(waitDone(o, 5000));
    ASSERT_TRUE(o->error);
    // The connection itself succeeds here, which is why the code differs from the
    // serverNotReachable of a port where nothing listens.
    EXPECT_EQ(o->error->code, ImErrorCode::serverTimeout);
    EXPECT_FALSE(service.chatManager().isLoggedIn());
}

TEST_F(ImServiceTest, SigningInElsewhereForcesTheFirstDeviceOut) {
    auto phone = makeService();
    auto tablet = makeService();
    ForcedOut watcher;
    ForcedOut leaver;  // removed by the delegate before it, during the event: gets nothing
    struct Remover : ImChatManagerDelegate {
        ImChatManager* manager = nullptr;
        ImChatManagerDelegate* other = nullptr;
        // Changes the delegate list while the manager is going through it, so the manager must
        // cope with an entry vanishing in the middle of an event.
        void loggedInElsewhere() override { manager->removeDelegate(other); }
    } remover;
    remover.manager = &phone->chatManager();
    remover.other = &leaver;
    // The order of adding matters: the remover has to be told before the leaver for the removal to
    // come in time, and the watcher shows that the event was delivered at all.
    phone->chatManager().addDelegate(&watcher);
    phone->chatManager().addDelegate(&remover);
    phone->chatManager().addDelegate(&leaver);

    auto first = login(*phone, alice, "alice-pass");
    // The phone's sign-in has to be complete before the tablet's begins, or it would be open which
    // of them came second and stays.
    ASSERT_TRUE(waitDone(first));
    ASSERT_FALSE(first->error);

    auto second = login(*tablet, alice, "alice-pass");
    ASSERT_TRUE(waitDone(second));
    ASSERT_FALSE(second->error);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.elsewhere > 0; }, 10000));
    // The wait ends at the first event; this adds that there was no second, and the next line that
    // it was not reported as a removed account.
    EXPECT_EQ(watcher.elsewhere, 1);
    EXPECT_EQ(watcher.removed, 0);
    EXPECT_EQ(leaver.elsewhere, 0);
    // The phone counts as signed out through the event alone, before anyone calls logoff.
    EXPECT_FALSE(phone->chatManager().isLoggedIn());
    EXPECT_TRUE(tablet->chatManager().isLoggedIn());

    // The home screen's answer: sign the chat account off, then tell the user.
    auto off = logoff(*phone);
    ASSERT_TRUE(waitDone(off));
    // Signing off a session that the server has already ended still succeeds, so the caller needs
    // no special path for it.
    EXPECT_FALSE(off->error);
    // The tablet keeps its session.
    EXPECT_TRUE(tablet->chatManager().isLoggedIn());
    // The phone's own sign-off must not raise the event a second time.
    EXPECT_EQ(watcher.elsewhere, 1);
    // Both delegates are declared after the phone and so are destroyed before it; without these
    // calls its manager would be left with pointers to dead objects. The leaver is already out,
    // taken off by the remover.
    phone->chatManager().removeDelegate(&watcher);
    phone->chatManager().removeDelegate(&remover);
}
