#pragma once
// Result codes of the video codec (0x40300001..0x4030000a) and the audio codec
// (0x4030000b..0x40300010). 0 is success everywhere.
#include <cstdint>

namespace kx {

inline constexpr int32_t codec_ok = 0;

// Video codec.
inline constexpr int32_t video_err_no_decoder = 0x40300001;   // no H.264 decoder in the library
inline constexpr int32_t video_err_no_encoder = 0x40300002;   // no H.264 encoder in the library
inline constexpr int32_t video_err_context = 0x40300003;      // codec context not allocated
inline constexpr int32_t video_err_open = 0x40300004;         // opening the codec failed
inline constexpr int32_t video_err_picture = 0x40300005;      // library picture not allocated
inline constexpr int32_t video_err_busy = 0x40300006;         // already inside a decode call
inline constexpr int32_t video_err_argument = 0x40300007;     // missing data/argument, not open
inline constexpr int32_t video_err_decode = 0x40300008;       // library error or no picture
inline constexpr int32_t video_err_encode = 0x40300009;       // encoding failed or no output
inline constexpr int32_t video_err_short_input = 0x4030000a;  // input shorter than one picture

// Audio codec.
inline constexpr int32_t audio_err_state = 0x4030000b;        // a Speex state could not be made
inline constexpr int32_t audio_err_rate = 0x4030000b;         // decode rate other than 8000/16000
inline constexpr int32_t audio_err_argument = 0x4030000c;     // missing buffer, length or data
inline constexpr int32_t audio_err_buffer = 0x4030000d;       // output too small; AAC frame failed
inline constexpr int32_t audio_err_decode_type = 0x4030000e;  // type not decodable
inline constexpr int32_t audio_err_aac_encoder = 0x4030000e;  // AAC encoder not opened or failed
inline constexpr int32_t audio_err_encode_type = 0x4030000f;  // type not encodable
inline constexpr int32_t audio_err_resample = 0x40300010;     // resampler not made or failed

}  // namespace kx
