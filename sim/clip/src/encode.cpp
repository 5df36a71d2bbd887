extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <memory>
#include <stdexcept>

#include "sim/clip.h"

namespace kx::sim {

namespace {
// The FFmpeg free functions take the address of the pointer, so unique_ptr needs these small
// adapters.
struct codec_context_deleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct frame_deleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct packet_deleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Appends the packets that are ready to out. A nonzero result ends the loop, which is the normal
// case when the encoder wants another picture or has been flushed.
void drain(AVCodecContext* ctx, AVPacket* pkt, std::string& out) {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
        out.append(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
        av_packet_unref(pkt);
    }
}
}  // namespace

std::string encode_test_clip(const clip_params_t& p) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw std::runtime_error("libx264 encoder not available");
    std::unique_ptr<AVCodecContext, codec_context_deleter> ctx(avcodec_alloc_context3(codec));
    if (!ctx) throw std::runtime_error("cannot allocate the encoder");
    ctx->width = p.width;
    ctx->height = p.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per picture, which is why the plain index serves as pts below.
    ctx->time_base = AVRational{1, p.fps};
    ctx->framerate = AVRational{p.fps, 1};
    // Equal maximum and minimum distances keep the encoder from placing key frames early.
    ctx->gop_size = p.gop;
    ctx->keyint_min = p.gop;
    ctx->max_b_frames = 0;
    ctx->bit_rate = static_cast<int64_t>(p.bitrate_kbps) * 1000;
    ctx->thread_count = 1;  // one thread: the same bytes on every build
    // These options go to the encoder's private data and must be set before avcodec_open2, which
    // reads them.
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    // Headers before every key frame and no scene-cut key frames: a viewer can join at any
    // key frame, and key frames fall exactly every gop pictures.
    av_opt_set(ctx->priv_data, "x264-params", "repeat-headers=1:scenecut=0:threads=1", 0);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        throw std::runtime_error("cannot open libx264");

    std::unique_ptr<AVFrame, frame_deleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, packet_deleter> pkt(av_packet_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = p.width;
    frame->height = p.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        throw std::runtime_error("cannot allocate a picture");

    std::string out;
    // Chroma planes are half size, rounded up for odd dimensions, and must match the layout
    // test_pattern_frame() returns.
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    for (int i = 0; i < p.frames; ++i) {
        // The encoder may still hold a reference to the last picture's buffer; this gives the
        // frame its own buffer in that case, so the copy below can't change a picture in use.
        if (av_frame_make_writable(frame.get()) < 0)
            throw std::runtime_error("picture not writable");
        auto src = test_pattern_frame(p, i);
        const uint8_t* planes[3] = {
            src.data(), src.data() + static_cast<size_t>(p.width) * p.height,
            src.data() + static_cast<size_t>(p.width) * p.height + static_cast<size_t>(cw) * ch};
        const int widths[3] = {p.width, cw, cw};
        const int heights[3] = {p.height, ch, ch};
        // Copies row by row because linesize may include padding beyond the width, while the
        // source planes are tightly packed.
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < heights[k]; ++r)
                std::memcpy(frame->data[k] + static_cast<size_t>(r) * frame->linesize[k],
                            planes[k] + static_cast<size_t>(r) * widths[k], widths[k]);
        frame->pts = i;
        frame->pict_type = (i % p.gop == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0)
            throw std::runtime_error("encode failed");
        drain(ctx.get(), pkt.get(), out);
    }
    // A null frame signals the end of input, so the packets the encoder still holds come out in
    // the last drain.
    avcodec_send_frame(ctx.get(), nullptr);
    drain(ctx.get(), pkt.get(), out);
    return out;
}

}  // namespace kx::sim
