// A call client made of QXmpp alone (QXmppClient and QXmppCallManager, GStreamer for the media),
// with none of the app's code: the other party the app's calls are tested against, on loopback or
// across network namespaces behind NATs with a TURN server between them. It signs in, calls (or
// answers the first incoming call), sends a test tone (and, with video, a test picture), listens
// for the other side's tone, counts the other side's pictures, and says what happened on stdout,
// one line at a time:
//   signed-in | incoming <bare jid> | ringing | connected | ice-connected relayed|direct |
//   heard <hz> | video 10 | ended | timeout
// A line "quit" on stdin, or its end, hangs up, signs out and exits 0 (within 3 s); "ended" signs
// out and exits 0 as well (with --keep-going it waits for the next call instead: one more placed on
// the line "call", or the next incoming one); with --on-input it calls only on the line "call",
// and answers an incoming call only on the line "answer" (--call-on-input and --answer-on-input:
// one of the two); "hangup" ends the call that is on;
// "timeout" (nothing happened for --give-up-ms) exits 1; bad arguments exit 2. Errors and details
// go to stderr.
//
//   --host H --port P --domain D --ca PEMFILE --user U --password PW
//   [--call CALLEE] [--resource R] [--tone HZ] [--hear HZ] [--video]
//   [--turn-host H --turn-port P --turn-secret S] [--give-up-ms N] [--on-input]
//   [--call-on-input] [--answer-on-input] [--keep-going] [--verbose]
//
// The called party is CALLEE@D/mobile (the app's resource); while it is not signed in yet the
// call is placed again every half second. TURN credentials are made from the shared secret as the
// TURN server's REST scheme has them; the TURN server is the STUN server as well.
#include <QXmppCall.h>
#include <QXmppCallManager.h>
#include <QXmppCallStream.h>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppLogger.h>
#include <QXmppOutgoingClient.h>
#include <QXmppStun.h>
#include <QXmppUtils.h>
#include <gst/gst.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "jingle_watch.h"
#include "peer_media.h"

#ifdef KX_LSAN_SUPPRESSIONS
#include "lsan_suppressions.h"

// LeakSanitizer asks the program for its suppressions (what GStreamer and glib keep at exit).
extern "C" const char* __lsan_default_suppressions() {
    return kx_lsan_suppressions;
}
#endif

namespace {

using kx::test::JingleWatch;

constexpr int kCallAgainMs = 500;
constexpr int kQuitBoundMs = 3000;
constexpr int kSignOutBoundMs = 1000;
constexpr qint64 kTurnCredentialSeconds = 24 * 3600;

struct Options {
    QString host;
    quint16 port = 0;
    QString domain;
    QString ca;
    QString user;
    QString password;
    QString callee;  // empty: answer the first incoming call
    QString resource = QStringLiteral("mobile");
    int toneHz = 0;
    int hearHz = 0;
    bool video = false;
    bool verbose = false;        // QXmpp's own log to stderr
    bool callOnInput = false;    // calls when told to
    bool answerOnInput = false;  // answers when told to
    bool keepGoing = false;      // a call's end is not the peer's
    QString turnHost;
    quint16 turnPort = 0;
    QString turnSecret;
    int giveUpMs = 60000;
};

bool toNumber(const QString& text, int low, int high, int& out) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high) return false;
    out = value;
    return true;
}

std::optional<Options> parseOptions(const QStringList& args, QString& error) {
    Options o;
    int number = 0;
    for (int i = 1; i < args.size(); ++i) {
        const QString& key = args[i];
        const std::pair<const char*, std::vector<bool*>> flags[] = {
            {"--video", {&o.video}},
            {"--verbose", {&o.verbose}},
            {"--on-input", {&o.callOnInput, &o.answerOnInput}},
            {"--call-on-input", {&o.callOnInput}},
            {"--answer-on-input", {&o.answerOnInput}},
            {"--keep-going", {&o.keepGoing}},
        };
        const auto flag = std::find_if(std::begin(flags), std::end(flags), [&](const auto& f) {
            return key == QLatin1String(f.first);
        });
        if (flag != std::end(flags)) {
            for (bool* set : flag->second) *set = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            error = key + QStringLiteral(" wants a value");
            return std::nullopt;
        }
        const QString& value = args[++i];
        bool ok = true;
        if (key == QLatin1String("--host")) {
            o.host = value;
        } else if (key == QLatin1String("--port")) {
            ok = toNumber(value, 1, 65535, number);
            o.port = quint16(number);
        } else if (key == QLatin1String("--domain")) {
            o.domain = value;
        } else if (key == QLatin1String("--ca")) {
            o.ca = value;
        } else if (key == QLatin1String("--user")) {
            o.user = value;
        } else if (key == QLatin1String("--password")) {
            o.password = value;
        } else if (key == QLatin1String("--call")) {
            o.callee = value;
        } else if (key == QLatin1String("--resource")) {
            o.resource = value;
        } else if (key == QLatin1String("--tone")) {
            ok = toNumber(value, 20, 7000, o.toneHz);
        } else if (key == QLatin1String("--hear")) {
            ok = toNumber(value, 20, 7000, o.hearHz);
        } else if (key == QLatin1String("--turn-host")) {
            o.turnHost = value;
        } else if (key == QLatin1String("--turn-port")) {
            ok = toNumber(value, 1, 65535, number);
            o.turnPort = quint16(number);
        } else if (key == QLatin1String("--turn-secret")) {
            o.turnSecret = value;
        } else if (key == QLatin1String("--give-up-ms")) {
            ok = toNumber(value, 1, 3600 * 1000, o.giveUpMs);
        } else {
            error = QStringLiteral("unknown argument ") + key;
            return std::nullopt;
        }
        if (!ok) {
            error = QStringLiteral("bad value for ") + key + QStringLiteral(": ") + value;
            return std::nullopt;
        }
    }
    if (o.host.isEmpty() || !o.port || o.domain.isEmpty() || o.ca.isEmpty() || o.user.isEmpty() ||
        o.password.isEmpty() || o.resource.isEmpty()) {
        error = QStringLiteral("--host, --port, --domain, --ca, --user and --password are needed");
        return std::nullopt;
    }
    const bool anyTurn = !o.turnHost.isEmpty() || o.turnPort || !o.turnSecret.isEmpty();
    if (anyTurn && (o.turnHost.isEmpty() || !o.turnPort || o.turnSecret.isEmpty())) {
        error = QStringLiteral("--turn-host, --turn-port and --turn-secret go together");
        return std::nullopt;
    }
    return o;
}

void say(const QByteArray& line) {
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

void complain(const QString& text) {
    std::fprintf(stderr, "bare call peer: %s\n", qUtf8Printable(text));
}

// An address, or the first IPv4 address of a name (looked up once, at start).
QHostAddress addressOf(const QString& host) {
    const QHostAddress address(host);
    if (!address.isNull()) return address;
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress& a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) return a;
    return info.addresses().isEmpty() ? QHostAddress() : info.addresses().first();
}

class CallPeer {
public:
    explicit CallPeer(Options options);
    ~CallPeer();
    CallPeer(const CallPeer&) = delete;
    CallPeer& operator=(const CallPeer&) = delete;

    // Connects; false (said on stderr) when it cannot even start.
    bool start();

private:
    bool caller() const { return !o_.callee.isEmpty(); }
    QString calleeJid() const {
        return o_.callee + QLatin1Char('@') + o_.domain + QStringLiteral("/mobile");
    }
    // Prints a line of progress; the give-up time starts again.
    void step(const QByteArray& line);
    void placeCall();
    void onIncoming(QXmppCall* call);
    void follow(QXmppCall* call);
    void attachStream(QXmppCallStream* stream);
    void watchIce(QXmppCallStream& stream);
    void reportIce();
    void onCallError(const QString& from);
    void onFinished();
    void readInput();
    void quit();
    void finish(int code);

    Options o_;
    // Every connection of ours goes through a context: gone first when this ends.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
    std::unique_ptr<QObject> callContext_;  // the current call's
    QXmppLogger logger_;
    QXmppClient client_;
    QXmppCallManager* manager_ = nullptr;  // owned by the client
    JingleWatch* watch_ = nullptr;         // owned by the client
    QPointer<QXmppCall> call_;
    std::set<int> attached_;  // the current call's streams with media
    QTimer giveUp_;
    QSocketNotifier input_{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray inputLine_;
    bool ringing_ = false;
    bool connected_ = false;
    bool iceReported_ = false;
    bool relayed_ = false;
    bool quitting_ = false;
    bool finishing_ = false;
};

CallPeer::CallPeer(Options options) : o_(std::move(options)) {
    giveUp_.setSingleShot(true);
    giveUp_.setInterval(o_.giveUpMs);
    QObject* ctx = context_.get();
    QObject::connect(&giveUp_, &QTimer::timeout, ctx, [this] {
        say("timeout");
        if (call_) kx::test::stopPeerPipeline(*call_);
        finish(1);
    });
    QObject::connect(&input_, &QSocketNotifier::activated, ctx, [this] { readInput(); });
}

CallPeer::~CallPeer() {
    callContext_.reset();
    context_.reset();
    if (call_) kx::test::stopPeerPipeline(*call_);
}

bool CallPeer::start() {
    const QList<QSslCertificate> authority = QSslCertificate::fromPath(o_.ca);
    if (authority.isEmpty()) {
        complain(QStringLiteral("no certificate in ") + o_.ca);
        return false;
    }
    watch_ = new JingleWatch;
    client_.insertExtension(0, watch_);  // in front of the call manager
    manager_ = new QXmppCallManager;
    client_.addExtension(manager_);
    if (!o_.turnHost.isEmpty()) {
        const QHostAddress turn = addressOf(o_.turnHost);
        if (turn.isNull()) {
            complain(QStringLiteral("no address for ") + o_.turnHost);
            return false;
        }
        const QString user =
            QString::number(QDateTime::currentSecsSinceEpoch() + kTurnCredentialSeconds) +
            QLatin1Char(':') + o_.user;
        const QByteArray password =
            QMessageAuthenticationCode::hash(user.toUtf8(), o_.turnSecret.toUtf8(),
                                             QCryptographicHash::Sha1)
                .toBase64();
        manager_->setStunServer(turn, o_.turnPort);
        manager_->setTurnServer(turn, o_.turnPort);
        manager_->setTurnUser(user);
        manager_->setTurnPassword(QString::fromLatin1(password));
    }

    QObject* ctx = context_.get();
    if (o_.verbose) {
        logger_.setLoggingType(QXmppLogger::SignalLogging);
        logger_.setMessageTypes(QXmppLogger::AnyMessage);
        QObject::connect(&logger_, &QXmppLogger::message, ctx,
                         [](QXmppLogger::MessageType, const QString& text) { complain(text); });
        client_.setLogger(&logger_);
    }
    watch_->onError = [this](const QString& from) { onCallError(from); };
    watch_->onTerminate = [this](const QString& sid) {
        // QXmpp closes the session's sockets next: the media stops first.
        if (call_ && call_->sid() == sid) kx::test::stopPeerPipeline(*call_);
    };
    QObject::connect(&client_, &QXmppClient::connected, ctx, [this] {
        step("signed-in");
        if (caller() && !o_.callOnInput) placeCall();
    });
    QObject::connect(&client_, &QXmppClient::error, ctx, [this](QXmppClient::Error error) {
        complain(QStringLiteral("connection error %1: %2")
                     .arg(int(error))
                     .arg(client_.socketErrorString()));
        if (!call_) finish(1);  // a call ends on its own (the call manager hangs it up)
    });
    QObject::connect(manager_, &QXmppCallManager::callReceived, ctx,
                     [this](QXmppCall* call) { onIncoming(call); });

    QXmppConfiguration config;
    config.setHost(o_.host);
    config.setPort(o_.port);
    config.setDomain(o_.domain);
    config.setUser(o_.user);
    config.setPassword(o_.password);
    config.setResource(o_.resource);
    config.setAutoReconnectionEnabled(false);
    config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
    config.setIgnoreSslErrors(false);
    config.setCaCertificates(authority);
    // QXmpp checks the server's certificate against the host it connects to, which may be an
    // address: the certificate is the domain's. The name is set once connected (connecting
    // forgets it), before the stream turns to TLS.
    if (auto* stream = client_.findChild<QXmppOutgoingClient*>(); stream && stream->socket()) {
        QSslSocket* socket = stream->socket();
        QObject::connect(socket, &QSslSocket::connected, ctx,
                         [this, socket] { socket->setPeerVerifyName(o_.domain); });
    }
    giveUp_.start();
    client_.connectToServer(config);
    return true;
}

void CallPeer::step(const QByteArray& line) {
    say(line);
    if (!finishing_) giveUp_.start();
}

void CallPeer::placeCall() {
    if (finishing_ || quitting_) return;
    QXmppCall* call = manager_->call(calleeJid());
    if (!call) {
        complain(QStringLiteral("cannot call ") + calleeJid());
        finish(1);
        return;
    }
    follow(call);
}

void CallPeer::onIncoming(QXmppCall* call) {
    if (call_ || finishing_ || quitting_) {
        call->hangup();  // one call at a time
        return;
    }
    step("incoming " + QXmppUtils::jidToBareJid(call->jid()).toUtf8());
    follow(call);
    if (!o_.answerOnInput) call->accept();
}

void CallPeer::follow(QXmppCall* call) {
    call_ = call;
    attached_.clear();
    ringing_ = connected_ = iceReported_ = relayed_ = false;
    callContext_ = std::make_unique<QObject>();
    QObject* ctx = callContext_.get();
    QObject::connect(call, &QXmppCall::streamCreated, ctx,
                     [this](QXmppCallStream* stream) { attachStream(stream); });
    for (QXmppCallStream* stream : {call->audioStream(), call->videoStream()})
        if (stream) attachStream(stream);
    QObject::connect(call, &QXmppCall::ringing, ctx, [this] {
        if (std::exchange(ringing_, true)) return;
        step("ringing");
    });
    QObject::connect(call, &QXmppCall::connected, ctx, [this] {
        if (std::exchange(connected_, true)) return;
        // An answer may come before the ring (the answering side sends both at once).
        if (caller() && !std::exchange(ringing_, true)) step("ringing");
        step("connected");
        if (caller() && o_.video && call_) call_->addVideo();
    });
    QObject::connect(call, &QXmppCall::stateChanged, ctx, [this](QXmppCall::State state) {
        // QXmpp's own hang-up closes the sockets once it is answered or given up.
        if (state == QXmppCall::DisconnectingState && call_) kx::test::stopPeerPipeline(*call_);
    });
    QObject::connect(call, &QXmppCall::finished, ctx, [this] { onFinished(); });
}

void CallPeer::attachStream(QXmppCallStream* stream) {
    if (!call_ || !attached_.insert(stream->id()).second) return;
    kx::test::PeerMediaOptions media;
    media.toneHz = o_.toneHz;
    media.hearHz = o_.hearHz;
    media.sendVideo = o_.video;
    // Runs on the main thread; the context says whether this peer is still there.
    const QPointer<QObject> alive = context_.get();
    kx::test::attachPeerMedia(*stream, call_->pipeline(), media,
                              [this, alive](const QByteArray& line) {
                                  if (alive) step(line);
                              });
    if (stream->media() == QLatin1String("audio")) watchIce(*stream);
}

void CallPeer::watchIce(QXmppCallStream& stream) {
    auto* ice = stream.findChild<QXmppIceConnection*>();
    if (!ice) {
        complain(QStringLiteral("the sound stream has no ICE connection"));
        return;
    }
    QObject* ctx = callContext_.get();
    if (o_.verbose)  // the connection (with its components' messages) does not reach the client's
                     // log
        QObject::connect(ice, &QXmppLoggable::logMessage, ctx,
                         [](QXmppLogger::MessageType, const QString& text) { complain(text); });
    // QXmpp names the chosen pair only in its log: "ICE pair selected <remote> (relayed)" when
    // this end's candidate is a relay, "... (local ...)" otherwise; the other end's relays are
    // known from its candidates.
    for (QXmppIceComponent* component : ice->findChildren<QXmppIceComponent*>()) {
        QObject::connect(component, &QXmppLoggable::logMessage, ctx,
                         [this](QXmppLogger::MessageType, const QString& text) {
                             static const QLatin1String kSelected("ICE pair selected ");
                             const int at = text.indexOf(kSelected);
                             if (at < 0 || !call_) return;
                             const int from = at + kSelected.size();
                             const int end = text.indexOf(QLatin1String(" ("), from);
                             const QString remote = text.mid(from, end < 0 ? -1 : end - from);
                             if (text.contains(QLatin1String(" (relayed)")) ||
                                 watch_->isRemoteRelay(call_->sid(), remote))
                                 relayed_ = true;
                         });
    }
    QObject::connect(ice, &QXmppIceConnection::connected, ctx, [this] { reportIce(); });
    if (ice->isConnected()) reportIce();
}

void CallPeer::reportIce() {
    if (std::exchange(iceReported_, true)) return;
    step(relayed_ ? "ice-connected relayed" : "ice-connected direct");
}

void CallPeer::onCallError(const QString& from) {
    // The called party is not signed in yet: its server answers the call's request with an error.
    // QXmpp waits on; the attempt is dropped and the call placed again.
    if (!caller() || !call_ || ringing_ || connected_ || from != calleeJid()) return;
    QXmppCall* old = call_;
    call_ = nullptr;
    callContext_.reset();
    kx::test::stopPeerPipeline(*old);
    old->hangup();
    complain(QStringLiteral("%1 is not there yet; calling again").arg(from));
    QTimer::singleShot(kCallAgainMs, context_.get(), [this] { placeCall(); });
}

void CallPeer::onFinished() {
    if (call_) kx::test::stopPeerPipeline(*call_);
    callContext_.reset();
    step("ended");
    if (o_.keepGoing && !quitting_) {
        // Ready for the next call; the one that ended goes.
        if (call_) call_->deleteLater();
        call_ = nullptr;
        return;
    }
    finish(0);
}

void CallPeer::readInput() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {  // the end of the input (or it is gone)
        input_.setEnabled(false);
        quit();
        return;
    }
    inputLine_.append(buffer, int(n));
    for (int end = inputLine_.indexOf('\n'); end >= 0; end = inputLine_.indexOf('\n')) {
        const QByteArray line = inputLine_.left(end).trimmed();
        inputLine_.remove(0, end + 1);
        if (line == "quit") quit();
        // Told to: the call placed, or the incoming one answered.
        if (line == "call" && caller() && !call_) placeCall();
        if (line == "answer" && call_ && call_->direction() == QXmppCall::IncomingDirection &&
            !connected_)
            call_->accept();
        if (line == "hangup" && call_) {
            kx::test::stopPeerPipeline(*call_);
            call_->hangup();  // "ended" follows when it is finished
        }
    }
    if (inputLine_.size() > 4096) inputLine_.clear();  // no line is that long
}

void CallPeer::quit() {
    if (std::exchange(quitting_, true)) return;
    QTimer::singleShot(kQuitBoundMs, context_.get(), [] { QCoreApplication::exit(0); });
    if (call_ && call_->state() != QXmppCall::FinishedState) {
        kx::test::stopPeerPipeline(*call_);
        call_->hangup();  // "ended" follows when it is finished
        return;
    }
    finish(0);
}

void CallPeer::finish(int code) {
    if (std::exchange(finishing_, true)) return;
    giveUp_.stop();
    if (client_.state() == QXmppClient::DisconnectedState) {
        QCoreApplication::exit(code);
        return;
    }
    QObject* ctx = context_.get();
    QObject::connect(&client_, &QXmppClient::disconnected, ctx,
                     [code] { QCoreApplication::exit(code); });
    QTimer::singleShot(kSignOutBoundMs, ctx, [code] { QCoreApplication::exit(code); });
    client_.disconnectFromServer();
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    QCoreApplication app(argc, argv);
    QString error;
    const std::optional<Options> options = parseOptions(app.arguments(), error);
    if (!options) {
        complain(error);
        return 2;
    }
    int code = 1;
    {
        CallPeer peer(*options);
        if (peer.start()) code = app.exec();
    }
    return code;
}
