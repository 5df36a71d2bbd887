#pragma once
// The ".kxv" local recording file: byte layout shared by the writer and the readers, and the
// result codes of the recording module. All numbers in the file are little-endian and packed.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kxv {

// Result codes of the recording module (writer, readers, local playback, bitmap writer).
inline constexpr int32_t k_err_state = 0x40b00001;     // already open / not open / no engine
inline constexpr int32_t k_err_argument = 0x40b00002;  // missing or unusable argument
inline constexpr int32_t k_err_format = 0x40b00003;    // not a readable recording
inline constexpr int32_t k_err_open = 0x40b00004;      // cannot open / writer not open
inline constexpr int32_t k_err_short = 0x40b00005;     // file shorter than its structure
inline constexpr int32_t k_err_create = 0x40b0000b;    // the file cannot be created
inline constexpr int32_t k_err_write = 0x40b0000c;     // a write to the file failed

// Header of versions 2 and 3 (224 bytes) and of version 1 (256 bytes).
inline constexpr uint32_t k_header_size_v3 = 224;
inline constexpr uint32_t k_header_size_v1 = 256;
inline constexpr char k_magic_v3[] = "kxv v3.0";
inline constexpr size_t k_magic_size = 32;
inline constexpr size_t k_text_field = 68;  // serial number and device name fields

namespace off {  // offsets inside the 224-byte header
inline constexpr size_t header_size = 32;
inline constexpr size_t video_fmt = 36;
inline constexpr size_t video_fps = 40;
inline constexpr size_t video_width = 44;
inline constexpr size_t video_height = 48;
inline constexpr size_t audio_fmt = 52;
inline constexpr size_t audio_channels = 56;
inline constexpr size_t audio_sample = 60;
inline constexpr size_t duration_s = 64;
inline constexpr size_t first_time = 68;
inline constexpr size_t last_time = 76;
inline constexpr size_t record_type = 84;
inline constexpr size_t device_sn = 88;
inline constexpr size_t device_name = 156;
}  // namespace off

namespace off_v1 {  // offsets inside the 256-byte header of version 1
inline constexpr size_t duration_s = 64;
inline constexpr size_t start_text = 68;
inline constexpr size_t start_text_size = 24;
inline constexpr size_t end_text = 92;
inline constexpr size_t end_text_size = 28;
inline constexpr size_t device_sn = 120;
inline constexpr size_t device_name = 188;
}  // namespace off_v1

// Frame records: a head then the data. Version 3 pads the data with zeros to a multiple of 4.
inline constexpr uint32_t k_head_size_v3 = 16;  // type u32, ms since first u64, length u32
inline constexpr uint32_t k_head_size_v1 = 12;  // type u32, ms u32, length u32
inline constexpr uint32_t k_record_align_v3 = 4;

// Stored frame types of version 3.
inline constexpr uint32_t k_stored_video = 0;
inline constexpr uint32_t k_stored_key_first = 1;
inline constexpr uint32_t k_stored_key_more = 2;
inline constexpr uint32_t k_stored_audio_5 = 5;
inline constexpr uint32_t k_stored_audio_6 = 6;
inline constexpr uint32_t k_stored_passthrough = 9;

// One seek index entry per at least this much recording time; readers take entry k as the
// position of the recording time k x 3000 ms. Part of the file format, not a tunable.
inline constexpr uint64_t k_index_interval_ms = 3000;

// Largest frame a reader accepts and the writer stores: a device message body is at most
// 16 MiB, plus the 16-byte frame information a session may put in front of it.
inline constexpr uint32_t k_max_frame_bytes = 0x1000000 + 64;

// The trailer that versions 1 and 2 may carry: 32 bytes beginning "kxv", then the u32 offset
// at which the frame data ends.
inline constexpr size_t k_trailer_size = 36;

// H.264 byte-stream start code, with which stored video data (or its payload) begins.
inline constexpr unsigned char k_start_code[4] = {0, 0, 0, 1};

inline uint32_t load_u32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t load_u64(const unsigned char* p) {
    return uint64_t(load_u32(p)) | uint64_t(load_u32(p + 4)) << 32;
}
inline void store_u32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void store_u64(unsigned char* p, uint64_t v) {
    store_u32(p, uint32_t(v));
    store_u32(p + 4, uint32_t(v >> 32));
}

// Copies a text of at most `size - 1` characters into a fixed field and zero-fills the rest;
// a source without terminator within the field is cut, never read past `src_size`.
inline void copy_text_field(char* dst, size_t size, const char* src, size_t src_size) {
    std::memset(dst, 0, size);
    if (!src) return;
    size_t n = 0;
    while (n + 1 < size && n < src_size && src[n] != '\0') ++n;
    std::memcpy(dst, src, n);
}

inline constexpr uint64_t round_up4(uint64_t n) {
    return (n + 3) & ~uint64_t(3);
}

}  // namespace kxv
