#pragma once
// The small pictures of the store and live screens, drawn in code under the names the screens
// know them by ("store_default.png", "store_device_isOnline.png", "snap_call.png", ...); an
// unknown name gives a null image and is reported as missing (core/app_pictures.h).
#include <QImage>
#include <QString>

namespace kx::app {

QImage storePicture(const QString& name);

}  // namespace kx::app
