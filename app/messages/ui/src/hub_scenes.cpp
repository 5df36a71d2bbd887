/*
 * Adds the messages tab, the settings page and three pages behind settings to the storyboard, with
 * the push segues that lead out of the tab and of settings. Each scene is given as a factory, and
 * the ones that need the context capture their own copy of it, so they do not depend on the
 * caller's object. KXMessagesViewController performs the messages segues by these same identifier
 * strings, so a renamed one has to change in both places.
 */
#include "messages/ui/messages_scenes.h"
#include "messages/ui/messages_view_controller.h"
#include "messages/ui/settings_controllers.h"
#include "platform/storyboard.h"

namespace kx::app {

void registerHubScenes(platform::Storyboard& board, const KXAppContext& context) {
    using Kind = platform::Storyboard::SegueKind;
    // The messages tab and what it opens: the three lists, the chat groups and a chat.
    board.addScene(kMessagesScene,
                   [context] { return std::make_unique<KXMessagesViewController>(context); });
    // registerMessagesScenes runs this function before it adds the notice scenes and the password
    // change, so several segues here name a target that is not on the board yet.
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
