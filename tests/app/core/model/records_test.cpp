// The shared records: creation defaults and one record per recorder channel.
#include <gtest/gtest.h>

#include "core/device_info.h"
#include "core/patrol_report.h"
#include "core/user_info.h"

using namespace kx::app;

namespace {

TEST(Records, CreationDefaults) {
    KXUserInfo user;
    EXPECT_TRUE(user.roles.isEmpty());
    EXPECT_FALSE(user.licenseModules.has_value());  // no list at all, not an empty one
    EXPECT_TRUE(user.imUser.isNull());
    EXPECT_FALSE(user.isStoreContact);
    EXPECT_FALSE(user.regDate.isValid());

    KXDeviceInfo device;
    // A new device already holds both records, so they can be read through without a null check.
    // ASSERT is needed because the next lines dereference them.
    ASSERT_TRUE(device.transferConfig);
    ASSERT_TRUE(device.transferServiceInfo);
    EXPECT_TRUE(device.transferServiceInfo->relayServerIp.isNull());
    EXPECT_EQ(device.transferConfig->deviceId, 0);
    EXPECT_FALSE(device.isDVSDevice);

    KXPatrolReport report;
    ASSERT_TRUE(report.templateInfo);
    EXPECT_TRUE(report.templateInfo->patrolTypes.isEmpty());
    EXPECT_TRUE(report.imagesArray.isEmpty());
    EXPECT_TRUE(report.formattedComment.isEmpty());
    // Unlike templateInfo, which exists from the start, the handler begins unset and has to be
    // tested before use.
    EXPECT_FALSE(report.handler);
}

TEST(Records, OneRecordPerRecorderChannel) {
    KXDeviceInfo recorder;
    recorder.deviceId = 77;
    recorder.name = QStringLiteral("NVR");
    recorder.sn = QStringLiteral("SN1");
    recorder.uri = QStringLiteral("tcp://1.2.3.4:8000");
    recorder.isOnline = true;

    // Four entries give two records: "1:Front" becomes channel "1" named "NVR Front" and "2:Back"
    // becomes channel "2", while "3" has no colon and "4:a:b" has two, so both are dropped.
    const auto channels =
        deviceRecordsForChannels(recorder, QStringLiteral("1:Front,2:Back,3,4:a:b"));
    ASSERT_EQ(channels.size(), 2);
    const QString names[] = {QStringLiteral("NVR Front"), QStringLiteral("NVR Back")};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(channels[i]->name, names[i]);
        EXPECT_EQ(channels[i]->channelIndex, QString::number(i + 1));
        EXPECT_TRUE(channels[i]->isDVSDevice);
        EXPECT_EQ(channels[i]->deviceId, 77);
        EXPECT_EQ(channels[i]->uri, recorder.uri);
        EXPECT_TRUE(channels[i]->isOnline);
        // These compare pointers, not contents. Copying the recorder's record member by member
        // would share its transferConfig, and a change made through one channel would then show in
        // the others.
        EXPECT_NE(channels[i]->transferConfig, recorder.transferConfig);
    }
    EXPECT_NE(channels[0]->transferConfig, channels[1]->transferConfig);

    // A text with no usable "number:name" entry still gives one record, for a plain camera: its
    // index is "0", not the "1" from the text, and its name gets no suffix.
    const auto camera = deviceRecordsForChannels(recorder, QStringLiteral("1"));
    ASSERT_EQ(camera.size(), 1);
    EXPECT_FALSE(camera[0]->isDVSDevice);
    EXPECT_EQ(camera[0]->channelIndex, QStringLiteral("0"));
    EXPECT_TRUE(camera[0]->channelName.isEmpty());
    // The channel name is set to an empty text here, so code that tests isNull() will not take it
    // for missing.
    EXPECT_FALSE(camera[0]->channelName.isNull());
    EXPECT_EQ(camera[0]->name, QStringLiteral("NVR"));
}

TEST(Records, OnlineOnlyForLowerCaseTrue) {
    EXPECT_TRUE(deviceOnlineFromText(QStringLiteral("true")));
    // The match is exact: no case folding, no trimming of the leading space, and neither "1" nor
    // an empty text counts as online.
    for (const char* text : {"True", "TRUE", "1", "", " true"})
        EXPECT_FALSE(deviceOnlineFromText(QString::fromLatin1(text))) << text;
}

}  // namespace
