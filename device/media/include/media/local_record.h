#pragma once
// The ".kxv" recording writer: stores a live stream's frames exactly as they arrive, behind a
// 224-byte header, and ends the file with a seek index (one entry per 3 s of recording).
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/file_stream.h"
#include "media/kxv_format.h"
#include "runtime/handle.h"
#include "runtime/object.h"

// Recording parameters handed to `local_record_t::init`.
struct _LOCAL_RECORD_PARAM_INL {
    char file_path[256];
    int32_t video_fmt;
    uint32_t video_fps;
    uint32_t video_width;
    uint32_t video_height;
    int32_t audio_fmt;
    uint32_t audio_channel;
    uint32_t audio_sample;
    int32_t record_type;
    char device_sn[68];
    char device_name[68];
};

// Fills the path of the parameters; a path that does not fit the 256-byte field (255 characters
// and its terminator) is refused rather than cut, so no recording lands under another name.
bool set_record_path(_LOCAL_RECORD_PARAM_INL& param, const char* path);

#pragma pack(push, 1)
// The 16-byte frame information at the head of every stream frame.
struct record_frame_info_t {
    uint16_t channel;
    uint16_t info_word;
    uint16_t stream_type;
    uint16_t frame_type;  // 0 video, 1 key-frame data, 5 to 8 and 10 to 12 audio
    uint64_t timestamp;   // milliseconds
};
// One frame as a stream delivers it: laid out like the stream frame record of the device
// session and the call interface (information, length, data), so either converts by pointer.
struct record_frame_t {
    record_frame_info_t info;
    uint32_t length;
    void* data;  // the bytes stored: as delivered, frame information included
};
#pragma pack(pop)
static_assert(sizeof(record_frame_info_t) == 16);
static_assert(sizeof(record_frame_t) == 20 + sizeof(void*));

class local_record_t : public bio_base_t<local_record_t> {
public:
    // `max_data_bytes` bounds the frame data (index entries are 32-bit offsets); tests lower it.
    explicit local_record_t(uint64_t max_data_bytes = 0xFFFFFFFFu);
    // A file still open is completed exactly as `uninit` does.
    ~local_record_t();
    local_record_t(const local_record_t&) = delete;
    local_record_t& operator=(const local_record_t&) = delete;

    // Creates the file (replacing one) and writes the opening header.
    int32_t init(const _LOCAL_RECORD_PARAM_INL& param);
    // Appends one frame; `seconds` receives the recorded length so far in whole seconds.
    int32_t record(const record_frame_t* frame, uint32_t* seconds);
    // Replace header fields; they reach the file when the recording ends.
    int32_t rewrite_video_param(int32_t fmt, uint32_t fps, uint32_t width, uint32_t height);
    int32_t rewrite_audio_param(uint32_t channels, uint32_t sample_rate, int32_t fmt);
    // Writes the index and the completed header, closes the file. A recording whose writes
    // failed is closed without completing the header, so readers refuse it.
    int32_t uninit();

private:
    struct latest_t {
        uint64_t ms = 0;      // milliseconds since the first frame
        uint32_t offset = 0;  // data offset of the record
    };

    int32_t complete_locked();
    uint32_t seconds_locked() const;
    uint32_t choose_index_entry(uint64_t point_ms);
    bool write_record(uint32_t stored_type, uint64_t ms, const void* data, uint32_t length);

    std::mutex lock_;
    utility::CFileWriter file_;
    unsigned char header_[kxv::k_header_size_v3] = {};
    std::vector<uint32_t> index_;
    latest_t key_, video_, audio_;
    bool key_run_ = false;
    uint64_t first_time_ = 0;
    uint64_t last_time_ = 0;
    uint64_t index_point_ = 0;  // camera time of the previous index entry, 0 at start
    uint32_t index_size_ = 0;
    bool open_ = false;
    bool first_pending_ = true;
    bool failed_ = false;       // a write failed: the file is never marked complete
    uint64_t data_offset_ = 0;  // bytes of frame records written after the header
    uint64_t max_data_bytes_;
};

// The writer's table, published under "uid.impl.utility.local_record".
inline constexpr char k_local_record_uid[] = "uid.impl.utility.local_record";
struct local_record_intf_t : bio_interface_t {
    int32_t (*init)(void* self, _LOCAL_RECORD_PARAM_INL param);
    int32_t (*record)(void* self, record_frame_t* frame, uint32_t* seconds);
    int32_t (*rewrite_video_param)(void* self, int32_t fmt, uint32_t fps, uint32_t width,
                                   uint32_t height);
    int32_t (*rewrite_audio_param)(void* self, uint32_t channels, uint32_t sample_rate,
                                   int32_t fmt);
    int32_t (*uninit)(void* self);
};

class local_record_r : public bio_handle_tt<local_record_intf_t, "uid.impl.utility.local_record",
                                            bio_getter::no_wait> {
public:
    using bio_handle_tt::bio_handle_tt;
    int32_t init(const _LOCAL_RECORD_PARAM_INL& param) const {
        return call_slot(&local_record_intf_t::init, int32_t(bio_err_no_object), param);
    }
    int32_t record(record_frame_t* frame, uint32_t* seconds) const {
        return call_slot(&local_record_intf_t::record, int32_t(bio_err_no_object), frame, seconds);
    }
    int32_t rewrite_video_param(int32_t fmt, uint32_t fps, uint32_t width, uint32_t height) const {
        return call_slot(&local_record_intf_t::rewrite_video_param, int32_t(bio_err_no_object), fmt,
                         fps, width, height);
    }
    int32_t rewrite_audio_param(uint32_t channels, uint32_t sample_rate, int32_t fmt) const {
        return call_slot(&local_record_intf_t::rewrite_audio_param, int32_t(bio_err_no_object),
                         channels, sample_rate, fmt);
    }
    int32_t uninit() const {
        return call_slot(&local_record_intf_t::uninit, int32_t(bio_err_no_object));
    }
};

// Registers the writer (also done while the program loads; repeating it changes nothing).
void bio_register_local_record();
