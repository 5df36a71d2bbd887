#include "core/app_image_settings.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include "core/web_request.h"
#include "core_log.h"
#include "platform/image_loader.h"

namespace {

void download(const QString& address, const QString& file,
              const std::function<void(const QString&, bool)>& done) {
    const QUrl url(QStringLiteral("https://") + address);
    platform::ImageLoader::shared().load(
        url, {},
        [file, done](const QImage& image, const QString& error) {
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
            if (done) done(file, stored);
        },
        platform::TrustPolicy::pinned);
}

}  // namespace

void KXAppImageSettings::getAppImageSettings(
    const QString& folder, std::function<void()> replied, std::function<void()> failed,
    std::function<void(const QString&, bool)> pictureDone) {
    KXWebOperation op;
    op.name = QStringLiteral("GetAppSettings");
    op.policy = platform::TrustPolicy::pinned;
    KXWebRequest::send(
        op,
        [folder, replied = std::move(replied),
         pictureDone = std::move(pictureDone)](const KXReplyDocument& reply) {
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
                    download(address, folder + QLatin1Char('/') + name, pictureDone);
            }
            if (replied) replied();
        },
        [failed = std::move(failed)](const QString& description) {
            qCInfo(kxAppLog) << "GetAppSettings failed:" << description;
            if (failed) failed();
        });
}
