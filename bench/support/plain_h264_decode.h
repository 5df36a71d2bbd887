#pragma once
// The reference every H.264 decoding benchmark is measured beside: plain libavcodec, one thread,
// the same units fed through the send/receive API.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kx::bench {

// Units: any sequence of items with a contiguous `bytes` member.
template <class Units>
void plain_h264_decode(benchmark::State& state, const Units& units) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) < 0) state.SkipWithError("no decoder");
    std::vector<AVPacket*> packets;
    for (const auto& unit : units) {
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, static_cast<int>(unit.bytes.size()));
        std::copy(unit.bytes.begin(), unit.bytes.end(), packet->data);
        packets.push_back(packet);
    }
    AVFrame* frame = av_frame_alloc();
    int64_t pictures = 0;
    for (auto _ : state) {
        for (AVPacket* packet : packets) {
            if (avcodec_send_packet(context, packet) < 0) continue;
            while (avcodec_receive_frame(context, frame) == 0) {
                benchmark::DoNotOptimize(frame->data[0][0]);
                ++pictures;
                av_frame_unref(frame);
            }
        }
    }
    state.SetItemsProcessed(pictures);
    av_frame_free(&frame);
    for (AVPacket* packet : packets) av_packet_free(&packet);
    avcodec_free_context(&context);
}

}  // namespace kx::bench
