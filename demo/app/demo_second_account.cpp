/*
 * Signs whichever of two demo accounts the app is not using into a chat service of its own, so a
 * step has a peer. The service reaches the caller only after a successful sign-in, so a non-null
 * pointer is the sign of success.
 */
#include "demo_second_account.h"

#include <QDir>
#include <chrono>
#include <optional>

#include "core/im_chat_manager.h"
#include "core/shell/app_delegate.h"
#include "core/shell/app_shell.h"
#include "demo_peers.h"
#include "platform/phone_window.h"
#include "platform/screen.h"

namespace demo {

using namespace kx::app;

second_account_t signInSecondAccount(demo_tour_t& tour, const QString& step,
                                     const QString& folderPrefix) {
    second_account_t account;
    ImChatManager& chat = tour.shell.context().chatManager();
    if (!chat.isLoggedIn()) {
        tour.fail(QStringLiteral("%1: the app's chat is not signed in").arg(step));
        return account;
    }
    account.me = chat.loginInfo().value(QStringLiteral("username")).toString();
    // True when the second account is to be kx_lisi: an app signed in as kx_zhangsan gives kx_lisi
    // here, and an app signed in as kx_lisi gives kx_zhangsan.
    const bool lisi = account.me != QLatin1String("kx_lisi");
    account.name = lisi ? QStringLiteral("kx_lisi") : QStringLiteral("kx_zhangsan");
    const QString password = lisi ? QStringLiteral("im-lisi") : QStringLiteral("im-zhangsan");
    account.folder = tour.out + QStringLiteral("/peers/") + folderPrefix + account.name;
    QDir().mkpath(account.folder);
    ImServiceOptions options;
    options.port = tour.peers.chat_port();
    options.trustedCertificates =
        QSslCertificate::fromPath(QString::fromStdString(tour.peers.chat_ca_file()));
    options.dataFolder = account.folder + QStringLiteral("/im");
    options.loginTimeout = std::chrono::milliseconds(10000);
    // As the app's account: its calls go through the TURN server (see main).
    options.relayedCallsOnly = true;
    auto service = std::make_unique<ImService>(options);
    (void)service->registerSDK(QLatin1String(kImAppKey), QString());
    bool signedIn = false;
    service->chatManager().asyncLogin(
        account.name, password,
        [&](const ImLoginInfo&, const std::optional<ImError>& e) { signedIn = !e; });
    // The callback sets the flag only when there is no error, so a refused sign-in also runs out
    // the full 15 s. That is longer than the 10 s login timeout, which can therefore expire first.
    if (!waitFor([&] { return signedIn; }, 15000)) {
        tour.fail(QStringLiteral("%1: %2 did not sign in").arg(step, account.name));
        return account;
    }
    account.service = std::move(service);
    return account;
}

}  // namespace demo
