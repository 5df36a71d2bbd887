#pragma once
// Classes of command codes and the follow-up table that ties the frames inside a stream to the
// command that opened it. All tests look at the low 16 bits (and bit 31).
#include <cstdint>

namespace net {

// Codes of the app's commands and of the frames the system itself makes.
enum : uint32_t {
    k_code_open_video = 0x101,
    k_code_video_frame = 0x102,
    k_code_close_video = 0x103,
    k_code_video_stream_request = 0x104,
    k_code_device_info = 0x502,
    k_code_login = 0x60D,
    k_code_heartbeat = 0xA01,
};

// A command with such a code opens a stream: live video, live audio, talk, remote playback and
// 0x803, 0x1001, 0x1213.
bool is_stream_code(uint32_t code);

// True for a frame that the device starts itself: bit 31 clear and not one of the stream data
// codes that the device pushes inside a stream the app opened.
bool is_device_request(uint32_t code);

// The code of the command that owns a follow-up frame (0x104 -> 0x101, 0x703 -> 0x702 ...);
// 0 when the code is no follow-up.
uint32_t follow_up_owner(uint32_t code);

// The header-only request that ends the stream an open of this code started: 0x103 for live
// video, 0x203 live audio, 0x303 talk, 0x705 remote playback; 0 for the stream codes whose end
// this system does not know.
uint32_t stop_code_of(uint32_t open_code);

// True for a follow-up that the command of a stream sends and the device answers: its stop,
// 0x104 stream request, 0x707 to 0x710 playback controls. Not the frames the device pushes
// inside a stream.
bool is_stream_follow_up_request(uint32_t code);

}  // namespace net
