#pragma once
// How a live page hands a patrol snapshot to the snapshot report: the picture written as a JPEG
// of the snapshot quality at its path (whole or not at all), then announced on the default
// notification centre with the path and a copy of the camera's record, on the calling (main)
// thread. Both live pages write through here.
#include <QImage>
#include <QString>
#include <memory>

#include "core/device_info.h"

namespace kx::app {

// False, and nothing announced, when the file could not be written.
bool writeInspectionSnapshot(const QImage& image, const QString& path,
                             const std::shared_ptr<const KXDeviceInfo>& device);

}  // namespace kx::app
