/*
 * Builds synthetic H.264 streams for the codec tests and measures how close decoded pictures come
 * to what was encoded. Each generated picture is copied into an encoder frame, and the packets
 * that come out are cut into units, each behind a 16-byte head, the way the tests feed them to the
 * codec. The clip keeps the source pictures next to the units, and a unit's picture number indexes
 * them, so encode order and source order must stay equal. Sources are tightly packed Y, U, V
 * planes, a layout the PSNR function relies on as well.
 */
#include "h264_test_clip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace kx::test {
namespace {

// The free functions take the address of a pointer, so each deleter passes the address of its own
// parameter. Owning through unique_ptr also releases the encoder when a throw leaves
// make_h264_clip early.
struct context_deleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct frame_deleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct packet_deleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

constexpr size_t head_size = 16;

// Four 16-bit words fill bytes 0 to 7, with the frame type at bytes 6 and 7, and the timestamp
// fills bytes 8 to 15, all in host byte order.
std::vector<uint8_t> frame_head(uint16_t frame_type, uint64_t timestamp_ms) {
    std::vector<uint8_t> head(head_size, 0);
    const uint16_t words[4] = {0, 1, 1, frame_type};  // channel, info word, stream type, type
    std::memcpy(head.data(), words, sizeof words);
    std::memcpy(head.data() + 8, &timestamp_ms, sizeof timestamp_ms);
    return head;
}

// Start offsets of the NAL units of an Annex B packet (each offset at its start code).
std::vector<size_t> nal_starts(const uint8_t* data, size_t size) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // A zero before 00 00 01 belongs to the four-byte start code: for 00 00 00 01 the
            // match is at i = 1 and offset 0 is stored.
            starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    return starts;
}

int nal_type_at(const uint8_t* data, size_t start) {
    // The third byte tells a three-byte start code from a four-byte one. The low five bits of the
    // header byte are the type, so 0x67 gives 7 (SPS) and 0x65 gives 5 (key slice).
    const size_t header = data[start + 2] == 1 ? start + 3 : start + 4;
    return data[header] & 0x1F;
}

// Appends one encoded picture as one or more units. Units that don't complete the picture carry
// -1, which is how the tests know to expect no output from them. Timestamps step 40 ms, matching
// 25 pictures a second.
void add_packet(test_clip_t& clip, const AVPacket& packet, int picture, size_t piece_bytes) {
    const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    const uint64_t ms = static_cast<uint64_t>(picture) * 40;
    const auto size = static_cast<size_t>(packet.size);
    if (key && piece_bytes > 0) {
        for (size_t at = 0; at < size; at += piece_bytes) {
            const size_t end = std::min(size, at + piece_bytes);
            // Only the piece reaching the packet's end carries the picture number. 1200 bytes cut
            // at 500 give 500, 500 and 200 bytes, numbered -1, -1 and picture.
            clip_unit_t unit{1, end == size ? picture : -1, false, frame_head(1, ms)};
            unit.bytes.insert(unit.bytes.end(), packet.data + at, packet.data + end);
            clip.units.push_back(std::move(unit));
        }
        return;
    }
    if (!key) {
        clip_unit_t unit{0, picture, false, frame_head(0, ms)};
        unit.bytes.insert(unit.bytes.end(), packet.data, packet.data + packet.size);
        clip.units.push_back(std::move(unit));
        return;
    }
    const auto starts = nal_starts(packet.data, static_cast<size_t>(packet.size));
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : static_cast<size_t>(packet.size);
        const int type = nal_type_at(packet.data, starts[n]);
        // Parameter sets and other non-slice units complete nothing. This numbering needs one
        // slice per picture; with more, several units would claim the same one.
        const bool slice = type == 1 || type == 5;
        clip_unit_t unit{1, slice ? picture : -1, type == 7, frame_head(1, ms)};
        unit.bytes.insert(unit.bytes.end(), packet.data + starts[n], packet.data + end);
        clip.units.push_back(std::move(unit));
    }
}

}  // namespace

namespace {

// A hash of a position: detail the encoder must spend bits on.
uint32_t position_hash(int c, int r) {
    return static_cast<uint32_t>(c) * 73856093u ^ static_cast<uint32_t>(r) * 19349663u;
}

int pattern_value(int c, int r, int index, int width, int height) {
    // The 48-pixel bright block moves 7 across and 5 down per picture and wraps at the edge. The
    // fallback divisor of 1 avoids a modulo by zero on pictures of 48 pixels or less.
    const int bx = (index * 7) % (width - 48 > 0 ? width - 48 : 1);
    const int by = (index * 5) % (height - 48 > 0 ? height - 48 : 1);
    if (c >= bx && c < bx + 48 && r >= by && r < by + 48) return 230;
    return 40 + ((r + c + index * 3) % 160);
}

// Shelves in rows and columns with printed detail that never moves, three people crossing at
// different speeds, and the small changing noise of a camera's sensor.
int store_value(int c, int r, int index, int width, int height) {
    // Bands give 60 or 120, columns add 0, 20 or 40, and the hash adds -12 to 11. It takes no
    // picture index, so this background stays still.
    int value = 60 + ((r * 18 / height) % 2) * 60 + ((c * 51 / width) % 3) * 20 +
                static_cast<int>((position_hash(c, r) >> 13) % 24) - 12;
    for (int p = 0; p < 3; ++p) {
        const int w = width / 21, h = height * 2 / 9;
        // At 320 pixels wide a figure is 15 wide; figure 1 starts at x = 100 and moves 4 pixels
        // per picture, wrapping before it would cross the right edge.
        const int x = (p * width * 5 / 16 + index * (3 + p)) % (width - w > 0 ? width - w : 1);
        const int y = height * (5 + p * 4) / 18;
        if (c >= x && c < x + w && r >= y && r < y + h) value = 180 - p * 30 + (r + c) % 7;
    }
    const uint32_t noise = static_cast<uint32_t>(c) * 2654435761u ^
                           static_cast<uint32_t>(r) * 40503u ^ static_cast<uint32_t>(index) * 97u;
    return value + static_cast<int>((noise >> 7) % 5) - 2;
}

}  // namespace

std::vector<uint8_t> make_test_picture(int width, int height, int index, scene_t scene) {
    // Chroma sizes round up so odd sizes keep their last column and row: 7x5 has 4x3 chroma
    // planes, 59 bytes in total.
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    std::vector<uint8_t> picture(static_cast<size_t>(width * height + 2 * cw * ch));
    uint8_t* y = picture.data();
    uint8_t* u = y + width * height;
    uint8_t* v = u + cw * ch;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            int value = 0;
            if (scene == scene_t::store) {
                value = store_value(c, r, index, width, height);
            } else {
                value = pattern_value(c, r, index, width, height);
                // Texture drifting one pixel per picture, like foliage or a crowd.
                if (scene == scene_t::moving_texture)
                    value += static_cast<int>((position_hash(c + index, r) >> 13) % 24) - 12;
            }
            y[r * width + c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
    for (int r = 0; r < ch; ++r) {
        for (int c = 0; c < cw; ++c) {
            u[r * cw + c] = static_cast<uint8_t>(96 + (c * 64) / cw);
            v[r * cw + c] = static_cast<uint8_t>(160 - (r * 64) / ch);
        }
    }
    return picture;
}

// Throws std::runtime_error when libx264 is absent or rejects the options, which lets a caller
// skip a pixel format the encoder can't handle.
test_clip_t make_h264_clip(const clip_options_t& options) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) throw std::runtime_error("libx264 encoder missing");
    std::unique_ptr<AVCodecContext, context_deleter> context(avcodec_alloc_context3(codec));
    const AVPixelFormat format = av_get_pix_fmt(options.pixel_format.c_str());
    context->width = options.width;
    context->height = options.height;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->gop_size = options.gop;
    // Without B-frames packets leave in input order, so counting them is enough to number their
    // pictures.
    context->max_b_frames = 0;
    context->pix_fmt = format;
    context->thread_count = 1;  // one slice per picture, as the cameras send them
    av_opt_set(context->priv_data, "preset", "veryfast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    // Repeats SPS and PPS in the stream at each key frame, so a decoder can start or recover at
    // any of them.
    av_opt_set(context->priv_data, "x264-params", "repeat-headers=1", 0);
    if (options.bitrate_kbps > 0) {
        context->bit_rate = int64_t{options.bitrate_kbps} * 1000;
        context->rc_max_rate = context->bit_rate;
        context->rc_buffer_size = static_cast<int>(context->bit_rate);  // one second
    } else {
        av_opt_set_double(context->priv_data, "crf", options.crf, 0);
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        throw std::runtime_error("libx264 refused the settings");
    }

    test_clip_t clip;
    clip.width = options.width;
    clip.height = options.height;
    std::unique_ptr<AVFrame, frame_deleter> frame(av_frame_alloc());
    frame->format = format;
    frame->width = options.width;
    frame->height = options.height;
    av_frame_get_buffer(frame.get(), 0);
    std::unique_ptr<AVPacket, packet_deleter> packet(av_packet_alloc());
    // Sources stay 4:2:0 even for a 4:2:2 stream; each chroma row is then written twice, rows 0
    // and 1 both from source row 0.
    const bool chroma_full_height = format == AV_PIX_FMT_YUV422P;

    int received = 0;
    // Takes packets until the encoder has none ready. add_packet copies the bytes, so the packet
    // can be released and reused at once.
    auto drain = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            add_packet(clip, *packet, received++, options.piece_bytes);
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < options.frames; ++i) {
        auto source = make_test_picture(options.width, options.height, i, options.scene);
        // The encoder may still hold a reference to the last frame's buffer. This can replace the
        // buffer, so data and linesize are read only afterwards.
        av_frame_make_writable(frame.get());
        const int w = options.width, h = options.height;
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (int r = 0; r < h; ++r) {
            std::memcpy(frame->data[0] + r * frame->linesize[0], source.data() + r * w, w);
        }
        const uint8_t* u = source.data() + w * h;
        const uint8_t* v = u + cw * ch;
        for (int r = 0; r < (chroma_full_height ? h : ch); ++r) {
            const int sr = chroma_full_height ? r / 2 : r;
            std::memcpy(frame->data[1] + r * frame->linesize[1], u + sr * cw, cw);
            std::memcpy(frame->data[2] + r * frame->linesize[2], v + sr * cw, cw);
        }
        frame->pts = i;
        avcodec_send_frame(context.get(), frame.get());
        drain();
        clip.sources.push_back(std::move(source));
    }
    // A null frame ends the input and makes the encoder hand over packets it still holds.
    avcodec_send_frame(context.get(), nullptr);
    drain();
    return clip;
}

// One PSNR over all samples of the three planes, not a mean of three values. The source has no row
// padding, while the decoded planes use their own strides. The tests' limit of 30 dB means a mean
// squared error of about 65, or roughly 8 levels per sample.
double picture_psnr(const std::vector<uint8_t>& source, int width, int height, const uint8_t* y,
                    int y_stride, const uint8_t* u, int u_stride, const uint8_t* v, int v_stride) {
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    double squared = 0;
    auto plane = [&](const uint8_t* src, const uint8_t* got, int stride, int w, int h) {
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                const double d = double(src[r * w + c]) - double(got[r * stride + c]);
                squared += d * d;
            }
        }
    };
    plane(source.data(), y, y_stride, width, height);
    plane(source.data() + width * height, u, u_stride, cw, ch);
    plane(source.data() + width * height + cw * ch, v, v_stride, cw, ch);
    const double samples = double(width) * height + 2.0 * cw * ch;
    const double mse = squared / samples;
    // Identical pictures would divide by zero, so they score a fixed 99.
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kx::test
