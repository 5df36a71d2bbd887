#pragma once
// The video screens' words around a name from the company's service (a camera's or a region's
// name, set by any user of the company): the name is shut in a directional isolate as it is
// shown, so that a direction mark in it cannot turn the app's words around it.
#include <QString>

namespace kx::app {

// "<name>不在线": said when an offline camera is tapped or shown.
QString deviceOfflineText(const QString& deviceName);

// "添加到: <name>": the region a camera is added to.
QString addDeviceTargetText(const QString& groupName);

}  // namespace kx::app
