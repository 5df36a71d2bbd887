#pragma once
// A chat room of the instant-messaging service as the screens see it: its id, subject and
// description, and how many are in it of how many it takes.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/im_types.h"

namespace kx::app {

struct ImChatroom {
    QString chatroomId;
    QString chatroomSubject;  // empty when the room has none
    QString chatroomDescription;
    int occupantsCount = 0;
    // The room service publishes no limit: the app's own (`kChatroomMaxOccupants`).
    int maxOccupantsCount = 0;
};

// The most occupants a chat room is shown to take.
inline constexpr int kChatroomMaxOccupants = 500;

// A room call's end: the room (never null; at least its id) and an error or none.
using ImChatroomCompletion = std::function<void(const std::shared_ptr<ImChatroom>& room,
                                                const std::optional<ImError>& error)>;

}  // namespace kx::app
