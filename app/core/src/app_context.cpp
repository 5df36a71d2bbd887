/*
 * Forwards to the chat service, so chat_ must be set.
 */
#include "core/app_context.h"

#include "core/im_service.h"

namespace kx::app {

ImChatManager& KXAppContext::chatManager() const {
    return chat_->chatManager();
}

}  // namespace kx::app
