/*
 * Copies a group's subject and public flag into the ext map of its conversation, keeping the other
 * keys, and passes the conversation to the chat service to update.
 */
#include "chat/vk_group_conversation.h"

namespace kx::app {

void VKWriteGroupConversationExt(ImChatManager& chat, const ImGroup& group) {
    const auto conversation = chat.conversationFor(group.groupId, ImConversationType::groupChat);
    if (!conversation || conversation->chatter != group.groupId) return;
    QVariantMap ext = conversation->ext;
    ext.insert(QLatin1String(kGroupSubjectExtKey), group.groupSubject);
    ext.insert(QLatin1String(kGroupIsPublicExtKey), group.isPublic);
    conversation->ext = ext;
    chat.updateConversationExt(conversation);
}

}  // namespace kx::app
