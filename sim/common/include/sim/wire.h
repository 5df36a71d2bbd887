#pragma once
// The device protocol's frame layout as the simulated peers write and read it.
//
// A frame is a header of big-endian 32-bit words {code, length, status} (version 1, 12 bytes)
// or {code, length, status, reply_id} (version 2, 16 bytes), then `length` body bytes. The
// login exchange always uses the 12-byte form. Devices set bit 31 of the code on replies to
// requests of the client; stream data frames (0x102, 0x202, 0x703, 0x704) go without it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx::sim {

// Command codes the simulators know.
namespace code {
inline constexpr uint32_t live_video = 0x101;
inline constexpr uint32_t video_frame = 0x102;
inline constexpr uint32_t video_stop = 0x103;
inline constexpr uint32_t video_stream_request = 0x104;
inline constexpr uint32_t live_audio = 0x201;
inline constexpr uint32_t audio_frame = 0x202;
inline constexpr uint32_t audio_stop = 0x203;
inline constexpr uint32_t talk = 0x301;
inline constexpr uint32_t talk_frame = 0x302;
inline constexpr uint32_t talk_stop = 0x303;
inline constexpr uint32_t ptz = 0x401;
inline constexpr uint32_t device_info = 0x502;
inline constexpr uint32_t login = 0x60D;
inline constexpr uint32_t record_query = 0x701;
inline constexpr uint32_t playback = 0x702;
inline constexpr uint32_t playback_frame = 0x703;
inline constexpr uint32_t playback_end = 0x704;
inline constexpr uint32_t playback_stop = 0x705;
inline constexpr uint32_t heartbeat = 0xA01;
inline constexpr uint32_t alarm_arm = 0x1201;
inline constexpr uint32_t alarm_disarm = 0x1202;
inline constexpr uint32_t area_info = 0x1203;
}  // namespace code

inline constexpr uint32_t reply_bit = 0x80000000u;
inline constexpr uint32_t bad_code_bits = 0x7F000000u;   // bits 24-30: never set in a valid code
inline constexpr uint32_t max_body_length = 0x1000000u;  // 16 MiB, the receivers' limit
inline constexpr size_t login_header_size = 12;

inline constexpr size_t header_size(int version) {
    return version == 2 ? 16 : 12;
}
inline constexpr uint16_t low16(uint32_t code) {
    return static_cast<uint16_t>(code & 0xFFFF);
}

struct header_t {
    uint32_t code = 0;
    uint32_t length = 0;
    uint32_t status = 0;
    uint32_t reply_id = 0;  // version 2 only
};

// Big-endian helpers on raw bytes.
void put_be32(char* out, uint32_t v);
uint32_t get_be32(const char* in);

// The header's wire form: 12 bytes for version 1 (reply_id dropped), 16 for version 2.
std::string encode_header(const header_t& h, int version);
// Reads header_size(version) bytes; version 1 leaves reply_id 0.
header_t decode_header(const char* bytes, int version);
// Header and body in one string; the header's length is set from the body.
std::string make_frame(int version, header_t h, std::string_view body);

// The 16-byte frame information that starts the body of a version 2 stream frame. The device
// writes it in its own (little-endian) byte order; receivers copy it unchanged.
struct frame_info_t {
    uint16_t channel = 0;
    uint16_t info_word = 0;  // 1 live video, 3 playback video, 4 audio
    uint16_t stream_type = 0;
    uint16_t frame_type = 0;  // 0 video, 1 key frame (or a piece of one), 5.. audio
    uint64_t timestamp_ms = 0;
};
inline constexpr size_t frame_info_size = 16;
std::string encode_frame_info(const frame_info_t& info);
frame_info_t decode_frame_info(const char* bytes);

}  // namespace kx::sim
