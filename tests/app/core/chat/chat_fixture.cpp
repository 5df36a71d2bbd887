#include "chat_fixture.h"

namespace kx::test {

namespace {
constexpr const char* kAppKey = "kxinspect#store";  // the domain "store.kxinspect"
}

ChatPeer::~ChatPeer() {
    // Gone with the case's end, writing nothing more: what a case hooked onto its connection may
    // point at what the case's end already took.
    kill();
}

namespace {
// How late the service's completion of a sign-in may come after its own time limit ran out.
constexpr std::chrono::milliseconds kCompletionGrace = kAnswerGrace;
// The rounds of the catch-up a sign-in runs (before and after it shows itself available), each
// at least one archive page, each page ended by the service's own request limit at the latest.
constexpr int kCatchUpRounds = 2;
}  // namespace

bool ChatPeer::signInOnly() {
    bool done = false;
    std::optional<app::ImError> error;
    chat().asyncLogin(user, password,
                      [&](const app::ImLoginInfo&, const std::optional<app::ImError>& e) {
                          done = true;
                          error = e;
                      });
    const auto loginWithin = service->options().loginTimeout + kCompletionGrace;
    return QTest::qWaitFor([&] { return done; }, int(loginWithin.count())) && !error;
}

bool ChatPeer::signIn(std::chrono::milliseconds serverWork) {
    if (!signInOnly()) return false;
    const auto caughtUpWithin =
        kCatchUpRounds * service->options().requestTimeout + kCompletionGrace + serverWork;
    return QTest::qWaitFor([&] { return xmpp().isCaughtUp(); }, int(caughtUpWithin.count()));
}

void ChatPeer::quit() {
    if (!service) return;
    service->chatManager().removeDelegate(&events);
    // The app's end: the session is ended as the protocol says (when the connection is up).
    service->applicationWillTerminate();
    service.reset();
    // Let the old client's deferred deletion run before the next service starts.
    QTest::qWait(20);
}

void ChatPeer::quitAfterTheEventLoop() {
    if (!service) return;
    service->chatManager().removeDelegate(&events);
    service->applicationWillTerminate();
    service.reset();
    // The process ends here: what was to be deleted goes, and no event is handled before.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ChatPeer::kill() {
    if (!service) return;
    service->chatManager().removeDelegate(&events);
    // Gone without a word: the server keeps the session for a resumption.
    service.reset();
    QTest::qWait(20);
}

namespace {
// Owned here so that the server ends with the program (its folder removed) after the last test.
std::unique_ptr<kx::sim::prosody_server_t>& chatFixtureServer() {
    static std::unique_ptr<kx::sim::prosody_server_t> server;
    return server;
}
int chatFixtureCasesStarted = 0;

kx::sim::prosody_options_t chatFixtureServerOptions() {
    kx::sim::prosody_options_t o;
    o.domain = "store.kxinspect";
    return o;
}
}  // namespace

kx::sim::prosody_server_t& ChatTest::sharedServer() {
    auto& server = chatFixtureServer();
    if (!server) server = std::make_unique<kx::sim::prosody_server_t>(chatFixtureServerOptions());
    return *server;
}

void ChatTest::SetUpTestSuite() {
    sharedServer();
}

void ChatTest::SetUp() {
    ASSERT_TRUE(data.isValid());
    server = &sharedServer();
    caseNumber_ = ++chatFixtureCasesStarted;
}

void ChatTest::TearDown() {
    accounts_.clear();
    ownServer_.reset();
    server = nullptr;
}

void ChatTest::startOwnServer(std::size_t stanzaSizeLimit, bool tls) {
    ASSERT_TRUE(accounts_.empty()) << "accounts were made on the shared server already";
    kx::sim::prosody_options_t o = chatFixtureServerOptions();
    o.stanza_size_limit = stanzaSizeLimit;
    o.tls = tls;
    ownServer_ = std::make_unique<kx::sim::prosody_server_t>(o);
    server = ownServer_.get();
}

void ChatTest::startOwnServer(const std::function<void(kx::sim::prosody_options_t&)>& adjust) {
    ASSERT_TRUE(accounts_.empty()) << "accounts were made on the shared server already";
    kx::sim::prosody_options_t o = chatFixtureServerOptions();
    if (adjust) adjust(o);
    ownServer_ = std::make_unique<kx::sim::prosody_server_t>(o);
    server = ownServer_.get();
}

QString ChatTest::account(const QString& role) {
    auto it = accounts_.find(role);
    if (it != accounts_.end()) return it->second;
    const QString name = role + QString::number(caseNumber_);
    server->add_account({name.toStdString(), (name + QStringLiteral("-pass")).toStdString()});
    return accounts_.emplace(role, name).first->second;
}

QStringList ChatTest::accounts(const QStringList& roles) {
    QStringList names;
    for (const QString& role : roles) names << account(role);
    return names;
}

app::ImServiceOptions ChatTest::options(quint16 port) const {
    app::ImServiceOptions o;
    o.port = port ? port : server->port();
    // The sign-in's limit is the app's own: a loaded machine takes longer than a few seconds to
    // make a TLS connection and sign in, and a case's sign-in is awaited by this limit.
    o.reconnectDelay = std::chrono::milliseconds(100);
    // A bound, not a wait: a group made with 199 members takes the server several seconds on
    // a loaded machine, well below this. The cases' waits for a request derive from it.
    o.requestTimeout = std::chrono::milliseconds(15000);
    // A peer's end waits this long at most for the server to close its session (a case may leave
    // its connection held).
    o.logoffTimeout = std::chrono::milliseconds(2000);
    o.dataFolder = data.path();
    // The server's throw-away authority: the connection is checked as the app's is.
    o.trustedCertificates = QSslCertificate::fromPath(QString::fromStdString(server->ca_file()));
    return o;
}

std::unique_ptr<ChatPeer> ChatTest::makePeer(const QString& role, quint16 port) {
    return makePeer(role, options(port));
}

std::unique_ptr<ChatPeer> ChatTest::makePeer(const QString& role,
                                             const app::ImServiceOptions& options) {
    auto peer = std::make_unique<ChatPeer>();
    peer->user = account(role);
    peer->password = peer->user + QStringLiteral("-pass");
    peer->service = std::make_unique<app::ImService>(options);
    EXPECT_FALSE(peer->service->registerSDK(kAppKey, QString()));
    peer->chat().addDelegate(&peer->events);
    return peer;
}

std::unique_ptr<ChatPeer> ChatTest::makeAnotherDevice(const QString& role, quint16 port) {
    return makeAnotherDevice(role, options(port));
}

std::unique_ptr<ChatPeer> ChatTest::makeAnotherDevice(const QString& role,
                                                      app::ImServiceOptions options) {
    otherDevices_.push_back(std::make_unique<QTemporaryDir>());
    EXPECT_TRUE(otherDevices_.back()->isValid());
    options.dataFolder = otherDevices_.back()->path();
    return makePeer(role, options);
}

app::ImMessagePtr textMessage(const QString& to, const QString& text, const QVariantMap& ext) {
    auto m = std::make_shared<app::ImMessage>();
    m->to = to;
    app::ImMessageBody b;
    b.type = app::ImMessageBodyType::text;
    b.text = text;
    m->bodies.push_back(b);
    m->ext = ext;
    return m;
}

std::shared_ptr<app::ImGroup> makeGroup(ChatPeer& owner, const QString& subject,
                                        const QStringList& members) {
    bool made = false;
    std::shared_ptr<app::ImGroup> group;
    app::ImGroupStyleSetting setting;
    setting.groupMaxUsersCount = 50;
    owner.chat().createGroup(subject, QString(), members, QString(), setting,
                             [&](const std::shared_ptr<app::ImGroup>& g, const auto& e) {
                                 made = true;
                                 if (!e) group = g;
                             });
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return made; }, waitMs(requestBound(owner.service->options()))));
    return group;
}

std::optional<app::ImError> joinChatroom(ChatPeer& peer, const QString& id) {
    bool done = false;
    std::optional<app::ImError> error;
    peer.chat().joinChatroom(id, [&](const auto&, const std::optional<app::ImError>& e) {
        done = true;
        error = e;
    });
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return done; }, waitMs(requestBound(peer.service->options()))));
    return error;
}

std::vector<app::ImMessagePtr> stored(ChatPeer& peer, const QString& chatter) {
    auto future = peer.chat().loadMessagesBefore(chatter, std::numeric_limits<qint64>::max(),
                                                 1000000, nullptr, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); },
                                waitMs(storeReadBound(peer.service->options()))));
    return future.isFinished() ? future.result() : std::vector<app::ImMessagePtr>{};
}

}  // namespace kx::test
