#pragma once
// The scenes of the video folder and their segues, for the storyboard "Main". Every screen made
// works with `context`; screens of other folders are named by their scene ids only.
#include <QString>

#include "core/app_context.h"

namespace platform {
class Storyboard;
}

namespace kx::app {

// The store screens.
inline const QString kStoresListScene = QStringLiteral("KXStoresListViewController");
inline const QString kStoreGroupListScene = QStringLiteral("KXStoreGroupListController");
inline const QString kDetailedStoreScene = QStringLiteral("KXDetailedStoreViewController");
inline const QString kRecentBrowseStoreScene = QStringLiteral("KXRecentBrowseStoreController");
inline const QString kContactsScene = QStringLiteral("KXContactsViewController");
inline const QString kAddStoreScene = QStringLiteral("KXAddStoreController");
// Screens the store screens open, built elsewhere.
inline const QString kFourScreenScene = QStringLiteral("KXFourScreenViewController");
inline const QString kAddDeviceScene = QStringLiteral("KXAddDeviceViewController");
inline const QString kPersonInfoScene = QStringLiteral("KXPersonInfoViewController");
inline const QString kChatScene = QStringLiteral("KXChatViewController");

void registerVideoScenes(platform::Storyboard& board, const KXAppContext& context);

}  // namespace kx::app
