/*
 * Loads one picture from an address and shows it, with a progress overlay while the bytes arrive.
 * The address must be set before viewDidLoad(), which starts the only load. Its callbacks can
 * outlive the screen, so they hold a guarded pointer and do nothing once it is gone.
 */
#include "inspection/ui/image_view_controller.h"

#include <QPixmap>
#include <QPointer>
#include <QUrl>

#include "core/ui/patrol_image_list_view.h"
#include "inspection/inspection_log.h"
#include "platform/picture_uses.h"
#include "platform/progress_overlay.h"

namespace kx::app {

KXImageViewController::KXImageViewController(const KXAppContext& context, QWidget* parent)
    : platform::Screen(parent), context_(context) {}

KXImageViewController::~KXImageViewController() {
    // Only a load that was started and has not ended is cancelled.
    if (load_ && !loaded_) context_.images().cancel(load_);
}

void KXImageViewController::viewDidLoad() {
    imageView_ = new KXPatrolImageView(this);
    imageView_->setFills(false);
    imageView_->setGeometry(rect().adjusted(10, 0, -10, 0));
    QPointer<KXImageViewController> self(this);
    load_ = context_.images().load(
        QUrl(imageUrl_), platform::pictureLimits(platform::PictureUse::photo),
        [self](qint64 received, qint64 expected) {
            // An expected size below 1 gives no usable ratio and would allow a division by zero.
            // Otherwise 512 of 2048 bytes shows as 0.25.
            if (!self || expected < 1) return;
            platform::ProgressOverlay::show(self, platform::ProgressOverlay::Mode::Progress, {},
                                            platform::ProgressOverlay::Backdrop::None,
                                            double(float(received) / float(expected)));
        },
        [self](const QImage& picture, const QString& error) {
            if (!self) return;
            self->loaded_ = true;
            // The overlay goes with the load: nothing else would ever take it away.
            platform::ProgressOverlay::dismiss(self);
            if (picture.isNull()) {
                qCInfo(kxInspectionLog) << "picture not shown:" << error;
                return;
            }
            self->imageView_->setPixmap(QPixmap::fromImage(picture));
        },
        platform::TrustPolicy::pinned);
}

void KXImageViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    // A resize can come before viewDidLoad() has created the image view.
    if (imageView_) imageView_->setGeometry(rect().adjusted(10, 0, -10, 0));
}

}  // namespace kx::app
