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
#include <vector>

#include "core/im_call_manager.h"

class QXmppCall;
class QXmppCallStream;
typedef struct _GstElement GstElement;

namespace kx::app::im {

class CallSound;

// Stops the call's pipeline: its streaming threads and the RTP sessions' report threads have ended
// when this returns. QXmpp's media threads hand each packet straight to the call's sockets, so the
// pipeline stops before QXmpp closes those sockets at the end of a call (closing them under a
// thread that is writing to them frees what it is using); it is not started again.
void stopCallPipeline(QXmppCall& call);

// QXmpp 1.4 takes a stream's decoder bin out of the call's pipeline without stopping it: when a
// stream's first packets of another source or payload type make it build a new one (on the
// streaming thread, while the call plays), and when a stream goes while the pipeline runs. A
// decoder dropped while it runs never frees its codec's state (the sound decoder's some 27 KB,
// lost for good, and GStreamer's complaint of an element disposed while playing). From this call
// on, every element taken out of `pipeline` is stopped as it leaves, before the pipeline's
// reference to it goes.
void stopWhatLeaves(GstElement* pipeline);

// QXmpp 1.4 makes each stream's two packet sinks (appsinks) as it makes the stream, and puts them
// into the call's pipeline only once the codec is agreed: the caller's when the other party
// answers. A call that ends before that never puts them anywhere, and QXmpp never frees them: two
// elements with their pads and queues, a few kilobytes a call hung up while it rang. The appsinks
// made on this thread while a `Noting` of these lives are noted (GStreamer tells of each element
// made through a tracer hook, registered once for the process); those never put into any bin are
// freed once QXmpp's call is gone.
class UnusedSinks {
public:
    UnusedSinks();
    ~UnusedSinks();
    UnusedSinks(UnusedSinks&&) noexcept;
    UnusedSinks& operator=(UnusedSinks&&) noexcept;

    class Noting {
    public:
        explicit Noting(UnusedSinks& into);
        ~Noting();
        Noting(const Noting&) = delete;
        Noting& operator=(const Noting&) = delete;

    private:
        UnusedSinks* previous_;
    };

    // An element made while this notes; kept only if it is an appsink.
    void note(GstElement* element);
    // Frees the noted sinks that no bin ever took (QXmpp's call, which held them, is gone).
    void freeUnused();
    std::size_t noted() const;

private:
    struct Noted;
    std::vector<std::unique_ptr<Noted>> sinks_;
};

// The other party's pictures are whatever its stream declares, decoded by GStreamer: the call
// takes one only with even sides (the planes of odd ones are padded; the screen takes exact
// planes) of at most `kMostCallPictureSide` (larger than any phone's camera sends), whose
// planes are all in the `held` bytes the decoder handed over. The bytes of the picture's planes,
// 0 for one the call does not take.
inline constexpr int kMostCallPictureSide = 4096;
qint64 takenCallPictureBytes(int width, int height, qint64 held);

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
    // The packet sinks QXmpp made for the call's streams (see UnusedSinks): freed, where unused,
    // once QXmpp's call is gone; `noteSinks` notes those made while it lives (a stream added).
    void adoptSinks(UnusedSinks sinks);
    UnusedSinks::Noting noteSinks();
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
