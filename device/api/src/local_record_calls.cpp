#include "api/local_record_calls.h"

#include <cstring>

#include "media/local_record.h"

// The call interface's frame record and the recorder's input are the same bytes.
static_assert(sizeof(_FRAME_DATA) == sizeof(record_frame_t));
static_assert(offsetof(_FRAME_DATA, length) == offsetof(record_frame_t, length));
static_assert(offsetof(_FRAME_DATA, data) == offsetof(record_frame_t, data));

extern "C" int local_record_start(const _LOCAL_RECORD_PARAM* param, void** out_recorder) {
    _LOCAL_RECORD_PARAM_INL p{};
    if (!param || !out_recorder) return api_err_invalid_argument;
    *out_recorder = nullptr;

    // The recorder's path field holds 255 characters: a longer name would record elsewhere.
    char name[sizeof(param->file_name) + 1] = {};
    std::memcpy(name, param->file_name, sizeof(param->file_name));
    if (!set_record_path(p, name)) return api_err_invalid_argument;
    p.video_fmt = param->video_fmt;
    p.video_fps = param->video_fps;
    p.video_width = param->video_width;
    p.video_height = param->video_height;
    p.audio_fmt = param->audio_fmt;
    p.audio_channel = param->audio_channel;
    p.audio_sample = param->audio_sample;
    p.record_type = param->record_type;
    kxv::copy_text_field(p.device_sn, sizeof(p.device_sn), param->device_sn,
                         sizeof(param->device_sn));
    kxv::copy_text_field(p.device_name, sizeof(p.device_name), param->device_name,
                         sizeof(param->device_name));

    local_record_r recorder(bio_new);
    if (!recorder) return api_err_invalid_argument;
    if (int32_t rc = recorder.init(p)) {
        recorder.reset();
        return api_result(rc);
    }
    *out_recorder = recorder.get();  // the caller's reference
    return api_ok;
}

extern "C" int local_record_write(void* recorder, const _FRAME_DATA* frame, uint32_t* out_seconds) {
    if (!recorder || !frame || !out_seconds) return api_err_invalid_argument;
    record_frame_t r;
    std::memcpy(&r, frame, sizeof(r));
    return api_result(local_record_r(recorder).record(&r, out_seconds));
}

extern "C" int local_record_stop(void* recorder) {
    if (!recorder) return api_err_invalid_argument;
    local_record_r r(recorder);
    const int32_t rc = r.uninit();
    r.reset();
    return api_result(rc);
}
