/* Every public header of the call interface, compiled as C (C11, every warning an error): the
 * app half links the device side through these alone. */
#include "api/audio_calls.h"
#include "api/codec_calls.h"
#include "api/lan_search_calls.h"
#include "api/lan_search_records.h"
#include "api/live_video_calls.h"
#include "api/local_playback_calls.h"
#include "api/local_record_calls.h"
#include "api/local_records.h"
#include "api/login_records.h"
#include "api/picture_calls.h"
#include "api/picture_records.h"
#include "api/playback_calls.h"
#include "api/ptz_alarm_calls.h"
#include "api/record_layout.h"
#include "api/record_query_calls.h"
#include "api/records.h"
#include "api/remote_record_records.h"
#include "api/result_codes.h"
#include "api/sdk.h"
#include "api/session_calls.h"
#include "api/stream_records.h"
#include "api/talk_calls.h"

/* The records and calls are usable from C, by their plain names. */
int kx_c_headers_check(void) {
    _FRAME_DATA frame = {0};
    _OPEN_VIDEO_PARAM video = {0};
    _LOCAL_RECORD_PARAM record = {0};
    YUV_PICTURE picture = {0};
    int (*start)(void*) = &local_playback_start;
    (void)start;
    return (int)(sizeof frame + sizeof video + sizeof record + sizeof picture) + api_ok;
}
