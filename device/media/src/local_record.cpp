/*
 * Writes one recording file: a header, frame records padded to four bytes, an index of 32-bit
 * offsets followed by its size, and last the header again with the final times. init opens the
 * file, record appends frames and collects index entries in memory, and uninit or the destructor
 * finishes through complete_locked. The public methods take lock_, and the private helpers rely on
 * their caller holding it. A failed write sets failed_, after which frames are refused and the
 * header is not completed.
 */
#include "media/local_record.h"

#include <cstring>

using namespace kxv;

bool set_record_path(_LOCAL_RECORD_PARAM_INL& param, const char* path) {
    // Clearing first leaves an empty path on every refusal, which init then rejects, and it also
    // supplies the terminating zero after the copy.
    std::memset(param.file_path, 0, sizeof(param.file_path));
    if (!path) return false;
    size_t n = std::strlen(path);
    // A length equal to the field size is refused too, because it would leave no room for the
    // terminating zero.
    if (n == 0 || n >= sizeof(param.file_path)) return false;
    std::memcpy(param.file_path, path, n);
    return true;
}

// The limit is capped at the largest 32-bit value so that record can narrow data_offset_ without
// loss: 5000000000 becomes 4294967295.
local_record_t::local_record_t(uint64_t max_data_bytes)
    : max_data_bytes_(max_data_bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : max_data_bytes) {}

// Finishes a recording that was never closed with uninit. The result of complete_locked is
// dropped, so a caller that needs to know whether the file is complete must call uninit.
local_record_t::~local_record_t() {
    std::lock_guard<std::mutex> guard(lock_);
    if (open_) {
        open_ = false;
        complete_locked();
    }
}

int32_t local_record_t::init(const _LOCAL_RECORD_PARAM_INL& param) {
    std::lock_guard<std::mutex> guard(lock_);
    if (open_) return k_err_state;
    // The path must end inside its field: a cut path would record under another name.
    if (param.file_path[0] == '\0' ||
        std::memchr(param.file_path, 0, sizeof(param.file_path)) == nullptr)
        return k_err_argument;

    std::memset(header_, 0, sizeof(header_));
    std::memcpy(header_, k_magic_v3, sizeof(k_magic_v3) - 1);
    store_u32(header_ + off::header_size, k_header_size_v3);
    store_u32(header_ + off::video_fmt, uint32_t(param.video_fmt));
    store_u32(header_ + off::video_fps, param.video_fps);
    store_u32(header_ + off::video_width, param.video_width);
    store_u32(header_ + off::video_height, param.video_height);
    store_u32(header_ + off::audio_fmt, uint32_t(param.audio_fmt));
    store_u32(header_ + off::audio_channels, param.audio_channel);
    store_u32(header_ + off::audio_sample, param.audio_sample);
    store_u32(header_ + off::record_type, uint32_t(param.record_type));
    copy_text_field(reinterpret_cast<char*>(header_ + off::device_sn), k_text_field,
                    param.device_sn, sizeof(param.device_sn));
    copy_text_field(reinterpret_cast<char*>(header_ + off::device_name), k_text_field,
                    param.device_name, sizeof(param.device_name));

    // open_ is still false on this path and the stream state is cleared, so init can be called
    // again on the same object.
    if (!file_.open(param.file_path)) {
        file_.clear();
        return k_err_create;
    }
    // The opening header says "not complete" (times 0); push it out now so that a file that
    // cannot take even the header is reported at once.
    if (!file_.write(header_, sizeof(header_)) || !file_.flush_ok()) {
        file_.close();
        file_.clear();
        return k_err_write;
    }
    // Set only after the header has reached the file, so the failures above leave the object
    // closed.
    open_ = true;
    failed_ = false;
    data_offset_ = 0;
    return 0;
}

// Whole seconds, rounded down: 61999 ms gives 61. The subtraction cannot wrap because record
// refuses frames earlier than first_time_.
uint32_t local_record_t::seconds_locked() const {
    return uint32_t((last_time_ - first_time_) / 1000);
}

int32_t local_record_t::record(const record_frame_t* frame, uint32_t* seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    // This test comes before the argument check, so a closed recorder reports k_err_open even for
    // a null frame, and seconds may be null only here.
    if (!open_) {
        if (seconds) *seconds = 0;
        return k_err_open;
    }
    if (!frame || !frame->data || !seconds) return k_err_argument;
    // A stored length of 0 is the readers' end mark, and a frame larger than any device message
    // would not be read back: neither is written.
    if (frame->length == 0 || frame->length > k_max_frame_bytes) {
        *seconds = seconds_locked();
        return k_err_argument;
    }
    if (failed_) {
        *seconds = seconds_locked();
        return k_err_write;
    }

    // Offsets in the index are 32-bit: a record that would start or end past them is refused
    // and the file stays completable.
    const uint64_t record_bytes = k_head_size_v3 + round_up4(frame->length);
    // The sum is 64-bit, so it cannot wrap before the comparison. Nothing has been changed yet,
    // and a smaller frame may still fit later.
    if (data_offset_ + record_bytes > max_data_bytes_) {
        *seconds = seconds_locked();
        return k_err_write;
    }

    uint32_t stored;
    switch (frame->info.frame_type) {
        case 0:
            stored = k_stored_video;
            key_run_ = false;
            break;
        case 1:
            // Only the first key frame of a run is marked as a start. Audio does not end a run,
            // only a type 0 frame does: types 1, 6, 1, 0, 1 are stored as first, audio, more,
            // video, first.
            stored = key_run_ ? k_stored_key_more : k_stored_key_first;
            key_run_ = true;
            break;
        case 5:
            stored = k_stored_audio_5;
            break;
        case 6:
            stored = k_stored_audio_6;
            break;
        default:
            *seconds = seconds_locked();
            return k_err_argument;
    }

    const uint64_t ts = frame->info.timestamp;
    // The first frame with a known type sets the time origin; frames refused above do not reach
    // this point.
    if (first_pending_) {
        first_time_ = last_time_ = ts;
        store_u64(header_ + off::first_time, ts);
        first_pending_ = false;
    }
    // Without this check the unsigned subtraction below would wrap to a huge time.
    if (ts < first_time_) {
        *seconds = seconds_locked();
        return k_err_argument;
    }

    const uint64_t ms = ts - first_time_;
    // Offsets count from the first record after the header, not from the start of the file.
    const uint32_t offset = uint32_t(data_offset_);
    if (stored == k_stored_key_first) {
        key_ = {ms, offset};
    } else if (stored == k_stored_video) {
        video_ = {ms, offset};
    } else if (stored == k_stored_audio_5 || stored == k_stored_audio_6) {
        audio_ = {ms, offset};
    }

    // The positions above are updated first, so the current frame can be the one its own index
    // entry points at. index_point_ moves to this frame's time, so a long gap adds one entry, not
    // one per missed interval.
    if (ts >= index_point_ + k_index_interval_ms) {
        index_.push_back(choose_index_entry(index_.empty() ? 0 : index_point_ - first_time_));
        index_size_ += 4;
        index_point_ = ts;
    }

    // A failure may leave part of a record in the file, so failed_ blocks further frames that
    // would land after it.
    if (!write_record(stored, ms, frame->data, frame->length)) {
        failed_ = true;
        *seconds = seconds_locked();
        return k_err_write;
    }
    last_time_ = ts;
    *seconds = uint32_t(ms / 1000);
    return 0;
}

// Each entry points at the latest key-frame start while video flows; audio-only stretches
// point at the latest audio frame.
uint32_t local_record_t::choose_index_entry(uint64_t point_ms) {
    // Later video still yields the key frame's offset, because decoding has to start there. With
    // point_ms 10000, key_ at {9000, 4096} and video_ at 12000, the entry is 4096. With point_ms 0
    // the test always holds.
    if (key_.ms >= point_ms || video_.ms >= point_ms) return key_.offset;
    if (audio_.ms >= point_ms) {
        key_ = {};
        video_ = {};
        return audio_.offset;
    }
    // Reached when none of the three positions is recent enough, for example when the current
    // frame is k_stored_key_more, which updates none of them.
    key_ = {};
    video_ = {};
    audio_ = {};
    return 0;
}

// The head holds the type at byte 0, the time at 4 and the length at 12. The stored length
// excludes padding, so a reader must round it up to find the next record: 5 data bytes are
// followed by 3 zeros.
bool local_record_t::write_record(uint32_t stored_type, uint64_t ms, const void* data,
                                  uint32_t length) {
    unsigned char head[k_head_size_v3];
    store_u32(head, stored_type);
    store_u64(head + 4, ms);
    store_u32(head + 12, length);
    static const unsigned char zeros[4] = {};
    const uint32_t pad = uint32_t(round_up4(length) - length);
    bool ok = file_.write(head, sizeof(head)) && file_.write(data, length) &&
              (pad == 0 || file_.write(zeros, pad));
    data_offset_ += sizeof(head) + length + pad;
    return ok;
}

// Changes only the header in memory; the new values reach the file when complete_locked rewrites
// the header.
int32_t local_record_t::rewrite_video_param(int32_t fmt, uint32_t fps, uint32_t width,
                                            uint32_t height) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!open_) return k_err_state;
    store_u32(header_ + off::video_fmt, uint32_t(fmt));
    store_u32(header_ + off::video_fps, fps);
    store_u32(header_ + off::video_width, width);
    store_u32(header_ + off::video_height, height);
    return 0;
}

int32_t local_record_t::rewrite_audio_param(uint32_t channels, uint32_t sample_rate, int32_t fmt) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!open_) return k_err_state;
    store_u32(header_ + off::audio_channels, channels);
    store_u32(header_ + off::audio_sample, sample_rate);
    store_u32(header_ + off::audio_fmt, uint32_t(fmt));
    return 0;
}

int32_t local_record_t::uninit() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!open_) return k_err_state;
    // Cleared before completing, so neither a second uninit nor the destructor finishes the file
    // again, even if completion fails.
    open_ = false;
    return complete_locked();
}

// Index, index size, then the completed header: the header is rewritten only after everything
// before it reached the file, so a failed write leaves a file that says "not complete".
int32_t local_record_t::complete_locked() {
    bool ok = !failed_;
    if (ok) {
        // Three entries make a 16-byte tail: offsets at 0, 4 and 8, and index_size_ at 12. With no
        // entries the size field alone is written.
        std::vector<unsigned char> tail(index_.size() * 4 + 4);
        for (size_t i = 0; i < index_.size(); ++i) store_u32(tail.data() + i * 4, index_[i]);
        store_u32(tail.data() + index_.size() * 4, index_size_);
        ok = file_.write(tail.data(), tail.size()) && file_.flush_ok();
    }
    if (ok) {
        store_u64(header_ + off::first_time, first_time_);
        store_u64(header_ + off::last_time, last_time_);
        store_u32(header_ + off::duration_s, seconds_locked());
        ok = file_.seek(std::ios_base::beg, 0) && file_.write(header_, sizeof(header_)) &&
             file_.flush_ok();
    }
    file_.close();
    // Closing can itself fail, so the state is tested after close and before clear, which would
    // erase it.
    ok = ok && !file_.fail();
    file_.clear();
    return ok ? 0 : k_err_write;
}
