/*
 * Connects the media pads of a call to small GStreamer bins: a test tone or pushed camera frames
 * go out, received sound is discarded, and received pictures are copied and posted to the
 * application's thread. attach only registers callbacks; the bins are built when a pad appears.
 * The object, the pad callbacks and the picture handler share one State behind its mutex.
 * Destruction marks that State closed, which turns later callbacks and already queued pictures
 * into no-ops.
 */
#include "im/call_media.h"

#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <mutex>

#include "core/app_log.h"

namespace kx::app::im {

// Kept apart from CallMedia because the pad callbacks hold it by shared pointer and can outlive
// the object. The lock guards all the fields below.
struct CallMedia::State {
    std::mutex lock;
    GstElement* pipeline = nullptr;  // the call's; not owned
    GstElement* volume = nullptr;    // owned reference
    GstElement* camera = nullptr;    // owned reference (appsrc)
    // Remembered even while there is no volume element, and applied when the audio bin is made.
    bool muted = false;
    int bitrate = 0;
    // The size last announced to the camera source; 0 until the first frame, so that frame sets
    // the caps.
    int sentWidth = 0;
    int sentHeight = 0;
    qint64 framesSent = 0;
    // The other party's pictures.
    int width = 0;
    int height = 0;
    int framerate = 0;
    int framesThisSecond = 0;
    QElapsedTimer second;
    QPointer<QObject> context;
    Deliver deliver;
    bool closed = false;
};

namespace {

// TRUE exposes the bin's unlinked ends as pads named "src" or "sink", which linkSource and
// linkSink look up. The pipeline owns the returned bin, so callers must not unref it.
GstElement* addBin(GstElement* pipeline, const char* description) {
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description, TRUE, &error);
    if (!bin) {
        qCWarning(kxAppLog) << "call media: cannot make" << description << ":"
                            << (error ? error->message : "");
        if (error) g_error_free(error);
        return nullptr;
    }
    // The parser can report an error and still return a bin, so the error is freed on this path
    // too.
    if (error) g_error_free(error);
    gst_bin_add(GST_BIN(pipeline), bin);
    return bin;
}

GstElement* byName(GstElement* bin, const char* name) {
    return gst_bin_get_by_name(GST_BIN(bin), name);  // a new reference or null
}

void linkSource(GstElement* bin, GstPad* sendPad) {
    GstPad* src = gst_element_get_static_pad(bin, "src");
    if (src && gst_pad_link(src, sendPad) != GST_PAD_LINK_OK)
        qCWarning(kxAppLog) << "call media: a sending pad does not link";
    if (src) gst_object_unref(src);
    // A bin added to a running pipeline does not start by itself. It is started after linking,
    // since a source that pushes into an unlinked pad stops with a not-linked error.
    gst_element_sync_state_with_parent(bin);
}

void linkSink(GstElement* bin, GstPad* receivePad) {
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    if (sink && gst_pad_link(receivePad, sink) != GST_PAD_LINK_OK)
        qCWarning(kxAppLog) << "call media: a receiving pad does not link";
    if (sink) gst_object_unref(sink);
    gst_element_sync_state_with_parent(bin);
}

// On the appsink's streaming thread.
GstFlowReturn onRemoteSample(GstElement* sink, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<CallMedia::State>*>(data);
    GstSample* sample = nullptr;
    g_signal_emit_by_name(sink, "pull-sample", &sample);
    // No sample comes at the end of the stream or when the sink is stopped.
    if (!sample) return GST_FLOW_OK;
    const std::shared_ptr<CallMedia::State> state = weak->lock();
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    int width = 0;
    int height = 0;
    if (state && caps && buffer && gst_caps_get_size(caps) > 0) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
    }
    GstMapInfo map;
    // Even sizes only: the planes of odd ones are padded, and the screen takes exact planes.
    if (state && width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 && width <= 4096 &&
        height <= 4096 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // I420 is a full-size Y plane and two quarter-size planes: 640x480 takes 307200 + 2 *
        // 76800 = 460800 bytes. A buffer may be longer, and only this much is copied.
        const qsizetype size = qsizetype(width) * height * 3 / 2;
        if (qsizetype(map.size) >= size) {
            QByteArray frame(reinterpret_cast<const char*>(map.data), int(size));
            std::lock_guard<std::mutex> hold(state->lock);
            state->width = width;
            state->height = height;
            ++state->framesThisSecond;
            // The first picture starts the clock and is counted too, so a steady 10 a second gives
            // 11 for the first period and 10 for later ones. The rate reads 0 until a full second
            // has passed.
            if (!state->second.isValid()) state->second.start();
            if (state->second.elapsed() >= 1000) {
                state->framerate = state->framesThisSecond;
                state->framesThisSecond = 0;
                state->second.restart();
            }
            // Posted to the application object, which outlives every call: the screen that
            // receives the pictures may be going away on the GUI thread right now, and neither
            // its guard nor an event posted to it may be touched from this thread meanwhile.
            // Whether it still exists is asked on the GUI thread.
            if (!state->closed) {
                // Weak, so that a picture waiting in the event queue does not keep the State
                // alive.
                std::weak_ptr<CallMedia::State> target = state;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [target, frame, width, height] {
                        const std::shared_ptr<CallMedia::State> live = target.lock();
                        if (!live) return;
                        CallMedia::Deliver deliver;
                        {
                            std::lock_guard<std::mutex> hold(live->lock);
                            if (live->closed || !live->context) return;
                            // Copied out so that it is called without the lock: the receiver may
                            // call back into CallMedia, and locking this non-recursive mutex twice
                            // on one thread would deadlock.
                            deliver = live->deliver;
                        }
                        if (deliver) deliver(frame, width, height);
                    },
                    Qt::QueuedConnection);
            }
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Runs when GObject releases the signal's closure, and frees the weak pointer allocated for the
// handler.
void dropWeak(gpointer data, GClosure*) {
    delete static_cast<std::weak_ptr<CallMedia::State>*>(data);
}

}  // namespace

CallMedia::CallMedia(QXmppCall& call, QObject* context, Deliver deliver, int bitrate)
    : state_(std::make_shared<State>()) {
    state_->pipeline = call.pipeline();
    state_->context = context;
    state_->deliver = std::move(deliver);
    state_->bitrate = bitrate;
}

CallMedia::~CallMedia() {
    std::lock_guard<std::mutex> hold(state_->lock);
    // Set under the lock, so a pad callback has either finished by now or will see it and return.
    // Only the references taken by byName are given back; the bins stay with the pipeline.
    state_->closed = true;
    state_->deliver = nullptr;
    if (state_->volume) gst_object_unref(state_->volume);
    if (state_->camera) gst_object_unref(state_->camera);
    state_->volume = nullptr;
    state_->camera = nullptr;
}

void CallMedia::attach(QXmppCallStream& stream) {
    const std::shared_ptr<State> state = state_;
    const bool video = stream.media() == QLatin1String("video");
    stream.setSendPadCallback([state, video](GstPad* pad) {
        std::lock_guard<std::mutex> hold(state->lock);
        // After closing, the pipeline pointer is no longer to be used: the State does not own it
        // and the call may be gone.
        if (state->closed || !state->pipeline) return;
        if (!video) {
            // No microphone here: a quiet tone stands for the own voice.
            GstElement* bin = addBin(state->pipeline,
                                     "audiotestsrc is-live=true volume=0.1 ! volume name=mute ! "
                                     "audioconvert ! audioresample ! queue");
            if (!bin) return;
            state->volume = byName(bin, "mute");
            if (state->volume) g_object_set(state->volume, "mute", state->muted, nullptr);
            linkSource(bin, pad);
            return;
        }
        // pushFrame puts no times on its buffers, so do-timestamp lets the source stamp each one
        // as it arrives.
        GstElement* bin = addBin(state->pipeline,
                                 "appsrc name=camera is-live=true format=time do-timestamp=true "
                                 "! videoconvert ! queue");
        if (!bin) return;
        state->camera = byName(bin, "camera");
        linkSource(bin, pad);
    });
    stream.setReceivePadCallback([state, video](GstPad* pad) {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->closed || !state->pipeline) return;
        if (!video) {
            GstElement* bin = addBin(state->pipeline, "queue ! fakesink sync=false async=false");
            if (bin) linkSink(bin, pad);
            return;
        }
        // The caps filter forces the I420 layout that onRemoteSample computes with. At most two
        // pictures wait; when the reader is slow the oldest are dropped, so delay does not build
        // up.
        GstElement* bin = addBin(state->pipeline,
                                 "queue ! videoconvert ! video/x-raw,format=I420 ! appsink "
                                 "name=screen emit-signals=true sync=false max-buffers=2 "
                                 "drop=true");
        if (!bin) return;
        if (GstElement* sink = byName(bin, "screen")) {
            g_signal_connect_data(sink, "new-sample", G_CALLBACK(onRemoteSample),
                                  new std::weak_ptr<State>(state), dropWeak, GConnectFlags(0));
            // Gives back byName's reference; the bin keeps the sink, and with it the signal
            // handler, alive.
            gst_object_unref(sink);
        }
        linkSink(bin, pad);
    });
}

void CallMedia::setMuted(bool muted) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->muted = muted;
    if (state_->volume) g_object_set(state_->volume, "mute", muted, nullptr);
}

void CallMedia::pushFrame(const QByteArray& i420, int width, int height) {
    std::lock_guard<std::mutex> hold(state_->lock);
    // The range tests come first, so the size product is computed only for sides up to 4096 and
    // fits an int.
    if (!state_->camera || width <= 0 || height <= 0 || width % 2 || height % 2 || width > 4096 ||
        height > 4096 || i420.size() != width * height * 3 / 2)
        return;
    if (width != state_->sentWidth || height != state_->sentHeight) {
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                            G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                            "framerate", GST_TYPE_FRACTION, 15, 1, nullptr);
        // Caps are set only when the size changes, and before the buffer is pushed, so that the
        // converter reads the frame with its right dimensions.
        g_object_set(state_->camera, "caps", caps, nullptr);
        gst_caps_unref(caps);
        state_->sentWidth = width;
        state_->sentHeight = height;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(i420.size()), nullptr);
    gst_buffer_fill(buffer, 0, i420.constData(), gsize(i420.size()));
    GstFlowReturn result = GST_FLOW_OK;
    g_signal_emit_by_name(state_->camera, "push-buffer", buffer, &result);
    // The push-buffer signal takes a reference of its own, unlike the C function
    // gst_app_src_push_buffer, so this one must be released here.
    gst_buffer_unref(buffer);
    ++state_->framesSent;
}

// Size and rate describe the received pictures; the bit rate is the figure given to the
// constructor, not a measurement.
ImCallVideoStats CallMedia::stats() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    ImCallVideoStats s;
    s.width = state_->width;
    s.height = state_->height;
    s.framerate = state_->framerate;
    s.localBitrate = state_->bitrate;
    return s;
}

}  // namespace kx::app::im
