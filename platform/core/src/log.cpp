/*
 * Defines the logging category that the platform code writes under.
 */
#include "platform/log.h"

Q_LOGGING_CATEGORY(kxPlatformLog, "kx.platform")
