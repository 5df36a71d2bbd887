/*
 * Fetches the addresses of the login backgrounds and the start picture from the web service and
 * stores each picture as a JPEG file in one folder. getAppImageSettings sends the request,
 * readAppSettingsPictures turns the reply into addresses, and download loads and writes each one.
 * The answered signal means that the reply was handled and any downloads were started; pictureDone
 * reports the outcome for a single file.
 */
#include "core/app_image_settings.h"

#include <QFile>
#include <QUrl>

#include "core/app_log.h"
#include "core/web_service_client.h"
#include "platform/dispatch.h"
#include "platform/image_loader.h"
#include "platform/picture_encoder.h"
#include "platform/picture_uses.h"

namespace kx::app {

KXAppImageSettings::KXAppImageSettings(KXWebServiceClient& web, platform::ImageLoader& images,
                                       QString folder, QObject* parent)
    : QObject(parent), web_(web), images_(images), folder_(std::move(folder)) {}

KXAppImageSettings::~KXAppImageSettings() {
    // The load callbacks use this object, so loads still running are cancelled before it goes.
    for (quint64 token : downloads_) images_.cancel(token);
}

// Returns nullopt when the reply has no GetAppSettings result. Otherwise there are four addresses
// in a fixed order, even when fields are empty: the list is matched to file names by position.
std::optional<QList<QUrl>> readAppSettingsPictures(const KXReplyDocument& reply) {
    const KXXmlNode r = replyResult(reply, QStringLiteral("GetAppSettings"));
    if (!r) return std::nullopt;
    QList<QUrl> addresses;
    for (const char* name : {"LoginPageBackground1", "LoginPageBackground2", "LoginPageBackground3",
                             "StartPageBackground"})
        addresses.append(QUrl(QStringLiteral("https://") + r.field(QLatin1String(name)).trimmed()));
    return addresses;
}

void KXAppImageSettings::download(const QUrl& url, const QString& file) {
    // An empty address makes no picture address: the loader asks nobody and answers a failure.
    auto token = std::make_shared<quint64>(0);
    *token = images_.load(
        url, platform::pictureLimits(platform::PictureUse::startPicture), {},
        [this, file, token](const QImage& image, const QString& error) {
            // The token is shared through a pointer because load returns it only after this
            // callback has been made. Removing it leaves the destructor just the unfinished loads
            // to cancel.
            downloads_.removeOne(*token);
            // The loader read the picture with its size checked; writing it at full quality
            // takes long too, so it is written (or its file deleted) off the GUI thread.
            platform::dispatchToGlobalThenMain(
                this,
                [image, file] {
                    const bool stored = platform::writePictureFile(image, file, "JPEG", 100);
                    // A failure also removes a file kept under this name from an earlier download,
                    // so an outdated picture does not stay in use.
                    if (!stored) QFile::remove(file);
                    return stored;
                },
                [this, file, error](bool stored) {
                    if (!stored) qCInfo(kxAppLog) << "start picture not stored:" << file << error;
                    emit pictureDone(file, stored);
                });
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
            if (const auto addresses = readAppSettingsPictures(reply)) {
                // The names must follow the order of readAppSettingsPictures: three banners, then
                // the launch picture at index 3. More than four names would read past the
                // addresses.
                const QStringList names = KXAppImageFiles::bannerNames()
                                          << KXAppImageFiles::launchName();
                for (int i = 0; i < names.size(); ++i)
                    download(addresses->at(i), folder_ + QLatin1Char('/') + names[i]);
            }
            emit answered();
        },
        [this](const QString& description) {
            qCInfo(kxAppLog) << "GetAppSettings failed:" << description;
            emit failed(description);
        });
}

}  // namespace kx::app
