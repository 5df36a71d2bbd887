#include "xmpp_chat_manager.h"

#include <QXmppCarbonManager.h>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppDiscoveryIq.h>
#include <QXmppDiscoveryManager.h>
#include <QXmppLogger.h>
#include <QXmppMamManager.h>
#include <QXmppOutgoingClient.h>
#include <QXmppPresence.h>
#include <QXmppUploadRequestManager.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QXmlStreamReader>

#include "core/app_log.h"
#include "core/im_service.h"
#include "core/localized_strings.h"
#include "im/ack_tracker.h"
#include "im/archive_guard.h"
#include "im/attachment_cache.h"
#include "im/attachment_download.h"
#include "im/block_list.h"
#include "im/group_list_changes.h"
#include "im/group_service.h"
#include "im/message_store.h"
#include "im/profile_service.h"
#include "im/room_service.h"
#include "im/stanza_codec.h"
#include "im/stream_guard.h"

namespace kx::app {
namespace {

// Whether a top-level element of the stream is one of stream management's answers to an enable
// or a resume, by its name (each message comes this way: no reader is made for it).
bool isStreamManagementAnswer(const QByteArray& xml) {
    int end = 1;
    while (end < xml.size() && xml[end] != ' ' && xml[end] != '>' && xml[end] != '/' &&
           xml[end] != '\t' && xml[end] != '\r' && xml[end] != '\n')
        ++end;
    const QByteArray name = xml.mid(1, end - 1);
    const QByteArray local = name.mid(name.lastIndexOf(':') + 1);
    return xml.startsWith('<') && (local == "enabled" || local == "failed" || local == "resumed");
}

}  // namespace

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
    // A new client has no stream a server could keep.
    resumable_ = false;
    resuming_ = false;
    resumeId_.clear();
    // A child of the application, so that it never outlives the event loop it runs on.
    client_ = new QXmppClient(QCoreApplication::instance());
    QXmppClient* c = client_;
    // The logger reports sent and received data to the acknowledgement counter only; nothing
    // is written anywhere (the data carry the sign-in exchange).
    // The guard reads every received byte before QXmpp does; without it nothing is connected.
    guard_ = im::StreamGuard::attach(*c, im::StreamLimits{}, markKey_);
    if (guard_)
        guard_->setWithhold([this](const QByteArray& xml) { return answersResumption(xml); });
    socket_ = nullptr;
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
        // Only a connection in use can be found dead (what is owed waits for a resumption).
        if (state_ == State::loggedIn)
            connectionLost(QStringLiteral("the server did not acknowledge in time"));
    });
    if (socket_)
        QObject::connect(socket_, &QSslSocket::connected, acks_, &im::AckTracker::streamStarting);
    if (guard_) {
        QObject::connect(guard_, &im::StreamGuard::element, acks_,
                         &im::AckTracker::receivedElement);
        QObject::connect(guard_, &im::StreamGuard::element, c,
                         [this](const QByteArray& xml) { onStreamElement(xml); });
        QObject::connect(guard_, &im::StreamGuard::refused, c,
                         [this](const QString& reason, const QByteArray& head) {
                             skipArchiveResult(head);
                             // A resumed stream would bring what broke the limits again.
                             resumable_ = false;
                             connectionLost(reason);
                         });
    }
    // Before the archive reader: archive answers not of the account's own archive stop here.
    archiveGuard_ = new im::ArchiveGuard;
    c->insertExtension(0, archiveGuard_);
    QObject::connect(archiveGuard_, &im::ArchiveGuard::refused, c,
                     [this](const QString& queryId, const QString& condition) {
                         onArchiveRefused(queryId, condition);
                     });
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
    if (auto* disco = c->findExtension<QXmppDiscoveryManager>())
        QObject::connect(disco, &QXmppDiscoveryManager::itemsReceived, c,
                         [disco](const QXmppDiscoveryIq& iq) {
                             int asked = 0;
                             for (const QXmppDiscoveryIq::Item& item : iq.items())
                                 if (++asked <= 32) disco->requestInfo(item.jid());
                         });
    attachContacts(*c);
    if (clientHook_) clientHook_(*c);
    return *c;
}

void XmppChatManager::dropClient() {
    if (!client_) return;
    // What waits on the old connection's rooms ends now, with an error (its signals are cut
    // below, before it could tell of its end).
    resetRoomServices();
    QXmppClient* old = client_;
    client_ = nullptr;
    QObject::disconnect(old, nullptr, nullptr, nullptr);
    for (QObject* child : old->children()) QObject::disconnect(child, nullptr, old, nullptr);
    old->disconnectFromServer();
    old->deleteLater();
}

void XmppChatManager::resetRoomServices() {
    if (rooms_) rooms_->reset();
    if (groups_) groups_->reset();
    if (profiles_) profiles_->reset();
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
    resuming_ = false;
    caughtUp_ = false;
    available_ = false;
    outbox_.newConnection();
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

// The same client again, under the sign-in time limit: once it is signed in, the stream the
// server keeps is asked for (see `answersResumption`), and QXmpp, told it was resumed, writes
// again what the server had not counted. After the resumption QXmpp writes the presence it is
// given (it does so on every connection): the one the session has, which the server takes as an
// update of it, told the contacts alone; an unavailable one would take the account out of every
// room. A refusal is answered by a new client (see `onStreamManagement`).
void XmppChatManager::resumeClient() {
    if (!client_ || !config_ || !guard_) return;
    resuming_ = true;
    const std::uint64_t attempt = ++attempt_;
    QTimer::singleShot(service_.options().loginTimeout, client_, [this, attempt] {
        if (attempt == attempt_ && state_ == State::reconnecting && client_ &&
            !client_->isConnected())
            onError(int(QXmppClient::SocketError));
    });
    client_->connectToServer(*config_, QXmppPresence(QXmppPresence::Available));
}

// QXmpp 1.4 cannot resume a stream itself: it keeps no name of the stream and asks without the
// namespace, which the server refuses by ending the connection. So the features offered once the
// account is signed in are kept from it (it would ask so, or bind a new session), and the
// resumption is asked for here, with the stanzas QXmpp has handled; the answer goes to QXmpp (a
// resumption makes it write again what the server had not counted), a refusal is kept from it.
bool XmppChatManager::answersResumption(const QByteArray& xml) {
    if (!resuming_) return false;
    if (xml.startsWith("<failed")) return isStreamManagementAnswer(xml);
    if (!xml.startsWith("<stream:features") || !xml.contains("urn:xmpp:sm:3") ||
        xml.contains("<mechanisms") || xml.contains("<starttls") || resumeId_.isEmpty() ||
        !guard_ || !socket_)
        return false;
    const qint64 handled = guard_->handledStanzas();
    if (handled < 0) return false;
    const QByteArray ask = "<resume xmlns='urn:xmpp:sm:3' h='" + QByteArray::number(handled) +
                           "' previd=\"" + resumeId_.toHtmlEscaped().toUtf8() + "\"/>";
    socket_->write(ask);
    socket_->flush();
    return true;
}

void XmppChatManager::signInAfresh(const QString& why) {
    if (state_ != State::reconnecting) return;
    qCInfo(kxAppLog).noquote() << "chat session not resumed:" << why << "- signing in afresh";
    // The old client goes with whatever it kept to write again: what of it is the user's is in
    // the outbox, written again once the catch-up has read what the server has.
    makeClient();
    connectClient();
}

void XmppChatManager::openStore(const QString& account) {
    if (store_ && storeAccount_ == account) return;
    conversations_.clear();
    outbox_.clear();
    markWithheld_ = false;
    archiveCutShort_ = false;
    archiveReadOn_ = false;
    lastArchiveId_.clear();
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
    // A stored message whose download the cache gave back has it fetched again.
    const QString files = folder + QStringLiteral("/files");
    store_ = std::make_unique<im::MessageStore>(
        folder + QStringLiteral("/store.sqlite"),
        [files](ImMessage& m) { im::AttachmentCache::forgetGivenBack(files, m); });
    // Downloads of the account left that still wait for room in its cache never start: they end
    // now. Those running end as they do, into nothing of the new account's.
    ++storeOpenings_;
    std::vector<std::shared_ptr<im::AttachmentDownload>> waiting;
    for (const auto& job : std::as_const(downloading_))
        if (!job->transfer) waiting.push_back(job);
    cache_ = std::make_unique<im::AttachmentCache>(files, o.attachmentLimits.cacheBytes);
    for (const auto& job : waiting)
        endDownload(job, ImError{ImErrorCode::transferFailed,
                                 QStringLiteral("The account was left before it came.")});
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
    return cache_ ? cache_->folder() : QString();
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
        if (resuming_) {
            // Let in without a resumption (the server offers stream management no more): a new
            // session, which the app begins as one.
            if (client_->streamManagementState() != QXmppClient::ResumedStream)
                return signInAfresh(QStringLiteral("the server began a new session"));
            // QXmpp 1.4 does not take a resumed stream for a started session (it is not
            // connected as far as its callers can tell): the features of a stream with nothing
            // more to negotiate make it one, and QXmpp tells of the connection once more.
            if (!client_->isConnected()) {
                if (guard_) guard_->handOn(QStringLiteral("<stream:features/>"));
                return;
            }
            resuming_ = false;
            state_ = State::loggedIn;
            ++connections_;
            ++resumedConnections_;
            qCInfo(kxAppLog) << "chat session resumed";
            return onResumed();
        }
        state_ = State::loggedIn;
        qCInfo(kxAppLog) << "chat connection made again";
    }
    if (state_ != State::loggedIn) return;
    ++connections_;
    afterConnect();
}

// The server kept the session: the rooms the account is in, its roster and presence, carbons,
// and whatever it had to send; QXmpp has written again what the server had not counted. Nothing
// is caught up and no room is joined again; what waited for the connection goes now.
void XmppChatManager::onResumed() {
    findFileShare();
    uploadWaiting();
    flushOutbox();
    if (groups_) groups_->connectionResumed();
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
    // A server that ends the stream ends the session with it: nothing is kept to resume.
    if (streamError) resumable_ = false;
    if (is(QXmppStanza::Error::Conflict) || is(QXmppStanza::Error::NotAuthorized) ||
        is(QXmppStanza::Error::ItemNotFound)) {
        if (signOffHook_) signOffHook_(true);
    }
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

// Stream management's answers (their namespace declared on them, as QXmpp reads them): whether
// the server keeps the stream for a resumption, and how a resumption went. A resumption refused
// (`failed`: the server restarted, or the session's time ran out), or a new session where the
// client was to resume (`enabled`), is answered at once by a new client signing in afresh, before
// QXmpp reads the answer: QXmpp would go on to a new session on the same client, writing there
// everything the old stream had not acknowledged again (and an available presence before the
// catch-up).
void XmppChatManager::onStreamManagement(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.namespaceUri() != QLatin1String("urn:xmpp:sm:3"))
        return;
    const QStringRef name = reader.name();
    if (name == QLatin1String("enabled")) {
        const QStringRef resume = reader.attributes().value(QLatin1String("resume"));
        resumeId_ = reader.attributes().value(QLatin1String("id")).toString();
        // A name no server gives (unbounded) is not kept to be sent back.
        if (resumeId_.size() > 256) resumeId_.clear();
        resumable_ = (resume == QLatin1String("true") || resume == QLatin1String("1")) &&
                     !resumeId_.isEmpty();
        if (resuming_) signInAfresh(QStringLiteral("the server began a new session"));
    } else if (name == QLatin1String("failed") && resuming_) {
        signInAfresh(QStringLiteral("the server no longer keeps the session"));
    }
}

// The server ends the stream for a stanza over its limit ("policy-violation"): the largest
// message written and not acknowledged is that stanza (every one the server took is within the
// limit). It fails, or it would end every connection it is written on again.
void XmppChatManager::onStreamElement(const QByteArray& xml) {
    if (isStreamManagementAnswer(xml)) return onStreamManagement(xml);
    if (!xml.startsWith("<stream:error")) return;
    // Ended by the server: it keeps no session to resume.
    resumable_ = false;
    if (!acks_) return;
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
        const ImMessagePtr m = outbox_.value(id);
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
    forgetUnconfirmed(largest->messageId);
    setState(
        largest, ImMessageDeliveryState::failed,
        ImError{ImErrorCode::messageTooLong, localizedString(QStringLiteral("message.tooLong"))});
}

// Connected again after the delay, with the same account: resuming the stream the server keeps,
// or else afresh. A session not yet shown available is begun afresh: after a resumption QXmpp
// writes the presence it was given, and an unavailable one would take the account out of the rooms
// it joined meanwhile.
void XmppChatManager::connectionLost(const QString& reason) {
    if (!client_) return;
    if (state_ == State::loggingIn && pendingLogin_) {
        finishLogin(ImError{ImErrorCode::serverError,
                            QStringLiteral("The chat connection ended: %1.").arg(reason)});
        dropClient();
        return;
    }
    if (state_ != State::loggedIn && state_ != State::reconnecting) return;
    state_ = State::reconnecting;
    resuming_ = resumable_ && available_ && config_;
    if (resuming_) {
        qCInfo(kxAppLog).noquote() << "chat connection lost:" << reason << "- resuming";
        // Dropped without closing the stream: a stream closed in order ends the session with it.
        if (socket_) socket_->abort();
    } else {
        qCInfo(kxAppLog).noquote() << "chat connection lost:" << reason << "- connecting again";
        makeClient();
    }
    const std::uint64_t attempt = ++attempt_;
    QTimer::singleShot(service_.options().reconnectDelay, client_, [this, attempt] {
        if (attempt != attempt_ || state_ != State::reconnecting) return;
        if (resuming_)
            resumeClient();
        else
            connectClient();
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
    // What the rooms wait for ends with the connection, unless the server keeps the session.
    if (state_ != State::reconnecting || !resuming_) resetRoomServices();
}

void XmppChatManager::asyncLogoff(bool /*unbindDeviceToken*/, ImLoginCompletion completion) {
    if (pendingLogin_)
        finishLogin(ImError{ImErrorCode::notLoggedIn, QStringLiteral("Signed out.")});
    if (pendingLogoff_) finishLogoff();
    if (signOffHook_) signOffHook_(false);
    info_.clear();
    config_.reset();
    chatrooms_.clear();  // signed out: in no room
    resuming_ = false;
    resumable_ = false;
    resetRoomServices();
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
