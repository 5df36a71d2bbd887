// What QXmpp 1.4 takes out of a call's pipeline is stopped as it leaves. QXmpp builds a stream's
// decoder bin on the streaming thread that brings the other party's first packet, and takes the
// one it had out without stopping it when packets of another source or payload type make it build
// a new one, and when a stream goes while the pipeline plays. A decoder dropped while it runs
// never frees its codec's state: the sound decoder's some 27 KB, lost for good (LeakSanitizer
// finds it at the program's end, after GStreamer's complaint of an element disposed while
// playing). The bins are taken out here as QXmpp takes them out, on a pipeline that plays; each
// is stopped as it leaves.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

#include "calls/call_media.h"

namespace kx::test {
namespace {

struct Removal {
    const char* name;
    GstState decoderState;  // the state the decoder bin runs in as it is taken out
};

class CallPipelineRemoval : public testing::TestWithParam<Removal> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(CallPipelineRemoval, StopsTheDecoderTakenOut) {
    GstElement* pipeline = gst_pipeline_new("call");
    ASSERT_TRUE(pipeline);
    GstElement* source = gst_element_factory_make("fakesrc", nullptr);
    ASSERT_TRUE(source);
    gst_bin_add(GST_BIN(pipeline), source);
    app::im::stopWhatLeaves(pipeline);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    // The decoder bin as QXmpp makes it for the sound (the depayloader and decoder it names for
    // the sound's codec where present, else a stand-in), started with the pipeline.
    GstElementFactory* opus = gst_element_factory_find("opusdec");
    if (opus) gst_object_unref(opus);
    GError* error = nullptr;
    GstElement* decoder = gst_parse_bin_from_description(
        opus ? "rtpopusdepay ! opusdec ! queue" : "identity ! queue", TRUE, &error);
    if (error) g_error_free(error);
    ASSERT_TRUE(decoder);
    gst_object_set_name(GST_OBJECT(decoder), "decoder_1");
    gst_bin_add(GST_BIN(pipeline), decoder);
    ASSERT_NE(gst_element_set_state(decoder, GetParam().decoderState), GST_STATE_CHANGE_FAILURE);
    // Taken out as QXmpp takes the old one out for a new one, and then dropped: stopped as it
    // left (the reference kept here only lets the test look at it afterwards).
    gst_object_ref(decoder);
    ASSERT_TRUE(gst_bin_remove(GST_BIN(pipeline), decoder));
    GstState state = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(decoder, &state, &pending, 0);
    EXPECT_EQ(state, GST_STATE_NULL) << "left in " << gst_element_state_get_name(state);
    EXPECT_EQ(pending, GST_STATE_VOID_PENDING);
    gst_element_set_state(decoder, GST_STATE_NULL);  // the test's own end, whatever it found
    gst_object_unref(decoder);

    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_FAILURE);
    gst_object_unref(pipeline);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallPipelineRemoval,
                         testing::Values(Removal{"Playing", GST_STATE_PLAYING},
                                         Removal{"Paused", GST_STATE_PAUSED},
                                         Removal{"Ready", GST_STATE_READY}),
                         [](const testing::TestParamInfo<Removal>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kx::test
