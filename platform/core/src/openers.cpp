/*
 * Checks the form of telephone numbers and web addresses, then hands them to the application's
 * openURL and returns its answer. Both go through open(), which warns and fails when there is no
 * application.
 */
#include "platform/openers.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <atomic>

#include "platform/application.h"
#include "platform/log.h"

namespace platform {
namespace {
std::atomic<bool> webInBrowser{false};

bool open(const QUrl& url) {
    Application* app = Application::shared();
    if (app == nullptr) {
        qCWarning(kxPlatformLog) << "no application to open" << url.scheme() << "address";
        return false;
    }
    return app->openURL(url);
}
}  // namespace

bool openTelephone(const QString& number) {
    // An optional plus and 1 to 32 digits: "+4930" matches, "49 30" does not.
    static const QRegularExpression plain(QStringLiteral("^\\+?[0-9]{1,32}$"));
    if (!plain.match(number).hasMatch()) {
        qCWarning(kxPlatformLog) << "telephone number refused";
        return false;
    }
    // RFC 3966's form "tel:<number>": the phone's "tel://<number>" puts the number where a host
    // stands, and a host cannot begin with "+".
    return open(QUrl(QStringLiteral("tel:") + number));
}

bool openWebAddress(const QUrl& url) {
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    if (!open(url)) return false;
    // Comes only after the application took the address, and its own outcome does not change the
    // answer.
    if (webInBrowser) QDesktopServices::openUrl(url);
    return true;
}

void setOpenWebInBrowser(bool open) {
    webInBrowser = open;
}

}  // namespace platform
