#pragma once
// The layout of a store's device grid (the single-camera page's device row): three buttons a
// line, computed once when the devices are set. All lengths in points.
#include <QList>
#include <QRectF>
#include <memory>

#include "core/device_info.h"

namespace kx::app {

class KXStoreDevicesViewFrame {
public:
    // `screenWidth`: the width of the application frame.
    explicit KXStoreDevicesViewFrame(double screenWidth = 320) : screenWidth_(screenWidth) {}

    void setDevicesArray(const QList<std::shared_ptr<KXDeviceInfo>>& devices);
    const QList<std::shared_ptr<KXDeviceInfo>>& devicesArray() const { return devices_; }

    qint64 rows() const { return rows_; }
    qint64 columns() const { return 3; }
    double padding() const { return 5; }
    double firstDeviceY() const { return 10; }
    double deviceWidth() const { return (screenWidth_ - 20) / 3; }
    double deviceHeight() const { return 25; }
    // The height of the table row that holds the grid.
    double rowHeight() const { return 30.0 * double(rows_) + 20; }
    // The frame of the button of device `index` (in array order).
    QRectF buttonFrame(int index) const;

private:
    double screenWidth_;
    QList<std::shared_ptr<KXDeviceInfo>> devices_;
    qint64 rows_ = 0;
};

}  // namespace kx::app
