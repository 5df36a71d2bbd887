#include "peer_media.h"

#include <QXmppCall.h>
#include <QXmppCallStream.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kx::test {
namespace {

constexpr int kEarRate = 16000;
constexpr int kWindowSamples = kEarRate / 10;  // 100 ms
// A tone counts as heard after this many windows in a row carry it, loud and within 15 %.
constexpr int kWindowsInARow = 3;
constexpr double kLoudRms = 1000;
// The other side's pictures are reported once, when this many arrived.
constexpr int kFramesReported = 10;
constexpr int kPictureRate = 15;  // the test picture's frames a second

// Runs `report` with `line` on the main thread (the streaming threads only post).
void post(const PeerReport& report, const QByteArray& line) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [report, line] { report(line); }, Qt::QueuedConnection);
}

// What listens to the other side's sound; only its appsink's streaming thread touches it.
struct Ear {
    int hearHz = 0;
    PeerReport report;
    QByteArray pending;  // bytes of the window being filled
    int inARow = 0;
    bool heard = false;
};

// What counts the other side's pictures; only its appsink's streaming thread touches it.
struct Eye {
    PeerReport report;
    int frames = 0;
};

struct Tone {
    double frequency = 0;
    double rms = 0;
};

Tone measureTone(const char* bytes, int samples) {
    double energy = 0;
    int crossings = 0;
    qint16 previous = 0;
    for (int i = 0; i < samples; ++i) {
        qint16 v = 0;
        std::memcpy(&v, bytes + 2 * i, 2);
        energy += double(v) * v;
        if (i > 0 && ((previous < 0) != (v < 0))) ++crossings;
        previous = v;
    }
    const double seconds = double(samples) / kEarRate;
    return {crossings / 2.0 / seconds, std::sqrt(energy / samples)};
}

void listen(Ear& ear, const char* data, gsize size) {
    if (ear.heard || ear.hearHz <= 0) return;
    constexpr int windowBytes = kWindowSamples * 2;
    ear.pending.append(data, int(qMin<gsize>(size, gsize(windowBytes) * 64)));
    int at = 0;
    for (; at + windowBytes <= ear.pending.size(); at += windowBytes) {
        const Tone tone = measureTone(ear.pending.constData() + at, kWindowSamples);
        const bool near = std::abs(tone.frequency - ear.hearHz) < 0.15 * ear.hearHz;
        ear.inARow = tone.rms > kLoudRms && near ? ear.inARow + 1 : 0;
        if (ear.inARow >= kWindowsInARow) {
            ear.heard = true;
            std::fprintf(stderr, "bare call peer: heard %.0f Hz at rms %.0f\n", tone.frequency,
                         tone.rms);
            post(ear.report, "heard " + QByteArray::number(ear.hearHz));
            break;
        }
    }
    ear.pending.remove(0, at);
}

GstSample* pullSample(GstElement* sink) {
    GstSample* sample = nullptr;
    g_signal_emit_by_name(sink, "pull-sample", &sample);
    return sample;
}

GstFlowReturn onSound(GstElement* sink, gpointer data) {
    GstSample* sample = pullSample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        listen(*static_cast<Ear*>(data), reinterpret_cast<const char*>(map.data), map.size);
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn onPicture(GstElement* sink, gpointer data) {
    GstSample* sample = pullSample(sink);
    if (!sample) return GST_FLOW_OK;
    auto& eye = *static_cast<Eye*>(data);
    // Only decoded pictures with a size count.
    GstCaps* caps = gst_sample_get_caps(sample);
    const GstStructure* s =
        caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0;
    if (s && gst_structure_has_name(s, "video/x-raw") &&
        gst_structure_get_int(s, "width", &width) && width > 0 && gst_sample_get_buffer(sample) &&
        ++eye.frames == kFramesReported)
        post(eye.report, "video " + QByteArray::number(kFramesReported));
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

template <typename T>
void dropListener(gpointer data, GClosure*) {
    delete static_cast<T*>(data);
}

GstElement* addBin(GstElement* pipeline, const QByteArray& description) {
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.constData(), TRUE, &error);
    if (error) {
        std::fprintf(stderr, "bare call peer: cannot make %s: %s\n", description.constData(),
                     error->message);
        g_error_free(error);
    }
    if (bin) gst_bin_add(GST_BIN(pipeline), bin);
    return bin;
}

void linkPads(GstPad* from, GstPad* to) {
    if (gst_pad_link(from, to) != GST_PAD_LINK_OK)
        std::fprintf(stderr, "bare call peer: a media pad does not link\n");
}

// Sends what `description` makes into the stream's send pad.
void sendInto(GstElement* pipeline, GstPad* sendPad, const QByteArray& description) {
    GstElement* bin = addBin(pipeline, description);
    if (!bin) return;
    if (GstPad* src = gst_element_get_static_pad(bin, "src")) {
        linkPads(src, sendPad);
        gst_object_unref(src);
    }
    gst_element_sync_state_with_parent(bin);
}

// Takes what the stream's receive pad gives into `description`, whose appsink "sink" gets the
// samples through `onSample` with `listener` (owned by the appsink from here on).
template <typename T>
void receiveInto(GstElement* pipeline, GstPad* receivePad, const QByteArray& description,
                 GstFlowReturn (*onSample)(GstElement*, gpointer), std::unique_ptr<T> listener) {
    GstElement* bin = addBin(pipeline, description);
    if (!bin) return;
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink")) {
        g_object_set(sink, "emit-signals", TRUE, nullptr);
        g_signal_connect_data(sink, "new-sample", G_CALLBACK(onSample), listener.release(),
                              dropListener<T>, GConnectFlags(0));
        gst_object_unref(sink);
    }
    if (GstPad* sinkPad = gst_element_get_static_pad(bin, "sink")) {
        linkPads(receivePad, sinkPad);
        gst_object_unref(sinkPad);
    }
    gst_element_sync_state_with_parent(bin);
}

// QXmpp's video encoder (in the bin behind `sendPad`) starts a picture afresh only every few
// hundred frames by default; the first full one goes out before the video's path is up, so the
// other side would see nothing for many seconds. One a second here.
void keyframeEverySecond(GstPad* sendPad, int framesPerSecond) {
    GstElement* parent = gst_pad_get_parent_element(sendPad);
    if (!parent) return;
    if (GST_IS_BIN(parent)) {
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(parent));
        gint frames = framesPerSecond;
        gst_iterator_foreach(
            it,
            [](const GValue* item, gpointer data) {
                GObject* element = G_OBJECT(g_value_get_object(item));
                // x264enc's name for it, and the VPx encoders'.
                for (const char* name : {"key-int-max", "keyframe-max-dist"})
                    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), name))
                        g_object_set(element, name, *static_cast<gint*>(data), nullptr);
            },
            &frames);
        gst_iterator_free(it);
    }
    gst_object_unref(parent);
}

}  // namespace

void attachPeerMedia(QXmppCallStream& stream, GstElement* pipeline, const PeerMediaOptions& options,
                     const PeerReport& report) {
    if (!pipeline) return;
    if (stream.media() == QLatin1String("audio")) {
        stream.setSendPadCallback([pipeline, options](GstPad* pad) {
            const QByteArray source = options.toneHz > 0
                                          ? "audiotestsrc is-live=true wave=sine volume=0.5 freq=" +
                                                QByteArray::number(options.toneHz)
                                          : QByteArray("audiotestsrc is-live=true wave=silence");
            sendInto(pipeline, pad, source + " ! audioconvert ! audioresample ! queue");
        });
        stream.setReceivePadCallback([pipeline, options, report](GstPad* pad) {
            auto ear = std::make_unique<Ear>();
            ear->hearHz = options.hearHz;
            ear->report = report;
            receiveInto(pipeline, pad,
                        "queue ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,"
                        "channels=1,rate=" +
                            QByteArray::number(kEarRate) +
                            " ! appsink name=sink sync=false async=false",
                        onSound, std::move(ear));
        });
        return;
    }
    stream.setSendPadCallback([pipeline, options](GstPad* pad) {
        if (!options.sendVideo) return;
        keyframeEverySecond(pad, kPictureRate);
        sendInto(pipeline, pad,
                 "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,"
                 "framerate=" +
                     QByteArray::number(kPictureRate) + "/1 ! videoconvert ! queue");
    });
    stream.setReceivePadCallback([pipeline, report](GstPad* pad) {
        auto eye = std::make_unique<Eye>();
        eye->report = report;
        receiveInto(pipeline, pad,
                    "queue ! appsink name=sink sync=false async=false max-buffers=2 drop=true",
                    onPicture, std::move(eye));
    });
}

void stopPeerPipeline(QXmppCall& call) {
    GstElement* pipeline = call.pipeline();
    if (pipeline && gst_element_set_state(pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
        std::fprintf(stderr, "bare call peer: the call's pipeline did not stop\n");
}

}  // namespace kx::test
