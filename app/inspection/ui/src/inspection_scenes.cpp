#include "inspection/ui/inspection_scenes.h"

#include "core/ui/core_scenes.h"
#include "inspection/ui/detailed_report_controller.h"
#include "inspection/ui/detailed_task_view_controller.h"
#include "inspection/ui/edit_and_browse_image_vc.h"
#include "inspection/ui/handler_list_view_controller.h"
#include "inspection/ui/image_view_controller.h"
#include "inspection/ui/inspection_snap_view_controller.h"
#include "inspection/ui/patrol_report_controller.h"
#include "inspection/ui/patrol_task_view_controller.h"
#include "inspection/ui/templates_view_controller.h"
#include "platform/navigation_controller.h"
#include "platform/storyboard.h"

namespace kx::app {

void registerInspectionScenes(platform::Storyboard& board, const KXAppContext& context) {
    // Each screen of the folder is added here as it is built; until then the shell's placeholders
    // stand for the scenes other screens name.
    board.addScene(QLatin1String(kImageViewScene),
                   [context] { return std::make_unique<KXImageViewController>(context); });
    board.addScene(QLatin1String(kTemplatesScene),
                   [context] { return std::make_unique<KXTemplatesViewController>(context); });
    board.addScene(QLatin1String(kHandlerListScene),
                   [context] { return std::make_unique<KXHandlerListViewController>(context); });
    board.addScene(QLatin1String(kEditAndBrowseImageScene),
                   [context] { return std::make_unique<KXEditAndBowseImageVC>(context); });
    // The patrol lists the home grid and the "我" tab open, and the screens they push.
    board.addScene(kPatrolReportScene,
                   [context] { return std::make_unique<KXPatrolReportController>(context); });
    board.addScene(kPatrolTaskScene,
                   [context] { return std::make_unique<KXPatrolTaskViewController>(context); });
    board.addScene(QLatin1String(kDetailedReportScene),
                   [context] { return std::make_unique<KXDetailedReportController>(context); });
    board.addScene(QLatin1String(kDetailedTaskScene),
                   [context] { return std::make_unique<KXDetailedTaskViewController>(context); });

    // The patrol snapshot report, opened by the live views, and where it leads.
    using Kind = platform::Storyboard::SegueKind;
    board.addScene(kInspectionSnapScene,
                   [context] { return std::make_unique<KXInspectionSnapViewController>(context); });
    board.addSegue(kInspectionSnapScene, QStringLiteral("templatesPush"), Kind::Push,
                   QLatin1String(kTemplatesScene));
    // The handler picker opens modally inside a navigation stack of its own.
    board.addSegue(kInspectionSnapScene, QStringLiteral("handlerPresent"), Kind::Custom,
                   QLatin1String(kHandlerListScene), [](platform::StoryboardSegue& segue) {
                       if (!segue.destination_ || !segue.source) return;
                       segue.source->present(
                           new platform::NavigationController(segue.destination_.release()), true);
                   });
    // The home button: back to the home page (the root is the sign-in screen).
    board.addSegue(
        kInspectionSnapScene, QStringLiteral("inspectionPop"), Kind::Custom, QString(),
        [](platform::StoryboardSegue& segue) {
            if (!segue.source) return;
            if (platform::NavigationController* nav = segue.source->navigationController())
                nav->popToIndex(1, true);
        });
}

}  // namespace kx::app
