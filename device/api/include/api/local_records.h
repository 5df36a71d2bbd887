#pragma once
// Records of local recordings: the description of a ".kxv" recording (written by
// local_record_start, filled by local_playback_open) and the frame that local playback delivers.
#include "api/record_layout.h"

#pragma pack(push, 1)

typedef struct _LOCAL_RECORD_PARAM {
    char file_name[260];  // full path of the ".kxv" file (at most 255 characters for recording)
    uint32_t ver;         // filled by playback
    uint32_t subver;      // filled by playback
    uint64_t time_cost;   // milliseconds, filled by playback
    int32_t video_fmt;
    uint32_t video_fps;
    uint32_t video_width;
    uint32_t video_height;
    int32_t audio_fmt;
    uint32_t audio_channel;
    uint32_t audio_sample;
    char device_sn[68];
    char device_name[68];
    int32_t record_type;
} _LOCAL_RECORD_PARAM;

// One frame of a local playback. A frame whose fields are all 0 marks the end of the file.
typedef struct _PLAYBACK_FRAME {
    int32_t type;      // 0 video, 1 key frame or a piece of one, 2 audio, 9 passed through
    int32_t length;    // bytes at data
    uint64_t time_ms;  // milliseconds since the recording's first frame
    char* data;
    bool shown;  // 1 to be shown, 0 to be decoded only
} _PLAYBACK_FRAME;

#pragma pack(pop)

// The frame callback of a local playback; the frame is valid only during the call.
typedef void (*local_playback_frame_fn_t)(void* user, _PLAYBACK_FRAME* frame);

kx_record_check(sizeof(_LOCAL_RECORD_PARAM) == 444);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, file_name) == 0);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, ver) == 260);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, subver) == 264);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, time_cost) == 268);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, video_fmt) == 276);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, video_fps) == 280);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, video_width) == 284);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, video_height) == 288);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, audio_fmt) == 292);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, audio_channel) == 296);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, audio_sample) == 300);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, device_sn) == 304);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, device_name) == 372);
kx_record_check(offsetof(_LOCAL_RECORD_PARAM, record_type) == 440);

kx_record_check(sizeof(_PLAYBACK_FRAME) == 25);
kx_record_check(offsetof(_PLAYBACK_FRAME, type) == 0);
kx_record_check(offsetof(_PLAYBACK_FRAME, length) == 4);
kx_record_check(offsetof(_PLAYBACK_FRAME, time_ms) == 8);
kx_record_check(offsetof(_PLAYBACK_FRAME, data) == 16);
kx_record_check(offsetof(_PLAYBACK_FRAME, shown) == 24);
