#include "core/ui/core_scenes.h"

#include "core/app_manager.h"
#include "core/ui/home_screens.h"
#include "core/ui/launch_view_controller.h"
#include "core/ui/login_view_controller.h"
#include "platform/storyboard.h"

namespace kx::app {

void registerCoreScenes(platform::Storyboard& board, const KXAppContext& context) {
    using Kind = platform::Storyboard::SegueKind;
    board.addScene(kLaunchScene, [context] {
        return std::make_unique<KXLaunchViewController>(context.settings(),
                                                        context.session().launchImagePath());
    });
    board.addScene(kLoginScene,
                   [context] { return std::make_unique<KXLoginViewController>(context); });
    board.addScene(kHomeScene,
                   [context] { return std::make_unique<KXHomeViewController>(context.session()); });
    board.addScene(kOnlyVideoScene,
                   [context] { return std::make_unique<KXOnlyVideoMenuVC>(context.session()); });
    board.addSegue(kLoginScene, QStringLiteral("homePagePush"), Kind::Push, kHomeScene);
    board.addSegue(kLoginScene, QStringLiteral("registerPush"), Kind::Push, kRegisterAccountScene);
    board.addSegue(kLoginScene, QStringLiteral("forgotPush"), Kind::Push, kForgotPassScene);
}

}  // namespace kx::app
