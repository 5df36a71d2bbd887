#include "messages/ui/messages_scenes.h"

#include "messages/ui/account_edit_controllers.h"
#include "messages/ui/person_check_controller.h"
#include "messages/ui/person_info_view_controller.h"
#include "messages/ui/sign_up_controllers.h"
#include "messages/ui/statistics_pages.h"
#include "platform/storyboard.h"

// The folder's pictures are compiled into its static library: registering them with its scenes
// keeps them in every program that shows its screens.
static void registerMessagesPictures() {
    Q_INIT_RESOURCE(messages_pictures);
}

namespace kx::app {

void registerMessagesScenes(platform::Storyboard& board, const KXAppContext& context) {
    registerMessagesPictures();
    using Kind = platform::Storyboard::SegueKind;
    registerHubScenes(board, context);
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
    registerNoticeScenes(board, context);
}

}  // namespace kx::app
