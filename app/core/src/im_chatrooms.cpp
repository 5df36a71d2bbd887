// What a chat manager without a room service answers to the room calls: an error, later, on the
// main thread, with a room record that carries the id asked for.
#include <QCoreApplication>
#include <QTimer>

#include "core/im_chat_manager.h"

namespace kx::app {
namespace {

void answerUnavailable(const QString& chatroomId, ImChatroomCompletion completion) {
    if (!completion) return;
    auto room = std::make_shared<ImChatroom>();
    room->chatroomId = chatroomId;
    const ImError error{ImErrorCode::notLoggedIn, QStringLiteral("Chat rooms are unavailable.")};
    QTimer::singleShot(
        0, QCoreApplication::instance(),
        [completion = std::move(completion), room, error] { completion(room, error); });
}

}  // namespace

void ImChatManager::joinChatroom(const QString& chatroomId, ImChatroomCompletion completion) {
    answerUnavailable(chatroomId, std::move(completion));
}

void ImChatManager::leaveChatroom(const QString& chatroomId, ImChatroomCompletion completion) {
    answerUnavailable(chatroomId, std::move(completion));
}

}  // namespace kx::app
