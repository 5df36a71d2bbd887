#pragma once
// The reference every H.264 decoding benchmark is measured beside: plain libavcodec, one thread,
// the units' H.264 data (after `skip` bytes of frame head, copied into padded packets once, up
// front) fed through the send/receive API. Each call decodes the whole clip once; every picture
// goes to `use` (may be empty) and is counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kx::bench {

class plain_h264_decoder_t {
public:
    explicit plain_h264_decoder_t(std::function<void(const AVFrame&)> use = {})
        : use_(std::move(use)) {}
    ~plain_h264_decoder_t() {
        av_frame_free(&frame_);
        for (AVPacket* packet : packets_) av_packet_free(&packet);
        avcodec_free_context(&context_);
    }
    plain_h264_decoder_t(const plain_h264_decoder_t&) = delete;
    plain_h264_decoder_t& operator=(const plain_h264_decoder_t&) = delete;

    // Units: any sequence of items with a contiguous `bytes` member.
    template <class Units>
    bool open(const Units& units, size_t skip = 0) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        if (context_ == nullptr) return false;
        context_->thread_count = 1;
        if (avcodec_open2(context_, codec, nullptr) < 0) return false;
        frame_ = av_frame_alloc();
        for (const auto& unit : units) {
            if (unit.bytes.size() < skip) return false;
            AVPacket* packet = av_packet_alloc();
            packets_.push_back(packet);
            if (packet == nullptr ||
                av_new_packet(packet, static_cast<int>(unit.bytes.size() - skip)) < 0)
                return false;
            std::copy(unit.bytes.begin() + static_cast<std::ptrdiff_t>(skip), unit.bytes.end(),
                      packet->data);
        }
        return frame_ != nullptr;
    }

    void operator()() {
        for (AVPacket* packet : packets_) {
            if (avcodec_send_packet(context_, packet) < 0) continue;
            while (avcodec_receive_frame(context_, frame_) == 0) {
                ++pictures_;
                if (use_) use_(*frame_);
                benchmark::DoNotOptimize(frame_->data[0][0]);
                av_frame_unref(frame_);
            }
        }
    }

    int64_t pictures() const { return pictures_; }

private:
    std::function<void(const AVFrame&)> use_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<AVPacket*> packets_;
    int64_t pictures_ = 0;
};

}  // namespace kx::bench
