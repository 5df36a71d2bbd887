#pragma once
// The scenes of the video folder and their segues, for the storyboard "Main". Every screen made
// works with `context`; screens of other folders are named by their scene ids only.
#include "core/app_context.h"

namespace platform {
class Storyboard;
}

namespace kx::app {

void registerVideoScenes(platform::Storyboard& board, const KXAppContext& context);

}  // namespace kx::app
