#include "chat/ui/chat_scenes.h"

#include "platform/screen.h"
#include "platform/storyboard.h"

namespace kx::app {

void registerChatScenes(platform::Storyboard& board, const KXAppContext& context) {
    (void)board;
    (void)context;
}

}  // namespace kx::app
