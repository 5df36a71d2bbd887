#pragma once
// The scenes of the messages folder and their segues, for the storyboard "Main". Every screen
// made works with `context`; screens of other folders are named by their scene ids only.
#include <QString>

#include "core/app_context.h"
#include "core/ui/core_scenes.h"

namespace platform {
class Storyboard;
}

namespace kx::app {

// Screens only this folder opens: the attendance history, the profile field editor and the
// password change.
inline const QString kCheckListScene = QStringLiteral("KXCheckListController");
inline const QString kEditPersonInfoScene = QStringLiteral("KXEditPersonInfoViewController");
inline const QString kPasswordModifyScene = QStringLiteral("KXPasswordModifyController");
// The lists the messages hub opens: the announcements (and from them the compose screen), the
// system messages and the device alarm history.
inline const QString kAnnouncementScene = QStringLiteral("KXAnnouncementViewController");
inline const QString kAddAfficheScene = QStringLiteral("KXAddAfficheViewController");
inline const QString kSystemNoticeScene = QStringLiteral("KXSystemNoticeViewController");
inline const QString kDeviceAlarmScene = QStringLiteral("KXDeviceAlarmViewController");
// The screens the settings screen opens: the about page, feedback and the alarm sounds.
inline const QString kAboutScene = QStringLiteral("KXAboutViewController");
inline const QString kFeedbackScene = QStringLiteral("KXFeedbackController");
inline const QString kAlarmSoundsScene = QStringLiteral("KXAlarmSoundsListController");
// The messages tab with the segues to what it opens, and the settings with theirs (called by
// registerMessagesScenes).
void registerHubScenes(platform::Storyboard& board, const KXAppContext& context);

void registerMessagesScenes(platform::Storyboard& board, const KXAppContext& context);
// The announcement list with its compose screen ("addAffichePush"), the system messages and
// the alarm history (called by registerMessagesScenes).
void registerNoticeScenes(platform::Storyboard& board, const KXAppContext& context);

}  // namespace kx::app
