#pragma once
// The app's shared audio session: its category, whether it is active, the microphone permission
// and the speaker override. The desktop routes sound on its own, so these are state the app
// reads back; the permission is answered as the phone answers it, later and on the main thread.
#include <functional>
#include <mutex>

namespace platform {

class AudioSession {
public:
    enum class Category { ambient, soloAmbient, playback, record, playAndRecord };
    enum class RecordPermission { undetermined, denied, granted };

    static AudioSession& shared();

    void setCategory(Category category);
    Category category() const;
    // True; activating again is harmless.
    bool setActive(bool active);
    bool isActive() const;

    RecordPermission recordPermission() const;
    // Asks once; `answer` runs later on the main thread with the decision (what the machine's
    // user gave before, else `setRecordPermissionAnswer`'s value: granted unless set).
    void requestRecordPermission(std::function<void(bool granted)> answer);
    // What the next first request answers; also forgets an earlier decision.
    void setRecordPermissionAnswer(bool granted);

    // The phone's speaker in place of its earpiece during play-and-record.
    void overrideOutputToSpeaker(bool speaker);
    bool outputToSpeaker() const;

private:
    AudioSession() = default;
    mutable std::mutex mutex_;
    Category category_ = Category::soloAmbient;
    bool active_ = false;
    RecordPermission permission_ = RecordPermission::undetermined;
    bool answer_ = true;
    bool speaker_ = false;
};

}  // namespace platform
