/*
 * Defines the kx.chat logging category that chat code writes its messages under.
 */
#include "chat/chat_log.h"

namespace kx::app {

Q_LOGGING_CATEGORY(kxChatLog, "kx.chat")

}  // namespace kx::app
