#include "inspection/ui/inspection_scenes.h"

#include "inspection/ui/edit_and_browse_image_vc.h"
#include "inspection/ui/handler_list_view_controller.h"
#include "inspection/ui/image_view_controller.h"
#include "inspection/ui/templates_view_controller.h"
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
}

}  // namespace kx::app
