#pragma once
// H.264 video codec on libavcodec: access units in, YUV 4:2:0 pictures out.
//
// A decoded picture (yuv_t) holds its own reference to the decoder's frame, so its planes stay
// valid after the next decode, a reset or the codec's destruction, until the picture is cleared.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/yuv.h"
#include "runtime/object.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kx {

// Stored by set_code_type and read by nothing: the codec is H.264 whatever it holds.
using EVideoCodeType = int32_t;

// Reference counted (made through its object table, or on the stack by device-side code).
class codec_video_t : public bio_base_t<codec_video_t> {
public:
    codec_video_t();
    virtual ~codec_video_t();
    codec_video_t(const codec_video_t&) = delete;
    codec_video_t& operator=(const codec_video_t&) = delete;

    // Opens the H.264 decoder (one decoding thread). Opening again first closes the decoder.
    int32_t init();
    // Prepares the H.264 encoder; it opens at the first encode, when the picture size is known.
    int32_t init2(int32_t unused1, int32_t unused2);
    // Release every library object; init must run again before decode.
    void clean();
    void reset() { clean(); }

    // Decodes one unit (the 16-byte frame head, if any, then H.264 Annex B bytes) and points
    // `picture` at the decoded planes; the picture holds the decoded frame. Every failure
    // leaves the picture clear; a unit that gives no picture (parameter sets alone, a damaged
    // slice, a piece of a frame still incomplete) is video_err_decode, and the caller feeds the
    // next unit.
    int32_t decode(yuv_t& picture, const void* data, int32_t length);

    // Encodes one planar YUV 4:2:0 picture (luma width x height, then two chroma planes of
    // width x height / 4). The output stays owned by the codec until the next encode.
    int32_t encode(const uint8_t** out, int32_t* out_length, const uint8_t* yuv, int32_t length,
                   int32_t width, int32_t height, int32_t bit_rate);

    void set_code_type(EVideoCodeType type) { code_type_ = type; }
    EVideoCodeType code_type() const { return code_type_; }

private:
    void close_decoder();
    void close_encoder();
    std::shared_ptr<const AVFrame> take_unit(const uint8_t* data, size_t length);
    bool store(const uint8_t* bytes, size_t size, size_t offset);
    std::shared_ptr<const AVFrame> run_decoder(size_t length);
    int32_t open_encoder(int32_t width, int32_t height, int32_t bit_rate);

    std::recursive_mutex lock_;
    EVideoCodeType code_type_ = 0;
    bool busy_ = false;

    AVCodecContext* decoder_ = nullptr;
    AVFrame* spare_frame_ = nullptr;  // receives the next picture; handed out when one comes
    AVPacket* packet_ = nullptr;
    AVBufferRef* input_ = nullptr;  // padded copy of the frame being decoded
    // A frame arriving in pieces cut inside a NAL unit: its bytes so far in input_ (0 when no
    // frame is open) and the size of its first piece.
    static constexpr size_t max_run_bytes = 16u << 20;
    size_t run_size_ = 0;
    size_t piece_size_ = 0;

    bool encoder_ready_ = false;  // init2 succeeded
    AVCodecContext* encoder_ = nullptr;
    AVFrame* encode_frame_ = nullptr;
    AVPacket* encode_packet_ = nullptr;
    int64_t encode_pts_ = 0;
    std::vector<uint8_t> encoded_;
};

}  // namespace kx
