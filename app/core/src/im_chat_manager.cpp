// What a chat manager without a message service answers: the calls report that no account is
// signed in, later, on the main thread.
#include "core/im_chat_manager.h"

#include <QTimer>

namespace kx::app {
namespace {

// Gives the chat manager's answers when there is no service to ask. Calls with a completion refuse
// through later(), which queues an empty value or the caller's own message together with the
// error. Sending answers at once by marking the message failed, while the calls that change
// conversations, stored messages or read state do nothing. Queries return empty values, so a
// screen can be drawn without a special case. Nothing is remembered between calls, and the
// completions queued by later() depend on the object from answerContext().
ImError unavailable() {
    return ImError{ImErrorCode::notLoggedIn, QStringLiteral("No chat account is signed in.")};
}

// Through `context`, the manager's own: an answer never runs once its manager is gone (the
// completion may hold what went with it).
template <typename Completion, typename... Args>
void later(QObject& context, Completion completion, Args... args) {
    // An empty std::function would throw when called, so a caller that wants no answer queues
    // nothing. The value types are deduced from the arguments, which is why the calls below spell
    // them out: a bare `{}` has no type to deduce.
    if (!completion) return;
    // The lambda owns the completion and copies of the values, since the caller's variables are
    // gone when the timer fires. Calling the completion directly would run it inside the caller's
    // own call.
    QTimer::singleShot(0, &context,
                       [completion = std::move(completion), args...] { completion(args...); });
}

}  // namespace

// The group is a null pointer here and in the other calls that answer with one group, so a
// completion has to look at the error before it touches the group.
void ImChatManager::createGroup(const QString&, const QString&, const QStringList&, const QString&,
                                const ImGroupStyleSetting&, ImGroupCompletion completion) {
    later(answerContext(), std::move(completion), std::shared_ptr<ImGroup>(),
          std::optional<ImError>(unavailable()));
}
// The empty list comes with an error, which is what tells it from an account that is in no groups.
void ImChatManager::fetchMyGroups(ImGroupListCompletion completion) {
    later(answerContext(), std::move(completion), std::vector<std::shared_ptr<ImGroup>>(),
          std::optional<ImError>(unavailable()));
}
void ImChatManager::fetchGroupInfo(const QString&, bool, ImGroupCompletion completion) {
    later(answerContext(), std::move(completion), std::shared_ptr<ImGroup>(),
          std::optional<ImError>(unavailable()));
}
void ImChatManager::addOccupants(const QStringList&, const QString&, const QString&,
                                 ImGroupCompletion completion) {
    later(answerContext(), std::move(completion), std::shared_ptr<ImGroup>(),
          std::optional<ImError>(unavailable()));
}
void ImChatManager::removeOccupants(const QStringList&, const QString&,
                                    ImGroupCompletion completion) {
    later(answerContext(), std::move(completion), std::shared_ptr<ImGroup>(),
          std::optional<ImError>(unavailable()));
}
void ImChatManager::blockOccupants(const QStringList&, const QString&,
                                   ImGroupCompletion completion) {
    later(answerContext(), std::move(completion), std::shared_ptr<ImGroup>(),
          std::optional<ImError>(unavailable()));
}
void ImChatManager::unblockOccupants(const QStringList&, const QString&,
                                     ImGroupCompletion completion) {
    later(answerContext(), std::move(completion), std::shared_ptr<ImGroup>(),
          std::optional<ImError>(unavailable()));
}
void ImChatManager::fetchGroupBans(const QString&, ImNamesCompletion completion) {
    later(answerContext(), std::move(completion), QStringList(),
          std::optional<ImError>(unavailable()));
}
void ImChatManager::changeGroupSubject(const QString&, const QString&,
                                       ImGroupCompletion completion) {
    later(answerContext(), std::move(completion), std::shared_ptr<ImGroup>(),
          std::optional<ImError>(unavailable()));
}
void ImChatManager::destroyGroup(const QString&, ImGroupCompletion completion) {
    later(answerContext(), std::move(completion), std::shared_ptr<ImGroup>(),
          std::optional<ImError>(unavailable()));
}
void ImChatManager::leaveGroup(const QString&, ImGroupCompletion completion) {
    later(answerContext(), std::move(completion), std::shared_ptr<ImGroup>(),
          std::optional<ImError>(unavailable()));
}
// Answers with a list of groups, not a single one as the block calls below do, so the empty value
// has to be a vector.
void ImChatManager::ignoreGroupPush(const QString&, bool, ImGroupListCompletion completion) {
    later(answerContext(), std::move(completion), std::vector<std::shared_ptr<ImGroup>>(),
          std::optional<ImError>(unavailable()));
}
void ImChatManager::blockGroup(const QString&, ImGroupCompletion completion) {
    later(answerContext(), std::move(completion), std::shared_ptr<ImGroup>(),
          std::optional<ImError>(unavailable()));
}
void ImChatManager::unblockGroup(const QString&, ImGroupCompletion completion) {
    later(answerContext(), std::move(completion), std::shared_ptr<ImGroup>(),
          std::optional<ImError>(unavailable()));
}

// Changes the caller's own object and returns the same pointer, so the failed state is visible as
// soon as the call returns. No completion or progress call follows. A null message is passed back
// as null.
ImMessagePtr ImChatManager::sendMessage(const ImMessagePtr& message, ImProgressDelegate*) {
    if (message) message->deliveryState = ImMessageDeliveryState::failed;
    return message;
}
// Goes through sendMessage, so the message ends as failed here too, whatever state it was in.
ImMessagePtr ImChatManager::resendMessage(const ImMessagePtr& message, ImProgressDelegate* p) {
    return sendMessage(message, p);
}
// The acknowledgement is dropped, not kept for a later sign-in.
void ImChatManager::sendReadAck(const ImMessagePtr&) {}
// The completion gets back the very message it asked about, unchanged, so it can match the error
// to its row.
void ImChatManager::fetchMessage(const ImMessagePtr& message, ImProgressDelegate*,
                                 ImMessageCompletion completion) {
    later(answerContext(), std::move(completion), message, std::optional<ImError>(unavailable()));
}
void ImChatManager::fetchMessageThumbnail(const ImMessagePtr& message, ImProgressDelegate*,
                                          ImMessageCompletion completion) {
    later(answerContext(), std::move(completion), message, std::optional<ImError>(unavailable()));
}
// Picks one of the two fetches and passes no progress delegate. The completion is moved in one
// branch alone, so a request leads to a single answer.
void ImChatManager::fetchShownAttachment(const ImMessagePtr& message, bool thumbnail,
                                         ImMessageCompletion completion) {
    if (thumbnail)
        fetchMessageThumbnail(message, nullptr, std::move(completion));
    else
        fetchMessage(message, nullptr, std::move(completion));
}
std::vector<std::shared_ptr<ImConversation>> ImChatManager::conversations() const {
    return {};
}
// Gives a fresh object, not null, so callers can use it without a test. It is not kept: two calls
// for the same chatter return two separate objects, and neither shows up in conversations().
std::shared_ptr<ImConversation> ImChatManager::conversationFor(const QString& chatter,
                                                               ImConversationType type) {
    auto c = std::make_shared<ImConversation>();
    c->chatter = chatter;
    c->conversationType = type;
    return c;
}
// From here to markMessageAsRead the calls are silent: without stored conversations there is
// nothing to change, and no error is reported.
void ImChatManager::loadConversationsFromStore() {}
void ImChatManager::removeConversation(const QString&, bool, bool) {}
void ImChatManager::removeConversations(const QStringList&, bool, bool) {}
void ImChatManager::updateConversationExt(const std::shared_ptr<ImConversation>&) {}
void ImChatManager::setConversationOpen(const QString&, ImConversationType, bool) {}
void ImChatManager::markAllMessagesAsRead(const QString&) {}
void ImChatManager::markMessageAsRead(const QString&, const QString&) {}
QString ImChatManager::takeUnshownStoreProblem() {
    return {};
}
// Agrees with conversations(), which is empty: no conversation, nothing unread.
int ImChatManager::unreadMessagesCount() const {
    return 0;
}
QFuture<std::vector<ImMessagePtr>> ImChatManager::loadMessagesBefore(const QString&, qint64, int,
                                                                     QObject* context,
                                                                     ImMessagesCompletion done) {
    // This timer hangs on the caller's context, not on answerContext() as in later(). With a null
    // context `done` is not run, and the future is then the one way to the result.
    if (context && done) QTimer::singleShot(0, context, [done = std::move(done)] { done({}); });
    // The future is already finished when it is returned, so waiting on it does not block. Without
    // reportFinished a waiting caller would hang, and without the reported empty vector result()
    // would have no value to give.
    QFutureInterface<std::vector<ImMessagePtr>> empty;
    empty.reportStarted();
    empty.reportResult(std::vector<ImMessagePtr>{});
    empty.reportFinished();
    return empty.future();
}
QFuture<std::vector<ImMessagePtr>> ImChatManager::loadMessagesOlderThan(const QString& chatter,
                                                                        ImMessageOrder before,
                                                                        int count, QObject* context,
                                                                        ImMessagesCompletion done) {
    // Reduces the position to its time: for a timestamp of 5000 and a count of 20 this asks for 20
    // messages before 5000. The context and completion keep the rules of loadMessagesBefore.
    return loadMessagesBefore(chatter, before.timestamp, count, context, std::move(done));
}
// A message inserted here is not kept, so a later loadMessagesBefore still gives an empty list.
void ImChatManager::insertMessageToStore(const ImMessagePtr&, bool) {}
void ImChatManager::updateMessageExtInStore(const ImMessagePtr&) {}
void ImChatManager::deleteMessage(const ImMessagePtr&) {}
void ImChatManager::removeAllMessages(const QString&) {}
// An empty list at once, with no way to tell a missing service from an account without buddies;
// fetchBuddyList gives the error that makes the difference.
std::vector<ImBuddy> ImChatManager::buddyList() const {
    return {};
}
QStringList ImChatManager::blockedList() const {
    return {};
}
void ImChatManager::fetchBuddyList(ImBuddyListCompletion completion) {
    later(answerContext(), std::move(completion), std::vector<ImBuddy>{},
          std::optional<ImError>(unavailable()));
}
// The buddy calls that change something answer with the error alone, as there is no value to
// return.
void ImChatManager::addBuddy(const QString&, const QString&, ImCompletion completion) {
    later(answerContext(), std::move(completion), std::optional<ImError>(unavailable()));
}
void ImChatManager::removeBuddy(const QString&, bool, ImCompletion completion) {
    later(answerContext(), std::move(completion), std::optional<ImError>(unavailable()));
}
void ImChatManager::acceptBuddyRequest(const QString&, ImCompletion completion) {
    later(answerContext(), std::move(completion), std::optional<ImError>(unavailable()));
}
void ImChatManager::rejectBuddyRequest(const QString&, const QString&, ImCompletion completion) {
    later(answerContext(), std::move(completion), std::optional<ImError>(unavailable()));
}
// Nothing is recorded, so blockedList() stays empty after this call.
void ImChatManager::blockBuddy(const QString&, int, ImCompletion completion) {
    later(answerContext(), std::move(completion), std::optional<ImError>(unavailable()));
}
void ImChatManager::unblockBuddy(const QString&, ImCompletion completion) {
    later(answerContext(), std::move(completion), std::optional<ImError>(unavailable()));
}

}  // namespace kx::app
