/*
 * Holds what a row shows for one conversation: the chatter as title, and a placeholder picture
 * that differs between chat and the other conversation types.
 */
#include "chatkit/vesk_conversation_model.h"

#include "chatkit/vesk_pictures.h"

namespace kx::app {

VeskConversationModel::VeskConversationModel(std::shared_ptr<VeskConversation> conversation)
    : conversation_(std::move(conversation)) {
    // A null conversation leaves the title and picture unset.
    if (!conversation_) return;
    title_ = conversation_->chatter();
    avatarImage_ = veskPicture(placeholderNameFor(conversation_->conversationType()));
}

QString VeskConversationModel::placeholderNameFor(ImConversationType type) {
    return type == ImConversationType::chat ? QStringLiteral("VeskUIResource.bundle/user")
                                            : QStringLiteral("VeskUIResource.bundle/group");
}

}  // namespace kx::app
