/*
 * Defines the log category once; its header only declares it.
 */
#include "core_log.h"

Q_LOGGING_CATEGORY(kxAppLog, "kx.app")
