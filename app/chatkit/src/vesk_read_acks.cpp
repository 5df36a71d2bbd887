/*
 * Decides whether a read acknowledgement goes out: only for an incoming, not yet acknowledged
 * one-to-one message, while the chat is visible and the app is not in the background.
 */
#include "chatkit/vesk_read_acks.h"

namespace kx::app {

bool veskShouldSendReadAck(const ImMessage& message, bool opened, const VeskReadAckState& state) {
    if (message.messageType != ImMessageType::chat) return false;
    if (message.isReadAcked) return false;
    if (message.isOutgoing || message.from == state.loginAccount) return false;
    if (!veskShouldMarkMessagesAsRead(state)) return false;
    switch (message.bodyType()) {
        case ImMessageBodyType::image:
        case ImMessageBodyType::video:
        case ImMessageBodyType::voice:
            // Media counts as read once it is opened; being on screen is not enough.
            return opened;
        default:
            return true;
    }
}

bool veskShouldMarkMessagesAsRead(const VeskReadAckState& state) {
    return !state.appInBackground && state.viewVisible;
}

}  // namespace kx::app
