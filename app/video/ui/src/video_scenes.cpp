#include "video/ui/video_scenes.h"

#include "platform/screen.h"
#include "platform/storyboard.h"

namespace kx::app {

void registerVideoScenes(platform::Storyboard& board, const KXAppContext& context) {
    // Each screen of the folder is added here as it is built; until then the shell's placeholders
    // stand for the scenes other screens name.
    (void)board;
    (void)context;
}

}  // namespace kx::app
