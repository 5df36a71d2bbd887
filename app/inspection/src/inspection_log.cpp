/*
 * Defines the logging category that is switched and filtered as "kx.inspection".
 */
#include "inspection/inspection_log.h"

namespace kx::app {

Q_LOGGING_CATEGORY(kxInspectionLog, "kx.inspection")

}  // namespace kx::app
