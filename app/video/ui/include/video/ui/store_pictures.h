#pragma once
// The small pictures of the store screens, drawn in code under the names the screens know them
// by ("store_default.png", "store_device_isOnline.png", ...); an unknown name gives a null image.
#include <QImage>
#include <QString>

namespace kx::app {

QImage storePicture(const QString& name);

}  // namespace kx::app
