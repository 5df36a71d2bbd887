#include "platform/picture_uses.h"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {
constexpr qint64 kMB = 1LL << 20;
constexpr qint64 k8192Squared = 8192LL * 8192;
}  // namespace

const std::vector<PictureUseBounds>& pictureUseTable() {
    // The shown boxes are the places' largest: a chat picture's row is 120 points at most a side,
    // a head picture 100 (the profile's), a store's 120 (its details); a grid's cell is 80 (100
    // alone) filled by the picture, so 160 lets one twice as wide as high still fill it; the
    // launch and sign-in pictures fill a phone's screen, the photo browser a screen zoomed.
    // A picture sent on keeps what the photo browser shows of it, a picture the user picks or
    // photographs up to 3072 a side (what is sent or uploaded is made from it). Pictures the
    // decoder scales (JPEG, 8-bit PNG) may declare up to 8192 x 8192 for every use; the decoding
    // bound keeps the others (and progressive JPEGs) lower, the more so for the small places.
    static const std::vector<PictureUseBounds> table = {
        {PictureUse::chatThumbnail,
         "chat thumbnail",
         {120, 120},
         true,
         k8192Squared,
         16 * kMB,
         32 * kMB},
        {PictureUse::chatPicture,
         "chat picture",
         {2048, 2048},
         true,
         k8192Squared,
         96 * kMB,
         64 * kMB},
        {PictureUse::forwardedPicture,
         "forwarded picture",
         {2048, 2048},
         false,
         k8192Squared,
         96 * kMB,
         64 * kMB},
        {PictureUse::avatar, "avatar", {100, 100}, true, k8192Squared, 16 * kMB, 8 * kMB},
        {PictureUse::storeIcon, "store icon", {120, 120}, true, k8192Squared, 16 * kMB, 8 * kMB},
        {PictureUse::startPicture,
         "start picture",
         {1024, 2048},
         true,
         k8192Squared,
         96 * kMB,
         16 * kMB},
        {PictureUse::thumbnail, "thumbnail", {160, 160}, true, k8192Squared, 16 * kMB, 32 * kMB},
        {PictureUse::photo, "photo", {2048, 2048}, true, k8192Squared, 96 * kMB, 64 * kMB},
        {PictureUse::cameraPhoto,
         "camera photo",
         {3072, 3072},
         false,
         k8192Squared,
         128 * kMB,
         64 * kMB},
        {PictureUse::pickerLibrary,
         "picker library",
         {3072, 3072},
         false,
         k8192Squared,
         128 * kMB,
         64 * kMB},
    };
    return table;
}

PictureLimits pictureLimits(PictureUse use, qreal devicePixelRatio) {
    const auto& table = pictureUseTable();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [use](const PictureUseBounds& b) { return b.use == use; });
    PictureLimits limits;
    if (row == table.end()) return limits;
    const qreal ratio =
        row->followsPixelRatio && std::isfinite(devicePixelRatio) && devicePixelRatio > 1
            ? devicePixelRatio
            : 1;
    const auto side = [ratio](int points) {
        return std::min(kLargestShownSide, int(std::ceil(points * ratio)));
    };
    limits.shownSize = QSize(side(row->shownPoints.width()), side(row->shownPoints.height()));
    limits.maxPixels = row->maxPixels;
    limits.maxDecodeBytes = row->maxDecodeBytes;
    limits.maxFileBytes = row->maxFileBytes;
    limits.autoTransform = use == PictureUse::pickerLibrary;
    return limits;
}

PictureLimits pictureLimits(PictureUse use) {
    return pictureLimits(use, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
}

}  // namespace platform
