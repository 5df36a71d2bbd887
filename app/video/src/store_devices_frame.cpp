/*
 * Lays a store's device buttons out in a grid of columns() per row.
 */
#include "video/store_devices_frame.h"

namespace kx::app {

void KXStoreDevicesViewFrame::setDevicesArray(const QList<std::shared_ptr<KXDeviceInfo>>& devices) {
    devices_ = devices;
    // Rounds up: 7 devices in 3 columns make (7 + 2) / 3 = 3 rows.
    rows_ = (qint64(devices.size()) + columns() - 1) / columns();
}

QRectF KXStoreDevicesViewFrame::buttonFrame(int index) const {
    const qint64 row = index / columns();
    const qint64 column = index % columns();
    // Padding also stands left of the first column, while the first row starts right at
    // firstDeviceY().
    return {deviceWidth() * double(column) + padding() * double(column + 1),
            deviceHeight() * double(row) + padding() * double(row) + firstDeviceY(), deviceWidth(),
            deviceHeight()};
}

}  // namespace kx::app
