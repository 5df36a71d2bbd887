#include "core/app_image_settings.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include "core/app_log.h"
#include "core/web_service_client.h"
#include "platform/image_loader.h"

namespace kx::app {

KXAppImageSettings::KXAppImageSettings(KXWebServiceClient& web, platform::ImageLoader& images,
                                       QString folder, QObject* parent)
    : QObject(parent), web_(web), images_(images), folder_(std::move(folder)) {}

KXAppImageSettings::~KXAppImageSettings() {
    for (quint64 token : downloads_) images_.cancel(token);
}

void KXAppImageSettings::download(const QString& address, const QString& file) {
    // An empty address makes no picture address: the loader asks nobody and answers a failure.
    const QUrl url(QStringLiteral("https://") + address.trimmed());
    auto token = std::make_shared<quint64>(0);
    *token = images_.load(
        url, {},
        [this, file, token](const QImage& image, const QString& error) {
            downloads_.removeOne(*token);
            bool stored = false;
            if (!image.isNull()) {
                QSaveFile out(file);
                stored =
                    out.open(QIODevice::WriteOnly) && image.save(&out, "JPEG", 100) && out.commit();
            }
            if (!stored) {
                QFile::remove(file);
                qCInfo(kxAppLog) << "start picture not stored:" << file << error;
            }
            emit pictureDone(file, stored);
        },
        platform::TrustPolicy::pinned);
    downloads_.append(*token);
}

void KXAppImageSettings::getAppImageSettings() {
    KXWebOperation op;
    op.name = QStringLiteral("GetAppSettings");
    op.policy = platform::TrustPolicy::pinned;
    web_.send(
        op, this,
        [this](const KXReplyDocument& reply) {
            const KXXmlNode r = replyResult(reply, QStringLiteral("GetAppSettings"));
            if (r) {
                const QStringList banners = KXAppImageFiles::bannerNames();
                const std::pair<QString, QString> pictures[] = {
                    {r.field(QStringLiteral("LoginPageBackground1")), banners[0]},
                    {r.field(QStringLiteral("LoginPageBackground2")), banners[1]},
                    {r.field(QStringLiteral("LoginPageBackground3")), banners[2]},
                    {r.field(QStringLiteral("StartPageBackground")),
                     KXAppImageFiles::launchName()}};
                for (const auto& [address, name] : pictures)
                    download(address, folder_ + QLatin1Char('/') + name);
            }
            emit answered();
        },
        [this](const QString& description) {
            qCInfo(kxAppLog) << "GetAppSettings failed:" << description;
            emit failed(description);
        });
}

}  // namespace kx::app
