#pragma once
// The pictures shipped with the app: the launch picture ("launch_image.png") and the sign-in
// banner's own picture ("login_ad_pic_1@2x"), drawn once at the phone's screen size.
#include <QImage>

namespace kx::app {

struct KXShippedImages {
    static QImage launchImage();
    static QImage loginBannerImage();
};

}  // namespace kx::app
