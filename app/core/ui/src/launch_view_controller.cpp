#include "core/ui/launch_view_controller.h"

#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include "core/app_image_settings.h"
#include "core/ui/shipped_images.h"
#include "platform/user_defaults.h"

namespace kx::app {

KXLaunchViewController::KXLaunchViewController(platform::UserDefaults& defaults,
                                               const QString& launchImagePath, QWidget* parent)
    : KXAnalyticsScreen(parent), defaults_(defaults), launchImagePath_(launchImagePath) {}

void KXLaunchViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setAttribute(Qt::WA_TranslucentBackground);  // clear background
    launchImageView_ = new QLabel(this);
    launchImageView_->setObjectName(QStringLiteral("launchImageView"));
    launchImageView_->setAlignment(Qt::AlignCenter);
    launchImageView_->setScaledContents(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(launchImageView_);

    const QString key = QStringLiteral("kFirstLaunch");
    QImage picture;
    if (!defaults_.contains(key)) {
        picture = KXShippedImages::launchImage();
        defaults_.setString(key, QStringLiteral("YES"));
    } else {
        if (defaults_.string(key) == QLatin1String("YES"))
            defaults_.setString(key, QStringLiteral("NO"));
        picture.load(launchImagePath_ + QLatin1Char('/') +
                     KXAppImageFiles::launchName());  // null when missing
    }
    launchImageView_->setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
}

}  // namespace kx::app
