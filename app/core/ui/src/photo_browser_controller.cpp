#include "core/ui/photo_browser_controller.h"

#include <algorithm>

namespace kx::app {

KXPhotoBrowserController::KXPhotoBrowserController(const KXAppContext& context,
                                                   KXPhotoBrowserDelegate* delegate,
                                                   KXPhotoBrowserDataSource* dataSource,
                                                   QWidget* parent)
    : platform::Screen(parent), delegate_(delegate), dataSource_(dataSource) {
    (void)context;
}

KXPhotoBrowserController::~KXPhotoBrowserController() = default;

std::int64_t KXPhotoBrowserController::numberOfPhotos() {
    if (!dataSource_) return 0;
    return std::max<std::int64_t>(0, dataSource_->numberOfPhotosInPhotoBrowser(this));
}

std::shared_ptr<KXPhoto> KXPhotoBrowserController::photoAtIndex(std::uint64_t index) {
    const std::int64_t count = numberOfPhotos();
    if (count <= 0 || index >= static_cast<std::uint64_t>(count)) return nullptr;
    return dataSource_->photoAtIndex(this, index);
}

void KXPhotoBrowserController::setCurrentPhotoIndex(std::uint64_t index) {
    const std::int64_t count = numberOfPhotos();
    currentIndex_ = count <= 0 ? 0 : std::min<std::uint64_t>(index, count - 1);
}

void KXPhotoBrowserController::reloadData() { setCurrentPhotoIndex(currentIndex_); }

}  // namespace kx::app
