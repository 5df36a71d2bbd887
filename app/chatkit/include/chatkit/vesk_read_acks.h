#pragma once
// When a message screen tells the sender that a message was read, and when it marks messages
// read in the local store.
#include <QString>

#include "core/im_message.h"

namespace kx::app {

struct VeskReadAckState {
    QString loginAccount;          // the signed-in chat account
    bool appInBackground = false;  // the app is not active
    bool viewVisible = false;      // the screen is on screen (not covered by a call or a picker)
};

// Only one-to-one messages of the peer that have no ack yet, on a visible screen of an active
// app; pictures, videos and voice messages only once opened (`opened`).
bool veskShouldSendReadAck(const ImMessage& message, bool opened, const VeskReadAckState& state);

// Messages arriving now may be marked read: the app is active and the screen visible.
bool veskShouldMarkMessagesAsRead(const VeskReadAckState& state);

}  // namespace kx::app
