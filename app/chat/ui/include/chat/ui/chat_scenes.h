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

void registerChatScenes(platform::Storyboard& board, const KXAppContext& context);

}  // namespace kx::app
