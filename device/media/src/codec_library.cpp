/*
 * Quiets the libavutil logging exactly once; concurrent callers wait until that has finished.
 */
#include "codec_library.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace kx {

void prepare_codec_library() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace kx
