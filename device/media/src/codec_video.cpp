#include "media/codec_video.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "codec_library.h"
#include "h264_unit.h"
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
    run_size_ = 0;
}

int32_t codec_video_t::decode(yuv_t& picture, const void* data, int32_t length) {
    std::lock_guard guard(lock_);
    picture.clear();
    if (data == nullptr || length <= 0) return video_err_argument;
    if (busy_) return video_err_busy;
    if (decoder_ == nullptr || spare_frame_ == nullptr || packet_ == nullptr) {
        return video_err_argument;
    }

    busy_ = true;
    std::shared_ptr<const AVFrame> frame;
    try {
        frame = take_unit(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        frame = nullptr;
    }
    busy_ = false;
    if (frame == nullptr) return video_err_decode;

    const AVFrame& f = *frame;
    picture.refer_shared(f.width, f.height, f.linesize[0], f.linesize[1], f.linesize[2], f.data[0],
                         f.data[1], f.data[2], std::move(frame));
    return codec_ok;
}

// A unit that begins with a start code is decoded at once: whole frames and the parameter
// sets, slices and pieces of a key frame cut at NAL units give their pictures in the same
// call. A key frame cut inside a NAL unit gives no clean picture from its first piece; its
// further pieces (units without a start code) are joined to it. Nothing in a piece says that it
// is the last one, and a last piece may be as long as the others, so the joined frame is
// decoded again with every piece: the piece after which the decoder gives a clean picture is
// the last, and that picture is handed out with it. A piece shorter than the first ends the
// frame in any case.
std::shared_ptr<const AVFrame> codec_video_t::take_unit(const uint8_t* data, size_t length) {
    const h264_unit_t unit = split_h264_unit(data, length);
    if (unit.size == 0) return nullptr;
    if (unit.continuation) {
        if (run_size_ == 0 || run_size_ + unit.size > max_run_bytes) {
            run_size_ = 0;  // its beginning was lost, or it never ends: wait for a new frame
            return nullptr;
        }
        if (!store(unit.payload, unit.size, run_size_)) return nullptr;
        run_size_ += unit.size;
        std::shared_ptr<const AVFrame> frame = run_decoder(run_size_);
        if (frame != nullptr || unit.size < piece_size_) run_size_ = 0;
        return frame;
    }

    run_size_ = 0;
    if (!store(unit.payload, unit.size, 0)) return nullptr;
    std::shared_ptr<const AVFrame> frame = run_decoder(unit.size);
    // A unit that gave its picture is whole; one that did not may be the first piece of a frame.
    if (frame == nullptr) run_size_ = piece_size_ = unit.size;
    return frame;
}

// Writes `size` bytes at `offset` of the input copy, keeping the bytes before it, and zeroes
// the padding after them: the decoder may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past
// the end of its input, and the caller's buffer has no such tail. The buffer is reused once
// the decoder has let go of it.
bool codec_video_t::store(const uint8_t* bytes, size_t size, size_t offset) {
    const size_t need = offset + size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (input_ == nullptr || input_->size < need || !av_buffer_is_writable(input_)) {
        const size_t grown = input_ ? std::max(need, input_->size + input_->size / 2) : need;
        AVBufferRef* bigger = av_buffer_alloc(grown);
        if (bigger == nullptr) return false;
        if (offset > 0) std::memcpy(bigger->data, input_->data, offset);
        av_buffer_unref(&input_);
        input_ = bigger;
    }
    std::memcpy(input_->data + offset, bytes, size);
    std::memset(input_->data + offset + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
}

// Sends the first `length` bytes of the input copy and takes every picture they yield; the
// newest whole one is handed out. Pictures the decoder had to patch up (a cut or damaged
// slice) are not handed out.
std::shared_ptr<const AVFrame> codec_video_t::run_decoder(size_t length) {
    packet_->buf = av_buffer_ref(input_);
    if (packet_->buf == nullptr) return nullptr;
    packet_->data = input_->data;
    packet_->size = static_cast<int>(length);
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
        if (!is_planar_420(spare_frame_->format) || spare_frame_->decode_error_flags != 0) {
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
