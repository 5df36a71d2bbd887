#pragma once
// Records of live streams (video, audio, talk) and the frame record that every stream, remote
// playback and local recording shares.
#include "api/record_layout.h"

#pragma pack(push, 1)

// The 16-byte head of every stream frame.
typedef struct _FRAME_INFO {
    uint16_t channel;
    uint16_t info_word;  // second word of the device's frame head (1 on a version-1 session)
    uint16_t stream_type;
    uint16_t frame_type;  // 0 and 1 video (1 a key frame), 5 to 8 and 10 to 12 audio
    uint64_t timestamp;   // milliseconds
} _FRAME_INFO;

// One audio or video frame. Frames that the device side delivers begin with their 16-byte head,
// so `length` counts the head and the payload.
typedef struct _FRAME_DATA {
    _FRAME_INFO info;
    uint32_t length;
    void* data;
} _FRAME_DATA;

#pragma pack(pop)

// The frame callback of a live stream; the frame is valid only during the call.
typedef void (*stream_frame_fn_t)(void* user, _FRAME_DATA* frame, int status);

#pragma pack(push, 1)

typedef struct _OPEN_VIDEO_PARAM {
    uint32_t channel;
    uint32_t stream_type;  // 1 main stream, 2 sub stream
    uint32_t video_type;   // the app passes 1
    stream_frame_fn_t frame_fn;
    uint8_t reserved[8];  // must be 0: otherwise the stream opens without a frame callback
    void* user;
} _OPEN_VIDEO_PARAM;

typedef struct _OPEN_VIDEO_RES {
    uint32_t channel;
    int32_t encoding;
    int32_t width;
    int32_t height;
    int32_t fps;
    int64_t reserved;  // not filled
} _OPEN_VIDEO_RES;

typedef struct _OPEN_AUDIO_PARAM {
    uint32_t channel;
    stream_frame_fn_t frame_fn;
    void* user;
} _OPEN_AUDIO_PARAM;

typedef struct _OPEN_AUDIO_RES {
    uint32_t channel;
    int32_t audio_type;  // codec type 0 to 6
    int32_t sample_rate;
    int32_t audio_channels;
} _OPEN_AUDIO_RES;

typedef struct _OPEN_TALK_PARAM {
    uint32_t channel;
    uint32_t audio_type;
    uint32_t sample_rate;
    uint32_t audio_channels;
} _OPEN_TALK_PARAM;

#pragma pack(pop)

kx_record_check(sizeof(_FRAME_INFO) == 16);
kx_record_check(offsetof(_FRAME_INFO, channel) == 0);
kx_record_check(offsetof(_FRAME_INFO, info_word) == 2);
kx_record_check(offsetof(_FRAME_INFO, stream_type) == 4);
kx_record_check(offsetof(_FRAME_INFO, frame_type) == 6);
kx_record_check(offsetof(_FRAME_INFO, timestamp) == 8);

kx_record_check(sizeof(_FRAME_DATA) == 28);
kx_record_check(offsetof(_FRAME_DATA, info) == 0);
kx_record_check(offsetof(_FRAME_DATA, length) == 16);
kx_record_check(offsetof(_FRAME_DATA, data) == 20);

kx_record_check(sizeof(_OPEN_VIDEO_PARAM) == 36);
kx_record_check(offsetof(_OPEN_VIDEO_PARAM, channel) == 0);
kx_record_check(offsetof(_OPEN_VIDEO_PARAM, stream_type) == 4);
kx_record_check(offsetof(_OPEN_VIDEO_PARAM, video_type) == 8);
kx_record_check(offsetof(_OPEN_VIDEO_PARAM, frame_fn) == 12);
kx_record_check(offsetof(_OPEN_VIDEO_PARAM, reserved) == 20);
kx_record_check(offsetof(_OPEN_VIDEO_PARAM, user) == 28);

kx_record_check(sizeof(_OPEN_VIDEO_RES) == 28);
kx_record_check(offsetof(_OPEN_VIDEO_RES, channel) == 0);
kx_record_check(offsetof(_OPEN_VIDEO_RES, encoding) == 4);
kx_record_check(offsetof(_OPEN_VIDEO_RES, width) == 8);
kx_record_check(offsetof(_OPEN_VIDEO_RES, height) == 12);
kx_record_check(offsetof(_OPEN_VIDEO_RES, fps) == 16);
kx_record_check(offsetof(_OPEN_VIDEO_RES, reserved) == 20);

kx_record_check(sizeof(_OPEN_AUDIO_PARAM) == 20);
kx_record_check(offsetof(_OPEN_AUDIO_PARAM, channel) == 0);
kx_record_check(offsetof(_OPEN_AUDIO_PARAM, frame_fn) == 4);
kx_record_check(offsetof(_OPEN_AUDIO_PARAM, user) == 12);

kx_record_check(sizeof(_OPEN_AUDIO_RES) == 16);
kx_record_check(offsetof(_OPEN_AUDIO_RES, channel) == 0);
kx_record_check(offsetof(_OPEN_AUDIO_RES, audio_type) == 4);
kx_record_check(offsetof(_OPEN_AUDIO_RES, sample_rate) == 8);
kx_record_check(offsetof(_OPEN_AUDIO_RES, audio_channels) == 12);

kx_record_check(sizeof(_OPEN_TALK_PARAM) == 16);
kx_record_check(offsetof(_OPEN_TALK_PARAM, channel) == 0);
kx_record_check(offsetof(_OPEN_TALK_PARAM, audio_type) == 4);
kx_record_check(offsetof(_OPEN_TALK_PARAM, sample_rate) == 8);
kx_record_check(offsetof(_OPEN_TALK_PARAM, audio_channels) == 12);
