/*
 * Shows a start picture that fills the screen: the shipped one on the first launch, the stored one
 * from then on. A flag in the user defaults makes the choice, and the stored picture arrives
 * later, in a callback that also reports through launchImageRead whether there was one.
 */
#include "core/ui/launch_view_controller.h"

#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include "core/app_image_settings.h"
#include "core/ui/shipped_images.h"
#include "platform/label.h"
#include "platform/picture_reader.h"
#include "platform/picture_uses.h"
#include "platform/user_defaults.h"

namespace kx::app {

KXLaunchViewController::KXLaunchViewController(platform::UserDefaults& defaults,
                                               const QString& launchImagePath, QWidget* parent)
    : KXAnalyticsScreen(parent), defaults_(defaults), launchImagePath_(launchImagePath) {}

void KXLaunchViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setAttribute(Qt::WA_TranslucentBackground);  // clear background
    launchImageView_ = new platform::Label(this);
    launchImageView_->setObjectName(QStringLiteral("launchImageView"));
    launchImageView_->setAlignment(Qt::AlignCenter);
    launchImageView_->setScaledContents(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(launchImageView_);

    // The flag goes from missing to YES to NO. The first load finds nothing, shows the shipped
    // picture, writes YES and returns without launchImageRead; the second finds YES and writes NO;
    // from the third on it stays NO. Both later cases go on to read the stored picture.
    const QString key = QStringLiteral("kFirstLaunch");
    if (!defaults_.contains(key)) {
        launchImageView_->setPixmap(QPixmap::fromImage(KXShippedImages::launchImage()));
        defaults_.setString(key, QStringLiteral("YES"));
        return;
    }
    if (defaults_.string(key) == QLatin1String("YES"))
        defaults_.setString(key, QStringLiteral("NO"));
    // The stored picture came from the server: read off the GUI thread by the size-checked
    // reader; missing, unreadable or past the bounds, the screen stays empty.
    platform::readPictureLater(
        this, launchImagePath_ + QLatin1Char('/') + KXAppImageFiles::launchName(),
        platform::pictureLimits(platform::PictureUse::startPicture),
        [this](const QImage& picture, const QString&) {
            launchImageView_->setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
            emit launchImageRead(!picture.isNull());
        });
}

}  // namespace kx::app
