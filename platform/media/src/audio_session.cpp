/*
 * Holds the process-wide audio settings: category, active flag, speaker override and record
 * permission. The setters store values under one mutex and touch no device. Permission is
 * simulated, with a preset answer standing in for the user's.
 */
#include "platform/audio_session.h"

#include <QCoreApplication>

#include "platform/dispatch.h"

namespace platform {

AudioSession& AudioSession::shared() {
    static AudioSession session;
    return session;
}

void AudioSession::setCategory(Category category) {
    std::lock_guard lock(mutex_);
    category_ = category;
}

AudioSession::Category AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

bool AudioSession::setActive(bool active) {
    std::lock_guard lock(mutex_);
    active_ = active;
    return true;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

AudioSession::RecordPermission AudioSession::recordPermission() const {
    std::lock_guard lock(mutex_);
    return permission_;
}

// The first request settles an undetermined permission from answer_, and later ones repeat that
// result. The callback is posted to the main thread after the lock is released, so it may call the
// session again.
void AudioSession::requestRecordPermission(std::function<void(bool granted)> answer) {
    bool granted;
    {
        std::lock_guard lock(mutex_);
        if (permission_ == RecordPermission::undetermined)
            permission_ = answer_ ? RecordPermission::granted : RecordPermission::denied;
        granted = permission_ == RecordPermission::granted;
    }
    // The answer has no owner here: the application's life is its own.
    if (answer)
        dispatchToMain(QCoreApplication::instance(),
                       [answer = std::move(answer), granted] { answer(granted); });
}

void AudioSession::setRecordPermissionAnswer(bool granted) {
    std::lock_guard lock(mutex_);
    answer_ = granted;
    // Forgets any earlier decision, so the next request takes the new answer.
    permission_ = RecordPermission::undetermined;
}

void AudioSession::overrideOutputToSpeaker(bool speaker) {
    std::lock_guard lock(mutex_);
    speaker_ = speaker;
}

bool AudioSession::outputToSpeaker() const {
    std::lock_guard lock(mutex_);
    return speaker_;
}

}  // namespace platform
