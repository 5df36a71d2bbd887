#pragma once
// The sound of the talking call between the call's pipeline and whoever holds the microphone and
// the loudspeaker. The microphone's pieces go straight into the pipeline's source; the other
// party's sound waits in a short queue until the loudspeaker asks for it (the oldest is dropped
// when it is not asked for, so the delay never grows). Every call may come from any thread.
#include <QByteArray>
#include <mutex>

typedef struct _GstElement GstElement;

namespace kx::app::im {

class CallSound {
public:
    // At most this much of the other party's sound waits (half a second at the call's rate).
    static constexpr qint64 kMaxQueued = 8000;

    CallSound() = default;
    ~CallSound();
    CallSound(const CallSound&) = delete;
    CallSound& operator=(const CallSound&) = delete;

    // The pipeline's source of the own sound (a reference is taken); null, or another call's
    // source being dropped, disconnects it.
    void setMicrophone(GstElement* source);
    void dropMicrophone(GstElement* source);
    // Only a talking call takes the microphone's sound.
    void setTalking(bool talking);

    void capture(const char* pcm, qint64 length);
    void received(const char* pcm, qint64 length);
    void play(char* data, qint64 length);
    // Forgets what waits to be played.
    void clear();

    // For tests: what waits.
    qint64 queued() const;

private:
    mutable std::mutex lock_;
    GstElement* microphone_ = nullptr;
    bool talking_ = false;
    QByteArray queue_;
};

}  // namespace kx::app::im
