// The device grid's layout: three buttons a line, the row height of the grid.
#include <gtest/gtest.h>

#include "video/store_devices_frame.h"

using namespace kx::app;

namespace {

// Lays out device buttons from nothing but the width and the number of devices, so empty records
// are enough. Setting the devices recalculates the lines, and the heights and button frames follow
// from them.
QList<std::shared_ptr<KXDeviceInfo>> devices(int n) {
    QList<std::shared_ptr<KXDeviceInfo>> list;
    for (int i = 0; i < n; ++i) list << std::make_shared<KXDeviceInfo>();
    return list;
}

}  // namespace

TEST(DeviceGrid, SevenDevicesGiveThreeLinesAndHeight110) {
    KXStoreDevicesViewFrame frame(320);
    frame.setDevicesArray(devices(7));
    EXPECT_EQ(frame.rows(), 3);
    EXPECT_DOUBLE_EQ(frame.rowHeight(), 110);
    EXPECT_DOUBLE_EQ(frame.deviceWidth(), 100);
    EXPECT_EQ(frame.buttonFrame(0), QRectF(5, 10, 100, 25));
    EXPECT_EQ(frame.buttonFrame(4), QRectF(110, 40, 100, 25));
    EXPECT_EQ(frame.buttonFrame(6), QRectF(5, 70, 100, 25));
}

TEST(DeviceGrid, NoDevicesNoLines) {
    KXStoreDevicesViewFrame frame(375);
    frame.setDevicesArray({});
    EXPECT_EQ(frame.rows(), 0);
    // Height is 20 + 30 * lines, so the margins remain without devices.
    EXPECT_DOUBLE_EQ(frame.rowHeight(), 20);
    frame.setDevicesArray(devices(3));
    EXPECT_EQ(frame.rows(), 1);
    EXPECT_DOUBLE_EQ(frame.deviceWidth(), (375.0 - 20) / 3);
}
