#pragma once
// The group conversation's extension keys that the chat title and the conversation rows read:
// "groupSubject" (the group's subject) and "isPublic" (its public flag). Every other key of the
// conversation is kept; nothing is written when the conversation is not the group's.
#include "core/im_chat_manager.h"
#include "core/im_message.h"

namespace kx::app {

inline constexpr const char* kGroupSubjectExtKey = "groupSubject";
inline constexpr const char* kGroupIsPublicExtKey = "isPublic";

void VKWriteGroupConversationExt(ImChatManager& chat, const ImGroup& group);

}  // namespace kx::app
