/*
 * Defines the logging category under which the video messages are switched, "kx.video".
 */
#include "video/video_log.h"

namespace kx::app {

Q_LOGGING_CATEGORY(kxVideoLog, "kx.video")

}  // namespace kx::app
