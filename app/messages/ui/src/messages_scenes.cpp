#include "messages/ui/messages_scenes.h"

#include "messages/ui/account_edit_controllers.h"
#include "messages/ui/messages_view_controller.h"
#include "messages/ui/person_check_controller.h"
#include "messages/ui/person_info_view_controller.h"
#include "messages/ui/settings_controllers.h"
#include "messages/ui/sign_up_controllers.h"
#include "messages/ui/statistics_pages.h"
#include "platform/storyboard.h"

namespace kx::app {

void registerMessagesScenes(platform::Storyboard& board, const KXAppContext& context) {
    using Kind = platform::Storyboard::SegueKind;
    // Attendance and the statistics pages.
    board.addScene(kPersonCheckScene,
                   [context] { return std::make_unique<KXPersonCheckController>(context); });
    board.addScene(kCheckListScene,
                   [context] { return std::make_unique<KXCheckListController>(context); });
    board.addScene(kAnalysisScene,
                   [context] { return std::make_unique<KXAnalysisController>(context); });
    board.addScene(kHotSpotScene,
                   [context] { return std::make_unique<KXHotSpotController>(context); });
    board.addSegue(kPersonCheckScene, QStringLiteral("checkListPush"), Kind::Push, kCheckListScene);
    // The profile, its field editor and the password change.
    board.addScene(kPersonInfoScene,
                   [context] { return std::make_unique<KXPersonInfoViewController>(context); });
    board.addScene(kEditPersonInfoScene,
                   [context] { return std::make_unique<KXEditPersonInfoViewController>(context); });
    board.addScene(kPasswordModifyScene,
                   [context] { return std::make_unique<KXPasswordModifyController>(context); });
    board.addSegue(kPersonInfoScene, QStringLiteral("editPersonPush"), Kind::Push,
                   kEditPersonInfoScene);
    board.addSegue(kPersonInfoScene, QStringLiteral("passwordModifyPush"), Kind::Push,
                   kPasswordModifyScene);
    // Sign-up and the password reset, from the sign-in screen.
    board.addScene(kRegisterAccountScene,
                   [context] { return std::make_unique<KXRegisterAccountController>(context); });
    board.addScene(kForgotPassScene,
                   [context] { return std::make_unique<KXForgotPassController>(context); });
    // The messages tab and what it opens: the three lists, the chat groups and a chat.
    board.addScene(kMessagesScene,
                   [context] { return std::make_unique<KXMessagesViewController>(context); });
    board.addSegue(kMessagesScene, QStringLiteral("announcementPush"), Kind::Push,
                   kAnnouncementScene);
    board.addSegue(kMessagesScene, QStringLiteral("alarmPush"), Kind::Push, kDeviceAlarmScene);
    board.addSegue(kMessagesScene, QStringLiteral("systemMessagePush"), Kind::Push,
                   kSystemNoticeScene);
    board.addSegue(kMessagesScene, QStringLiteral("groupListPush"), Kind::Push, kGroupListScene);
    board.addSegue(kMessagesScene, QStringLiteral("chatPush"), Kind::Push, kChatScene);
    // Settings, the about page, feedback and the alarm sounds.
    board.addScene(kSettingsScene,
                   [context] { return std::make_unique<KXSettingsViewController>(context); });
    board.addScene(kAboutScene, [] { return std::make_unique<KXAboutViewController>(); });
    board.addScene(kFeedbackScene,
                   [context] { return std::make_unique<KXFeedbackController>(context); });
    board.addScene(kAlarmSoundsScene,
                   [] { return std::make_unique<KXAlarmSoundsListController>(); });
    board.addSegue(kSettingsScene, QStringLiteral("aboutPush"), Kind::Push, kAboutScene);
    board.addSegue(kSettingsScene, QStringLiteral("feedbackPush"), Kind::Push, kFeedbackScene);
    board.addSegue(kSettingsScene, QStringLiteral("alarmSoundsPush"), Kind::Push,
                   kAlarmSoundsScene);
    board.addSegue(kSettingsScene, QStringLiteral("passwordModifyPush"), Kind::Push,
                   kPasswordModifyScene);
}

}  // namespace kx::app
