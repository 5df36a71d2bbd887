/*
 * Decodes an MP3 file held in memory into 16-bit little-endian PCM with libavcodec. decodeMp3
 * skips a leading ID3v2 tag and drives one Decoder through open, feed, finish and result, in that
 * order. The parser cuts the bytes into packets, the codec turns packets into frames, and append
 * converts each frame and adds it to a single growing sound. The first frame fixes the sample rate
 * and channel count for the rest. Broken packets are skipped, while other faults end the decoding
 * with a reason in the error string.
 */
#include "platform/mp3_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform {
namespace {

struct CodecContextFree {
    // The library wants the address of the pointer so that it can null it; here that is just the
    // local copy.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ParserFree {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

bool fail(QString* error, const QString& why) {
    if (error != nullptr) *error = why;
    return false;
}

// Bytes of an ID3v2 tag at the start (header, body and footer), 0 when there is none. The
// parser would otherwise search the tag's bytes for a frame sync.
qsizetype id3Length(const QByteArray& bytes) {
    if (bytes.size() < 10 || !bytes.startsWith("ID3")) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype size = 0;
    // The size is four 7-bit groups, high group first: bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so
    // the tag takes 267 bytes, or 277 with a footer.
    for (int i = 6; i < 10; ++i) {
        if ((b[i] & 0x80) != 0) return 0;  // not a sync-safe size: no tag
        size = (size << 7) | b[i];
    }
    const bool footer = (b[5] & 0x10) != 0;
    // Capped at the file's length, so a truncated tag leaves zero bytes to decode and not a
    // negative count.
    return std::min<qsizetype>(bytes.size(), 10 + size + (footer ? 10 : 0));
}

// Clamping first keeps loud samples from overflowing: 1.2 becomes 32767, and -1.0 becomes -32767.
inline int16_t toS16(float v) {
    return static_cast<int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
}

class Decoder {
public:
    bool open(QString* error) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
        if (codec == nullptr) return fail(error, QStringLiteral("no MP3 decoder"));
        context_.reset(avcodec_alloc_context3(codec));
        parser_.reset(av_parser_init(AV_CODEC_ID_MP3));
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!context_ || !parser_ || !packet_ || !frame_ ||
            avcodec_open2(context_.get(), codec, nullptr) < 0)
            return fail(error, QStringLiteral("cannot open the MP3 decoder"));
        return true;
    }

    // Feeds `size` bytes (null at the end, which flushes); false on a fatal fault.
    bool feed(const uint8_t* data, int size, QString* error) {
        // The body has to run once even for size 0, as the flushing call passes no bytes.
        do {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(parser_.get(), context_.get(), &out, &outSize, data,
                                              size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) return fail(error, QStringLiteral("unreadable MP3 stream"));
            if (data != nullptr) {
                data += used;
                size -= used;
            }
            // No output means the parser has kept the bytes and needs more input to complete a
            // packet.
            if (outSize > 0) {
                // The packet only borrows the parser's output, which has to be decoded before the
                // next parse call.
                packet_->data = out;
                packet_->size = outSize;
                if (!decode(packet_.get(), error)) return false;
            }
            if (data == nullptr) break;
        } while (size > 0);
        return true;
    }

    // Two stages hold data back: the null feed releases the parser's last packet, then the null
    // packet drains frames still inside the codec. The codec accepts no more packets after that.
    bool finish(QString* error) {
        if (!feed(nullptr, 0, error)) return false;
        return decode(nullptr, error);
    }

    // Moves the sound out, so it can be taken only once.
    std::optional<WavSound> result(QString* error) {
        if (frames_ == 0) {
            fail(error, QStringLiteral("no MP3 audio frame"));
            return std::nullopt;
        }
        return std::move(sound_);
    }

private:
    bool decode(AVPacket* packet, QString* error) {
        const int sent = avcodec_send_packet(context_.get(), packet);
        // A broken frame is skipped; the next one decodes on its own.
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR_EOF)
            return fail(error, QStringLiteral("MP3 decoding failed"));
        // Takes out every ready frame before returning, so that the codec has room for the next
        // packet.
        for (;;) {
            const int got = avcodec_receive_frame(context_.get(), frame_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got == AVERROR_INVALIDDATA) continue;
            if (got < 0) return fail(error, QStringLiteral("MP3 decoding failed"));
            const bool ok = append(*frame_, error);
            // Comes before the test of ok, so the frame's buffers are released on failure as well.
            av_frame_unref(frame_.get());
            if (!ok) return false;
        }
    }

    bool append(const AVFrame& frame, QString* error) {
        const int channels = frame.ch_layout.nb_channels;
        PcmFormat format{frame.sample_rate, channels, 16};
        if (!format.isValid() || frame.nb_samples <= 0)
            return fail(error, QStringLiteral("MP3 frame of an unplayable format"));
        if (frames_ == 0) {
            sound_.format = format;
        } else if (format.sampleRate != sound_.format.sampleRate ||
                   format.channels != sound_.format.channels) {
            return fail(error, QStringLiteral("MP3 stream changes format midway"));
        }
        ++frames_;
        // The limit in bytes, computed in 64 bits: 44100 Hz stereo takes 176400 bytes for each
        // second allowed.
        const qint64 limit = qint64(kMaxMp3Seconds) * format.sampleRate * format.bytesPerFrame();
        const qint64 bytes = qint64(frame.nb_samples) * format.bytesPerFrame();
        // Checked before the buffer grows, so a small file that expands enormously cannot take
        // memory beyond the limit.
        if (sound_.pcm.size() + bytes > limit)
            return fail(error, QStringLiteral("MP3 sound longer than %1 s").arg(kMaxMp3Seconds));
        const qsizetype start = sound_.pcm.size();
        sound_.pcm.resize(start + bytes);
        auto* out = reinterpret_cast<int16_t*>(sound_.pcm.data() + start);
        const auto fmt = static_cast<AVSampleFormat>(frame.format);
        const bool planar = av_sample_fmt_is_planar(fmt) != 0;
        for (int i = 0; i < frame.nb_samples; ++i) {
            for (int c = 0; c < channels; ++c) {
                // Planar audio has one plane per channel, packed audio interleaves them in plane
                // 0. For stereo sample 5, channel 1, that is plane 1 index 5, or plane 0 index 11.
                const int plane = planar ? c : 0;
                const int at = planar ? i : i * channels + c;
                int16_t v = 0;
                // Reducing the format to its packed form lets planar and packed layouts share a
                // case.
                switch (av_get_packed_sample_fmt(fmt)) {
                    case AV_SAMPLE_FMT_FLT:
                        v = toS16(reinterpret_cast<const float*>(frame.extended_data[plane])[at]);
                        break;
                    case AV_SAMPLE_FMT_S16:
                        v = reinterpret_cast<const int16_t*>(frame.extended_data[plane])[at];
                        break;
                    default:
                        return fail(error, QStringLiteral("MP3 frame of an unplayable format"));
                }
                *out++ = qToLittleEndian(v);
            }
        }
        return true;
    }

    std::unique_ptr<AVCodecContext, CodecContextFree> context_;
    std::unique_ptr<AVCodecParserContext, ParserFree> parser_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    WavSound sound_;
    // Zero means nothing was decoded: append then adopts the frame's format, and result() reports
    // a failure.
    int frames_ = 0;
};

}  // namespace

bool looksLikeMp3(const QByteArray& bytes) {
    if (bytes.startsWith("ID3")) return true;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    // Tests the eleven set bits that begin an MPEG audio frame: FF FB passes, since FB & E0 is E0.
    // The length is tested first, so short input is not read.
    return bytes.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0;
}

std::optional<WavSound> decodeMp3(const QByteArray& bytes, QString* error) {
    // Faults are answered through `error`; libavcodec's own log would bypass the app's sink.
    static std::once_flag quiet;
    // The log level applies to the whole process, so setting it once is enough.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    Decoder decoder;
    if (!decoder.open(error)) return std::nullopt;
    // The parser reads a little past the end of what it is given: feed it from a padded copy.
    const qsizetype skip = id3Length(bytes);
    const qsizetype size = bytes.size() - skip;
    // feed() takes an int, so the size together with its padding has to fit in one.
    if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
        fail(error, QStringLiteral("MP3 file too large"));
        return std::nullopt;
    }
    QByteArray padded(size + AV_INPUT_BUFFER_PADDING_SIZE, '\0');
    std::memcpy(padded.data(), bytes.constData() + skip, size);
    const auto* data = reinterpret_cast<const uint8_t*>(padded.constData());
    // With nothing left after the tag, feeding is skipped and result() reports that there is no
    // audio frame.
    if (size > 0 && !decoder.feed(data, static_cast<int>(size), error)) return std::nullopt;
    if (!decoder.finish(error)) return std::nullopt;
    return decoder.result(error);
}

}  // namespace platform
