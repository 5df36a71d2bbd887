/*
 * Adds the announcement, add-affiche, system notice and device alarm scenes to the storyboard,
 * each as a factory holding its own copy of the context. registerMessagesScenes calls this last,
 * after registerHubScenes has added the segues that push three of them.
 */
#include "messages/ui/add_affiche_view_controller.h"
#include "messages/ui/announcement_view_controller.h"
#include "messages/ui/device_alarm_view_controller.h"
#include "messages/ui/messages_scenes.h"
#include "messages/ui/system_notice_view_controller.h"
#include "platform/storyboard.h"

namespace kx::app {

void registerNoticeScenes(platform::Storyboard& board, const KXAppContext& context) {
    board.addScene(kAnnouncementScene,
                   [context] { return std::make_unique<KXAnnouncementViewController>(context); });
    board.addScene(kAddAfficheScene,
                   [context] { return std::make_unique<KXAddAfficheViewController>(context); });
    // The add-affiche screen is reached from the announcement list, not from the messages tab.
    board.addSegue(kAnnouncementScene, QStringLiteral("addAffichePush"),
                   platform::Storyboard::SegueKind::Push, kAddAfficheScene);
    board.addScene(kSystemNoticeScene,
                   [context] { return std::make_unique<KXSystemNoticeViewController>(context); });
    board.addScene(kDeviceAlarmScene,
                   [context] { return std::make_unique<KXDeviceAlarmViewController>(context); });
}

}  // namespace kx::app
