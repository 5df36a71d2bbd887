#include "xmpp_chat_manager.h"

#include <QXmppCarbonManager.h>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppLogger.h>
#include <QXmppMamManager.h>
#include <QXmppOutgoingClient.h>
#include <QXmppPresence.h>
#include <QXmppUploadRequestManager.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QNetworkAccessManager>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QXmlStreamReader>

#include "core/app_log.h"
#include "core/im_service.h"
#include "core/localized_strings.h"
#include "im/ack_tracker.h"
#include "im/archive_guard.h"
#include "im/block_list.h"
#include "im/group_list_changes.h"
#include "im/group_service.h"
#include "im/message_store.h"
#include "im/room_service.h"
#include "im/stanza_codec.h"
#include "im/stream_guard.h"

namespace kx::app {

XmppChatManager::XmppChatManager(const ImService& service)
    : service_(service), context_(std::make_unique<QObject>()), markKey_(im::unguessableId()) {}

XmppChatManager::~XmppChatManager() {
    // The client may already have gone with the application object it hangs on.
    delete client_.data();
    context_.reset();  // no store answer reaches this object any more
    groupChanges_.reset();
    store_.reset();
}

QXmppClient& XmppChatManager::makeClient() {
    dropClient();
    // A child of the application, so that it never outlives the event loop it runs on.
    client_ = new QXmppClient(QCoreApplication::instance());
    QXmppClient* c = client_;
    // The logger reports sent and received data to the acknowledgement counter only; nothing
    // is written anywhere (the data carry the sign-in exchange).
    // The guard reads every received byte before QXmpp does; without it nothing is connected.
    guard_ = im::StreamGuard::attach(*c, im::StreamLimits{}, markKey_);
    if (auto* stream = c->findChild<QXmppOutgoingClient*>(QString(), Qt::FindDirectChildrenOnly))
        socket_ = stream->socket();
    // The logger reports sent data to the acknowledgement counter only; nothing is written
    // anywhere (the data carry the sign-in exchange).
    auto* logger = new QXmppLogger(c);
    logger->setLoggingType(QXmppLogger::NoLogging);
    c->setLogger(logger);
    acks_ = new im::AckTracker(service_.options().connectionTiming.ackTimeout, c);
    acks_->attach(*logger);
    QObject::connect(acks_, &im::AckTracker::confirmed, c,
                     [this](const QString& id) { onServerAck(id); });
    QObject::connect(acks_, &im::AckTracker::stalled, c, [this] {
        connectionLost(QStringLiteral("the server did not acknowledge in time"));
    });
    if (guard_) {
        QObject::connect(guard_, &im::StreamGuard::element, acks_,
                         &im::AckTracker::receivedElement);
        QObject::connect(guard_, &im::StreamGuard::element, c,
                         [this](const QByteArray& xml) { onStreamElement(xml); });
        QObject::connect(guard_, &im::StreamGuard::refused, c,
                         [this](const QString& reason, const QByteArray& head) {
                             skipArchiveResult(head);
                             connectionLost(reason);
                         });
    }
    // Before the archive reader: archive answers not of the account's own archive stop here.
    archiveGuard_ = new im::ArchiveGuard;
    c->insertExtension(0, archiveGuard_);
    c->addExtension(new QXmppCarbonManager);
    c->addExtension(new QXmppMamManager);
    c->addExtension(new QXmppUploadRequestManager);
    blockList_ = new im::BlockList(service_.options().requestTimeout);
    c->addExtension(blockList_);
    QObject::connect(blockList_, &im::BlockList::changed, c, [this](const QStringList&) {
        const QStringList names = blockedList();
        notifyDelegates([&](ImChatManagerDelegate& d) { d.didUpdateBlockedList(names); });
    });
    attachGroups(*c);
    attachRooms(*c);
    QObject::connect(c, &QXmppClient::connected, c, [this] { onConnected(); });
    QObject::connect(c, &QXmppClient::disconnected, c, [this] { onDisconnected(); });
    QObject::connect(c, &QXmppClient::error, c, [this](QXmppClient::Error e) { onError(int(e)); });
    QObject::connect(c, &QXmppClient::messageReceived, c,
                     [this](const QXmppMessage& m) { onStanza(m, false, false); });
    auto* carbons = c->findExtension<QXmppCarbonManager>();
    QObject::connect(carbons, &QXmppCarbonManager::messageReceived, c,
                     [this](const QXmppMessage& m) { onStanza(m, false, true); });
    QObject::connect(carbons, &QXmppCarbonManager::messageSent, c,
                     [this](const QXmppMessage& m) { onStanza(m, false, true); });
    auto* mam = c->findExtension<QXmppMamManager>();
    QObject::connect(
        mam, &QXmppMamManager::archivedMessageReceived, c,
        [this](const QString& queryId, const QXmppMessage& m) { onArchived(queryId, m); });
    QObject::connect(mam, &QXmppMamManager::resultsRecieved, c,
                     [this](const QString& queryId, const QXmppResultSetReply& r, bool complete) {
                         onArchivePage(queryId, r, complete);
                     });
    attachContacts(*c);
    if (clientHook_) clientHook_(*c);
    return *c;
}

void XmppChatManager::dropClient() {
    if (!client_) return;
    // What waits on the old connection's rooms ends now, with an error (its signals are cut
    // below, before it could tell of its end).
    if (rooms_) rooms_->reset();
    if (groups_) groups_->reset();
    QXmppClient* old = client_;
    client_ = nullptr;
    QObject::disconnect(old, nullptr, nullptr, nullptr);
    for (QObject* child : old->children()) QObject::disconnect(child, nullptr, old, nullptr);
    old->disconnectFromServer();
    old->deleteLater();
}

void XmppChatManager::later(ImLoginCompletion completion, const ImLoginInfo& info,
                            const std::optional<ImError>& error) {
    if (!completion) return;
    // Through the manager's own context: a completion never runs once the manager is gone (it
    // may hold what went with it).
    QTimer::singleShot(0, context_.get(), [completion = std::move(completion), info, error] {
        completion(info, error);
    });
}

void XmppChatManager::asyncLogin(const QString& username, const QString& password,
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
    state_ = State::loggingIn;  // before disconnecting: the old session's end is no event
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

    pendingLogin_ = std::move(completion);
    pendingInfo_ = ImLoginInfo{{QStringLiteral("username"), username},
                               {QStringLiteral("resource"), o.resource},
                               {QStringLiteral("domain"), service_.domain()}};
    openStore(username);
    qCInfo(kxAppLog) << "chat sign-in of" << username << "at" << o.host << o.port;
    connectClient();
}

// Connects the current client with its configuration, under the sign-in time limit.
void XmppChatManager::connectClient() {
    if (!client_) return;
    caughtUp_ = false;
    available_ = false;
    written_.clear();
    archiveQuery_.clear();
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
            client_->disconnectFromServer();
        } else if (state_ == State::reconnecting && client_ && !client_->isConnected()) {
            onError(int(QXmppClient::SocketError));
        }
    });
    // Unavailable until the catch-up has its results: the server holds back what it kept
    // offline, which would otherwise race the archive's copies of it.
    if (config_) client_->connectToServer(*config_, QXmppPresence(QXmppPresence::Unavailable));
}

void XmppChatManager::openStore(const QString& account) {
    if (store_ && storeAccount_ == account) return;
    conversations_.clear();
    unconfirmed_.clear();
    chatrooms_.clear();
    roomChecks_.clear();
    roomArchiveIds_.clear();
    roomJoins_.clear();
    settledRooms_.clear();
    roomOccupants_.clear();
    occupantsToKeep_.clear();
    recent_.clear();
    recentOrder_.clear();
    offlineBatch_.clear();
    const ImServiceOptions& o = service_.options();
    QString root = o.dataFolder;
    if (root.isEmpty())
        root = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
               QStringLiteral("/im");
    // The account's name only ever names a file through its hex form.
    const QString folder = root + QLatin1Char('/') + service_.domain() + QLatin1Char('/') +
                           QString::fromLatin1(account.toUtf8().toHex());
    groupChanges_.reset();
    store_ = std::make_unique<im::MessageStore>(folder + QStringLiteral("/store.sqlite"));
    groupChanges_ = std::make_unique<im::GroupListChanges>(store_.get());
    if (groups_) groups_->setListChanges(groupChanges_.get());
    storeAccount_ = account;
    storeOpenedMs_ = QDateTime::currentMSecsSinceEpoch();
    loadConversationsFromStore();
    takeUnannounced();
    loadAsked();
}

QString XmppChatManager::storePath() const {
    return store_ ? store_->path() : QString();
}

QString XmppChatManager::cacheFolder() const {
    return store_ ? QFileInfo(store_->path()).absolutePath() + QStringLiteral("/files") : QString();
}

void XmppChatManager::finishLogin(const std::optional<ImError>& error) {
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

void XmppChatManager::onConnected() {
    if (state_ == State::loggingIn && pendingLogin_) {
        finishLogin(std::nullopt);
    } else if (state_ == State::reconnecting) {
        state_ = State::loggedIn;
        qCInfo(kxAppLog) << "chat connection made again";
    }
    if (state_ == State::loggedIn) afterConnect();
}

void XmppChatManager::onError(int error) {
    if (!client_) return;
    const auto e = QXmppClient::Error(error);
    // A stream error's condition (the other errors have none, and the enum no value for "none").
    const bool streamError = e == QXmppClient::XmppStreamError;
    const QXmppStanza::Error::Condition condition =
        streamError ? client_->xmppStreamError() : QXmppStanza::Error::Condition{};
    const auto is = [&](QXmppStanza::Error::Condition c) { return streamError && condition == c; };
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
        return;
    }
    if (state_ != State::loggedIn && state_ != State::reconnecting) return;
    if (is(QXmppStanza::Error::Conflict)) {
        state_ = State::loggedOut;
        info_.clear();
        config_.reset();
        qCInfo(kxAppLog) << "chat account signed in elsewhere";
        notifyDelegates([](ImChatManagerDelegate& d) { d.loggedInElsewhere(); });
    } else if (is(QXmppStanza::Error::NotAuthorized) || is(QXmppStanza::Error::ItemNotFound)) {
        state_ = State::loggedOut;
        info_.clear();
        config_.reset();
        qCInfo(kxAppLog) << "chat account removed from the server";
        notifyDelegates([](ImChatManagerDelegate& d) { d.removedFromServer(); });
    } else {
        // Lost, not ended: a socket or keep-alive error, or any other stream error (such as a
        // policy violation, or one this client does not know).
        connectionLost(e == QXmppClient::XmppStreamError
                           ? QStringLiteral("stream error %1").arg(int(condition))
                           : QStringLiteral("error %1").arg(error));
    }
}

// The server ends the stream for a stanza over its limit ("policy-violation"): the largest
// message written and not acknowledged is that stanza (every one the server took is within the
// limit). It fails, or it would end every connection it is written on again.
void XmppChatManager::onStreamElement(const QByteArray& xml) {
    if (!xml.startsWith("<stream:error") || !acks_) return;
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);  // the stream's prefix is declared on its root
    if (!reader.readNextStartElement() || reader.qualifiedName() != QLatin1String("stream:error"))
        return;
    bool policy = false;
    while (reader.readNextStartElement()) {
        policy = policy || reader.qualifiedName() == QLatin1String("policy-violation");
        reader.skipCurrentElement();
    }
    if (!policy) return;
    ImMessagePtr largest;
    qint64 largestSize = 0;
    for (const QString& id : acks_->outstandingIds()) {
        const ImMessagePtr m = unconfirmed_.value(id);
        if (!m) continue;
        const qint64 size = im::wireSize(im::toStanza(*m, service_.domain()));
        if (size > largestSize) {
            largest = m;
            largestSize = size;
        }
    }
    if (!largest) return;
    qCWarning(kxAppLog) << "chat message refused by the server for its size:" << largestSize
                        << "bytes";
    unconfirmed_.remove(largest->messageId);
    setState(
        largest, ImMessageDeliveryState::failed,
        ImError{ImErrorCode::messageTooLong, localizedString(QStringLiteral("message.tooLong"))});
}

// A fresh connection after the delay, with the same account.
void XmppChatManager::connectionLost(const QString& reason) {
    if (!client_) return;
    if (state_ == State::loggingIn && pendingLogin_) {
        finishLogin(ImError{ImErrorCode::serverError,
                            QStringLiteral("The chat connection ended: %1.").arg(reason)});
        dropClient();
        return;
    }
    if (state_ != State::loggedIn && state_ != State::reconnecting) return;
    qCInfo(kxAppLog).noquote() << "chat connection lost:" << reason << "- connecting again";
    state_ = State::reconnecting;
    makeClient();
    const std::uint64_t attempt = ++attempt_;
    QTimer::singleShot(service_.options().reconnectDelay, client_, [this, attempt] {
        if (attempt == attempt_ && state_ == State::reconnecting) connectClient();
    });
}

void XmppChatManager::onDisconnected() {
    if (state_ == State::loggingOff) {
        finishLogoff();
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
        connectionLost(QStringLiteral("the connection closed"));
    }
}

void XmppChatManager::asyncLogoff(bool /*unbindDeviceToken*/, ImLoginCompletion completion) {
    if (pendingLogin_)
        finishLogin(ImError{ImErrorCode::notLoggedIn, QStringLiteral("Signed out.")});
    if (pendingLogoff_) finishLogoff();
    info_.clear();
    config_.reset();
    chatrooms_.clear();  // signed out: in no room
    ++attempt_;
    if (!client_ || client_->state() == QXmppClient::DisconnectedState) {
        state_ = State::loggedOut;
        return later(std::move(completion), {}, std::nullopt);
    }
    state_ = State::loggingOff;
    pendingLogoff_ = std::move(completion);
    const std::uint64_t attempt = attempt_;
    QTimer::singleShot(service_.options().logoffTimeout, client_, [this, attempt] {
        if (attempt == attempt_ && state_ == State::loggingOff) finishLogoff();
    });
    client_->disconnectFromServer();
}

void XmppChatManager::finishLogoff() {
    state_ = State::loggedOut;
    ImLoginCompletion completion = std::move(pendingLogoff_);
    pendingLogoff_ = nullptr;
    qCInfo(kxAppLog) << "chat signed out";
    later(std::move(completion), {}, std::nullopt);
}

// The store is made per account at sign-in and keeps its own schema: there is nothing older to
// move, and loading is what signing in does.
void XmppChatManager::importDataToNewDatabase() {}
void XmppChatManager::loadDataFromDatabase() {
    loadConversationsFromStore();
}

}  // namespace kx::app
