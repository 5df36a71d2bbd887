// The delegate registries of the chat and call managers.
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "calls/call_texts.h"
#include "core/im_call_manager.h"
#include "core/im_chat_manager.h"

namespace kx::app {

namespace {

// Null and already listed pointers are ignored, so a delegate hears each event once and a single
// removal is enough to drop it. New ones go to the end: delegates are told in the order they were
// added.
template <typename Delegate>
void addTo(std::vector<Delegate*>& list, Delegate* d) {
    if (d && std::find(list.begin(), list.end(), d) == list.end()) list.push_back(d);
}

// A pointer that is not in the list changes nothing. The list holds bare pointers and owns none:
// one still listed after its delegate is destroyed would be called by notifyAll().
template <typename Delegate>
void removeFrom(std::vector<Delegate*>& list, Delegate* d) {
    list.erase(std::remove(list.begin(), list.end(), d), list.end());
}

// A delegate may add or remove delegates (itself included) while it handles an event: the walk
// goes over a copy and skips whoever left meanwhile.
template <typename Delegate, typename Event>
void notifyAll(std::vector<Delegate*>& list, const Event& event) {
    // With A, B and C listed, if A removes B and adds D during the event, C is still told, B is
    // skipped and D hears only the next event.
    const std::vector<Delegate*> snapshot = list;
    for (Delegate* d : snapshot)
        if (std::find(list.begin(), list.end(), d) != list.end()) event(*d);
}

}  // namespace

void ImChatManager::addDelegate(ImChatManagerDelegate* delegate) {
    addTo(delegates_, delegate);
}
void ImChatManager::removeDelegate(ImChatManagerDelegate* delegate) {
    removeFrom(delegates_, delegate);
}
bool ImChatManager::hasDelegate(const ImChatManagerDelegate* delegate) const {
    return std::find(delegates_.begin(), delegates_.end(), delegate) != delegates_.end();
}
// The delegates are called before this returns, on the caller's thread. An empty `event` throws
// std::bad_function_call once a delegate is listed.
void ImChatManager::notifyDelegates(const std::function<void(ImChatManagerDelegate&)>& event) {
    notifyAll(delegates_, event);
}

void ImCallManager::addDelegate(ImCallManagerDelegate* delegate) {
    addTo(delegates_, delegate);
}
void ImCallManager::removeDelegate(ImCallManagerDelegate* delegate) {
    removeFrom(delegates_, delegate);
}
bool ImCallManager::hasDelegate(const ImCallManagerDelegate* delegate) const {
    return std::find(delegates_.begin(), delegates_.end(), delegate) != delegates_.end();
}
void ImCallManager::notifyDelegates(const std::function<void(ImCallManagerDelegate&)>& event) {
    notifyAll(delegates_, event);
}

namespace {

// Through `context`, the manager's own: an answer never runs once its manager is gone.
void refuseCall(QObject& context, ImCallCompletion completion) {
    if (!completion) return;
    // The zero timer answers from the event loop, after makeVoiceCall() or makeVideoCall() has
    // returned, so the caller's code is not re-entered halfway through its own request.
    QTimer::singleShot(0, &context, [completion = std::move(completion)] {
        completion(nullptr, im::callError(ImErrorCode::serverError, im::call_text::unavailable));
    });
}

}  // namespace

void ImCallManager::makeVoiceCall(const QString&, std::chrono::seconds,
                                  ImCallCompletion completion) {
    refuseCall(answerContext(), std::move(completion));
}
void ImCallManager::makeVideoCall(const QString&, std::chrono::seconds,
                                  ImCallCompletion completion) {
    refuseCall(answerContext(), std::move(completion));
}
// This base class refuses to make calls and so has none to end, answer or silence: whatever the
// id, the answer is the same error.
std::optional<ImError> ImCallManager::endCall(const QString&, ImCallEndReason) {
    return im::callError(ImErrorCode::serverError, im::call_text::noSuchCall);
}
std::optional<ImError> ImCallManager::answerCall(const QString&) {
    return im::callError(ImErrorCode::serverError, im::call_text::noSuchCall);
}
std::optional<ImError> ImCallManager::markSilence(const QString&, bool) {
    return im::callError(ImErrorCode::serverError, im::call_text::noSuchCall);
}
void ImCallManager::processPreviewData(const QByteArray&, int, int) {}

void ImCallManager::processCaptureAudio(const char*, qint64) {}

void ImCallManager::readPlaybackAudio(char* data, qint64 length) {
    // Playback gets zeroed bytes, not whatever the buffer held. The length is tested before the
    // cast, which would turn -1 into an enormous size.
    if (data && length > 0) std::memset(data, 0, size_t(length));
}

}  // namespace kx::app
