/*
 * Turns running frame numbers into the messages a pusher sends. Each source is a closure that
 * works out payload, key flag and time stamp from the number it is given, on top of values fixed
 * when the source was made. For live video, key_request also changes a shared shift that source
 * and write_frame read, which moves the key frames without disturbing the numbering.
 * stream_message lays out frames by protocol version, while write_frame appends finished wire
 * bytes that have to match it. Video and playback sources hold the clip by reference, so it must
 * outlive them.
 */
#include "frame_sources.h"

#include <chrono>
#include <cmath>

#include "audio_payloads.h"

namespace kx::sim {

namespace {

uint64_t now_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// One stream message: version 2 puts the frame information in front of the payload; version 1
// sends the payload alone with the frame type in the status word.
push_message_t stream_message(const stream_ids_t& ids, uint32_t code, uint16_t info_word,
                              uint16_t frame_type, uint64_t timestamp, std::string_view payload) {
    push_message_t m;
    m.header = {code, 0, frame_type, ids.version == 2 ? ids.reply_id : 0};
    if (ids.version == 2) {
        m.body =
            encode_frame_info({ids.channel, info_word, ids.stream_type, frame_type, timestamp});
    }
    m.body.append(payload);
    return m;
}

// Encodes one sample as sign, 3-bit exponent and 4-bit mantissa, then flips alternate bits with
// 0x55. For 1000 the highest set bit is 0x200, so the exponent is 2, the mantissa is (1000 >> 5) &
// 15 = 15, and 0x2F with the sign bit 0x80 becomes 0xAF ^ 0x55 = 0xFA.
uint8_t linear_to_alaw(int16_t pcm) {
    int sign = (pcm >> 8) & 0x80;
    // Subtracting one maps -1 to 0 and keeps -32768 within range at 32767, before the clip below.
    int value = sign ? -pcm - 1 : pcm;
    if (value > 32635) value = 32635;
    int exponent = 7;
    for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    // Exponents 0 and 1 both use steps of 16, hence the same shift of 4.
    int mantissa = (value >> (exponent == 0 ? 4 : exponent + 3)) & 0x0F;
    uint8_t alaw = static_cast<uint8_t>((exponent << 4) | mantissa);
    return static_cast<uint8_t>((alaw | (sign ^ 0x80)) ^ 0x55);
}

// Frame i's synthetic payload is pattern[i % 256, + size) with i in its first four bytes.
std::shared_ptr<const std::string> synthetic_pattern(size_t size) {
    // The 256 spare bytes let a window of the full size start at any offset from 0 to 255.
    auto pattern = std::make_shared<std::string>(size + 256, '\0');
    for (size_t k = 0; k < pattern->size(); ++k) (*pattern)[k] = static_cast<char>(k & 0xFF);
    return pattern;
}

void append_be32(std::string& out, uint32_t v) {
    char b[4];
    put_be32(b, v);
    out.append(b, 4);
}

void append_le(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The same bytes as make_frame(version, header, frame information + synthetic_payload(f, size))
// for one whole synthetic video frame.
void append_synthetic_frame(std::string& out, const stream_ids_t& ids, const std::string& pattern,
                            size_t size, size_t f, bool key, uint64_t timestamp) {
    const uint16_t frame_type = key ? 1 : 0;
    // The length goes out before the fields it covers, so frame_info_size must equal the 2 + 2 + 2
    // + 2 + 8 = 16 bytes appended below. The reply id belongs to the header and is not counted.
    const size_t info = ids.version == 2 ? frame_info_size : 0;
    append_be32(out, code::video_frame);
    append_be32(out, static_cast<uint32_t>(info + size));
    append_be32(out, frame_type);
    if (ids.version == 2) {
        append_be32(out, ids.reply_id);
        append_le(out, ids.channel, 2);
        append_le(out, 1, 2);  // live video
        append_le(out, ids.stream_type, 2);
        append_le(out, frame_type, 2);
        append_le(out, timestamp, 8);
    }
    // Frame 300 takes the window at 300 % 256 = 44, then its first four bytes become 2C 01 00 00.
    // A frame shorter than four bytes holds only the low bytes of its number.
    const size_t at = out.size();
    out.append(pattern, f % 256, size);
    for (size_t k = 0; k < 4 && k < size; ++k)
        out[at + k] = static_cast<char>((f >> (8 * k)) & 0xFF);
}

// Whether video frame f of a recording is a key frame.
bool playback_key_at(const playback_t& p, const std::vector<clip_frame_t>& clip, size_t f) {
    // A set key_every overrides the clip's own key flags. With neither, only frame 0 is a key
    // frame.
    if (p.key_every > 0) return f % p.key_every == 0;
    return clip.empty() ? f == 0 : clip[f % clip.size()].key;
}

}  // namespace

std::string synthetic_payload(size_t index, size_t size) {
    std::string out(size, '\0');
    for (size_t k = 0; k < size; ++k) out[k] = static_cast<char>((index + k) & 0xFF);
    for (size_t k = 0; k < 4 && k < size; ++k)
        out[k] = static_cast<char>((index >> (8 * k)) & 0xFF);
    return out;
}

std::string alaw_tone(size_t index, size_t size) {
    std::string out(size, '\0');
    for (size_t k = 0; k < size; ++k) {
        // The sample number runs on across frames, which keeps the phase continuous only if size
        // is the same for each index. At 160 bytes a frame holds 8 whole periods of 20 samples.
        double t = static_cast<double>(index * size + k) / 8000.0;
        auto pcm = static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * 400.0 * t));
        out[k] = static_cast<char>(linear_to_alaw(pcm));
    }
    return out;
}

live_video_stream_t live_video_source(const video_t& video, const std::vector<clip_frame_t>& clip,
                                      stream_ids_t ids) {
    const uint64_t start = now_ms();
    // This rate only spaces the time stamps; the pusher's pace decides when frames go out.
    const int fps = video.fps > 0 ? video.fps : 25;
    // Frame f shows clip picture f + *shift (both on the I/O thread).
    auto shift = std::make_shared<size_t>(0);
    live_video_stream_t stream;
    stream.key_request = [shift, &clip, video](size_t next) {
        // The shift brings the next picture to a multiple of the period. With a gop of 25 and next
        // = 30 it is 20, so frame 30 shows picture 50, a key frame. For a clip this leads back to
        // its first picture.
        size_t period = video.frame_bytes > 0 || clip.empty()
                            ? static_cast<size_t>(video.gop > 0 ? video.gop : 1)
                            : clip.size();
        *shift = (period - next % period) % period;
    };
    stream.source = [video, &clip, ids, start, fps, shift](size_t f) {
        std::string payload;
        bool key;
        const size_t picture = f + *shift;
        if (video.frame_bytes > 0 || clip.empty()) {
            size_t size = video.frame_bytes > 0 ? video.frame_bytes : 1024;
            payload = synthetic_payload(f, size);
            key = video.gop <= 0 || picture % static_cast<size_t>(video.gop) == 0;
        } else {
            const clip_frame_t& unit = clip[picture % clip.size()];
            payload = unit.bytes;
            key = unit.key;
        }
        uint64_t ts = start + f * 1000 / static_cast<uint64_t>(fps);
        std::vector<push_message_t> out;
        // Zero means uncut. With pieces of 8192, a key frame of 20000 bytes goes out as 8192, 8192
        // and 3616, all with the same time stamp and key type. An empty payload gives a piece of 0
        // but fails the size test, so the loop never runs with a zero step.
        size_t piece = video.key_piece_bytes ? video.key_piece_bytes : payload.size();
        if (key && payload.size() > piece) {
            for (size_t off = 0; off < payload.size(); off += piece)
                out.push_back(stream_message(ids, code::video_frame, 1, 1, ts,
                                             std::string_view(payload).substr(off, piece)));
        } else {
            out.push_back(stream_message(ids, code::video_frame, 1, key ? 1 : 0, ts, payload));
        }
        return out;
    };
    const size_t size = video.frame_bytes;
    // Must agree with the cutting test in source: the writer can only append a frame as a single
    // message.
    const bool whole_frames = video.key_piece_bytes == 0 || size <= video.key_piece_bytes;
    if (size > 0 && whole_frames) {
        stream.write_frame = [video, ids, start, fps, shift, size,
                              pattern = synthetic_pattern(size)](size_t f, std::string& out) {
            const size_t picture = f + *shift;
            const bool key = video.gop <= 0 || picture % static_cast<size_t>(video.gop) == 0;
            append_synthetic_frame(out, ids, *pattern, size, f, key,
                                   start + f * 1000 / static_cast<uint64_t>(fps));
        };
    }
    return stream;
}

frame_source_t live_audio_source(const audio_t& audio, stream_ids_t ids) {
    const uint64_t start = now_ms();
    return [audio, ids, start](size_t f) {
        std::vector<push_message_t> out;
        // Time stamps follow the audio type's rate, not audio.push_fps. At 50 frames a second,
        // frame 3 is stamped start + 60.
        const uint64_t period = 1000 / uint64_t(audio_frames_per_second(audio.type));
        out.push_back(stream_message(ids, code::audio_frame, 4, 5, start + f * period,
                                     audio_payload(audio.type, f, audio.frame_bytes)));
        return out;
    };
}

frame_source_t playback_source(const playback_t& p, const std::vector<clip_frame_t>& clip,
                               stream_ids_t ids, long long play_time_s) {
    const int fps = p.fps > 0 ? p.fps : 25;
    // Playing from a second into the recording: its frames from there on (or from the key frame
    // before it).
    size_t first =
        play_time_s > 0 ? static_cast<size_t>(play_time_s) * static_cast<size_t>(fps) : 0;
    // At 25 fps a play time of 3 gives frame 75; with key_every at 50 the loop steps back to frame
    // 50. A start past the end is cut to p.frames, so the first call reaches the end branch.
    if (p.restart_at_key) {
        if (first > p.frames) first = p.frames;
        while (first > 0 && first < p.frames && !playback_key_at(p, clip, first)) --first;
    }
    return [p, &clip, ids, fps, first](size_t pushed) {
        const size_t f = first + pushed;
        std::vector<push_message_t> out;
        if (f > p.frames) return out;
        if (f == p.frames) {
            if (p.send_end)
                out.push_back(
                    {{code::playback_end, 0, 0, ids.version == 2 ? ids.reply_id : 0}, {}});
            return out;
        }
        // Counted from the start of the recording, not from the first frame pushed: frame 75 at 25
        // fps is 3000 ms in.
        const uint64_t ts = p.first_timestamp_ms + f * 1000 / static_cast<uint64_t>(fps);
        std::string payload = p.frame_bytes > 0 ? synthetic_payload(f, p.frame_bytes)
                              : clip.empty()    ? synthetic_payload(f, 1024)
                                                : clip[f % clip.size()].bytes;
        out.push_back(stream_message(ids, code::playback_frame, 3,
                                     playback_key_at(p, clip, f) ? 1 : 0, ts, payload));
        // Audio carries its frame type (G.711) in both versions: version 1 has nothing else to
        // tell it by.
        if (p.audio_every && (f + 1) % p.audio_every == 0)
            out.push_back(stream_message(ids, code::playback_frame, 4, 5, ts, alaw_tone(f, 160)));
        return out;
    };
}

}  // namespace kx::sim
