/*
 * Produces the sound a camera streams, one payload at a time, from a single computed sine tone.
 * The raw and G.711 kinds are calculated afresh for each index, so any index can be asked for in
 * any order. Speex and AAC need an encoder with running state, so a short run is coded on first
 * use, kept in a static list and looped by index. The lists are filled under call_once and not
 * changed afterwards, which lets several threads read them.
 */
#include "audio_payloads.h"

#include <speex/speex.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "frame_sources.h"

namespace kx::sim {

namespace {

constexpr int kRate = 8000;
// For Speex this is 64 frames of 160 samples, 10240 samples or 512 whole periods of the tone, so
// the input has no phase jump where the loop restarts.
constexpr size_t kCodedFrames = 64;  // coded once, then looped

// One period is 8000 / 400 = 20 samples, with the peak of 8000 at sample 5. Taking the absolute
// sample number keeps the phase running across frames.
int16_t tone(size_t sample) {
    return static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * 400.0 * double(sample) / kRate));
}

// G.711 mu-law: sign, 3-bit exponent and 4-bit mantissa, all inverted. For 1000, adding 0x84 gives
// 1132; its highest bit is 0x400, so the exponent is 3, the mantissa is (1132 >> 6) & 15 = 1, and
// the result is ~0x31 = 0xCE.
uint8_t linear_to_ulaw(int16_t pcm) {
    int sign = pcm < 0 ? 0x80 : 0;
    // Negating as an int matters for -32768, whose magnitude 32768 does not fit 16 bits.
    int value = pcm < 0 ? -int(pcm) : pcm;
    // With the bias of 0x84 (132) added, the limit becomes 32767, so the highest bit is at most
    // 0x4000, where the search below starts.
    if (value > 32635) value = 32635;
    value += 0x84;
    int exponent = 7;
    // The bias guarantees a value of at least 0x84, so the search ends by exponent 0, where the
    // mask is 0x80.
    for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (value >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

const std::vector<std::string>& speex_frames() {
    static std::once_flag once;
    static std::vector<std::string> frames;
    std::call_once(once, [] {
        void* state = speex_encoder_init(&speex_nb_mode);
        int quality = 8;
        speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
        SpeexBits bits;
        speex_bits_init(&bits);
        // A narrow band Speex frame is 160 samples, 20 ms at 8000 Hz.
        std::vector<spx_int16_t> pcm(160);
        for (size_t f = 0; f < kCodedFrames; ++f) {
            for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = tone(f * 160 + k);
            // The bits are cleared for every frame so that each string holds exactly one, while
            // the encoder state carries on from frame to frame.
            speex_bits_reset(&bits);
            speex_encode_int(state, pcm.data(), &bits);
            std::string out(200, '\0');
            const int n = speex_bits_write(&bits, out.data(), int(out.size()));
            out.resize(size_t(n));
            frames.push_back(std::move(out));
        }
        speex_bits_destroy(&bits);
        speex_encoder_destroy(state);
    });
    return frames;
}

// ADTS header of an AAC-LC frame at 8000 Hz, one channel.
std::string adts_header(size_t payload) {
    // The length field counts the 7 header bytes too. Its 13 bits are spread over h[3], h[4] and
    // h[5] as 2, 8 and 3 bits. A payload of 300 gives 307: 0, then 38 (0x26), then 3, which makes
    // h[5] 0x7F.
    const size_t length = payload + 7;
    std::string h(7, '\0');
    h[0] = char(0xFF);
    h[1] = char(0xF1);
    h[2] = char((1 << 6) | (11 << 2));  // LC, 8000 Hz (index 11)
    h[3] = char((1 << 6) | ((length >> 11) & 0x03));
    h[4] = char((length >> 3) & 0xFF);
    h[5] = char(((length & 0x07) << 5) | 0x1F);
    h[6] = char(0xFC);
    return h;
}

// If the encoder is missing or does not open, the exception leaves the once flag unset, so the
// next call tries again with the list still empty.
const std::vector<std::string>& aac_frames() {
    static std::once_flag once;
    static std::vector<std::string> frames;
    std::call_once(once, [] {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) throw std::runtime_error("no AAC encoder");
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->sample_rate = kRate;
        ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&ctx->ch_layout, 1);
        ctx->bit_rate = 16000;
        if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("AAC encoder");
        AVFrame* frame = av_frame_alloc();
        frame->nb_samples = ctx->frame_size;
        frame->format = ctx->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        av_frame_get_buffer(frame, 0);
        AVPacket* packet = av_packet_alloc();
        // Takes out whatever packets are ready. The encoder may hold back input, so one frame sent
        // can yield no packet. Its packets are raw AAC, hence the ADTS header put before each.
        auto drain = [&] {
            while (avcodec_receive_packet(ctx, packet) == 0) {
                frames.push_back(
                    adts_header(size_t(packet->size)) +
                    std::string(reinterpret_cast<const char*>(packet->data), size_t(packet->size)));
                av_packet_unref(packet);
            }
        };
        for (size_t f = 0; f < kCodedFrames / 4; ++f) {
            // The encoder may still hold a reference to the previous samples; this gives the frame
            // a buffer of its own before it is overwritten.
            av_frame_make_writable(frame);
            auto* samples = reinterpret_cast<float*>(frame->data[0]);
            for (int k = 0; k < frame->nb_samples; ++k)
                samples[k] = float(tone(f * size_t(frame->nb_samples) + size_t(k))) / 32768.f;
            frame->pts = int64_t(f) * frame->nb_samples;
            if (avcodec_send_frame(ctx, frame) == 0) drain();
        }
        // A null frame tells the encoder that the input has ended, and the drain after it collects
        // the packets it still held.
        avcodec_send_frame(ctx, nullptr);
        drain();
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    });
    return frames;
}

}  // namespace

std::string audio_payload(int type, size_t index, size_t g711_bytes) {
    switch (type) {
        case 0: {
            // Two bytes per sample, so 160 G.711 bytes correspond to 320 raw ones, low byte first:
            // 8000 (0x1F40) goes out as 0x40, 0x1F.
            std::string out(2 * g711_bytes, '\0');
            for (size_t k = 0; k < g711_bytes; ++k) {
                const int16_t s = tone(index * g711_bytes + k);
                out[2 * k] = char(s & 0xFF);
                out[2 * k + 1] = char((s >> 8) & 0xFF);
            }
            return out;
        }
        case 2: {
            const auto& frames = speex_frames();
            return frames[index % frames.size()];
        }
        case 4: {
            const auto& frames = aac_frames();
            // The check for an empty list avoids a remainder by zero, should the encoder have
            // given no packet.
            return frames.empty() ? std::string() : frames[index % frames.size()];
        }
        case 6: {
            std::string out(g711_bytes, '\0');
            for (size_t k = 0; k < g711_bytes; ++k)
                out[k] = char(linear_to_ulaw(tone(index * g711_bytes + k)));
            return out;
        }
        default:
            return alaw_tone(index, g711_bytes);
    }
}

int audio_frames_per_second(int type) {
    // 8000 / 1024 is about 7.8, rounded up to 8 for AAC; 8000 / 160 is exactly 50 for the others.
    return type == 4 ? 8 : 50;
}

}  // namespace kx::sim
