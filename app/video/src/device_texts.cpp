/*
 * Builds two Chinese phrases around a device or group name, passing each name through shown()
 * before it is inserted.
 */
#include "video/device_texts.h"

#include "platform/shown_text.h"

namespace kx::app {

namespace {

QString shown(const QString& name) {
    return platform::isolatedText(platform::shownName(name));
}

}  // namespace

QString deviceOfflineText(const QString& deviceName) {
    return QStringLiteral("%1不在线").arg(shown(deviceName));
}

QString addDeviceTargetText(const QString& groupName) {
    return QStringLiteral("添加到: %1").arg(shown(groupName));
}

}  // namespace kx::app
