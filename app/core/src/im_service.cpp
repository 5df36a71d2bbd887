/*
 * Owns the chat manager and the call manager, ties them together and keeps the settings of the
 * chat service. The constructor links the two by callbacks: the chat manager passes its client and
 * each sign-off to the calls, and the calls ask it whether it is reconnecting or report a silent
 * link. registerSDK() derives the server's domain from the app key, and loadOptions() lays stored
 * settings over the options given at construction.
 */
#include "core/im_service.h"

#include <QRegularExpression>

#include "calls/xmpp_call_manager.h"
#include "core/app_log.h"
#include "platform/user_defaults.h"
#include "xmpp_chat_manager.h"

namespace kx::app {

ImService::ImService(ImServiceOptions options)
    : options_(std::move(options)), chatManager_(std::make_unique<XmppChatManager>(*this)) {
    auto calls = std::make_unique<XmppCallManager>(*this);
    // The hooks keep this bare pointer. It stays valid after the move into callManager_ below,
    // which passes on ownership and leaves the object where it is.
    XmppCallManager* callsRef = calls.get();
    auto& chat = static_cast<XmppChatManager&>(*chatManager_);
    chat.setClientHook([callsRef](QXmppClient& client) { callsRef->attach(client); });
    chat.setSignOffHook([callsRef](bool byServer) { callsRef->signOff(byServer); });
    const XmppChatManager* chatRef = &chat;
    callsRef->setReconnecting([chatRef] { return chatRef->isReconnecting(); });
    XmppChatManager* chatLink = &chat;
    callsRef->setOwnLinkSilent([chatLink] {
        chatLink->takeConnectionAsLost(QStringLiteral("the chat server answered no check"));
    });
    callManager_ = std::move(calls);
}

ImService::~ImService() {
    // The call manager goes first: nothing of the chat manager's end reaches it.
    auto& chat = static_cast<XmppChatManager&>(*chatManager_);
    chat.setClientHook(nullptr);
    chat.setSignOffHook(nullptr);
    // Cleared so that a call manager being torn down cannot report a lost connection to the chat
    // manager.
    static_cast<XmppCallManager&>(*callManager_).setOwnLinkSilent(nullptr);
}

std::optional<QString> ImService::domainForAppKey(const QString& appKey) {
    static const QRegularExpression form(QStringLiteral("^([A-Za-z0-9-]+)#([A-Za-z0-9-]+)$"));
    const QRegularExpressionMatch m = form.match(appKey);
    if (!m.hasMatch()) return std::nullopt;
    // The two halves change places: "Acme#Chat-1" becomes "chat-1.acme".
    return (m.captured(2) + QLatin1Char('.') + m.captured(1)).toLower();
}

std::optional<ImError> ImService::registerSDK(const QString& appKey, const QString& apnsCertName) {
    appKey_ = appKey;
    apnsCertName_ = apnsCertName;
    const std::optional<QString> domain = domainForAppKey(appKey);
    // A malformed key empties the domain, so one from an earlier registration does not linger.
    domain_ = domain.value_or(QString());
    if (!domain) {
        qCWarning(kxAppLog) << "chat app key is not of the form org#app:" << appKey;
        return ImError{ImErrorCode::invalidAppKey,
                       QStringLiteral("The app key is not of the form org#app.")};
    }
    qCInfo(kxAppLog) << "chat service registered for" << domain_;
    return std::nullopt;
}

void ImService::loadOptions(const platform::UserDefaults& defaults) {
    const QString host = defaults.string(QLatin1String(kImServerHostKey));
    if (!host.isEmpty()) options_.host = host;
    const qint64 port = defaults.integer(QLatin1String(kImServerPortKey));
    // Checked before narrowing: 70000 would otherwise wrap to port 4464. Zero or less keeps the
    // port already set.
    if (port > 0 && port <= 65535) options_.port = quint16(port);
    const QString authority = defaults.string(QLatin1String(kImServerCertificateKey));
    if (!authority.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(authority);
        if (certificates.isEmpty())
            qCWarning(kxAppLog) << "chat server authority not readable:" << authority;
        options_.trustedCertificates += certificates;
    }
    // A stored value can only switch this on; false leaves the option as constructed.
    if (defaults.boolean(QLatin1String(kImRelayedCallsOnlyKey))) options_.relayedCallsOnly = true;
}

void ImService::applicationDidFinishLaunching(const QVariantMap& /*launchOptions*/) {
    qCInfo(kxAppLog) << "chat service: application launched";
}

void ImService::applicationDidEnterBackground() {
    qCInfo(kxAppLog) << "chat service: background";
}

void ImService::applicationWillEnterForeground() {
    qCInfo(kxAppLog) << "chat service: foreground";
}

void ImService::applicationWillTerminate() {
    // Ended as the protocol says, written out before the app goes (its event loop may have
    // ended already): the server lets the session go at once.
    static_cast<XmppChatManager&>(*chatManager_).quit(options_.logoffTimeout);
}

}  // namespace kx::app
