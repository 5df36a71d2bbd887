#pragma once
// The call half of the instant-messaging service: voice and video calls with a ring time-out,
// whose status changes reach the registered delegates on the main thread. Delegates are not
// owned and remove themselves before they go. The delegate registry stands; the call
// operations join with the call screen.
#include <chrono>
#include <vector>

#include "core/im_message.h"
#include "core/im_types.h"

namespace kx::app {

class ImCallManagerDelegate {
public:
    virtual ~ImCallManagerDelegate() = default;
    // The status of a call session changed (status 5: an incoming call is ready).
    virtual void statusChanged(const std::shared_ptr<ImCallSession>&, ImCallEndReason,
                               const std::optional<ImError>&) {}
};

// The outcome of asking for a call: the new session, or why there is none.
using ImCallCompletion = std::function<void(const std::shared_ptr<ImCallSession>& session,
                                            const std::optional<ImError>& error)>;

class ImCallManager {
public:
    ImCallManager() = default;
    virtual ~ImCallManager() = default;
    ImCallManager(const ImCallManager&) = delete;
    ImCallManager& operator=(const ImCallManager&) = delete;

    void addDelegate(ImCallManagerDelegate* delegate);
    void removeDelegate(ImCallManagerDelegate* delegate);
    bool hasDelegate(const ImCallManagerDelegate* delegate) const;

    // Rings `chatter` for at most `ringTime`; the completion runs once, later, on the main
    // thread. Until the call service stands, every request ends with an error.
    virtual void makeVoiceCall(const QString& chatter, std::chrono::seconds ringTime,
                               ImCallCompletion completion);
    virtual void makeVideoCall(const QString& chatter, std::chrono::seconds ringTime,
                               ImCallCompletion completion);
    // Ends the session; an error when there is no such session.
    virtual std::optional<ImError> endCall(const QString& sessionId, ImCallEndReason reason);

    // Calls `event` on every delegate registered now that is still registered when its turn
    // comes.
    void notifyDelegates(const std::function<void(ImCallManagerDelegate&)>& event);

private:
    std::vector<ImCallManagerDelegate*> delegates_;
};

}  // namespace kx::app
