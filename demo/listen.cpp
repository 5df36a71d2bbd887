/*
 * Opens one channel's audio, lets it run for a second and sums up what arrived. The callback
 * decodes each frame that has data and adds to atomic counters in a listener_t on the caller's
 * stack, while the listening function sleeps; the totals are read after the stream is closed.
 * Frames that do not decode are reported but do not fail the step, while receiving no frame does.
 */
#include "listen.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "device_calls.h"
#include "report.h"

namespace demo {
namespace {

constexpr int k_sample_rate = 8000;  // what the app hands the audio codec

struct listener_t {
    void* codec = nullptr;  // made before the stream opens: frames flow from the open on
    std::atomic<long long> frames{0}, bytes{0}, pcm_bytes{0}, failures{0};

    // Runs when the listening function returns, after an opened stream has been closed, so the
    // codec outlives the stream that feeds it.
    ~listener_t() {
        if (codec) codec_audio_destroy(codec);
    }
    static void frame_fn(void* user, _FRAME_DATA* f, int status) {
        auto* l = static_cast<listener_t*>(user);
        // Audio frames carry the device's status word (cameras put the frame type there); only
        // a call without a frame reports an error.
        (void)status;
        if (!f || !f->data) return;
        l->frames.fetch_add(1, std::memory_order_relaxed);
        l->bytes.fetch_add(f->length, std::memory_order_relaxed);
        char pcm[8192];
        // Goes in as the buffer's capacity and comes back as the number of PCM bytes, which is
        // what the counter adds.
        int pcm_length = sizeof pcm;
        if (codec_audio_decode_frame(l->codec, pcm, &pcm_length, static_cast<const char*>(f->data),
                                     static_cast<int>(f->length), k_sample_rate) == 0) {
            l->pcm_bytes.fetch_add(pcm_length, std::memory_order_relaxed);
        } else {
            l->failures.fetch_add(1, std::memory_order_relaxed);
        }
    }
};

}  // namespace

bool listen_briefly(session_t& s, const options_t& o, int audio_type) {
    listener_t listener;
    if (int rc = codec_audio_create(audio_type, &listener.codec))
        return failed("making the audio decoder", rc);
    _OPEN_AUDIO_PARAM param{};
    param.channel = static_cast<uint32_t>(o.channel);
    param.frame_fn = &listener_t::frame_fn;
    param.user = &listener;
    _OPEN_AUDIO_RES res{};
    void* stream = nullptr;
    if (int rc = pu_open_audio(s.handle(), &param, &res, &stream))
        return failed("opening the channel's audio", rc);
    // The result is held until the stream is closed, so a failed start still releases it; only a
    // started stream is stopped.
    int rc = pu_start_audio(stream);
    if (rc == 0) {
        std::printf("listening: audio type %d, %d Hz, %d channel(s)\n", res.audio_type,
                    res.sample_rate, res.audio_channels);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        pu_stop_audio(stream);
    }
    pu_close_audio(stream);
    if (rc != 0) return failed("starting to listen", rc);
    std::printf("heard %lld audio frames (%lld bytes), decoded to %lld bytes of PCM",
                listener.frames.load(), listener.bytes.load(), listener.pcm_bytes.load());
    if (listener.failures.load())
        std::printf(" (%lld frames did not decode)", listener.failures.load());
    std::printf("\n");
    return listener.frames.load() > 0 || failed("no audio frame arrived", -1);
}

}  // namespace demo
