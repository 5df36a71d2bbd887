#pragma once
// The scenes of the inspection folder and their segues, for the storyboard "Main". Every screen
// made works with `context`; screens of other folders are named by their scene ids only.
#include "core/app_context.h"

namespace platform {
class Storyboard;
}

namespace kx::app {

// The scene id of the single-picture screen.
inline constexpr const char* kImageViewScene = "KXImageViewController";
// The template picker, the handler picker and the single-photo annotate screen.
inline constexpr const char* kTemplatesScene = "KXTemplatesViewController";
inline constexpr const char* kHandlerListScene = "KXHandlerListViewController";
inline constexpr const char* kEditAndBrowseImageScene = "KXEditAndBowseImageVC";
// The report detail and the task form, which the two patrol lists push.
inline constexpr const char* kDetailedReportScene = "KXDetailedReportController";
inline constexpr const char* kDetailedTaskScene = "KXDetailedTaskViewController";

void registerInspectionScenes(platform::Storyboard& board, const KXAppContext& context);

}  // namespace kx::app
