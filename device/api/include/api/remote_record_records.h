#pragma once
// Records of the recordings kept on a device: the record query, one listed file, and opening a
// remote playback.
#include "api/stream_records.h"

// The frame callback of a remote playback: `end` is 1 (with an all-zero frame) when the
// recording has ended. The frame is valid only during the call.
typedef void (*playback_frame_fn_t)(void* user, unsigned char end, _FRAME_DATA* frame, int status);

#pragma pack(push, 1)

typedef struct _RECORD_QUERY_PARAM {
    int32_t channel;
    int32_t record_type;  // the app passes 7
    int32_t search_mode;  // the app passes 1
    char start_time[25];  // "yyyy-MM-dd HH:mm:ss"
    char end_time[25];
    char search_time[10];
} _RECORD_QUERY_PARAM;

typedef struct _RECORD_FILE_INFO {
    char start_time[25];
    char end_time[25];
    char file_name[260];
    int32_t record_type;
} _RECORD_FILE_INFO;

typedef struct _OPEN_PLAYBACK_PARAM {
    int32_t channel;
    int32_t play_mode;  // the app passes 1
    char file_name[260];
    uint64_t play_time;   // seconds from the start
    uint64_t start_time;  // span to play
    uint64_t end_time;
    char key[512];
    int32_t frame_type;  // the app passes 0
    playback_frame_fn_t frame_fn;
    uint8_t reserved[8];  // not read
    void* user;
} _OPEN_PLAYBACK_PARAM;

typedef struct _PLAYBACK_RES {
    uint32_t video_format;
    uint32_t fps;
    uint32_t width;
    uint32_t height;
    int32_t audio_format;
    uint32_t audio_channels;
    uint32_t sample_rate;
    uint64_t duration;  // seconds
} _PLAYBACK_RES;

#pragma pack(pop)

kx_record_check(sizeof(_RECORD_QUERY_PARAM) == 72);
kx_record_check(offsetof(_RECORD_QUERY_PARAM, channel) == 0);
kx_record_check(offsetof(_RECORD_QUERY_PARAM, record_type) == 4);
kx_record_check(offsetof(_RECORD_QUERY_PARAM, search_mode) == 8);
kx_record_check(offsetof(_RECORD_QUERY_PARAM, start_time) == 12);
kx_record_check(offsetof(_RECORD_QUERY_PARAM, end_time) == 37);
kx_record_check(offsetof(_RECORD_QUERY_PARAM, search_time) == 62);

kx_record_check(sizeof(_RECORD_FILE_INFO) == 314);
kx_record_check(offsetof(_RECORD_FILE_INFO, start_time) == 0);
kx_record_check(offsetof(_RECORD_FILE_INFO, end_time) == 25);
kx_record_check(offsetof(_RECORD_FILE_INFO, file_name) == 50);
kx_record_check(offsetof(_RECORD_FILE_INFO, record_type) == 310);

kx_record_check(sizeof(_OPEN_PLAYBACK_PARAM) == 832);
kx_record_check(offsetof(_OPEN_PLAYBACK_PARAM, channel) == 0);
kx_record_check(offsetof(_OPEN_PLAYBACK_PARAM, play_mode) == 4);
kx_record_check(offsetof(_OPEN_PLAYBACK_PARAM, file_name) == 8);
kx_record_check(offsetof(_OPEN_PLAYBACK_PARAM, play_time) == 268);
kx_record_check(offsetof(_OPEN_PLAYBACK_PARAM, start_time) == 276);
kx_record_check(offsetof(_OPEN_PLAYBACK_PARAM, end_time) == 284);
kx_record_check(offsetof(_OPEN_PLAYBACK_PARAM, key) == 292);
kx_record_check(offsetof(_OPEN_PLAYBACK_PARAM, frame_type) == 804);
kx_record_check(offsetof(_OPEN_PLAYBACK_PARAM, frame_fn) == 808);
kx_record_check(offsetof(_OPEN_PLAYBACK_PARAM, reserved) == 816);
kx_record_check(offsetof(_OPEN_PLAYBACK_PARAM, user) == 824);

kx_record_check(sizeof(_PLAYBACK_RES) == 36);
kx_record_check(offsetof(_PLAYBACK_RES, video_format) == 0);
kx_record_check(offsetof(_PLAYBACK_RES, fps) == 4);
kx_record_check(offsetof(_PLAYBACK_RES, width) == 8);
kx_record_check(offsetof(_PLAYBACK_RES, height) == 12);
kx_record_check(offsetof(_PLAYBACK_RES, audio_format) == 16);
kx_record_check(offsetof(_PLAYBACK_RES, audio_channels) == 20);
kx_record_check(offsetof(_PLAYBACK_RES, sample_rate) == 24);
kx_record_check(offsetof(_PLAYBACK_RES, duration) == 28);
