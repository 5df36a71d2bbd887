#include "media/codec_video.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "codec_library.h"
#include "media/codec_codes.h"

namespace kx {
namespace {

// Planes the picture calls can hand out: 8-bit 4:2:0 (studio or full range).
bool is_planar_420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

void free_frame(const AVFrame* frame) {
    AVFrame* f = const_cast<AVFrame*>(frame);
    av_frame_free(&f);
}

}  // namespace

codec_video_t::codec_video_t() = default;

codec_video_t::~codec_video_t() {
    clean();
}

int32_t codec_video_t::init() {
    std::lock_guard guard(lock_);
    close_decoder();  // a second init must not leak the first decoder
    prepare_codec_library();

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return video_err_no_decoder;

    decoder_ = avcodec_alloc_context3(codec);
    if (decoder_ == nullptr) return video_err_context;
    decoder_->codec_type = AVMEDIA_TYPE_VIDEO;
    decoder_->codec_id = AV_CODEC_ID_H264;
    decoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    // Frame threading holds pictures back by one unit per thread; live video wants each
    // unit's picture at once.
    decoder_->thread_count = 1;

    if (avcodec_open2(decoder_, codec, nullptr) < 0) {
        close_decoder();
        return video_err_open;
    }
    spare_frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (spare_frame_ == nullptr || packet_ == nullptr) {
        close_decoder();
        return video_err_picture;
    }
    return codec_ok;
}

void codec_video_t::clean() {
    std::lock_guard guard(lock_);
    close_decoder();
    close_encoder();
}

void codec_video_t::close_decoder() {
    avcodec_free_context(&decoder_);
    av_frame_free(&spare_frame_);
    av_packet_free(&packet_);
    av_buffer_unref(&input_);
}

int32_t codec_video_t::decode(decoded_picture_t& picture, const void* data, int32_t length) {
    std::lock_guard guard(lock_);
    picture = decoded_picture_t{};
    if (data == nullptr || length <= 0) return video_err_argument;
    if (busy_) return video_err_busy;
    if (decoder_ == nullptr || spare_frame_ == nullptr || packet_ == nullptr) {
        return video_err_argument;
    }

    busy_ = true;
    std::shared_ptr<const AVFrame> frame;
    try {
        if (copy_padded(data, length)) frame = run_decoder(length);
    } catch (const std::bad_alloc&) {
        frame = nullptr;
    }
    busy_ = false;
    if (frame == nullptr) return video_err_decode;

    picture.width = frame->width;
    picture.height = frame->height;
    picture.y_stride = frame->linesize[0];
    picture.u_stride = frame->linesize[1];
    picture.v_stride = frame->linesize[2];
    picture.y = frame->data[0];
    picture.u = frame->data[1];
    picture.v = frame->data[2];
    picture.frame = std::move(frame);
    return codec_ok;
}

// The decoder may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end of a unit, and
// the caller's buffer has no such tail: decode from our own copy with zeroed padding. The
// copy's buffer is reused once the decoder has let go of it.
bool codec_video_t::copy_padded(const void* data, int32_t length) {
    const size_t need = static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (input_ == nullptr || input_->size < need || !av_buffer_is_writable(input_)) {
        const size_t grown = input_ ? std::max(need, input_->size + input_->size / 2) : need;
        av_buffer_unref(&input_);
        input_ = av_buffer_alloc(grown);
        if (input_ == nullptr) return false;
    }
    std::memcpy(input_->data, data, static_cast<size_t>(length));
    std::memset(input_->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
}

// Sends the copied unit and takes every picture it yields; the newest one is handed out.
std::shared_ptr<const AVFrame> codec_video_t::run_decoder(int32_t length) {
    packet_->buf = av_buffer_ref(input_);
    if (packet_->buf == nullptr) return nullptr;
    packet_->data = input_->data;
    packet_->size = length;
    const int sent = avcodec_send_packet(decoder_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) return nullptr;

    std::shared_ptr<const AVFrame> newest;
    for (;;) {
        if (spare_frame_ == nullptr) {
            spare_frame_ = av_frame_alloc();
            if (spare_frame_ == nullptr) break;
        }
        if (avcodec_receive_frame(decoder_, spare_frame_) < 0) break;
        if (!is_planar_420(spare_frame_->format)) {
            av_frame_unref(spare_frame_);
            newest = nullptr;
            continue;
        }
        AVFrame* taken = spare_frame_;
        spare_frame_ = nullptr;
        newest = std::shared_ptr<const AVFrame>(taken, free_frame);
    }
    return newest;
}

}  // namespace kx
