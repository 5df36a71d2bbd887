#include "inspection/ui/inspection_scenes.h"

#include "inspection/ui/image_view_controller.h"
#include "platform/storyboard.h"

namespace kx::app {

void registerInspectionScenes(platform::Storyboard& board, const KXAppContext& context) {
    // Each screen of the folder is added here as it is built; until then the shell's placeholders
    // stand for the scenes other screens name.
    board.addScene(QLatin1String(kImageViewScene),
                   [context] { return std::make_unique<KXImageViewController>(context); });
}

}  // namespace kx::app
