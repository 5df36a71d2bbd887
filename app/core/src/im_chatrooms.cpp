// What a chat manager without a server answers to the room, public-group and profile calls: an
// error, later, on the main thread (a room call with a record that carries the id asked for).
#include <QTimer>

#include "core/im_chat_manager.h"

namespace kx::app {
namespace {

// Refuses the chat room, public group and profile calls when there is no server behind the
// manager. The methods share one path: build the value the completion expects, add the error and
// queue both through answerUnavailableLater on the manager's own context. Calls about one room,
// and the profile fetch, put the requested id or name into that value; the others send an empty
// one or the error alone. No state is read or changed.
ImError unavailableError() {
    return ImError{ImErrorCode::notLoggedIn, QStringLiteral("The chat service is unavailable.")};
}

// Through `context`, the manager's own: an answer never runs once its manager is gone.
template <typename... Args>
void answerUnavailableLater(QObject& context, std::function<void(Args...)> completion,
                            std::decay_t<Args>... values) {
    // The value types come from the completion alone, because std::decay_t keeps `values` out of
    // deduction. For a completion taking `const T&` the value is a plain T, so the lambda holds
    // its own copy and no reference that could dangle before the timer fires.
    if (!completion) return;
    QTimer::singleShot(0, &context,
                       [completion = std::move(completion), values...] { completion(values...); });
}

// Sets the id and leaves the rest of the record at its defaults, so those fields say nothing about
// the real room.
std::shared_ptr<ImChatroom> roomWithId(const QString& chatroomId) {
    auto room = std::make_shared<ImChatroom>();
    room->chatroomId = chatroomId;
    return room;
}

}  // namespace

void ImChatManager::joinChatroom(const QString& chatroomId, ImChatroomCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion), roomWithId(chatroomId),
                           std::optional<ImError>(unavailableError()));
}

// Reports the error even though there is no room to leave, so a caller must not wait for success
// before it closes its view.
void ImChatManager::leaveChatroom(const QString& chatroomId, ImChatroomCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion), roomWithId(chatroomId),
                           std::optional<ImError>(unavailableError()));
}

// An empty page plus the error: the error, not the missing entries, shows that the list could not
// be had.
void ImChatManager::fetchChatrooms(ImChatroomListCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion),
                           ImCursorResult<std::shared_ptr<ImChatroom>>{},
                           std::optional<ImError>(unavailableError()));
}

void ImChatManager::fetchChatroomInfo(const QString& chatroomId, ImChatroomCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion), roomWithId(chatroomId),
                           std::optional<ImError>(unavailableError()));
}

// A list of names has no place for the room id, so the caller has to remember which room it asked
// about.
void ImChatManager::fetchChatroomOccupants(const QString&, ImNamesCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion), QStringList{},
                           std::optional<ImError>(unavailableError()));
}

// The cursor and page size are ignored and the answer is the same for any page. A loop that loads
// page after page has to stop on the error.
void ImChatManager::fetchPublicGroups(const QString&, int, ImGroupPageCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion),
                           ImCursorResult<std::shared_ptr<ImGroup>>{},
                           std::optional<ImError>(unavailableError()));
}

// The group is null, not a record with the id as in the room calls, so a completion must test it
// before use.
void ImChatManager::searchPublicGroup(const QString&, ImGroupCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion), std::shared_ptr<ImGroup>{},
                           std::optional<ImError>(unavailableError()));
}

void ImChatManager::joinPublicGroup(const QString&, ImGroupCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion), std::shared_ptr<ImGroup>{},
                           std::optional<ImError>(unavailableError()));
}

void ImChatManager::applyJoinPublicGroup(const QString&, const QString&, const QString&,
                                         ImCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion),
                           std::optional<ImError>(unavailableError()));
}

// Expects a group where rejectApplyJoinGroup expects none, hence the null pointer here and the
// error alone there.
void ImChatManager::acceptApplyJoinGroup(const QString&, const QString&, const QString&,
                                         ImGroupCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion), std::shared_ptr<ImGroup>{},
                           std::optional<ImError>(unavailableError()));
}

void ImChatManager::rejectApplyJoinGroup(const QString&, const QString&, const QString&,
                                         const QString&, ImCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion),
                           std::optional<ImError>(unavailableError()));
}

void ImChatManager::acceptInvitationFromGroup(const QString&, ImGroupCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion), std::shared_ptr<ImGroup>{},
                           std::optional<ImError>(unavailableError()));
}

void ImChatManager::rejectGroupInvitation(const QString&, const QString&, const QString&,
                                          ImCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion),
                           std::optional<ImError>(unavailableError()));
}

// The name asked for is copied into the otherwise blank profile, so the completion can tell whose
// request failed. The name itself is not checked: a malformed one gets the same error.
void ImChatManager::fetchUserProfile(const QString& username, ImProfileCompletion completion) {
    ImUserProfile empty;
    empty.username = username;
    answerUnavailableLater(answerContext(), std::move(completion), empty,
                           std::optional<ImError>(unavailableError()));
}

// The new profile is dropped, not saved for a later sign-in; the caller has to publish it again.
void ImChatManager::updateOwnProfile(const ImUserProfile&, ImCompletion completion) {
    answerUnavailableLater(answerContext(), std::move(completion),
                           std::optional<ImError>(unavailableError()));
}

}  // namespace kx::app
