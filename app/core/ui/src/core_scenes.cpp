/*
 * Fills a storyboard with the core screens and the push transitions between them. Each scene is a
 * factory that builds a new controller whenever it runs, with its own copy of the app context. The
 * segues refer to their scenes only by identifier, and several targets, such as kStoresListScene,
 * are not added here, so the same board has to get them from another registration.
 */
#include "core/ui/core_scenes.h"

#include "core/app_manager.h"
#include "core/im_service.h"
#include "core/ui/date_picker_controller.h"
#include "core/ui/home_screens.h"
#include "core/ui/launch_view_controller.h"
#include "core/ui/login_view_controller.h"
#include "core/ui/menu_view_controller.h"
#include "core/ui/navigation_controllers.h"
#include "core/ui/person_view_controller.h"
#include "platform/storyboard.h"

namespace kx::app {

void registerCoreScenes(platform::Storyboard& board, const KXAppContext& context) {
    using Kind = platform::Storyboard::SegueKind;
    // The home factory keeps this raw pointer, so the board must stay alive and at the same
    // address for as long as the factory or a home screen uses it.
    platform::Storyboard* tabs = &board;
    // The settings and the launch picture's path are read when the scene is built, not at
    // registration, so changes made in between are picked up.
    board.addScene(kLaunchScene, [context] {
        return std::make_unique<KXLaunchViewController>(context.settings(),
                                                        context.session().launchImagePath());
    });
    board.addScene(kLoginScene,
                   [context] { return std::make_unique<KXLoginViewController>(context); });
    board.addScene(kHomeScene, [context, tabs] {
        return std::make_unique<KXHomeViewController>(context, tabs, context.chatManager(),
                                                      context.chat().callManager());
    });
    board.addScene(kOnlyVideoScene,
                   [context] { return std::make_unique<KXOnlyVideoMenuVC>(context); });
    board.addScene(kMenuScene,
                   [context] { return std::make_unique<KXMenuViewController>(context); });
    board.addScene(kPersonScene,
                   [context] { return std::make_unique<KXPersonViewController>(context); });
    // The picker has to remain the root screen of this navigation controller: presentDatePicker
    // looks for it there and gives up when it finds another type.
    board.addScene(kDatePickerNavScene, [] {
        return std::make_unique<KXSecondNavController>(new KXDatePickerController);
    });

    board.addSegue(kLoginScene, QStringLiteral("homePagePush"), Kind::Push, kHomeScene);
    board.addSegue(kLoginScene, QStringLiteral("registerPush"), Kind::Push, kRegisterAccountScene);
    board.addSegue(kLoginScene, QStringLiteral("forgotPush"), Kind::Push, kForgotPassScene);

    // The feature menu's tiles and the "我" tab's rows.
    const std::pair<const char*, const QString*> menuSegues[] = {
        {"storesPush", &kStoresListScene},    {"patrolTaskPush", &kPatrolTaskScene},
        {"peopleFlowPush", &kAnalysisScene},  {"patrolReportsPush", &kPatrolReportScene},
        {"hotspotPush", &kHotSpotScene},      {"recordStoresPush", &kRecordStoresScene},
        {"menuCheckPush", &kPersonCheckScene}};
    // The tables hold addresses of the scene identifiers, hence the dereference; the QStrings are
    // not copied into them.
    for (const auto& [segue, scene] : menuSegues)
        board.addSegue(kMenuScene, QLatin1String(segue), Kind::Push, *scene);
    // Some targets are shared with the feature menu under other segue names: kStoresListScene is
    // storesPush there and personStorePush here.
    const std::pair<const char*, const QString*> personSegues[] = {
        {"personInfoPush", &kPersonInfoScene}, {"meTaskPush", &kPatrolTaskScene},
        {"meReportPush", &kPatrolReportScene}, {"recentBrowseStorePush", &kRecentBrowseStoreScene},
        {"addShopPush", &kAddStoreScene},      {"personStorePush", &kStoresListScene},
        {"settingPush", &kSettingsScene}};
    for (const auto& [segue, scene] : personSegues)
        board.addSegue(kPersonScene, QLatin1String(segue), Kind::Push, *scene);
}

}  // namespace kx::app
