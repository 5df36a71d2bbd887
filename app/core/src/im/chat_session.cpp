#include "im/chat_session.h"

#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppLogger.h>
#include <QXmppOutgoingClient.h>
#include <QXmppPresence.h>

#include <QCoreApplication>
#include <QSslSocket>
#include <QTimer>
#include <QXmlStreamReader>
#include <algorithm>
#include <utility>

#include "core/app_log.h"
#include "core/im_service.h"
#include "im/ack_tracker.h"
#include "im/message_store.h"
#include "im/resumption_record.h"
#include "im/stanza_codec.h"
#include "im/store_lock.h"
#include "im/stream_guard.h"
#include "platform/network_watch.h"

namespace kx::app::im {
namespace {

// Whether a top-level element of the stream is one of stream management's answers to an enable
// or a resume.
bool isStreamManagementAnswer(const QByteArray& xml) {
    const QByteArray local = streamElementName(xml);
    return local == "enabled" || local == "failed" || local == "resumed";
}

}  // namespace

ChatSession::ChatSession(const ImService& service, QObject* context, QString markKey, Host& host)
    : service_(service),
      context_(context),
      markKey_(std::move(markKey)),
      host_(host),
      networkWatch_(std::make_unique<platform::NetworkWatch>()) {
    QObject::connect(networkWatch_.get(), &platform::NetworkWatch::cameUp, context_,
                     [this] { networkCameUp(); });
}

ChatSession::~ChatSession() {
    close();
}

void ChatSession::close() {
    // The client may already have gone with the application object it hangs on.
    delete client_.data();
}

QXmppClient* ChatSession::client() const {
    return client_.data();
}

QXmppClient* ChatSession::linkedClient() const {
    return client_ && client_->isConnected() ? client_.data() : nullptr;
}

void ChatSession::flush() {
    if (socket_) socket_->flush();
}

bool ChatSession::onItsConnection() const {
    return client_ && ((client_->isConnected() && state_ == State::loggedIn) ||
                       (state_ == State::reconnecting && resuming_));
}

void ChatSession::showAvailable() {
    available_ = true;
    if (client_) client_->setClientPresence(QXmppPresence(QXmppPresence::Available));
    // A later run that resumes this session shows no presence once more.
    keepRecord();
}

std::shared_ptr<UnstoredStanzas::Pending> ChatSession::pendingNow() {
    return unstored_.take(serverHandled());
}

bool ChatSession::leftToEarlierRun(bool entered, bool stamped) const {
    return inEarlierRunsRooms_ && (!entered || (!earlierQueueCame_ && stamped));
}

bool ChatSession::ownsStore() {
    const StoreLock* lock = host_.storeLock();
    return lock && lock->held();
}

QXmppClient& ChatSession::makeClient() {
    dropClient();
    // A new client has no stream a server could keep, and counts afresh.
    resumable_ = false;
    resuming_ = false;
    taken_ = false;
    probeBindId_.clear();
    probePingId_.clear();
    resumingEarlierRun_ = false;
    inEarlierRunsRooms_ = false;
    earlierQueueCame_ = true;
    resumeId_.clear();
    managed_ = false;
    inBase_ = 0;
    outBase_ = 0;
    unstored_.restart();
    ackGiven_ = 0;
    // A child of the application, so that it never outlives the event loop it runs on.
    client_ = new QXmppClient(QCoreApplication::instance());
    QXmppClient* c = client_;
    // The logger reports sent and received data to the acknowledgement counter only; nothing
    // is written anywhere (the data carry the sign-in exchange).
    // The guard reads every received byte before QXmpp does; without it nothing is connected.
    guard_ = StreamGuard::attach(*c, StreamLimits{}, markKey_);
    if (guard_) guard_->setWithhold([this](const QByteArray& xml) { return withholds(xml); });
    socket_ = nullptr;
    if (auto* stream = c->findChild<QXmppOutgoingClient*>(QString(), Qt::FindDirectChildrenOnly))
        socket_ = stream->socket();
    // The logger reports sent data to the acknowledgement counter only; nothing is written
    // anywhere (the data carry the sign-in exchange).
    auto* logger = new QXmppLogger(c);
    logger->setLoggingType(QXmppLogger::NoLogging);
    c->setLogger(logger);
    acks_ = new AckTracker(service_.options().connectionTiming.ackTimeout, c);
    acks_->attach(*logger);
    QObject::connect(acks_, &AckTracker::confirmed, c,
                     [this](const QString& id) { host_.serverAcked(id); });
    QObject::connect(acks_, &AckTracker::stalled, c, [this] {
        // Only a connection in use can be found dead (what is owed waits for a resumption).
        if (state_ == State::loggedIn)
            lostWithoutAWord(QStringLiteral("the server did not acknowledge in time"));
    });
    if (socket_)
        QObject::connect(socket_, &QSslSocket::connected, acks_, &AckTracker::streamStarting);
    if (guard_) {
        // The acknowledgement counter reads what `onStreamElement` did not refuse.
        QObject::connect(guard_, &StreamGuard::element, c,
                         [this](const QByteArray& xml) { onStreamElement(xml); });
        QObject::connect(guard_, &StreamGuard::refused, c,
                         [this](const QString& reason, const QByteArray& head) {
                             host_.streamRefused(head);
                             // A resumed stream would bring what broke the limits again.
                             resumable_ = false;
                             forgetRecord();
                             connectionLost(reason);
                         });
    }
    host_.addExtensions(*c);
    QObject::connect(c, &QXmppClient::connected, c, [this] { onConnected(); });
    QObject::connect(c, &QXmppClient::disconnected, c, [this] { onDisconnected(); });
    QObject::connect(c, &QXmppClient::error, c, [this](QXmppClient::Error e) { onError(int(e)); });
    host_.connectHandlers(*c);
    return *c;
}

void ChatSession::dropClient(bool now) {
    if (!client_) return;
    // What waits on the old connection's rooms ends now, with an error (its signals are cut
    // below, before it could tell of its end).
    host_.roomsEnded();
    QXmppClient* old = client_;
    client_ = nullptr;
    QObject::disconnect(old, nullptr, nullptr, nullptr);
    for (QObject* child : old->children()) QObject::disconnect(child, nullptr, old, nullptr);
    old->disconnectFromServer();
    // At the app's end nothing of it may outlive this object (the event loop may not run again).
    if (now)
        delete old;
    else
        old->deleteLater();
}

void ChatSession::later(ImLoginCompletion completion, const ImLoginInfo& info,
                        const std::optional<ImError>& error) {
    if (!completion) return;
    // Through the manager's own context: a completion never runs once the manager is gone (it
    // may hold what went with it).
    QTimer::singleShot(0, context_, [completion = std::move(completion), info, error] {
        completion(info, error);
    });
}

void ChatSession::signIn(const QString& username, const QString& password,
                         ImLoginCompletion completion) {
    if (service_.domain().isEmpty())
        return later(std::move(completion), {},
                     ImError{ImErrorCode::invalidAppKey,
                             QStringLiteral("No usable app key is registered.")});
    if (username.isEmpty())
        return later(std::move(completion), {},
                     ImError{ImErrorCode::invalidUsername, QStringLiteral("No chat account.")});
    if (password.isEmpty())
        return later(std::move(completion), {},
                     ImError{ImErrorCode::invalidPassword, QStringLiteral("No chat password.")});

    // A new sign-in replaces whatever session or attempt there was.
    if (pendingLogin_)
        finishLogin(
            ImError{ImErrorCode::serverError, QStringLiteral("Replaced by a newer sign-in.")});
    if (pendingLogoff_) finishLogoff();
    host_.signingIn();
    state_ = State::loggingIn;  // before disconnecting: the old session's end is no event
    probeFirst_ = false;
    info_.clear();

    const ImServiceOptions& o = service_.options();
    makeClient();
    QXmppConfiguration config;
    config.setHost(o.host);
    config.setPort(o.port);
    config.setDomain(service_.domain());
    config.setUser(username);
    config.setPassword(password);
    config.setResource(o.resource);
    config.setAutoReconnectionEnabled(false);
    config.setAutoAcceptSubscriptions(false);
    // Always TLS, with the server's certificate checked: a server (or a network) that offers no
    // encryption is refused. The account is proven by SCRAM inside it.
    config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
    config.setIgnoreSslErrors(false);
    config.setCaCertificates(o.trustedCertificates);
    config.setSaslAuthMechanism(QStringLiteral("SCRAM-SHA-1"));
    config.setKeepAliveInterval(int(o.connectionTiming.keepAliveInterval.count()));
    config.setKeepAliveTimeout(int(o.connectionTiming.keepAliveTimeout.count()));
    config_ = std::make_unique<QXmppConfiguration>(config);

    // Whether a sign-in is pending is whether it has a completion: a caller that wants none still
    // has its sign-in carried through.
    pendingLogin_ =
        completion ? std::move(completion)
                   : ImLoginCompletion([](const ImLoginInfo&, const std::optional<ImError>&) {});
    pendingInfo_ = ImLoginInfo{{QStringLiteral("username"), username},
                               {QStringLiteral("resource"), o.resource},
                               {QStringLiteral("domain"), service_.domain()}};
    failedAttempts_ = 0;
    earlierRunCuts_ = 0;
    host_.openStore(username);
    qCInfo(kxAppLog) << "chat sign-in of" << username << "at" << o.host << o.port;
    // A stream an earlier run left (it was killed, or ended while its connection was down) may
    // still be kept by the server: it is resumed rather than signed in afresh, which would make
    // the server first take the kept session out of every room it is in.
    const std::uint64_t login = ++loginSerial_;
    host_.store()->mark(kResumeMark, context_, [this, login](const QString& record) {
        if (login != loginSerial_ || state_ != State::loggingIn || !pendingLogin_) return;
        resumeEarlierRun(record);
    });
}

// Connects the current client with its configuration, under the sign-in time limit.
void ChatSession::connectClient() {
    if (!client_) return;
    resuming_ = false;
    ++streamSerial_;
    host_.connecting();
    available_ = false;
    if (!guard_) {
        // Never connected unguarded: what the server sends would reach QXmpp's parser unread.
        qCWarning(kxAppLog) << "chat connection not made: its received data cannot be checked";
        if (state_ == State::loggingIn)
            finishLogin(ImError{ImErrorCode::serverError,
                                QStringLiteral("The chat connection cannot be checked.")});
        else
            state_ = State::loggedOut;
        return;
    }
    const std::uint64_t attempt = ++attempt_;
    QTimer::singleShot(service_.options().loginTimeout, client_, [this, attempt] {
        if (attempt != attempt_) return;
        if (state_ == State::loggingIn) {
            finishLogin(ImError{ImErrorCode::serverTimeout,
                                QStringLiteral("The chat server did not answer in time.")});
            // Not left off line: a busy server answers a later try.
            signInAgainLater(QStringLiteral("the server did not answer in time"));
        } else if (state_ == State::reconnecting && client_ && !client_->isConnected()) {
            onError(int(QXmppClient::SocketError));
        }
    });
    if (!config_) return;
    // A stream an earlier run left is asked for once signed in (`answersResumption`); QXmpp's
    // presence then goes to the account itself: the session keeps the one it had.
    if (resumingEarlierRun_) {
        resuming_ = true;
        client_->connectToServer(*config_, resumptionPresence());
        return;
    }
    // Unavailable until the catch-up has its results: the server holds back what it kept
    // offline, which would otherwise race the archive's copies of it.
    client_->connectToServer(*config_, QXmppPresence(QXmppPresence::Unavailable));
}

std::chrono::milliseconds ChatSession::nextPause() {
    const ImServiceOptions& o = service_.options();
    std::chrono::milliseconds pause = o.reconnectDelay;
    for (int i = 0; i < failedAttempts_ && pause < o.reconnectDelayLimit; ++i) pause *= 2;
    ++failedAttempts_;
    return std::min(pause, o.reconnectDelayLimit);
}

// The sign-in's completion has told of the failure; the account is signed in again later, as a
// lost connection is made again, until it is or the user signs out (or in anew).
void ChatSession::signInAgainLater(const QString& why) {
    if (!config_ || pendingInfo_.isEmpty()) return;
    dropClient();
    state_ = State::reconnecting;
    const std::chrono::milliseconds pause = nextPause();
    qCInfo(kxAppLog).noquote() << "chat sign-in not made:" << why << "- trying again in"
                               << pause.count() << "ms";
    retryAfter(pause, [this] {
        makeClient();
        connectClient();
    });
}

// The retry runs when the pause ran out, or at once when the system says the network came back
// (`networkCameUp`), whichever is first; a later attempt or a change of state drops it.
void ChatSession::retryAfter(std::chrono::milliseconds pause, std::function<void()> retry) {
    const std::uint64_t attempt = ++attempt_;
    pausedRetry_ = [this, attempt, retry = std::move(retry)] {
        if (attempt != attempt_ || state_ != State::reconnecting) return;
        retry();
    };
    QTimer::singleShot(pause, context_, [this, attempt] {
        if (attempt == attempt_ && pausedRetry_) std::exchange(pausedRetry_, nullptr)();
    });
}

void ChatSession::networkCameUp() {
    if (!pausedRetry_ || state_ != State::reconnecting) return;
    // The failures were the network's absence: the next pause starts short again.
    failedAttempts_ = 0;
    // At once, unless the network's word cut a pause short less than a shortest pause ago (a
    // link that flaps): then when that pause would have ended, once for the attempt.
    const auto now = std::chrono::steady_clock::now();
    const auto shortest = service_.options().reconnectDelay;
    if (networkRetried_ && now < *networkRetried_ + shortest) {
        if (networkRetryDue_ == attempt_) return;
        networkRetryDue_ = attempt_;
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(*networkRetried_ + shortest - now);
        qCInfo(kxAppLog) << "chat: the network came back again soon - the next try waits"
                         << wait.count() << "ms";
        QTimer::singleShot(wait, context_, [this, attempt = attempt_] {
            if (attempt != attempt_ || !pausedRetry_ || state_ != State::reconnecting) return;
            networkRetried_ = std::chrono::steady_clock::now();
            std::exchange(pausedRetry_, nullptr)();
        });
        return;
    }
    qCInfo(kxAppLog) << "chat: the network came back - trying again at once";
    networkRetried_ = now;
    std::exchange(pausedRetry_, nullptr)();
}

// The same client again, under the sign-in time limit: once it is signed in, the stream the
// server keeps is asked for (see `answersResumption`), and QXmpp, told it was resumed, writes
// again what the server had not counted. After the resumption QXmpp writes the presence it is
// given (it does so on every connection): the one the session has, which the server takes as an
// update of it, told the contacts alone; an unavailable one would take the account out of every
// room. A refusal is answered by a new client (see `onStreamManagement`).
void ChatSession::resumeClient() {
    if (!client_ || !config_ || !guard_) return;
    resuming_ = true;
    taken_ = false;
    ++streamSerial_;
    const std::uint64_t attempt = ++attempt_;
    QTimer::singleShot(service_.options().loginTimeout, client_, [this, attempt] {
        if (attempt == attempt_ && state_ == State::reconnecting && client_ &&
            !client_->isConnected())
            onError(int(QXmppClient::SocketError));
    });
    client_->connectToServer(*config_, resumptionPresence());
}

void ChatSession::signInAfresh(const QString& why) {
    if (state_ != State::reconnecting && state_ != State::loggingIn) return;
    qCInfo(kxAppLog).noquote() << "chat session not resumed:" << why << "- signing in afresh";
    // Kept no more (or never was).
    forgetRecord();
    // The old client goes with whatever it kept to write again: what of it is the user's is in
    // the outbox, written again once the catch-up has read what the server has.
    makeClient();
    connectClient();
}

void ChatSession::finishLogin(const std::optional<ImError>& error) {
    ImLoginCompletion completion = std::move(pendingLogin_);
    pendingLogin_ = nullptr;
    if (error) {
        state_ = State::loggedOut;
        info_.clear();
        qCInfo(kxAppLog) << "chat sign-in failed:" << error->description;
        later(std::move(completion), {}, error);
    } else {
        state_ = State::loggedIn;
        info_ = pendingInfo_;
        qCInfo(kxAppLog) << "chat signed in as"
                         << info_.value(QStringLiteral("username")).toString();
        later(std::move(completion), info_, std::nullopt);
    }
}

// Let in without a resumption (the server offers stream management no more): a new session,
// which the app begins as one. QXmpp 1.4 does not take a resumed stream for a started session
// (it is not connected as far as its callers can tell): the features of a stream with nothing
// more to negotiate make it one, and QXmpp tells of the connection once more. True once the
// stream is resumed and QXmpp has taken it.
bool ChatSession::resumptionTaken() {
    if (client_->streamManagementState() != QXmppClient::ResumedStream) {
        signInAfresh(QStringLiteral("the server began a new session"));
        return false;
    }
    if (!client_->isConnected()) {
        if (guard_) guard_->handOn(QStringLiteral("<stream:features/>"));
        return false;
    }
    resuming_ = false;
    return true;
}

void ChatSession::onConnected() {
    if (state_ == State::loggingIn && pendingLogin_) {
        if (resuming_) {
            // An earlier run's stream: resumed, or a new session begun in its place.
            if (!resumptionTaken()) return;
            resumingEarlierRun_ = false;
            resumedEarlierRun_ = true;
            ++resumedConnections_;
            qCInfo(kxAppLog) << "chat session of an earlier run resumed";
        }
        failedAttempts_ = 0;
        finishLogin(std::nullopt);
    } else if (state_ == State::reconnecting) {
        if (resuming_) {
            if (!resumptionTaken()) return;
            probeFirst_ = false;
            state_ = State::loggedIn;
            failedAttempts_ = 0;
            ++connections_;
            ++resumedConnections_;
            qCInfo(kxAppLog) << "chat session resumed";
            return host_.resumed();
        }
        // Signed in again after a sign-in that failed: the session it is.
        if (info_.isEmpty()) info_ = pendingInfo_;
        probeFirst_ = false;
        state_ = State::loggedIn;
        failedAttempts_ = 0;
        qCInfo(kxAppLog) << "chat connection made again";
    }
    if (state_ != State::loggedIn) return;
    ++connections_;
    // A stream an earlier run left was resumed: its presence is the one the session had (the
    // catch-up shows none once more when it was available), and the chat rooms the earlier run
    // did not leave are left.
    if (std::exchange(resumedEarlierRun_, false)) {
        available_ = earlierRunAvailable_;
        inEarlierRunsRooms_ = true;
        leaveEarlierRunsChatrooms();
    }
    host_.began();
}

void ChatSession::onError(int error) {
    if (!client_) return;
    const auto e = QXmppClient::Error(error);
    // A stream error's condition (the other errors have none, and the enum no value for "none").
    const bool streamError = e == QXmppClient::XmppStreamError;
    const QXmppStanza::Error::Condition condition =
        streamError ? client_->xmppStreamError() : QXmppStanza::Error::Condition{};
    const auto is = [&](QXmppStanza::Error::Condition c) { return streamError && condition == c; };
    // A stream error is the server's word (another sign-in of the account took its place, say).
    if (!streamError && earlierRunResumptionEnded()) return;
    if (state_ == State::loggingIn && pendingLogin_) {
        ImError failure{ImErrorCode::serverError,
                        QStringLiteral("The chat server refused the sign-in.")};
        if (e == QXmppClient::SocketError &&
            client_->socketError() == QAbstractSocket::SslHandshakeFailedError)
            failure = {ImErrorCode::serverError,
                       QStringLiteral("The chat server's certificate was refused: %1")
                           .arg(client_->socketErrorString())};
        else if (e == QXmppClient::SocketError)
            failure = {ImErrorCode::serverNotReachable, client_->socketErrorString()};
        else if (e == QXmppClient::KeepAliveError)
            failure = {ImErrorCode::serverTimeout,
                       QStringLiteral("The chat server stopped answering.")};
        else if (is(QXmppStanza::Error::NotAuthorized))
            failure = {ImErrorCode::authenticationFailure,
                       QStringLiteral("The chat account or its password was refused.")};
        qCInfo(kxAppLog) << "chat sign-in error" << error << "socket error"
                         << int(client_->socketError()) << "stream error"
                         << (streamError ? int(condition) : -1);
        finishLogin(failure);
        // A server not reached, or not answering, is tried again; a refusal is final.
        if (failure.code == ImErrorCode::serverNotReachable ||
            failure.code == ImErrorCode::serverTimeout)
            signInAgainLater(failure.description);
        return;
    }
    if (state_ != State::loggedIn && state_ != State::reconnecting) return;
    // A server that ends the stream ends the session with it: nothing is kept to resume.
    if (streamError) {
        resumable_ = false;
        forgetRecord();
    }
    if (is(QXmppStanza::Error::Conflict) || is(QXmppStanza::Error::NotAuthorized) ||
        is(QXmppStanza::Error::ItemNotFound)) {
        if (signOffHook_) signOffHook_(true);
    }
    if (is(QXmppStanza::Error::Conflict)) {
        state_ = State::loggedOut;
        info_.clear();
        config_.reset();
        qCInfo(kxAppLog) << "chat account signed in elsewhere";
        host_.notify([](ImChatManagerDelegate& d) { d.loggedInElsewhere(); });
    } else if (is(QXmppStanza::Error::NotAuthorized) || is(QXmppStanza::Error::ItemNotFound)) {
        state_ = State::loggedOut;
        info_.clear();
        config_.reset();
        qCInfo(kxAppLog) << "chat account removed from the server";
        host_.notify([](ImChatManagerDelegate& d) { d.removedFromServer(); });
    } else {
        // Lost, not ended: a socket or keep-alive error, or any other stream error (such as a
        // policy violation, or one this client does not know).
        if (streamError)
            connectionLost(QStringLiteral("stream error %1").arg(int(condition)));
        else
            lostWithoutAWord(QStringLiteral("error %1").arg(error));
    }
}

// The server ends the stream for a stanza over its limit ("policy-violation"): the largest
// message written and not acknowledged is that stanza (every one the server took is within the
// limit). It fails, or it would end every connection it is written on again.
void ChatSession::onStreamElement(const QByteArray& xml) {
    const QByteArray name = streamElementName(xml);
    const QString untrue = untrueAnswer(xml, name);
    if (!untrue.isEmpty()) return endBrokenStream(untrue);
    // The count of a session another connection took is not this client's to take.
    if (name == "resumed" && taken_) return onStreamManagement(xml);
    if (acks_) acks_->receivedElement(xml);
    if (name == "r") {
        if (managed_) answerAckRequest();
        return;
    }
    if (name == "iq" && !probeBindId_.isEmpty()) return onProbeAnswer(xml);
    // The answer to the acknowledgement asked with an earlier run's resumption: what the server
    // kept has come before it (taken once this read is handled).
    if (name == "a" && !earlierQueueCame_ && client_)
        QTimer::singleShot(0, client_, [this] { earlierQueueCame_ = true; });
    // Kept from QXmpp (`withholds`) and handed on in its numbers, after what the answer sets.
    const bool renumbered = renumbers(name);
    const bool answer = isStreamManagementAnswer(xml);
    if (answer) onStreamManagement(xml);
    if (renumbered) renumberForQxmpp(xml);
    if (answer) return;
    if (!xml.startsWith("<stream:error")) return;
    // Ended by the server: it keeps no session to resume.
    resumable_ = false;
    forgetRecord();
    if (!acks_) return;
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);  // the stream's prefix is declared on its root
    if (!reader.readNextStartElement() || reader.qualifiedName() != QLatin1String("stream:error"))
        return;
    bool policy = false;
    bool conflict = false;
    QStringList conditions;
    while (reader.readNextStartElement() && conditions.size() < 4) {
        conditions << reader.qualifiedName().left(64).toString();
        policy = policy || reader.qualifiedName() == QLatin1String("policy-violation");
        conflict = conflict || reader.qualifiedName() == QLatin1String("conflict");
        reader.skipCurrentElement();
    }
    qCInfo(kxAppLog) << "chat stream ended by the server:" << conditions;
    // Another sign-in took the session. QXmpp may never tell (a write failing as the server
    // closes makes it report a lost connection first), and a loss would be answered by a sign-in
    // pushing out the newer client: the account is signed in elsewhere, once this read is done.
    if (conflict) {
        QTimer::singleShot(0, context_, [this] {
            if (state_ != State::loggedIn && state_ != State::reconnecting) return;
            endTakenSession(QStringLiteral("chat session ended by the server for another sign-in"));
        });
    }
    if (!policy) return;
    host_.tooLargeWritten(acks_->outstandingIds());
}

// Lost without the server's word why (a socket's error or end, acknowledgements owed too long)
// while in use: delivery hears which of the user's messages the server stopped at, since a server
// that ends the stream for one may have its word overtaken by a reset. A message that fails so is
// still among what QXmpp holds for the server to count, and a resumed stream would have it written
// again (taken, while it shows failed): the session is begun afresh, without it.
void ChatSession::lostWithoutAWord(const QString& reason) {
    if (state_ == State::loggedIn && acks_ && host_.lostWithoutAWord(acks_->outstandingIds())) {
        resumable_ = false;
        forgetRecord();
    }
    connectionLost(reason);
}

// Connected again after the delay, with the same account: resuming the stream the server keeps,
// or else afresh. A session not yet shown available is begun afresh: after a resumption QXmpp
// writes the presence it was given, and an unavailable one would take the account out of the rooms
// it joined meanwhile.
void ChatSession::connectionLost(const QString& reason) {
    if (!client_) return;
    if (state_ == State::loggingIn && pendingLogin_) {
        finishLogin(ImError{ImErrorCode::serverError,
                            QStringLiteral("The chat connection ended: %1.").arg(reason)});
        signInAgainLater(reason);
        return;
    }
    if (state_ != State::loggedIn && state_ != State::reconnecting) return;
    if (state_ == State::loggedIn) probeFirst_ = true;
    state_ = State::reconnecting;
    resuming_ = resumable_ && available_ && config_;
    // The pause is in the line: how a run of failures backs off shows in the log.
    const std::chrono::milliseconds pause = nextPause();
    if (resuming_) {
        qCInfo(kxAppLog).noquote()
            << "chat connection lost:" << reason << "- resuming in" << pause.count() << "ms";
        // Dropped without closing the stream: a stream closed in order ends the session with it.
        if (socket_) socket_->abort();
    } else {
        qCInfo(kxAppLog).noquote() << "chat connection lost:" << reason << "- connecting again in"
                                   << pause.count() << "ms";
        makeClient();
    }
    retryAfter(pause, [this] {
        if (resuming_)
            resumeClient();
        else
            connectClient();
    });
}

void ChatSession::takeConnectionAsLost(const QString& reason) {
    if (client_ && state_ == State::loggedIn) connectionLost(reason);
}

void ChatSession::onDisconnected() {
    if (state_ == State::loggingOff) {
        finishLogoff();
    } else if (earlierRunResumptionEnded()) {
        return;
    } else if (state_ == State::loggingIn && pendingLogin_) {
        // Ended before the sign-in without an error: QXmpp closes a connection that cannot be
        // encrypted (TLS is required) that way.
        finishLogin(guard_ && guard_->wasEncrypted()
                        ? ImError{ImErrorCode::serverError,
                                  QStringLiteral("The chat server closed the connection.")}
                        : ImError{ImErrorCode::serverError,
                                  QStringLiteral("The chat server offers no encrypted "
                                                 "connection; it is not used.")});
    } else if (state_ == State::loggedIn) {
        // Closed without an error (the server ended the stream, or the connection was cut
        // before any error could be told): lost all the same.
        lostWithoutAWord(QStringLiteral("the connection closed"));
    }
    // What the rooms wait for ends with the connection, unless the server keeps the session.
    if (state_ != State::reconnecting || !resuming_) host_.roomsEnded();
}

void ChatSession::signOut(ImLoginCompletion completion) {
    if (pendingLogin_)
        finishLogin(ImError{ImErrorCode::notLoggedIn, QStringLiteral("Signed out.")});
    if (pendingLogoff_) finishLogoff();
    if (signOffHook_) signOffHook_(false);
    info_.clear();
    config_.reset();
    host_.signedOut();
    resuming_ = false;
    probeFirst_ = false;
    resumable_ = false;
    resumingEarlierRun_ = false;
    // The session ends (or, with the connection down, is left to run out): no later run
    // resumes it.
    if (MessageStore* store = host_.store(); store && ownsStore())
        store->removeMarks({kResumeMark, kChatroomsMark});
    host_.roomsEnded();
    ++attempt_;
    if (!client_ || client_->state() == QXmppClient::DisconnectedState) {
        state_ = State::loggedOut;
        return later(std::move(completion), {}, std::nullopt);
    }
    state_ = State::loggingOff;
    pendingLogoff_ = std::move(completion);
    const std::uint64_t attempt = attempt_;
    QTimer::singleShot(service_.options().logoffTimeout, client_, [this, attempt] {
        if (attempt != attempt_ || state_ != State::loggingOff) return;
        if (socket_) socket_->abort();
        finishLogoff();
    });
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return client_->disconnectFromServer();
    // The stream's close, and the connection closed by the server (see `quit`).
    client_->sendPacket(QXmppPresence(QXmppPresence::Unavailable));
    socket_->write("</stream:stream>");
    socket_->flush();
}

void ChatSession::finishLogoff() {
    state_ = State::loggedOut;
    ImLoginCompletion completion = std::move(pendingLogoff_);
    pendingLogoff_ = nullptr;
    qCInfo(kxAppLog) << "chat signed out";
    later(std::move(completion), {}, std::nullopt);
}

StreamGuard* ChatSession::streamGuard() const {
    return guard_;
}

}  // namespace kx::app::im
