// The simulated camera's live audio in each format a channel may have (raw PCM, Speex, AAC,
// G.711 A-law and mu-law): what it sends decodes with the device side's audio codec of that
// type into the tone it carries, as listening will play it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/audio_calls.h"
#include "api/sdk.h"
#include "api/session_calls.h"
#include "sim/camera_sim.h"

namespace {

struct Frames {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> frames;
    static void on_frame(void* user, _FRAME_DATA* frame, int status) {
        auto* self = static_cast<Frames*>(user);
        (void)status;  // audio frames carry the camera's frame type there
        if (!frame || !frame->data) return;
        std::lock_guard guard(self->lock);
        self->frames.emplace_back(static_cast<const char*>(frame->data), frame->length);
        self->arrived.notify_all();
    }
    bool wait(size_t n) {
        std::unique_lock guard(lock);
        return arrived.wait_for(guard, std::chrono::seconds(20),
                                [&] { return frames.size() >= n; });
    }
};

struct AudioCase {
    int type;
    const char* name;
};

class CameraAudio : public ::testing::TestWithParam<AudioCase> {};

}  // namespace

TEST_P(CameraAudio, DecodesIntoTheToneItCarries) {
    const int type = GetParam().type;
    kx::sim::camera_config_t cfg;
    cfg.serial = "KXAUDIO00001";
    cfg.secret = "guest";
    cfg.audio.type = type;
    cfg.device.channels.front().audio_type = type;
    kx::sim::camera_sim_t cam(cfg);
    sdk_init();
    const std::string uri = "tcp://127.0.0.1:" + std::to_string(cam.port());
    _DEVICE_LOGIN_INFO device{};
    device.sn = const_cast<char*>(cfg.serial.c_str());
    device.uri = const_cast<char*>(uri.c_str());
    _TRANSFER_SERVER_INFO servers{};
    const _LOGIN_OPTION option{0, 4, 5};
    void* session = nullptr;
    ASSERT_EQ(pu_login(&device, &servers, &option, &session), 0);
    Frames got;
    _OPEN_AUDIO_PARAM param{0, &Frames::on_frame, &got};
    _OPEN_AUDIO_RES answer{};
    void* stream = nullptr;
    ASSERT_EQ(pu_open_audio(session, &param, &answer, &stream), 0);
    EXPECT_EQ(answer.audio_type, type);
    ASSERT_EQ(pu_start_audio(stream), 0);
    ASSERT_TRUE(got.wait(6));
    pu_stop_audio(stream);
    pu_close_audio(stream);
    pu_logout(session);

    void* codec = nullptr;
    ASSERT_EQ(codec_audio_create(type, &codec), 0);
    std::unique_ptr<void, int (*)(void*)> release(codec, &codec_audio_destroy);
    std::vector<int16_t> pcm;
    for (const std::string& frame : got.frames) {
        std::vector<int16_t> out(4096);
        int length = int(out.size() * 2);
        const int rc = codec_audio_decode_frame(codec, out.data(), &length, frame.data(),
                                                int(frame.size()), 8000);
        // An AAC decoder may give nothing for the encoder's first (priming) frame.
        if (rc != 0 && type == 4 && pcm.empty()) continue;
        ASSERT_EQ(rc, 0) << "frame of " << frame.size() << " bytes";
        pcm.insert(pcm.end(), out.begin(), out.begin() + length / 2);
    }
    ASSERT_GT(pcm.size(), 320u);
    // The tone's energy, after the codec's start-up: well above silence, below clipping.
    double energy = 0;
    for (size_t k = pcm.size() / 2; k < pcm.size(); ++k) energy += double(pcm[k]) * pcm[k];
    const double rms = std::sqrt(energy / double(pcm.size() - pcm.size() / 2));
    EXPECT_GT(rms, 1000.0);
    EXPECT_LT(rms, 12000.0);
}

INSTANTIATE_TEST_SUITE_P(Types, CameraAudio,
                         ::testing::Values(AudioCase{0, "RawPcm"}, AudioCase{2, "Speex"},
                                           AudioCase{4, "Aac"}, AudioCase{5, "ALaw"},
                                           AudioCase{6, "MuLaw"}),
                         [](const ::testing::TestParamInfo<AudioCase>& info) {
                             return std::string(info.param.name);
                         });
