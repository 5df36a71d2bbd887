#include "core/shell/app_shell.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "core/app_manager.h"
#include "core/device_gateway.h"
#include "core/im_service.h"
#include "core/shell/app_delegate.h"
#include "core/web_service_client.h"
#include "core/web_transport.h"
#include "platform/app_folders.h"
#include "platform/http_client.h"
#include "platform/image_loader.h"
#include "platform/phone_window.h"
#include "platform/screen.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

// The app speaks Chinese whatever the machine's locale: Qt's own words follow it.
std::unique_ptr<QTranslator> installQtTexts() {
    auto texts = std::make_unique<QTranslator>();
    if (!texts->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"),
                     QStringLiteral("_"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        return nullptr;
    QCoreApplication::installTranslator(texts.get());
    return texts;
}

}  // namespace

KXAppShell::KXAppShell(platform::PhoneWindow* window)
    : qtTexts_(installQtTexts()),
      session_(std::make_unique<KXAppManager>(platform::documentsFolder())),
      http_(std::make_unique<platform::HttpClient>()),
      images_(std::make_unique<platform::ImageLoader>(
          *http_, platform::cachesFolder() + QStringLiteral("/images"))),
      transport_(std::make_unique<KXHttpWebTransport>(*http_)),
      web_(std::make_unique<KXWebServiceClient>(*transport_)),
      devices_(std::make_unique<KXDeviceGateway>()),
      im_(std::make_unique<ImService>()),
      context_(std::make_unique<KXAppContext>(*session_, *web_, *im_, *devices_, *images_,
                                              platform::UserDefaults::standard(), *http_)),
      delegate_(std::make_unique<AppDelegate>(*context_, window)),
      window_(window) {
    KXAppManager::install(session_.get());
}

KXAppShell::~KXAppShell() {
    // The window's screens were made with this context: they go first, with those a navigation
    // controller has taken off its stack and not deleted yet (their destructors still use the
    // services).
    if (window_) window_->setRootScreen(nullptr);
    delegate_.reset();
    devices_->stop();
    KXAppManager::install(nullptr);
    if (qtTexts_) QCoreApplication::removeTranslator(qtTexts_.get());
}

}  // namespace kx::app
