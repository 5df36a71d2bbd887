#pragma once
// The call interface as the main job uses it: nothing below it is touched.
#include "api/audio_calls.h"
#include "api/codec_calls.h"
#include "api/live_video_calls.h"
#include "api/local_playback_calls.h"
#include "api/local_record_calls.h"
#include "api/picture_calls.h"
#include "api/playback_calls.h"
#include "api/ptz_alarm_calls.h"
#include "api/record_query_calls.h"
#include "api/sdk.h"
#include "api/session_calls.h"
