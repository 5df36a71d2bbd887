/*
 * Turns a movie file into an MP4 with a GStreamer pipeline in which filesrc feeds qtdemux and
 * mp4mux feeds filesink. The middle is built while the pipeline runs: for a stream the demuxer
 * exposes, onPadAdded asks chainFor what to do and either queues it straight into the muxer or
 * puts a decoder and an encoder between, with onDecodedPad making the last link. These callbacks
 * share a Linking object with vkConvertMovieToMp4, which waits on the bus for the end or an error,
 * tears the pipeline down and then reads the recorded failure.
 */
#include "chatkit/vk_movie_converter.h"

#include <gst/gst.h>

#include <QFile>
#include <QFileInfo>
#include <memory>
#include <mutex>

#include "chatkit/chatkit_log.h"
#include "vk_gstreamer.h"

namespace kx::app {

namespace {

struct GstUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
using GstPtr = std::unique_ptr<GstElement, GstUnref>;

// What a stream of the demuxer goes through before the muxer.
struct Chain {
    bool keep = false;   // MP4 holds it as it is: only a queue
    const char* encode;  // else decoded, then this (from raw), or null: the stream is left out
};

// The demuxer names its streams by kind ("video_0", "audio_0", "subtitle_0", ...).
Chain chainFor(const QByteArray& padName, const GstCaps* caps) {
    // Caps without a structure (empty or ANY) give the name "", which matches no format below, so
    // such a stream is re-encoded rather than copied.
    const gchar* name = caps && gst_caps_get_size(caps) > 0
                            ? gst_structure_get_name(gst_caps_get_structure(caps, 0))
                            : "";
    if (padName.startsWith("video_")) {
        if (g_str_equal(name, "video/x-h264")) return {true, nullptr};
        return {false, "videoconvert ! x264enc speed-preset=veryfast tune=zerolatency"};
    }
    if (padName.startsWith("audio_")) {
        // The name audio/mpeg alone does not settle it: mpegversion 4 (AAC) and 1 (MP3 among
        // others) are copied, while version 2, or caps without the field, go through the MP3
        // encoder.
        int version = 0;
        if (g_str_equal(name, "audio/mpeg") &&
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "mpegversion", &version) &&
            (version == 4 || version == 1))
            return {true, nullptr};
        return {false, "audioconvert ! audioresample ! lamemp3enc ! mpegaudioparse"};
    }
    return {false, nullptr};
}

// Shared by the converting thread and the streaming threads. The two elements are borrowed from
// the pipeline, and the object must outlive the last pad-added callback.
struct Linking {
    GstElement* pipeline = nullptr;
    GstElement* mux = nullptr;
    std::mutex mutex;
    QString failure;

    // Keeps the first reason and drops later ones, so a follow-up error cannot hide the cause.
    void fail(const QString& why) {
        std::lock_guard lock(mutex);
        if (failure.isEmpty()) failure = why;
    }
};

// The static pad comes with a reference of its own, dropped whether or not the link succeeded. An
// element without a "sink" pad counts as not linked.
bool linkPads(GstPad* from, GstElement* to) {
    GstPad* sink = gst_element_get_static_pad(to, "sink");
    const bool linked = sink && gst_pad_link(from, sink) == GST_PAD_LINK_OK;
    if (sink) gst_object_unref(sink);
    return linked;
}

// The decoder of an encoded stream found its raw stream: on to the stream's encoder.
void onDecodedPad(GstElement*, GstPad* pad, gpointer encoder) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const bool raw =
        caps && gst_caps_get_size(caps) > 0 &&
        g_str_has_suffix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "/x-raw");
    if (caps) gst_caps_unref(caps);
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(encoder), "sink");
    // decodebin may expose several pads but the encoder bin has one input: the first raw pad takes
    // it and later ones are passed over.
    if (raw && sink && !gst_pad_is_linked(sink) && gst_pad_link(pad, sink) != GST_PAD_LINK_OK)
        qCWarning(kxChatkitLog) << "a decoded stream of the movie cannot be encoded";
    if (sink) gst_object_unref(sink);
}

// A stream of the demuxer appeared (on a streaming thread): its chain is added and linked.
void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* linking = static_cast<Linking*>(data);
    // A pad without negotiated caps is asked what it could produce. Both calls return a reference
    // to release; the Chain holds string literals, so it may outlive the caps.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    gchar* padName = gst_pad_get_name(pad);
    const Chain chain = chainFor(QByteArray(padName), caps);
    g_free(padName);
    if (caps) gst_caps_unref(caps);
    if (!chain.keep && !chain.encode) return;
    // The queue gives the stream its own thread, so the demuxer can go on to another stream while
    // the muxer holds this one back to interleave them.
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    if (!queue) return linking->fail(QStringLiteral("no queue element"));
    GstBin* pipeline = GST_BIN(linking->pipeline);
    gst_bin_add(pipeline, queue);
    if (chain.keep) {
        if (!linkPads(pad, queue) || !gst_element_link(queue, linking->mux))
            return linking->fail(QStringLiteral("a stream of the movie cannot go into MP4"));
        // An element added to a running pipeline stays in its NULL state until told to follow its
        // parent; without this no data would pass.
        gst_element_sync_state_with_parent(queue);
        return;
    }
    GError* error = nullptr;
    // TRUE gives the bin ghost pads for its open ends, so that the whole encoder chain can be
    // linked like one element.
    GstElement* encoder = gst_parse_bin_from_description(chain.encode, TRUE, &error);
    GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
    if (!encoder || !decoder) {
        linking->fail(QString::fromUtf8(error ? error->message : "no decoder or encoder"));
        if (error) g_error_free(error);
        // Neither is in the pipeline yet, so both are released by hand; the queue already belongs
        // to the bin.
        if (encoder) gst_object_unref(encoder);
        if (decoder) gst_object_unref(decoder);
        return;
    }
    gst_bin_add_many(pipeline, decoder, encoder, nullptr);
    // Connected before the decoder starts, or its pad could appear with nobody to link it.
    g_signal_connect(decoder, "pad-added", G_CALLBACK(onDecodedPad), encoder);
    if (!linkPads(pad, queue) || !gst_element_link(queue, decoder) ||
        !gst_element_link(encoder, linking->mux))
        return linking->fail(QStringLiteral("a stream of the movie cannot be encoded"));
    // Downstream first: the queue starts pushing last, when the decoder and encoder can take data.
    for (GstElement* e : {encoder, decoder, queue}) gst_element_sync_state_with_parent(e);
}

}  // namespace

// Replaces the last suffix: "/a/trip.day1.mov" gives "/a/trip.day1.mp4". A path already ending in
// .mp4 gives the same file, which vkConvertMovieToMp4 refuses.
QString vkMp4PathOf(const QString& moviePath) {
    const QFileInfo info(moviePath);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".mp4");
}

// Empty on success, otherwise the reason as text. Returns before the pipeline is started leave
// mp4Path alone; a failure after that removes the file there.
std::optional<QString> vkConvertMovieToMp4(const QString& moviePath, const QString& mp4Path,
                                           const VKMovieConversionLimits& limits) {
    const QFileInfo input(moviePath);
    if (!input.isFile()) return QStringLiteral("no such movie");
    if (input.size() > limits.maxInputBytes) return QStringLiteral("the movie is too large");
    // filesink truncates its file on opening, which would destroy the input before it is read.
    if (QFileInfo(mp4Path) == input) return QStringLiteral("the MP4 file would replace the movie");
    if (!vkGstreamerReady()) return QStringLiteral("no media framework");

    GstPtr pipeline(gst_pipeline_new("movie-to-mp4"));
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* demux = gst_element_factory_make("qtdemux", nullptr);
    GstElement* mux = gst_element_factory_make("mp4mux", nullptr);
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    if (!pipeline || !source || !demux || !mux || !sink) {
        // The elements have no owner until gst_bin_add_many hands them to the pipeline.
        for (GstElement* e : {source, demux, mux, sink})
            if (e) gst_object_unref(e);
        return QStringLiteral("the MP4 elements are missing");
    }
    g_object_set(source, "location", QFile::encodeName(moviePath).constData(), nullptr);
    g_object_set(sink, "location", QFile::encodeName(mp4Path).constData(), nullptr);
    // The index at the front: a player can start before the whole file is there.
    g_object_set(mux, "faststart", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source, demux, mux, sink, nullptr);
    if (!gst_element_link(source, demux) || !gst_element_link(mux, sink))
        return QStringLiteral("the MP4 elements cannot be linked");

    Linking linking;
    linking.pipeline = pipeline.get();
    linking.mux = mux;
    const gulong handler = g_signal_connect(demux, "pad-added", G_CALLBACK(onPadAdded), &linking);

    std::optional<QString> failure;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        failure = QStringLiteral("the movie cannot be read");
    } else {
        std::unique_ptr<GstBus, GstUnref> bus(gst_element_get_bus(pipeline.get()));
        const auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(limits.timeout);
        // Blocks until end of stream, an error or the timeout, which gives null. The time is in
        // nanoseconds: 2 s is 2000000000.
        GstMessage* message =
            gst_bus_timed_pop_filtered(bus.get(), GstClockTime(timeout.count()),
                                       GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (!message) {
            failure = QStringLiteral("the conversion took too long");
        } else {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                failure = QString::fromUtf8(error ? error->message : "conversion failed");
                if (error) g_error_free(error);
            }
            gst_message_unref(message);
        }
    }
    // Stopping ends the streaming threads, so no callback can still use the local Linking object,
    // and closes the output before its size is checked. The handler goes before reset() because
    // demux dies with the pipeline.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    g_signal_handler_disconnect(demux, handler);
    pipeline.reset();
    {
        std::lock_guard lock(linking.mutex);
        // A stream that could not be linked is the cause of the error that followed it.
        if (!linking.failure.isEmpty()) failure = linking.failure;
    }
    if (!failure && QFileInfo(mp4Path).size() <= 0) failure = QStringLiteral("nothing was written");
    if (failure) {
        QFile::remove(mp4Path);
        qCWarning(kxChatkitLog) << "movie not converted to MP4:" << *failure;
    }
    return failure;
}

}  // namespace kx::app
