#pragma once
// Readers of ".kxv" recordings, versions 1, 2 and 3. The factory picks the reader by the
// version marker in the first 32 bytes; each reader opens the file, reports the recording's
// description and reads frames forwards and backwards, positions by percentage and reports
// the time of the first frame. A reader has no lock: its owner serialises the calls.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/file_stream.h"

// Description of a recording, filled by `open_file`. The caller zero-fills it first.
struct record_file_desc {
    uint32_t ver;
    uint32_t subver;  // always 0
    uint64_t duration_ms;
    int32_t video_fmt;
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    int32_t audio_fmt;
    uint32_t audio_channels;
    uint32_t audio_sample;
    char device_name[68];
    char device_sn[68];
};

// percent % of total (percent in 0..100), always within 0..total: a recording's times come from
// its file and may span the whole 64-bit range, where a double no longer converts back.
inline uint64_t percent_of(uint64_t total, double percent) {
    if (!(percent > 0.0)) return 0;
    if (percent >= 100.0) return total;
    const double part = double(total) * (percent / 100.0);
    if (!(part < 18446744073709551616.0)) return total;  // 2^64
    const auto value = static_cast<uint64_t>(part);
    return value < total ? value : total;
}

#pragma pack(push, 1)
// One frame read from a recording; laid out like the local playback frame of the call interface.
struct playback_frame_info_ {
    int32_t type;      // 0 video, 1 key-frame data, 2 audio, 9 passed through
    int32_t length;    // data bytes (without the version-3 padding)
    uint64_t time_ms;  // as stored
    char* data;        // the data when it was asked for (give it back with kxv::frame_free)
    bool shown;
};
#pragma pack(pop)

namespace kxv {
// Frame data handed out by the readers and the playback engine: a buffer of its own (zero-filled
// here, 16-byte aligned) or, read forwards, a slice of the block the reader read it into. Either
// way the data is followed by at least 64 readable bytes (zeros, or the bytes of the file after
// it), may be only byte-aligned, and is given back with `frame_free`, on any thread, also once
// the reader is gone.
void* frame_alloc(size_t size);
// The same for a buffer whose first `filled` bytes the caller overwrites at once: only the bytes
// after them are zeroed.
void* frame_alloc_filled(size_t size, size_t filled);
void frame_free(void* p);

struct read_block;  // the counted block a reader reads the file into
}  // namespace kxv

class playback_manage_t {
public:
    playback_manage_t() = default;
    virtual ~playback_manage_t();
    playback_manage_t(const playback_manage_t&) = delete;
    playback_manage_t& operator=(const playback_manage_t&) = delete;

    virtual int32_t open_file(const char* path, record_file_desc* desc);
    virtual void close_file();
    virtual bool set_position(double percent);
    virtual bool read_next(playback_frame_info_* frame, bool with_data);
    virtual bool read_prev(playback_frame_info_* frame, bool with_data);
    virtual uint64_t get_start_time();
    virtual bool resync();

    // The read cursor (a file offset): after `read_prev` the start of the frame read, after
    // `read_next` the start of the next one. `seek` returns to an offset taken from `tell`.
    uint64_t tell() const { return cursor_; }
    bool seek(uint64_t offset);

protected:
    struct head_t {
        uint32_t type = 0;
        uint64_t time = 0;
        uint32_t length = 0;
    };
    // How a version lays out and delivers its records.
    struct layout_t {
        uint32_t head_size = 16;
        uint32_t align = 1;  // records start at multiples of this from the data start
        bool time64 = true;
        uint32_t forward_types = 0;  // bit masks of the stored types read in each direction
        uint32_t backward_types = 0;
        uint32_t start_types = 0;   // types whose time may serve as the start time
        bool map_v3_types = false;  // 1, 2 -> 1 and 5, 6 -> 2
    };

    // Opens the file and takes its size; 0 or a code of the recording module.
    int32_t open_and_size(const char* path);
    bool read_at(uint64_t offset, void* dst, size_t n);  // outside the window, e.g. headers
    bool read_some(uint64_t offset, void* dst, size_t n, size_t& count);
    void set_data_region(uint64_t start, uint64_t length);
    void reset_reader();

    bool read_bytes(uint64_t offset, void* dst, size_t n);
    // A frame's data: as read_bytes, but a large body read forwards bypasses the window.
    bool read_body(uint64_t offset, void* dst, size_t n);
    bool read_head(uint64_t offset, head_t& h);
    bool fits(uint64_t offset, const head_t& h) const;
    uint64_t record_end(uint64_t offset, const head_t& h) const;
    bool aligned(uint64_t offset) const;
    bool plausible_at(uint64_t offset);            // a record could start here
    bool chain_holds(uint64_t offset, int depth);  // this record and `depth` after it fit
    bool accepted(uint32_t mask, uint32_t type) const { return type < 32 && (mask >> type & 1); }
    int32_t delivered_type(uint32_t stored) const;

    bool read_next_record(playback_frame_info_* frame, bool with_data);
    bool read_prev_record(playback_frame_info_* frame, bool with_data);
    // The time of the record at the data start, once it is a frame that may give it.
    uint64_t start_time_from_data();
    bool fill_frame(uint64_t offset, const head_t& h, bool with_data, playback_frame_info_* f);
    // Reading forwards, the data of a record the window holds whole (loaded at its head when it
    // does not), handed out in place; null when the record is larger than the window.
    char* slice_record(uint64_t offset, size_t length, size_t padded);
    // Start of the record that ends exactly at `pos`.
    bool find_prev_start(uint64_t pos, uint64_t& start);
    // Walks from record start `from` to `to`; true when it lands exactly there. When a head on
    // the way is unusable, `damaged_at` (if given) receives where.
    bool walk_chain(uint64_t from, uint64_t to, std::vector<uint64_t>& starts,
                    uint64_t* damaged_at = nullptr);
    bool find_start_code_back(uint64_t end, uint64_t& at);  // a code ending at or before end
    bool find_start_code_fwd(uint64_t from, uint64_t& at);  // a code at or after from
    bool resync_forward(uint64_t from);
    // Candidate record starts for a start code at `code`: the code right after the head, or
    // after the head and the 16-byte frame information that stored frames may begin with.
    int candidates_for(uint64_t code, uint64_t out[2]) const;
    // Known record starts before `pos` to walk from, nearest first (the version-3 index).
    virtual void sync_points_before(uint64_t pos, std::vector<uint64_t>& points);
    // True when a frame read forwards ends the reading (version 3: at the duration).
    virtual bool ends_reading(const head_t&) const { return false; }

    layout_t layout_;
    utility::CFileReader file_;
    uint64_t file_size_ = 0;
    uint64_t data_start_ = 0;
    uint64_t data_end_ = 0;
    uint64_t cursor_ = 0;
    uint64_t start_time_ = 0;
    bool start_pending_ = true;
    bool readable_ = false;

private:
    bool fill_window(uint64_t offset, size_t n, bool backward);
    bool in_window(uint64_t offset, size_t n) const;
    unsigned char* window_bytes() const;
    void drop_window();

    static constexpr size_t k_block = 0x100000;  // 1 MiB
    static constexpr size_t k_window = 2 * k_block;
    // Bodies from this size up that run past the window are read straight into their buffer.
    static constexpr size_t k_direct_body = 32 * 1024;
    // The window: a counted block that slices of the frames read forwards may still hold. The
    // reader holds `window_holds_` of its counts and gives one to each slice.
    kxv::read_block* window_ = nullptr;
    uint32_t window_holds_ = 0;
    uint64_t window_offset_ = 0;
    uint64_t window_length_ = 0;
    // The window's bytes before this offset are no longer the file's: handed-out records lie
    // there, their heads carrying the slices' tags.
    uint64_t valid_from_ = 0;
    bool backward_ = false;
    // Record starts proven by walking the chain, in file order, the last one ending at
    // `chain_end_`; backward reading steps through them without searching again.
    std::vector<uint64_t> chain_;
    uint64_t chain_end_ = 0;
};

// The reading every version shares: frames along the record chain, the start time from the
// first record.
class playback_manage_chained_t : public playback_manage_t {
public:
    void close_file() override { reset_reader(); }
    bool read_next(playback_frame_info_* frame, bool with_data) override {
        return read_next_record(frame, with_data);
    }
    bool read_prev(playback_frame_info_* frame, bool with_data) override {
        return read_prev_record(frame, with_data);
    }
    uint64_t get_start_time() override { return start_time_from_data(); }

protected:
    // The description fields that versions 2 and 3 (and 1, but for its texts) keep alike.
    void describe(const unsigned char* header, uint32_t version, size_t name_at, size_t sn_at,
                  record_file_desc* desc) const;
};

class playback_manage_v1_t : public playback_manage_chained_t {
public:
    explicit playback_manage_v1_t(int version = 1);
    int32_t open_file(const char* path, record_file_desc* desc) override;
    bool set_position(double percent) override;
    bool resync() override;

protected:
    int version_;
};

// Version 2 is version 1's record scheme behind the 224-byte header of version 3.
class playback_manage_v2_t : public playback_manage_v1_t {
public:
    playback_manage_v2_t() : playback_manage_v1_t(2) {}
};

class playback_manage_v3_t : public playback_manage_chained_t {
public:
    playback_manage_v3_t();
    ~playback_manage_v3_t() override;
    int32_t open_file(const char* path, record_file_desc* desc) override;
    void close_file() override;
    bool set_position(double percent) override;
    bool resync() override { return false; }

    const std::vector<uint32_t>& seek_index() const { return index_; }

protected:
    void sync_points_before(uint64_t pos, std::vector<uint64_t>& points) override;
    bool ends_reading(const head_t& h) const override { return h.time >= duration_; }

private:
    uint64_t duration_ = 0;
    std::vector<uint32_t> index_;
    std::vector<uint64_t> sorted_starts_;  // the index's valid entries as file offsets, sorted
};

// Creates the reader of the file's version with `open_file` already run; on failure none, and
// `error` (when given) receives 0x40b00004 (cannot open), 0x40b00005 (under 32 bytes) or
// 0x40b00003 (unknown version or unreadable file).
std::unique_ptr<playback_manage_t> create_playback_manage(const char* path, record_file_desc* desc,
                                                          int32_t* error);

// Major version from the 32-byte magic: the digit after the first " v"; -1 when there is none.
int kxv_major_version(const unsigned char* magic, size_t size);
