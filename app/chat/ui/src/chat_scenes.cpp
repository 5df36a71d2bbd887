/*
 * Fills the storyboard with factories for the chat screens, keyed by scene name. A factory runs
 * when the storyboard instantiates its scene, so nothing is built here; chatroom and contact
 * scenes are added by their own functions on the same board.
 */
#include "chat/ui/chat_scenes.h"

#include "chat/ui/call_view_controller.h"
#include "chat/ui/chat_group_detail_view_controller.h"
#include "chat/ui/chat_view_controller.h"
#include "chat/ui/chatroom_view_controllers.h"
#include "chat/ui/create_group_view_controller.h"
#include "chat/ui/group_list_view_controller.h"
#include "platform/screen.h"
#include "platform/storyboard.h"

namespace kx::app {

void registerChatScenes(platform::Storyboard& board, const KXAppContext& context) {
    // The lambdas capture the context by copy, so they stay usable after the caller's reference
    // has gone.
    board.addScene(kGroupListScene,
                   [context] { return std::make_unique<GroupListViewController>(context); });
    board.addScene(kCreateGroupScene,
                   [context] { return std::make_unique<CreateGroupViewController>(context); });
    board.addScene(kCallScene, [context] { return std::make_unique<CallViewController>(context); });
    board.addScene(kChatScene,
                   [context] { return std::make_unique<KXChatViewController>(context); });
    board.addScene(kChatGroupDetailScene,
                   [context] { return std::make_unique<ChatGroupDetailViewController>(context); });
    registerChatroomScenes(board, context);
    registerContactScenes(board, context);
}

}  // namespace kx::app
