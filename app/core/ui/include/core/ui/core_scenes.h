#pragma once
// The scenes of the app's core and its segues, for the storyboard "Main": the launch screen, the
// sign-in screen, the two homes with the feature menu and the "我" tab, and the date-range picker;
// from the sign-in screen "homePagePush" (the full home), "registerPush" and "forgotPush". Every
// screen made works with `context`.
//
// The screens of other folders that the core's screens open are named here by their scene ids
// (their class names) only. What a screen hands to the next one it sets as properties of the
// destination, by the names below; the destination reads them when it loads.
#include <QString>

#include "core/app_context.h"

namespace platform {
class Storyboard;
}

namespace kx::app {

inline const QString kLaunchScene = QStringLiteral("KXLaunchViewController");
inline const QString kLoginScene = QStringLiteral("KXLoginViewController");
inline const QString kHomeScene = QStringLiteral("KXHomeViewController");
inline const QString kOnlyVideoScene = QStringLiteral("KXOnlyVideoMenuVC");
inline const QString kMenuScene = QStringLiteral("KXMenuViewController");
inline const QString kPersonScene = QStringLiteral("KXPersonViewController");
// The date-range picker inside its navigation stack, as callers present it.
inline const QString kDatePickerNavScene = QStringLiteral("datePickerNav");

// Scenes of other folders. Inputs (properties of the destination):
//   stores list: "pushType" (int; 0 live video, 2 choose the store of a new device, 3 pick a
//                store: "filtrateSuccessBlock" (KXStorePickedBlock) gets it, then the list pops),
//                "storeUserInfo" (std::shared_ptr<KXUserInfo>, only with 0);
//   recordings' stores, adding a store: "groupNode" (std::shared_ptr<KXGroupNode>);
//   messages: "afficheUnreadCount", "alarmUnreadCount", "sysMsgUnreadCount" (texts), and the
//             slot `refreshDataSource()` when it has one;
//   profile: "userInfo" (std::shared_ptr<KXUserInfo>), "pushType" (0: the user's own page);
//   check-in: "checkUserInfo" (std::shared_ptr<KXUserInfo>; absent: the signed-in user);
//   chat: "conversationChatter" (QString), "conversationType" (int: 0 one-to-one, 1 group,
//         2 chat room), and the screen's title;
//   call screen: "callSession" (std::shared_ptr<ImCallSession>), "isIncoming" (bool).
inline const QString kRegisterAccountScene = QStringLiteral("KXRegisterAccountController");
inline const QString kForgotPassScene = QStringLiteral("KXForgotPassController");
inline const QString kStoresListScene = QStringLiteral("KXStoresListViewController");
inline const QString kContactsScene = QStringLiteral("KXContactsViewController");
inline const QString kMessagesScene = QStringLiteral("KXMessagesViewController");
inline const QString kPatrolTaskScene = QStringLiteral("KXPatrolTaskViewController");
inline const QString kPatrolReportScene = QStringLiteral("KXPatrolReportController");
inline const QString kAnalysisScene = QStringLiteral("KXAnalysisController");
inline const QString kHotSpotScene = QStringLiteral("KXHotSpotController");
inline const QString kPersonCheckScene = QStringLiteral("KXPersonCheckController");
inline const QString kRecordStoresScene = QStringLiteral("KXRecordStoresController");
inline const QString kSettingsScene = QStringLiteral("KXSettingsViewController");
inline const QString kPersonInfoScene = QStringLiteral("KXPersonInfoViewController");
inline const QString kRecentBrowseStoreScene = QStringLiteral("KXRecentBrowseStoreController");
inline const QString kAddStoreScene = QStringLiteral("KXAddStoreController");
inline const QString kCallScene = QStringLiteral("CallViewController");
inline const QString kChatScene = QStringLiteral("KXChatViewController");
// A chat room's details (from a room's chat screen; the property "chatroomId") and every room.
inline const QString kChatroomDetailScene = QStringLiteral("ChatroomDetailViewController");
inline const QString kChatroomListScene = QStringLiteral("ChatroomListViewController");
// The account's chat groups (the messages tab opens it); a kept instance reloads with its slot
// `reloadDataSource()`.
inline const QString kGroupListScene = QStringLiteral("GroupListViewController");
// The patrol snapshot: "groupInfo" (std::shared_ptr<KXGroupNode>), "imageCount" (qint64).
inline const QString kInspectionSnapScene = QStringLiteral("KXInspectionSnapViewController");

void registerCoreScenes(platform::Storyboard& board, const KXAppContext& context);

}  // namespace kx::app
