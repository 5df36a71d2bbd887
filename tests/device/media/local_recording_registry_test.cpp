// The recording classes as the rest of the device side reaches them: through the registry.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kxv_test_support.h"
#include "media/local_capture.h"
#include "media/local_playback.h"
#include "media/local_record.h"
#include "runtime/callback.h"

using namespace kxv_test;

TEST(local_recording_registry, ClassesAreRegisteredAtLoad) {
    for (const char* uid : {k_local_record_uid, k_local_playback_uid, k_local_capture_uid}) {
        bio_interface_t* slot = nullptr;
        EXPECT_NE(bio_lookup_interface(uid, &slot), nullptr) << uid;
    }
    bio_register_local_record();  // again, as start-up does: harmless
    bio_register_local_playback();
    bio_register_local_capture();
    EXPECT_NE(local_record_r::vtbl(), nullptr);
}

// Record through the writer's table, play back through the player's table with a callback
// record made from a plain function, as the call interface does; nothing is left alive.
TEST(local_recording_registry, RecordAndPlayThroughHandles) {
    scratch_dir dir;
    const std::string path = dir.file("h.kxv");
    std::vector<stream_frame> frames = camera_stream(70'000, 1000, layout::with_info);
    {
        local_record_r writer(bio_new);
        ASSERT_TRUE(writer.valid());
        ASSERT_EQ(writer.init(record_param(path)), 0);
        EXPECT_EQ(writer.init(record_param(path)), 0x40b00001);
        for (auto& f : frames) {
            record_frame_t r = as_record(f);
            uint32_t seconds = 0;
            ASSERT_EQ(writer.record(&r, &seconds), 0);
        }
        EXPECT_EQ(writer.rewrite_video_param(1, 25, 640, 360), 0);
        EXPECT_EQ(writer.uninit(), 0);
        EXPECT_EQ(writer.reset(), 0);
    }
    EXPECT_EQ(type_counter_t<local_record_t>::count(), 0);

    struct sink {
        std::mutex m;
        std::condition_variable cv;
        int frames = 0;
        bool ended = false;
    } s;
    auto on_frame = [](void* user, playback_frame_info_* f) {
        auto* k = static_cast<sink*>(user);
        std::lock_guard<std::mutex> lock(k->m);
        if (f->length == 0 && f->data == nullptr) {
            k->ended = true;
        } else {
            ++k->frames;
        }
        k->cv.notify_all();
    };
    {
        local_playback_r player(bio_new);
        ASSERT_TRUE(player.valid());
        uint64_t duration = 0;
        char name[68] = {};
        ASSERT_EQ(
            player.init(path.c_str(), nullptr, nullptr, &duration, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, name, nullptr, PLAYBACK_MODE_PUSH),
            0);
        EXPECT_EQ(duration, 980u);
        EXPECT_STREQ(name, "front door");
        bas::callback<void(playback_frame_info_*)> cb(
            bas::sfd_binding<void(playback_frame_info_*)>{&s, on_frame, nullptr, strand_r()});
        player.set_recv(cb.get());
        cb.reset();  // the player holds its own reference
        player.set_rate(0);
        EXPECT_EQ(player.get_rate(), 0);
        EXPECT_TRUE(player.start());
        {
            std::unique_lock<std::mutex> lock(s.m);
            ASSERT_TRUE(s.cv.wait_for(lock, std::chrono::seconds(5), [&] { return s.ended; }));
        }
        EXPECT_EQ(s.frames, int(frames.size()) - 1);  // all but the last (audio at 980 ms)
        EXPECT_EQ(player.uninit(), 0);
        EXPECT_EQ(player.uninit(), 0x40b00001);
        EXPECT_EQ(player.reset(), 0);
    }
    EXPECT_EQ(type_counter_t<local_playback_t>::count(), 0);
}
