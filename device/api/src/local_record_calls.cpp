#include "api/local_record_calls.h"

#include <cstring>

#include "media/local_record.h"
#include "proxy_obj.h"

namespace {

// Copies a text field of the record into the writer's field of the same size, always
// terminated (a text that fills its field is cut by one character, never read past the field).
template <std::size_t N>
void copy_text(char (&to)[N], const char (&from)[N]) {
    std::size_t n = strnlen(from, N - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// The writer's parameters from the caller's record; false for an unusable file name.
bool to_writer_param(const _LOCAL_RECORD_PARAM& p, _LOCAL_RECORD_PARAM_INL& out) {
    out = _LOCAL_RECORD_PARAM_INL{};
    const std::size_t name_len = strnlen(p.file_name, sizeof(p.file_name));
    if (name_len == sizeof(p.file_name)) return false;  // no terminator inside the field
    // A name too long for the writer's field is refused, never cut to another file's name.
    if (!set_record_path(out, p.file_name)) return false;
    out.video_fmt = p.video_fmt;
    out.video_fps = p.video_fps;
    out.video_width = p.video_width;
    out.video_height = p.video_height;
    out.audio_fmt = p.audio_fmt;
    out.audio_channel = p.audio_channel;
    out.audio_sample = p.audio_sample;
    out.record_type = p.record_type;
    copy_text(out.device_sn, p.device_sn);
    copy_text(out.device_name, p.device_name);
    return true;
}

}  // namespace

extern "C" int local_record_start(const _LOCAL_RECORD_PARAM* param, void** out_recorder) {
    if (!param || !out_recorder) return api_err_invalid_argument;
    *out_recorder = nullptr;
    _LOCAL_RECORD_PARAM_INL inl;
    if (!to_writer_param(*param, inl)) return api_err_invalid_argument;

    local_record_r recorder(bio_new);
    if (!recorder) return api_err_invalid_argument;
    if (int32_t rc = recorder.init(inl)) {
        recorder.reset();
        return api_result(rc);
    }
    return proxy_obj_t::hand_out(recorder, out_recorder,
                                 [](const local_record_r& r) { r.uninit(); });
}

extern "C" int local_record_write(void* recorder, const _FRAME_DATA* frame, uint32_t* out_seconds) {
    if (!recorder || !frame || !out_seconds) return api_err_invalid_argument;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(recorder, ref)) return rc;

    record_frame_t f{};
    f.info.channel = frame->info.channel;
    f.info.info_word = frame->info.info_word;
    f.info.stream_type = frame->info.stream_type;
    f.info.frame_type = frame->info.frame_type;
    f.info.timestamp = frame->info.timestamp;
    f.length = frame->length;
    f.data = frame->data;
    uint32_t seconds = 0;
    const int32_t rc = ref.handle<local_record_r>().record(&f, &seconds);
    *out_seconds = seconds;
    return api_result(rc);
}

extern "C" int local_record_stop(void* recorder) {
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::take(recorder, ref)) return rc;
    // A write still running finishes first: the writer serialises its file work.
    return api_result(ref.handle<local_record_r>().uninit());
}
