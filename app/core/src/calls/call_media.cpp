#include "calls/call_media.h"

#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "calls/call_sound.h"
#include "calls/gst_walk.h"
#include "calls/remote_sources.h"
#include "core/app_log.h"

namespace kx::app::im {

struct CallMedia::State {
    std::mutex lock;
    GstElement* pipeline = nullptr;    // the call's; not owned
    GstElement* volume = nullptr;      // owned reference
    GstElement* camera = nullptr;      // owned reference (appsrc)
    GstElement* microphone = nullptr;  // owned reference (appsrc)
    std::shared_ptr<CallSound> sound;
    int videoSession = -1;  // the RTP session id of the video stream
    // The remote bit rate: what had arrived at the last look, and when.
    quint64 lastOctets = 0;
    QElapsedTimer octetsClock;
    int remoteBitrate = 0;
    bool muted = false;
    int bitrate = 0;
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
    // The newest picture not yet handed to the main thread: at most one waits, a newer one
    // takes its place (the screen shows the newest; a slow main thread never piles them up).
    QByteArray waitingFrame;
    int waitingWidth = 0;
    int waitingHeight = 0;
    bool deliveryPosted = false;
    bool closed = false;
};

namespace {

GstElement* addBin(GstElement* pipeline, const char* description) {
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description, TRUE, &error);
    if (!bin) {
        qCWarning(kxAppLog) << "call media: cannot make" << description << ":"
                            << (error ? error->message : "");
        if (error) g_error_free(error);
        return nullptr;
    }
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
    gst_element_sync_state_with_parent(bin);
}

void linkSink(GstElement* bin, GstPad* receivePad) {
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    if (sink && gst_pad_link(receivePad, sink) != GST_PAD_LINK_OK)
        qCWarning(kxAppLog) << "call media: a receiving pad does not link";
    if (sink) gst_object_unref(sink);
    gst_element_sync_state_with_parent(bin);
}

// Calls `visit` on each element `it` yields until it answers false; frees the iterator.
void forEachElement(GstIterator* it, const std::function<bool(GstElement*)>& visit) {
    forEachItem(it, [&visit](gpointer object) { return visit(GST_ELEMENT(object)); });
}

// On the main thread: hands the newest waiting picture to the screen.
void deliverWaitingFrame(const std::weak_ptr<CallMedia::State>& target) {
    const std::shared_ptr<CallMedia::State> live = target.lock();
    if (!live) return;
    CallMedia::Deliver deliver;
    QByteArray frame;
    int width = 0;
    int height = 0;
    {
        std::lock_guard<std::mutex> hold(live->lock);
        live->deliveryPosted = false;
        frame = std::exchange(live->waitingFrame, QByteArray());
        width = live->waitingWidth;
        height = live->waitingHeight;
        if (live->closed || !live->context || frame.isEmpty()) return;
        deliver = live->deliver;
    }
    if (deliver) deliver(frame, width, height);
}

// Sets the encoder of the video being sent (in the bin behind `sendPad`) to `kbps`: each kind
// names its rate its own way.
void applyBitrate(GstPad* sendPad, int kbps) {
    if (kbps <= 0) return;
    GstElement* bin = gst_pad_get_parent_element(sendPad);
    if (!bin || !GST_IS_BIN(bin)) {
        if (bin) gst_object_unref(bin);
        return;
    }
    forEachElement(gst_bin_iterate_recurse(GST_BIN(bin)), [kbps](GstElement* element) {
        GstElementFactory* factory = gst_element_get_factory(element);
        const gchar* klass =
            factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS)
                    : nullptr;
        if (!klass || !strstr(klass, "Encoder")) return true;
        GObjectClass* type = G_OBJECT_GET_CLASS(element);
        const QByteArray kind = GST_OBJECT_NAME(factory);
        if (g_object_class_find_property(type, "target-bitrate")) {
            g_object_set(element, "target-bitrate", gint(kbps * 1000), nullptr);
        } else if (g_object_class_find_property(type, "bitrate")) {
            // x264enc and theoraenc count in kbit/s, the others in bit/s.
            const bool inKbit = kind == "x264enc" || kind == "theoraenc";
            g_object_set(element, "bitrate", guint(inKbit ? kbps : kbps * 1000), nullptr);
        }
        qCInfo(kxAppLog) << "call media: video encoder" << kind << "at" << kbps << "kbit/s";
        return true;
    });
    gst_object_unref(bin);
}

// QXmpp feeds what arrives from the network into its RTP bin through sources of its own, left
// counting in bytes; the RTP session reckons in time, and complains (a GStreamer-CRITICAL on
// every call) about a segment in bytes. Those sources are set to time, stamped on arrival as a
// network source stamps, before anything arrives.
void setReceiveSourcesToTime(GstElement* pipeline, int streamId) {
    if (!pipeline) return;
    const QByteArray name = "receive_" + QByteArray::number(streamId);
    GstElement* bin = gst_bin_get_by_name(GST_BIN(pipeline), name.constData());
    if (!bin || !GST_IS_BIN(bin)) {
        if (bin) gst_object_unref(bin);
        return;
    }
    forEachElement(gst_bin_iterate_sources(GST_BIN(bin)), [](GstElement* element) {
        GObjectClass* type = G_OBJECT_GET_CLASS(element);
        if (g_object_class_find_property(type, "format") &&
            g_object_class_find_property(type, "do-timestamp"))
            g_object_set(element, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, nullptr);
        return true;
    });
    gst_object_unref(bin);
}

// On the appsink's streaming thread.
GstFlowReturn onRemoteSample(GstElement* sink, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<CallMedia::State>*>(data);
    GstSample* sample = nullptr;
    g_signal_emit_by_name(sink, "pull-sample", &sample);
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
    // The size first, before the buffer is mapped; then its planes in what was mapped.
    if (state && takenCallPictureBytes(width, height, std::numeric_limits<qint64>::max()) > 0 &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const qsizetype size = qsizetype(takenCallPictureBytes(width, height, qint64(map.size)));
        if (size > 0) {
            QByteArray frame(reinterpret_cast<const char*>(map.data), int(size));
            std::lock_guard<std::mutex> hold(state->lock);
            state->width = width;
            state->height = height;
            ++state->framesThisSecond;
            if (!state->second.isValid()) state->second.start();
            if (state->second.elapsed() >= 1000) {
                state->framerate = state->framesThisSecond;
                state->framesThisSecond = 0;
                state->second.restart();
            }
            // Posted to the application object, which outlives every call: the screen that
            // receives the pictures may be going away on the GUI thread right now, and neither
            // its guard nor an event posted to it may be touched from this thread meanwhile.
            // Whether it still exists is asked on the GUI thread. One delivery waits at a time,
            // carrying the newest picture when it runs.
            if (!state->closed) {
                state->waitingFrame = frame;
                state->waitingWidth = width;
                state->waitingHeight = height;
                if (!state->deliveryPosted) {
                    state->deliveryPosted = true;
                    std::weak_ptr<CallMedia::State> target = state;
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [target] { deliverWaitingFrame(target); },
                        Qt::QueuedConnection);
                }
            }
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// On the speaker appsink's streaming thread: the other party's sound into the exchange.
GstFlowReturn onRemoteSound(GstElement* sink, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<CallMedia::State>*>(data);
    GstSample* sample = nullptr;
    g_signal_emit_by_name(sink, "pull-sample", &sample);
    if (!sample) return GST_FLOW_OK;
    std::shared_ptr<CallSound> sound;
    if (const std::shared_ptr<CallMedia::State> state = weak->lock()) {
        std::lock_guard<std::mutex> hold(state->lock);
        if (!state->closed) sound = state->sound;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (sound && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        sound->received(reinterpret_cast<const char*>(map.data), qint64(map.size));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// The pipeline's RTP bin (QXmpp makes one per call); a new reference or null.
GstElement* findRtpBin(GstElement* pipeline) {
    if (!pipeline || !GST_IS_BIN(pipeline)) return nullptr;
    GstElement* found = nullptr;
    forEachElement(gst_bin_iterate_recurse(GST_BIN(pipeline)), [&found](GstElement* element) {
        GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "rtpbin") == 0)
            found = GST_ELEMENT(gst_object_ref(element));
        return found == nullptr;
    });
    return found;
}

// What the RTP session of the other party's video says: packets lost on the way here, octets
// received, and the round trip of the control reports (milliseconds; -1 when none came yet).
struct RtpSessionFigures {
    int lost = 0;
    quint64 octets = 0;
    int roundTripMs = -1;
};

RtpSessionFigures readRtpSession(GstElement* rtpbin, int sessionId) {
    RtpSessionFigures figures;
    if (!rtpbin || sessionId < 0) return figures;
    GObject* session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", guint(sessionId), &session);
    if (!session) return figures;
    // The session hands its sources as a GValueArray, which GLib has deprecated.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GValueArray* sources = nullptr;
    g_object_get(session, "sources", &sources, nullptr);
    for (guint i = 0; sources && i < sources->n_values; ++i) {
        GObject* source = static_cast<GObject*>(g_value_get_object(&sources->values[i]));
        GstStructure* stats = nullptr;
        if (source) g_object_get(source, "stats", &stats, nullptr);
        if (!stats) continue;
        gboolean internal = FALSE;
        gst_structure_get_boolean(stats, "internal", &internal);
        if (!internal) {
            gint lost = 0;
            guint64 octets = 0;
            if (gst_structure_get_int(stats, "packets-lost", &lost) && lost > 0)
                figures.lost += lost;
            if (gst_structure_get_uint64(stats, "octets-received", &octets))
                figures.octets += octets;
        }
        gboolean haveRb = FALSE;
        guint roundTrip = 0;
        if (gst_structure_get_boolean(stats, "have-rb", &haveRb) && haveRb &&
            gst_structure_get_uint(stats, "rb-round-trip", &roundTrip) && roundTrip > 0) {
            // In 1/65536 s.
            const int ms = int(quint64(roundTrip) * 1000 / 65536);
            figures.roundTripMs = std::max(figures.roundTripMs, ms);
        }
        gst_structure_free(stats);
    }
    if (sources) g_value_array_free(sources);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(session);
    return figures;
}

// QXmpp 1.4 asks the RTP bin for a stream's session element ("get-session") as it makes the
// stream, and again on each "on-ssrc-active", and never gives those references back: the session
// element, with its pads and RTP session, would outlive every call for the process's life (a few
// kilobytes a call). Its handler of "on-ssrc-active" does nothing else: it is disconnected.
void dropSessionLookups(GstElement* pipeline) {
    GstElement* rtpbin = findRtpBin(pipeline);
    if (!rtpbin) return;
    const guint signal = g_signal_lookup("on-ssrc-active", G_OBJECT_TYPE(rtpbin));
    if (signal != 0)
        g_signal_handlers_disconnect_matched(rtpbin, G_SIGNAL_MATCH_ID, signal, 0, nullptr, nullptr,
                                             nullptr);
    gst_object_unref(rtpbin);
}

void dropWeak(gpointer data, GClosure*) {
    delete static_cast<std::weak_ptr<CallMedia::State>*>(data);
}

}  // namespace

namespace {

void stopRemoved(GstBin*, GstElement* element, gpointer) {
    if (gst_element_set_state(element, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
        qCWarning(kxAppLog) << "call media: an element taken out of a call did not stop:"
                            << GST_OBJECT_NAME(element);
}

}  // namespace

void stopWhatLeaves(GstElement* pipeline) {
    if (!pipeline || !GST_IS_BIN(pipeline)) return;
    // Runs on whichever thread takes the element out, while the bin's reference still holds it.
    g_signal_connect(pipeline, "element-removed", G_CALLBACK(stopRemoved), nullptr);
}

void stopCallPipeline(QXmppCall& call) {
    GstElement* pipeline = call.pipeline();
    if (pipeline && gst_element_set_state(pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
        qCWarning(kxAppLog) << "call media: the call's pipeline did not stop";
}

// What QXmpp 1.4 leaves of a call's media: references it takes and never gives back (the session
// element of each stream, asked for as the stream is made; the sink pads of elements it makes; the
// RTP bin's request pad of each stream's control reports). The objects they hold would outlive
// every call, a few kilobytes a call for the process's life. So as the call's media ends, each
// element and pad of its pipeline is taken with a reference of the call's own; once QXmpp's call,
// and with it its pipeline, is gone, an element or pad that no bin or element holds any more has
// only leftover references, and all of them go. Whatever is still held (the pipeline kept alive
// elsewhere) loses only the call's own reference.
struct CallMedia::Leftovers {
    std::vector<GstObject*> elements;
    std::vector<GstObject*> pads;
    UnusedSinks sinks;

    void take(GstElement* pipeline) {
        if (!pipeline || !GST_IS_BIN(pipeline)) return;
        std::set<GstObject*> seen;  // an iterator that resyncs hands some out again
        auto keep = [&seen](std::vector<GstObject*>& into, GstObject* object) {
            if (object && seen.insert(object).second)
                into.push_back(GST_OBJECT(gst_object_ref(object)));
        };
        forEachElement(gst_bin_iterate_recurse(GST_BIN(pipeline)), [&](GstElement* element) {
            keep(elements, GST_OBJECT(element));
            forEachItem(gst_element_iterate_pads(element), [&](gpointer pad) {
                keep(this->pads, GST_OBJECT(pad));
                return true;
            });
            return true;
        });
    }

    // QXmpp's call is gone.
    void release() {
        // Elements first, outer bins before what they hold: a bin that goes frees its children
        // of their parent, and an element that goes, its pads.
        releaseAll(elements);
        releaseAll(pads);
        sinks.freeUnused();
    }

    static bool orphaned(GstObject* object) {
        GstObject* parent = gst_object_get_parent(object);
        if (parent) gst_object_unref(parent);
        return parent == nullptr;
    }
    static void releaseAll(std::vector<GstObject*>& objects) {
        for (bool progress = true; progress;) {
            progress = false;
            for (auto it = objects.begin(); it != objects.end();) {
                if (!orphaned(*it)) {
                    ++it;
                    continue;
                }
                while (GST_OBJECT_REFCOUNT_VALUE(*it) > 1) gst_object_unref(*it);
                gst_object_unref(*it);
                it = objects.erase(it);
                progress = true;
            }
        }
        for (GstObject* object : objects) gst_object_unref(object);
        objects.clear();
    }
};

namespace {

// Where the elements made on this thread are noted now, if anywhere.
thread_local UnusedSinks* t_noting = nullptr;

// GStreamer's tracer hooks tell of every element made, on the thread that makes it. A tracer of
// the program's own, registered once: it notes nothing unless a `Noting` runs on that thread.
struct ElementWatch {
    GstTracer parent;
};
struct ElementWatchClass {
    GstTracerClass parent_class;
};

void onElementNew(GstTracer*, GstClockTime, GstElement* element) {
    if (t_noting && element) t_noting->note(element);
}

void watchNewElements() {
    static const bool registered = [] {
        const GType type = g_type_register_static_simple(
            GST_TYPE_TRACER, "KxCallElementWatch", sizeof(ElementWatchClass), nullptr,
            sizeof(ElementWatch), nullptr, GTypeFlags(0));
        // Held by GStreamer for the process's life, as every tracer is.
        auto* tracer = static_cast<GstTracer*>(g_object_new(type, nullptr));
        gst_tracing_register_hook(tracer, "element-new", G_CALLBACK(onElementNew));
        gst_object_unref(tracer);
        return true;
    }();
    (void)registered;
}

}  // namespace

struct UnusedSinks::Noted {
    GWeakRef sink;
    Noted() { g_weak_ref_init(&sink, nullptr); }
    ~Noted() { g_weak_ref_clear(&sink); }
    Noted(const Noted&) = delete;
    Noted& operator=(const Noted&) = delete;
};

UnusedSinks::UnusedSinks() = default;
UnusedSinks::~UnusedSinks() = default;
UnusedSinks::UnusedSinks(UnusedSinks&&) noexcept = default;
UnusedSinks& UnusedSinks::operator=(UnusedSinks&&) noexcept = default;

UnusedSinks::Noting::Noting(UnusedSinks& into) : previous_(t_noting) {
    watchNewElements();
    t_noting = &into;
}

UnusedSinks::Noting::~Noting() {
    t_noting = previous_;
}

void UnusedSinks::note(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    // A stream makes two; a call at most two streams: anything past a few is none of these.
    if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "appsink") != 0 || sinks_.size() >= 16)
        return;
    auto noted = std::make_unique<Noted>();
    g_weak_ref_set(&noted->sink, element);
    sinks_.push_back(std::move(noted));
}

void UnusedSinks::freeUnused() {
    for (const auto& noted : sinks_) {
        auto* sink = static_cast<GstObject*>(g_weak_ref_get(&noted->sink));
        if (!sink) continue;  // freed with the pipeline that took it
        GstObject* parent = gst_object_get_parent(sink);
        if (parent) gst_object_unref(parent);
        // Never taken by a bin: its floating reference is the one QXmpp made it with.
        if (!parent && g_object_is_floating(sink)) {
            gst_object_ref_sink(sink);
            gst_object_unref(sink);
        }
        gst_object_unref(sink);
    }
    sinks_.clear();
}

std::size_t UnusedSinks::noted() const {
    return sinks_.size();
}

void CallMedia::adoptSinks(UnusedSinks sinks) {
    leftovers_->sinks = std::move(sinks);
}

UnusedSinks::Noting CallMedia::noteSinks() {
    return UnusedSinks::Noting(leftovers_->sinks);
}

CallMedia::CallMedia(QXmppCall& call, QObject* context, Deliver deliver, int bitrate,
                     std::shared_ptr<CallSound> sound)
    : state_(std::make_shared<State>()) {
    dropSessionLookups(call.pipeline());
    stopWhatLeaves(call.pipeline());
    call_ = &call;
    leftovers_ = std::make_shared<Leftovers>();
    QObject::connect(&call, &QObject::destroyed,
                     [leftovers = leftovers_] { leftovers->release(); });
    state_->pipeline = call.pipeline();
    state_->sound = std::move(sound);
    state_->context = context;
    state_->deliver = std::move(deliver);
    state_->bitrate = bitrate;
}

CallMedia::~CallMedia() {
    // QXmpp's call may be gone already (with the connection it belonged to): then so is its
    // pipeline, and what it kept was released as it went.
    if (call_) leftovers_->take(call_->pipeline());
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->closed = true;
    state_->deliver = nullptr;
    if (state_->microphone) {
        if (state_->sound) state_->sound->dropMicrophone(state_->microphone);
        gst_object_unref(state_->microphone);
    }
    if (state_->volume) gst_object_unref(state_->volume);
    if (state_->camera) gst_object_unref(state_->camera);
    state_->volume = nullptr;
    state_->camera = nullptr;
    state_->microphone = nullptr;
    state_->sound.reset();
}

void CallMedia::attach(QXmppCallStream& stream) {
    const std::shared_ptr<State> state = state_;
    const bool video = stream.media() == QLatin1String("video");
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (video) state->videoSession = stream.id();
        if (!state->closed) {
            setReceiveSourcesToTime(state->pipeline, stream.id());
            boundRemoteSources(state->pipeline, stream.id());
        }
    }
    stream.setSendPadCallback([state, video](GstPad* pad) {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->closed || !state->pipeline) return;
        if (!video) {
            // The microphone's pieces, as the exchange pushes them in.
            const QByteArray description =
                QByteArrayLiteral(
                    "appsrc name=microphone is-live=true format=time "
                    "do-timestamp=true caps=audio/x-raw,format=S16LE,"
                    "layout=interleaved,channels=1,rate=") +
                QByteArray::number(kCallSoundRate) +
                " ! volume name=mute ! audioconvert ! audioresample ! queue";
            GstElement* bin = addBin(state->pipeline, description.constData());
            if (!bin) return;
            state->volume = byName(bin, "mute");
            if (state->volume) g_object_set(state->volume, "mute", state->muted, nullptr);
            state->microphone = byName(bin, "microphone");
            if (state->microphone && state->sound) state->sound->setMicrophone(state->microphone);
            linkSource(bin, pad);
            return;
        }
        GstElement* bin = addBin(state->pipeline,
                                 "appsrc name=camera is-live=true format=time do-timestamp=true "
                                 "! videoconvert ! queue");
        if (!bin) return;
        state->camera = byName(bin, "camera");
        applyBitrate(pad, state->bitrate);
        linkSource(bin, pad);
    });
    stream.setReceivePadCallback([state, video](GstPad* pad) {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->closed || !state->pipeline) return;
        if (!video) {
            const QByteArray description =
                QByteArrayLiteral(
                    "queue ! audioconvert ! audioresample ! audio/x-raw,"
                    "format=S16LE,layout=interleaved,channels=1,rate=") +
                QByteArray::number(kCallSoundRate) +
                " ! appsink name=speaker emit-signals=true sync=false async=false";
            GstElement* bin = addBin(state->pipeline, description.constData());
            if (!bin) return;
            if (GstElement* sink = byName(bin, "speaker")) {
                g_signal_connect_data(sink, "new-sample", G_CALLBACK(onRemoteSound),
                                      new std::weak_ptr<State>(state), dropWeak, GConnectFlags(0));
                gst_object_unref(sink);
            }
            linkSink(bin, pad);
            return;
        }
        GstElement* bin = addBin(state->pipeline,
                                 "queue ! videoconvert ! video/x-raw,format=I420 ! appsink "
                                 "name=screen emit-signals=true sync=false max-buffers=2 "
                                 "drop=true");
        if (!bin) return;
        if (GstElement* sink = byName(bin, "screen")) {
            g_signal_connect_data(sink, "new-sample", G_CALLBACK(onRemoteSample),
                                  new std::weak_ptr<State>(state), dropWeak, GConnectFlags(0));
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
    if (!state_->camera || takenCallPictureBytes(width, height, i420.size()) != i420.size()) return;
    if (width != state_->sentWidth || height != state_->sentHeight) {
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                            G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                            "framerate", GST_TYPE_FRACTION, 15, 1, nullptr);
        g_object_set(state_->camera, "caps", caps, nullptr);
        gst_caps_unref(caps);
        state_->sentWidth = width;
        state_->sentHeight = height;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(i420.size()), nullptr);
    gst_buffer_fill(buffer, 0, i420.constData(), gsize(i420.size()));
    GstFlowReturn result = GST_FLOW_OK;
    g_signal_emit_by_name(state_->camera, "push-buffer", buffer, &result);
    gst_buffer_unref(buffer);
    ++state_->framesSent;
}

ImCallVideoStats CallMedia::stats() {
    GstElement* pipeline = nullptr;
    int session = -1;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        if (!state_->closed && state_->pipeline)
            pipeline = GST_ELEMENT(gst_object_ref(state_->pipeline));
        session = state_->videoSession;
    }
    // Read without the lock: the RTP session takes its own, and the streaming threads ours.
    GstElement* rtpbin = findRtpBin(pipeline);
    const RtpSessionFigures figures = readRtpSession(rtpbin, session);
    if (rtpbin) gst_object_unref(rtpbin);
    if (pipeline) gst_object_unref(pipeline);

    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->octetsClock.isValid()) {
        const qint64 ms = state_->octetsClock.elapsed();
        if (ms >= 500 && figures.octets >= state_->lastOctets) {
            state_->remoteBitrate = int((figures.octets - state_->lastOctets) * 8 / quint64(ms));
            state_->lastOctets = figures.octets;
            state_->octetsClock.restart();
        }
    } else {
        state_->lastOctets = figures.octets;
        state_->octetsClock.start();
    }
    ImCallVideoStats s;
    s.width = state_->width;
    s.height = state_->height;
    s.framerate = state_->framerate;
    s.localBitrate = state_->bitrate;
    s.remoteBitrate = state_->remoteBitrate;
    s.lostcnt = figures.lost;
    s.timedelay = figures.roundTripMs >= 0 ? figures.roundTripMs / 2 : 0;
    return s;
}

qint64 takenCallPictureBytes(int width, int height, qint64 held) {
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || width > kMostCallPictureSide ||
        height > kMostCallPictureSide)
        return 0;
    const qint64 planes = qint64(width) * height * 3 / 2;
    return held >= planes ? planes : 0;
}

}  // namespace kx::app::im
