#pragma once
// A chat room of the instant-messaging service as the screens see it: its id and subject.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/im_types.h"

namespace kx::app {

struct ImChatroom {
    QString chatroomId;
    QString chatroomSubject;  // empty when the room has none
};

// A room call's end: the room (never null; at least its id) and an error or none.
using ImChatroomCompletion = std::function<void(const std::shared_ptr<ImChatroom>& room,
                                                const std::optional<ImError>& error)>;

}  // namespace kx::app
