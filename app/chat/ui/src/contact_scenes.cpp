/*
 * Fills the storyboard with the contact side of the chat: each scene name is tied to a function
 * that builds its screen. Nothing is built here except the application inbox; a screen is made
 * when the board runs its function, which holds its own copy of the context.
 */
#include "chat/ui/add_friend_view_controller.h"
#include "chat/ui/apply_view_controller.h"
#include "chat/ui/chat_scenes.h"
#include "chat/ui/contact_list_view_controller.h"
#include "chat/ui/my_chatroom_list_view_controller.h"
#include "chat/ui/public_group_view_controllers.h"
#include "chatkit/ui/vesk_conversation_list_view_controller.h"
#include "platform/storyboard.h"

namespace kx::app {

void registerContactScenes(platform::Storyboard& board, const KXAppContext& context) {
    board.addScene(kContactListScene,
                   [context] { return std::make_unique<ContactListViewController>(context); });
    // The applications are kept from launch on, whichever screen is open; the screen shows them.
    auto inbox = std::make_shared<ApplicationInbox>(context.chatManager(), context.settings());
    // The function shares ownership of the one inbox, so an ApplyViewController opened a second
    // time gets the same inbox, not a fresh one.
    board.addScene(kApplyScene, [context, inbox] {
        return std::make_unique<ApplyViewController>(context, inbox);
    });
    board.addScene(kAddFriendScene,
                   [context] { return std::make_unique<AddFriendViewController>(context); });
    board.addScene(kMyChatroomListScene,
                   [context] { return std::make_unique<MyChatroomListViewController>(context); });
    registerPublicGroupScenes(board, context);
    // This list takes a chat manager instead of the context, so its object name and image loader
    // are set before it is handed out.
    board.addScene(kConversationListScene, [context] {
        auto list = std::make_unique<VeskConversationListViewController>(context.chatManager());
        list->setObjectName(kConversationListScene);
        list->setImageLoader(&context.images());
        return list;
    });
}

}  // namespace kx::app
