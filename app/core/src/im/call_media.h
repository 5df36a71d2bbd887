#pragma once
// The media of one call on the call's GStreamer pipeline (QXmpp 1.4 leaves its pads to the app):
// the own sound from the microphone's pieces pushed in through the call's sound exchange behind
// a volume switch (mute stops what is sent), the other party's sound taken out as 16-bit mono PCM
// into that exchange for the loudspeaker, the own camera frames pushed in by the call screen, and
// the other party's pictures taken out as planar YUV 4:2:0 and handed to the main thread. The
// statistics come from the RTP sessions of the pipeline. The pad callbacks may run on
// GStreamer's threads; everything they share is behind one lock, and a picture reaches `deliver`
// only through the main thread's event loop.
#include <QByteArray>
#include <QPointer>
#include <functional>
#include <memory>

#include "core/im_call_manager.h"

class QXmppCall;
class QXmppCallStream;

namespace kx::app::im {

class CallSound;

// Stops the call's pipeline: its streaming threads and the RTP sessions' report threads have ended
// when this returns. QXmpp's media threads hand each packet straight to the call's sockets, so the
// pipeline stops before QXmpp closes those sockets at the end of a call (closing them under a
// thread that is writing to them frees what it is using); it is not started again.
void stopCallPipeline(QXmppCall& call);

class CallMedia {
public:
    using Deliver = std::function<void(const QByteArray& i420, int width, int height)>;

    // `deliver` runs on the main thread, through `context`, while `context` lives.
    CallMedia(QXmppCall& call, QObject* context, Deliver deliver, int bitrate,
              std::shared_ptr<CallSound> sound);
    ~CallMedia();
    CallMedia(const CallMedia&) = delete;
    CallMedia& operator=(const CallMedia&) = delete;

    void attach(QXmppCallStream& stream);
    void setMuted(bool muted);
    // One own frame; dropped until the video stream is there, or when its size is odd.
    void pushFrame(const QByteArray& i420, int width, int height);
    // What the media measures now (main thread: the remote bit rate is taken over the time
    // since the last call).
    ImCallVideoStats stats();

    struct State;
    struct Leftovers;

private:
    std::shared_ptr<State> state_;
    QPointer<QXmppCall> call_;
    // What QXmpp keeps of the call's media, released once QXmpp's call is gone.
    std::shared_ptr<Leftovers> leftovers_;
};

}  // namespace kx::app::im
