/*
 * Defines the logging category "kx.messages", reached in code as kxMessagesLog.
 */
#include "messages/messages_log.h"

namespace kx::app {

Q_LOGGING_CATEGORY(kxMessagesLog, "kx.messages")

}  // namespace kx::app
