#pragma once
// The bare call peer's sound and pictures, on the GStreamer pads QXmpp leaves to the program: a
// test tone goes out, the other side's sound is listened to for its tone, a test picture goes out
// when a video stream exists, and the other side's pictures are counted.
#include <gst/gst.h>

#include <QByteArray>
#include <functional>

class QXmppCall;
class QXmppCallStream;

namespace kx::test {

struct PeerMediaOptions {
    int toneHz = 0;          // the tone sent; 0: silence
    int hearHz = 0;          // the tone expected from the other side; 0: none
    bool sendVideo = false;  // a test picture goes out on a video stream
};

// Called on the main thread with a line to print ("heard 400", "video 10").
using PeerReport = std::function<void(const QByteArray& line)>;

// Sets the stream's pad handlers: what is sent into its send pad, what takes its receive pad.
void attachPeerMedia(QXmppCallStream& stream, GstElement* pipeline, const PeerMediaOptions& options,
                     const PeerReport& report);

// Stops the call's pipeline (its streaming threads end here): before QXmpp closes the call's
// sockets, which its media threads would otherwise still write to.
void stopPeerPipeline(QXmppCall& call);

}  // namespace kx::test
