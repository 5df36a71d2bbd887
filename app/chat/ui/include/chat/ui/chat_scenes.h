#pragma once
// The chat folder's scenes for the storyboard "Main". The scenes other folders open are named in
// core/ui/core_scenes.h; those only the chat screens open are named here. What a screen is handed
// goes as properties of the destination:
//   group details: "groupId" (QString), set before it loads.
#include <QString>

#include "core/app_context.h"
#include "core/ui/core_scenes.h"

namespace platform {
class Storyboard;
}

namespace kx::app {

inline const QString kChatGroupDetailScene = QStringLiteral("ChatGroupDetailViewController");
inline const QString kCreateGroupScene = QStringLiteral("CreateGroupViewController");

// The contact screens, the public groups, the remembered rooms and the kit's conversation list.
// Public group details: "groupId" (QString), set before it loads.
inline const QString kContactListScene = QStringLiteral("ContactListViewController");
inline const QString kApplyScene = QStringLiteral("ApplyViewController");
inline const QString kAddFriendScene = QStringLiteral("AddFriendViewController");
inline const QString kPublicGroupListScene = QStringLiteral("PublicGroupListViewController");
inline const QString kPublicGroupDetailScene = QStringLiteral("PublicGroupDetailViewController");
inline const QString kMyChatroomListScene = QStringLiteral("MyChatroomListViewController");
inline const QString kConversationListScene = QStringLiteral("VeskConversationListViewController");

void registerChatScenes(platform::Storyboard& board, const KXAppContext& context);
// The contact, application, public group, remembered room and conversation list scenes.
void registerContactScenes(platform::Storyboard& board, const KXAppContext& context);

}  // namespace kx::app
