/*
 * Gets one still picture from a video file by letting playbin decode up to its first frame and
 * stop there. vkVideoFirstFrame pauses the player, waits within the time limit, asks for the frame
 * as RGBx, has imageOf copy it into a QImage and shrinks it if needed. A null image stands for
 * failure of whatever kind, with the reason in the log for most cases.
 */
#include "chatkit/vk_video_frame.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "chatkit/chatkit_log.h"
#include "vk_gstreamer.h"

namespace kx::app {

namespace {

// GStreamer wants an element in the NULL state before its last reference goes, so early returns
// stop the player's threads here too.
struct ElementUnref {
    void operator()(GstElement* e) const {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_object_unref(e);
    }
};
struct SampleUnref {
    void operator()(GstSample* s) const { gst_sample_unref(s); }
};
struct CapsUnref {
    void operator()(GstCaps* c) const { gst_caps_unref(c); }
};

// The picture a converted sample holds (RGBx, rows of width × 4 bytes), copied out.
QImage imageOf(GstSample* sample) {
    // Caps and buffer are borrowed from the sample and are not released here.
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    int width = 0, height = 0;
    if (!caps || !buffer || gst_caps_get_size(caps) == 0) return {};
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    // The 16384 bound keeps the byte count small: 16384 × 4 × 16384 is 1073741824, which still
    // fits an int.
    if (!gst_structure_get_int(s, "width", &width) ||
        !gst_structure_get_int(s, "height", &height) || width <= 0 || height <= 0 ||
        width > 16384 || height > 16384)
        return {};
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return {};
    QImage image;
    const qsizetype rowBytes = qsizetype(width) * 4;
    // A buffer shorter than the rows need leaves the image null. The QImage made here merely wraps
    // the mapped memory, so copy() must come before the unmap.
    if (map.size >= gsize(rowBytes * height))
        image = QImage(map.data, width, height, int(rowBytes), QImage::Format_RGBX8888).copy();
    gst_buffer_unmap(buffer, &map);
    return image;
}

// Whether the caller runs on the thread of the application's event loop.
bool onGuiThread() {
    // Without an application object there is no event loop to block, and the answer is false.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

QImage vkVideoFirstFrame(const QString& videoPath, const VKVideoFrameLimits& limits) {
    // A file that never yields its frame holds the caller for the whole time limit: the screen
    // would freeze with it.
    if (onGuiThread()) {
        qCWarning(kxChatkitLog) << "video frame: not decoded on the GUI thread" << videoPath;
        return {};
    }
    if (!QFileInfo(videoPath).isFile() || !vkGstreamerReady()) return {};
    // playbin decodes the file (its sinks discard what they get) and hands the frame it
    // prerolled as a picture of the asked format.
    std::unique_ptr<GstElement, ElementUnref> player(gst_element_factory_make("playbin", nullptr));
    GstElement* videoSink = gst_element_factory_make("fakesink", nullptr);
    GstElement* audioSink = gst_element_factory_make("fakesink", nullptr);
    // The sinks belong to nobody until playbin receives them as properties, so a partial failure
    // frees them by hand.
    if (!player || !videoSink || !audioSink) {
        if (videoSink) gst_object_unref(videoSink);
        if (audioSink) gst_object_unref(audioSink);
        qCWarning(kxChatkitLog) << "video frame: no player";
        return {};
    }
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(videoPath).absoluteFilePath()).toEncoded();
    g_object_set(player.get(), "uri", uri.constData(), "video-sink", videoSink, "audio-sink",
                 audioSink, nullptr);
    // PAUSED makes the sinks take their first buffer and hold it, without playing on.
    if (gst_element_set_state(player.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        qCInfo(kxChatkitLog) << "video frame: the file cannot be played" << videoPath;
        return {};
    }
    // The change to PAUSED usually finishes on other threads; this wait returns something other
    // than SUCCESS on a timeout or a decoding error.
    GstState state = GST_STATE_NULL;
    const GstStateChangeReturn reached =
        gst_element_get_state(player.get(), &state, nullptr,
                              GstClockTime(std::chrono::nanoseconds(limits.timeout).count()));
    if (reached != GST_STATE_CHANGE_SUCCESS || state != GST_STATE_PAUSED) {
        qCInfo(kxChatkitLog) << "video frame: no frame of" << videoPath << "in time";
        return {};
    }
    // RGBx is the layout imageOf reads, and square pixels keep a video with stretched pixels in
    // its shown proportions.
    std::unique_ptr<GstCaps, CapsUnref> caps(
        gst_caps_from_string("video/x-raw,format=RGBx,pixel-aspect-ratio=1/1"));
    GstSample* converted = nullptr;
    // The signal hands over a sample the caller must release, or leaves null when there is no
    // video frame, as in a sound file.
    g_signal_emit_by_name(player.get(), "convert-sample", caps.get(), &converted);
    std::unique_ptr<GstSample, SampleUnref> sample(converted);
    const QImage frame = sample ? imageOf(sample.get()) : QImage();
    if (frame.isNull()) {
        qCInfo(kxChatkitLog) << "video frame: the file holds no video" << videoPath;
        return {};
    }
    // Fits the picture into a square and does not enlarge it: with side 480, 1920×1080 becomes
    // 480×270. A side of 0 or less counts as 1.
    const int side = std::max(1, limits.side);
    return frame.width() > side || frame.height() > side
               ? frame.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
               : frame;
}

}  // namespace kx::app
