// The codec module in the interface registry: the five classes, their tables, and the codecs
// used through their client handles as the call interface uses them.
#include "media/codec_module.h"

#include <gtest/gtest.h>

#include <cstring>

#include "h264_test_clip.h"
#include "media/codec_audio.h"
#include "media/codec_audio_handle.h"
#include "media/codec_codes.h"
#include "media/codec_player_stubs.h"
#include "media/codec_video.h"
#include "media/codec_video_handle.h"
#include "media/g711.h"
#include "media/yuv.h"
#include "media/yuv_handle.h"

namespace kx {
namespace {

// The lookup also fills a slot through its second argument, but the tests need only the interface
// it returns, the head of the chain.
bio_interface_t* lookup(const char* uid) {
    bio_interface_t* slot = nullptr;
    return bio_lookup_interface(uid, &slot);
}

// The codec getters answer at once, null while their classes are not registered; the recording
// classes' getters likewise.
static_assert(codec_video_r::getter == bio_getter::no_wait);
static_assert(codec_audio_r::getter == bio_getter::no_wait);

TEST(codec_module, publishes_five_classes_each_chained_with_the_object_table) {
    for (const char* uid : {codec_video_uid, video_player_uid, codec_audio_uid, audio_collector_uid,
                            audio_player_uid}) {
        SCOPED_TRACE(uid);
        bio_interface_t* head = lookup(uid);
        ASSERT_NE(head, nullptr);
        EXPECT_STREQ(head->uid, uid);
        // Each table names itself as its owner. The chain is the class's own table followed by the
        // object table and nothing more; callers rely on that second table to create and release
        // instances.
        EXPECT_EQ(head->owner, head);
        ASSERT_NE(head->next, nullptr);
        EXPECT_STREQ(head->next->uid, "uid.lanterix.object");
        EXPECT_EQ(head->next->owner, head);
        EXPECT_EQ(head->next->next, nullptr);
    }
}

// Compares addresses taken before and after, so tables replaced by equal copies would fail as
// well. The end of the chain is checked because a repeated registration could append a second
// object table.
TEST(codec_module, registering_again_changes_nothing) {
    bio_interface_t* video = lookup(codec_video_uid);
    bio_interface_t* audio = lookup(codec_audio_uid);
    const auto decode = static_cast<codec_video_intf_t*>(video)->decode;
    bio_register_codec();
    bio_register_codec();
    EXPECT_EQ(lookup(codec_video_uid), video);
    EXPECT_EQ(lookup(codec_audio_uid), audio);
    EXPECT_EQ(static_cast<codec_video_intf_t*>(video)->decode, decode);
    EXPECT_EQ(video->next->next, nullptr);
}

// The stubs hold no state; every operation does nothing and answers 0 or none.
TEST(codec_module, players_and_collector_do_nothing) {
    auto* player = static_cast<video_player_intf_t*>(lookup(video_player_uid));
    auto* collector = static_cast<audio_collector_intf_t*>(lookup(audio_collector_uid));
    auto* audio = static_cast<audio_player_intf_t*>(lookup(audio_player_uid));
    ASSERT_TRUE(player && collector && audio);
    const uint8_t frame[4] = {1, 2, 3, 4};
    // Instances are made and released through the object table, while the operations come from the
    // class's own table and take the instance as their first argument.
    auto* player_objects = bio_object_table_of<video_player_intf_t>(player);
    void* p = player_objects->create();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(player->init(p), 0);
    player->start(p);
    player->insert_frame(p, frame, 4);
    // The address of a local variable serves only as some non-null pointer.
    player->set_wnd(p, &p);
    player->set_image_param(p, 1, 2, 3);
    EXPECT_EQ(player->get_buffer_size(p), 0);
    player->stop(p);
    EXPECT_EQ(player->uninit(p), 0);
    EXPECT_EQ(player_objects->release(p), 0);

    auto* collector_objects = bio_object_table_of<audio_collector_intf_t>(collector);
    void* c = collector_objects->create();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(collector->instance(), nullptr);
    EXPECT_EQ(collector->init(c, 8000, 1, 16, 320, 3), 0);
    callback_m* cb = callback_m_create();
    EXPECT_EQ(collector->set_audio_data_cb(c, cb), 0);
    // Release answers the references left, so 0 means the test held the last one and
    // set_audio_data_cb added none.
    EXPECT_EQ(callback_m_release(cb), 0) << "the collector keeps no reference";
    collector->reset_audio_data_cb(c, 1);
    EXPECT_EQ(collector->start(c), 0);
    EXPECT_EQ(collector->stop(c), 0);
    EXPECT_EQ(collector->uninit(c), 0);
    EXPECT_EQ(collector_objects->release(c), 0);

    auto* audio_objects = bio_object_table_of<audio_player_intf_t>(audio);
    void* a = audio_objects->create();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(audio->init(a, nullptr, 8000, 1, 16, 3), 0);
    audio->start(a);
    audio->insert_frame(a, frame, 4);
    audio->stop(a);
    EXPECT_EQ(audio_objects->release(a), 0);
}

// Decodes 160 different A-law codes and encodes the samples again. A-law maps each expanded value
// back to its own code, so the bytes must return unchanged. The closing count proves that
// resetting the handle destroyed the codec object.
TEST(codec_module, audio_codec_through_its_handle) {
    codec_audio_r codec(bio_new);
    ASSERT_TRUE(codec.valid());
    codec.set_code_type(audio_code_alaw);
    ASSERT_EQ(codec.init(), codec_ok);
    uint8_t alaw[160];
    for (int i = 0; i < 160; ++i) alaw[i] = static_cast<uint8_t>(i);
    int16_t pcm[320];
    int32_t length = sizeof pcm;
    ASSERT_EQ(codec.decode(pcm, &length, alaw, 160, 8000), codec_ok);
    EXPECT_EQ(length, 320);
    EXPECT_EQ(pcm[17], alaw2linear(17));
    uint8_t back[320];
    length = sizeof back;
    ASSERT_EQ(codec.encode(back, &length, pcm, 320, 8000), codec_ok);
    EXPECT_EQ(std::memcmp(back, alaw, 160), 0);
    codec.clean();
    EXPECT_EQ(codec.reset(), 0);
    EXPECT_EQ(type_counter_t<codec_audio_t>::count(), 0);
}

// As the decoder calls use it: a new picture per unit, handed the decoded planes; each picture
// keeps its frame, so it outlives the codec's next decode and the codec itself.
TEST(codec_module, video_codec_fills_pictures_that_keep_their_frames) {
    const auto clip = test::make_h264_clip({.frames = 4});
    codec_video_r codec(bio_new);
    ASSERT_TRUE(codec.valid());
    ASSERT_EQ(codec.init(), codec_ok);
    std::vector<yuv_r> pictures;
    for (const auto& unit : clip.units) {
        yuv_r picture(bio_new);
        ASSERT_TRUE(picture.valid());
        const int32_t r =
            codec.decode(&picture, unit.bytes.data(), static_cast<int32_t>(unit.bytes.size()));
        // Units marked with a negative picture index carry no picture. The decoder answers them
        // with an error and leaves the new picture empty, but stays usable for the units that
        // follow.
        if (unit.picture < 0) {
            EXPECT_EQ(r, video_err_decode);
            EXPECT_EQ(picture.width(), 0);
            EXPECT_EQ(picture.ydata(), nullptr);
            picture.reset();
            continue;
        }
        ASSERT_EQ(r, codec_ok);
        EXPECT_EQ(picture.width(), 320);
        EXPECT_EQ(picture.height(), 240);
        // The stored handle shares the picture, which therefore survives the end of this loop
        // pass.
        pictures.push_back(picture);
    }
    ASSERT_EQ(pictures.size(), clip.sources.size());
    codec.reset_codec();
    EXPECT_EQ(codec.decode(&pictures[0], clip.units[0].bytes.data(), 8), video_err_argument)
        << "reset closes the decoder";
    // This picture was handed to the refused decode, so it is dropped and not compared. Removing
    // it shifts the rest by one, which is why picture i is matched with source i + 1 below.
    pictures[0].reset();
    pictures.erase(pictures.begin());
    EXPECT_EQ(codec.reset(), 0);
    // The codec object is gone before the planes are read, so the comparison below works only if
    // each picture holds its own frame.
    EXPECT_EQ(type_counter_t<codec_video_t>::count(), 0);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const yuv_r& p = pictures[i];
        // Strides are passed along with the planes because a decoded row may be longer than the
        // visible width. The compression is lossy, so likeness is measured in decibels and not as
        // equal bytes.
        EXPECT_GE(test::picture_psnr(clip.sources[i + 1], 320, 240, p.ydata(), p.ystripe(),
                                     p.udata(), p.ustripe(), p.vdata(), p.vstripe()),
                  30.0)
            << i;
    }
    for (auto& p : pictures) p.reset();
}

TEST(codec_module, video_decode_without_a_picture_or_data_is_refused) {
    codec_video_r codec(bio_new);
    ASSERT_EQ(codec.init(), codec_ok);
    // An Annex B start code followed by the type byte of an IDR slice, so the data begins like a
    // real unit and the refusals come from the other arguments.
    const uint8_t bytes[8] = {0, 0, 0, 1, 0x65, 0, 0, 0};
    EXPECT_EQ(codec.decode(nullptr, bytes, 8), video_err_argument);
    // The handle itself exists but refers to no picture, a different case from the null pointer
    // above.
    yuv_r empty;
    EXPECT_EQ(codec.decode(&empty, bytes, 8), video_err_argument);
    yuv_r picture(bio_new);
    // Gives the picture a real size first, so the width of 0 after the failed decode shows that
    // its contents were dropped.
    ASSERT_TRUE(picture.alloc_pic(16, 16, 16, 8));
    EXPECT_EQ(codec.decode(&picture, nullptr, 8), video_err_argument);
    EXPECT_EQ(picture.width(), 0) << "a failure leaves the picture referring to nothing";
    // A codec already prepared with init accepts init2 as well.
    EXPECT_EQ(codec.init2(0, 0), codec_ok);
    picture.reset();
    codec.reset();
    EXPECT_EQ(type_counter_t<codec_video_t>::count(), 0);
}

}  // namespace
}  // namespace kx
