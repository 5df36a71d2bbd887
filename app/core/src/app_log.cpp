#include "core/app_log.h"

namespace kx::app {

Q_LOGGING_CATEGORY(kxAppLog, "kx.app")

}  // namespace kx::app
