#include "xmpp_chat_manager.h"

#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppLogger.h>

#include <QCoreApplication>
#include <QTimer>

#include "core/app_log.h"
#include "core/im_service.h"

namespace kx::app {

XmppChatManager::XmppChatManager(const ImService& service) : service_(service) {}

XmppChatManager::~XmppChatManager() {
    // The client may already have gone with the application object it hangs on.
    delete client_.data();
}

QXmppClient& XmppChatManager::client() {
    if (!client_) {
        // A child of the application, so that it never outlives the event loop it runs on.
        client_ = new QXmppClient(QCoreApplication::instance());
        client_->logger()->setLoggingType(QXmppLogger::NoLogging);
        QObject::connect(client_, &QXmppClient::connected, client_, [this] { onConnected(); });
        QObject::connect(client_, &QXmppClient::disconnected, client_,
                         [this] { onDisconnected(); });
        QObject::connect(client_, &QXmppClient::error, client_,
                         [this](QXmppClient::Error e) { onError(int(e)); });
    }
    return *client_;
}

void XmppChatManager::later(ImLoginCompletion completion, const ImLoginInfo& info,
                            const std::optional<ImError>& error) {
    if (!completion) return;
    QTimer::singleShot(
        0, QCoreApplication::instance(),
        [completion = std::move(completion), info, error] { completion(info, error); });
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
    QXmppClient& c = client();
    state_ = State::loggingIn;  // before disconnecting: the old session's end is no event
    if (c.state() != QXmppClient::DisconnectedState) c.disconnectFromServer();
    info_.clear();

    const ImServiceOptions& o = service_.options();
    QXmppConfiguration config;
    config.setHost(o.host);
    config.setPort(o.port);
    config.setDomain(service_.domain());
    config.setUser(username);
    config.setPassword(password);
    config.setResource(o.resource);
    config.setAutoReconnectionEnabled(false);
    config.setAutoAcceptSubscriptions(false);
    // TLS when the server offers it; the account is proven by SCRAM, which never sends the
    // password itself.
    config.setStreamSecurityMode(QXmppConfiguration::TLSEnabled);
    config.setSaslAuthMechanism(QStringLiteral("SCRAM-SHA-1"));

    pendingLogin_ = std::move(completion);
    pendingInfo_ = ImLoginInfo{{QStringLiteral("username"), username},
                               {QStringLiteral("resource"), o.resource},
                               {QStringLiteral("domain"), service_.domain()}};
    const std::uint64_t attempt = ++attempt_;
    qCInfo(kxAppLog) << "chat sign-in of" << username << "at" << o.host << o.port;
    QTimer::singleShot(o.loginTimeout, client_, [this, attempt] {
        if (attempt != attempt_ || state_ != State::loggingIn) return;
        finishLogin(ImError{ImErrorCode::serverTimeout,
                            QStringLiteral("The chat server did not answer in time.")});
        client_->disconnectFromServer();
    });
    c.connectToServer(config);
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
    if (state_ == State::loggingIn && pendingLogin_) finishLogin(std::nullopt);
}

void XmppChatManager::onError(int error) {
    const auto e = QXmppClient::Error(error);
    const QXmppStanza::Error::Condition condition = e == QXmppClient::XmppStreamError
                                                        ? client_->xmppStreamError()
                                                        : QXmppStanza::Error::Condition(-1);
    if (state_ == State::loggingIn && pendingLogin_) {
        ImError failure{ImErrorCode::serverError,
                        QStringLiteral("The chat server refused the sign-in.")};
        if (e == QXmppClient::SocketError)
            failure = {ImErrorCode::serverNotReachable, client_->socketErrorString()};
        else if (e == QXmppClient::KeepAliveError)
            failure = {ImErrorCode::serverTimeout,
                       QStringLiteral("The chat server stopped answering.")};
        else if (condition == QXmppStanza::Error::NotAuthorized)
            failure = {ImErrorCode::authenticationFailure,
                       QStringLiteral("The chat account or its password was refused.")};
        finishLogin(failure);
        return;
    }
    if (state_ != State::loggedIn) return;
    // The server ended a signed-in session.
    state_ = State::loggedOut;
    if (condition == QXmppStanza::Error::Conflict) {
        qCInfo(kxAppLog) << "chat account signed in elsewhere";
        notifyDelegates([](ImChatManagerDelegate& d) { d.loggedInElsewhere(); });
    } else if (condition == QXmppStanza::Error::NotAuthorized ||
               condition == QXmppStanza::Error::ItemNotFound) {
        qCInfo(kxAppLog) << "chat account removed from the server";
        notifyDelegates([](ImChatManagerDelegate& d) { d.removedFromServer(); });
    } else {
        qCInfo(kxAppLog) << "chat connection lost, error" << error;
    }
}

void XmppChatManager::onDisconnected() {
    if (state_ == State::loggingOff) finishLogoff();
}

void XmppChatManager::asyncLogoff(bool /*unbindDeviceToken*/, ImLoginCompletion completion) {
    if (pendingLogin_)
        finishLogin(ImError{ImErrorCode::notLoggedIn, QStringLiteral("Signed out.")});
    if (pendingLogoff_) finishLogoff();
    info_.clear();
    if (!client_ || client_->state() == QXmppClient::DisconnectedState) {
        state_ = State::loggedOut;
        return later(std::move(completion), {}, std::nullopt);
    }
    state_ = State::loggingOff;
    pendingLogoff_ = std::move(completion);
    const std::uint64_t attempt = ++attempt_;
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

// The local message store arrives with the chat screens; until then there is nothing to move.
void XmppChatManager::importDataToNewDatabase() {}
void XmppChatManager::loadDataFromDatabase() {}

void XmppChatManager::asyncFetchMyGroupsList() {
    // Group chats arrive with the chat screens: the account has no groups yet.
    QTimer::singleShot(0, &client(), [this] {
        notifyDelegates([](ImChatManagerDelegate& d) { d.didUpdateGroupList({}, std::nullopt); });
    });
}

}  // namespace kx::app
