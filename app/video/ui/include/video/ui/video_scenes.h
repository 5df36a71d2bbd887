#pragma once
// The scenes of the video folder and their segues, for the storyboard "Main". Every screen made
// works with `context`; screens of other folders are named by their scene ids only.
#include <QString>

#include "core/app_context.h"
#include "core/ui/core_scenes.h"

namespace platform {
class Storyboard;
}

namespace kx::app {

// The store screens (the list, the recent stores, the address book and adding a store have the
// ids the home names them by, in core_scenes.h).
inline const QString kStoreGroupListScene = QStringLiteral("KXStoreGroupListController");
inline const QString kDetailedStoreScene = QStringLiteral("KXDetailedStoreViewController");
// Screens the store screens open, built with the live pages.
inline const QString kFourScreenScene = QStringLiteral("KXFourScreenViewController");
inline const QString kAddDeviceScene = QStringLiteral("KXAddDeviceViewController");
// The four-view page's camera details (made by the page, not opened by a segue) and the ways of
// adding a camera.
inline const QString kDetailedDeviceInfoScene = QStringLiteral("KXDetailedDeviceInfoController");
inline const QString kAddDeviceByCodeScene = QStringLiteral("KXAddDeviceByCodeViewController");
inline const QString kAddDeviceBySnScene = QStringLiteral("KXAddDeviceBySnViewController");
inline const QString kAddDeviceByAudioScene = QStringLiteral("KXAddDeviceByAudioViewController");
inline const QString kAddDeviceMatchDeviceScene =
    QStringLiteral("KXAddDeviceMatchDeviceController");
inline const QString kAddDevicePlayAudioScene = QStringLiteral("KXAddDevicePlayAudioController");
// The single-camera page (inputs: see sing_screen_view_controller.h), opened by "singleScreenPush".
inline const QString kSingleScreenScene = QStringLiteral("KXSingScreenViewController");

// The recordings: the camera and source picker, the recording list and the playback screen (the
// store picker has its id in core_scenes.h), and their segues.
inline const QString kRecordDeviceListScene = QStringLiteral("KXRecordDeviceListController");
inline const QString kRecordListScene = QStringLiteral("KXRecordListController");
inline const QString kRecordPlayScene = QStringLiteral("KXRecordPlayController");
inline const QString kRecordDevicePush = QStringLiteral("recordDevicePush");
inline const QString kAllRecordListPush = QStringLiteral("allRecordListPush");
inline const QString kRecordPlayPush = QStringLiteral("recordPlayPush");

void registerVideoScenes(platform::Storyboard& board, const KXAppContext& context);

}  // namespace kx::app
