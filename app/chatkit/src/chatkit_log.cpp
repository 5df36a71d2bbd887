/*
 * Defines the logging category "kx.chatkit", reached in code through kxChatkitLog().
 */
#include "chatkit/chatkit_log.h"

namespace kx::app {

Q_LOGGING_CATEGORY(kxChatkitLog, "kx.chatkit")

}  // namespace kx::app
