// The encoder half of the video codec: planar YUV 4:2:0 pictures to H.264 packets.
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "codec_library.h"
#include "media/codec_codes.h"
#include "media/codec_video.h"

namespace kx {

// Prepares the encoder half without opening it, because the picture size is not known until the
// first encode. It checks that an encoder exists and allocates the reusable frame and packet;
// open_encoder does the rest. Calling it again drops the former encoder and its output buffer.
int32_t codec_video_t::init2(int32_t /*unused1*/, int32_t /*unused2*/) {
    std::lock_guard guard(lock_);
    close_encoder();
    prepare_codec_library();
    if (avcodec_find_encoder(AV_CODEC_ID_H264) == nullptr) return video_err_no_encoder;
    encode_frame_ = av_frame_alloc();
    encode_packet_ = av_packet_alloc();
    if (encode_frame_ == nullptr || encode_packet_ == nullptr) {
        close_encoder();
        return video_err_picture;
    }
    // Set last, so encode refuses work with video_err_argument unless the frame and packet both
    // exist.
    encoder_ready_ = true;
    return codec_ok;
}

// Takes no lock itself; init2 and clean call it while holding lock_. The pointers are null
// afterwards, so a repeated call does no harm. Freeing encoded_ invalidates the packet pointer
// last returned by encode.
void codec_video_t::close_encoder() {
    encoder_ready_ = false;
    avcodec_free_context(&encoder_);
    av_frame_free(&encode_frame_);
    av_packet_free(&encode_packet_);
    encode_pts_ = 0;
    encoded_.clear();
    encoded_.shrink_to_fit();
}

// The library fixes the picture size when the encoder opens, so it opens at the first picture
// and again whenever the size or the bit rate changes.
int32_t codec_video_t::open_encoder(int32_t width, int32_t height, int32_t bit_rate) {
    if (encoder_ != nullptr && encoder_->width == width && encoder_->height == height &&
        encoder_->bit_rate == bit_rate) {
        return codec_ok;
    }
    // The frame is emptied along with the context, since av_frame_get_buffer below expects one
    // without buffers, and timestamps restart with the new stream.
    avcodec_free_context(&encoder_);
    av_frame_unref(encode_frame_);
    encode_pts_ = 0;

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return video_err_no_encoder;
    encoder_ = avcodec_alloc_context3(codec);
    if (encoder_ == nullptr) return video_err_context;
    encoder_->codec_type = AVMEDIA_TYPE_VIDEO;
    encoder_->codec_id = AV_CODEC_ID_H264;
    encoder_->bit_rate = bit_rate;
    encoder_->width = width;
    encoder_->height = height;
    // One tick is 1/25 s and encode raises the timestamp by one per picture, so a gop_size of 10
    // spans 0.4 s.
    encoder_->time_base = AVRational{1, 25};
    encoder_->framerate = AVRational{25, 1};
    encoder_->gop_size = 10;
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    // encode expects a packet straight after each picture; in x264 this tuning turns off
    // look-ahead and reordering, which would hold pictures back.
    av_opt_set(encoder_->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(encoder_, codec, nullptr) < 0) {
        // With encoder_ null again, the next picture retries the opening instead of passing the
        // size test above.
        avcodec_free_context(&encoder_);
        return video_err_open;
    }

    encode_frame_->format = AV_PIX_FMT_YUV420P;
    encode_frame_->width = width;
    encode_frame_->height = height;
    if (av_frame_get_buffer(encode_frame_, 0) < 0) {
        avcodec_free_context(&encoder_);
        return video_err_picture;
    }
    return codec_ok;
}

int32_t codec_video_t::encode(const uint8_t** out, int32_t* out_length, const uint8_t* yuv,
                              int32_t length, int32_t width, int32_t height, int32_t bit_rate) {
    std::lock_guard guard(lock_);
    if (out == nullptr || out_length == nullptr || yuv == nullptr || length <= 0 || width <= 0 ||
        height <= 0 || bit_rate <= 0 || !encoder_ready_) {
        return video_err_argument;
    }
    *out = nullptr;
    *out_length = 0;

    // The input is read with the caller's width as the luma row length; the encoded picture
    // is that picture rounded down to even sizes.
    const int64_t luma = int64_t{width} * height;
    // For 640x480, luma is 307200 and each chroma plane 76800, so 460800 bytes are needed and V
    // starts at byte 384000.
    if (length < luma + 2 * (luma / 4)) return video_err_short_input;
    // 641x481 is encoded as 640x480; a width or height of 1 becomes 0 and is refused.
    const int32_t even_width = width & ~1;
    const int32_t even_height = height & ~1;
    if (even_width == 0 || even_height == 0) return video_err_argument;

    const int32_t opened = open_encoder(even_width, even_height, bit_rate);
    if (opened != codec_ok) return opened;
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame its own before the pixels are overwritten.
    if (av_frame_make_writable(encode_frame_) < 0) return video_err_encode;

    const uint8_t* planes[3] = {yuv, yuv + luma, yuv + luma + luma / 4};
    const int32_t strides[3] = {width, width / 2, width / 2};
    for (int p = 0; p < 3; ++p) {
        const int32_t rows = p == 0 ? even_height : even_height / 2;
        const int32_t bytes = p == 0 ? even_width : even_width / 2;
        // Copied row by row because linesize may be padded beyond the picture width.
        for (int32_t r = 0; r < rows; ++r) {
            std::memcpy(encode_frame_->data[p] + int64_t{r} * encode_frame_->linesize[p],
                        planes[p] + int64_t{r} * strides[p], static_cast<size_t>(bytes));
        }
    }
    encode_frame_->pts = encode_pts_++;

    if (avcodec_send_frame(encoder_, encode_frame_) < 0) return video_err_encode;
    // Having no packet ready yet also counts as a failure here.
    if (avcodec_receive_packet(encoder_, encode_packet_) < 0) return video_err_encode;
    // encoded_ only grows between openings, so its size can exceed the packet; out_length tells
    // the valid bytes. The copy outlives the unref below and holds until the next encode, init2 or
    // clean.
    if (encoded_.size() < static_cast<size_t>(encode_packet_->size)) {
        encoded_.resize(static_cast<size_t>(encode_packet_->size));
    }
    std::memcpy(encoded_.data(), encode_packet_->data, static_cast<size_t>(encode_packet_->size));
    *out = encoded_.data();
    *out_length = encode_packet_->size;
    av_packet_unref(encode_packet_);
    return codec_ok;
}

}  // namespace kx
