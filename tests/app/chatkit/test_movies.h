#pragma once
// Movies for the tests, made with GStreamer's own test sources.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QString>

namespace kx::test {

// Runs a GStreamer description to its end (a bounded wait); false on an error.
inline bool runPipeline(const QString& description) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline) {
        ADD_FAILURE() << (error ? error->message : "no pipeline");
        if (error) g_error_free(error);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// A short QuickTime movie of motion JPEG pictures at `path`, as a camera may record one.
inline bool writeJpegMovie(const QString& path) {
    return runPipeline(
        QStringLiteral("videotestsrc num-buffers=10 ! video/x-raw,width=160,height=120,"
                       "framerate=10/1 ! jpegenc ! qtmux ! filesink location=\"%1\"")
            .arg(path));
}

}  // namespace kx::test
