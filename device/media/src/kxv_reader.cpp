// The record machinery shared by every reader version: a 2 MiB read window over the frame
// data, record heads, and the record chain (each record gives its own length). Backward
// reading walks the chain from a known record start (the version-3 seek index, a start code
// found before the position, or the data start) and keeps the starts it proved.
//
// Frames read forwards are slices of the window's block, so their bytes cross memory once, as in
// a plain read: the window moves on to a new block while a slice of the old one is alive.
#include "media/kxv_reader.h"

#include <algorithm>
#include <cstring>

#include "kxv_read_block.h"
#include "media/kxv_format.h"

using namespace kxv;

namespace {
constexpr size_t k_scan_chunk = 64 * 1024;
constexpr size_t k_max_walk = size_t(1) << 22;   // records in one chain walk
constexpr size_t k_max_chain = size_t(1) << 20;  // record starts kept for backward reading
constexpr uint32_t k_plausible_types = 16;       // stored types are small numbers
constexpr size_t k_max_code_candidates = 4096;   // start codes tried before the data start
// Counts of its window's block the reader holds to give to slices: more than a block has records.
constexpr uint32_t k_window_holds = uint32_t(1) << 24;
}  // namespace

playback_manage_t::~playback_manage_t() {
    drop_window();
}

void playback_manage_t::drop_window() {
    block_release(window_, window_holds_);
    window_ = nullptr;
    window_holds_ = 0;
    window_length_ = 0;
}

int32_t playback_manage_t::open_file(const char*, record_file_desc*) {
    return 0;
}
void playback_manage_t::close_file() {}
bool playback_manage_t::set_position(double) {
    return false;
}
bool playback_manage_t::read_next(playback_frame_info_*, bool) {
    return false;
}
bool playback_manage_t::read_prev(playback_frame_info_*, bool) {
    return false;
}
uint64_t playback_manage_t::get_start_time() {
    return 0;
}
bool playback_manage_t::resync() {
    return false;
}
void playback_manage_t::sync_points_before(uint64_t, std::vector<uint64_t>&) {}

bool playback_manage_t::seek(uint64_t offset) {
    if (!readable_ || offset < data_start_ || offset > data_end_) return false;
    cursor_ = offset;
    return true;
}

int32_t playback_manage_t::open_and_size(const char* path) {
    if (!file_.open(path)) return k_err_format;
    file_size_ = file_.size();
    return 0;
}

bool playback_manage_t::read_at(uint64_t offset, void* dst, size_t n) {
    size_t count = 0;
    return read_some(offset, dst, n, count) && count == n;
}

bool playback_manage_t::read_some(uint64_t offset, void* dst, size_t n, size_t& count) {
    count = 0;
    if (!file_.is_open() || offset > file_size_ || n > file_size_ - offset) return false;
    file_.seek(std::ios_base::beg, int64_t(offset));
    file_.read(dst, n, &count);
    return true;
}

void playback_manage_t::set_data_region(uint64_t start, uint64_t length) {
    data_start_ = start;
    data_end_ = start + length;
    cursor_ = start;
    window_length_ = 0;
    chain_.clear();
    chain_end_ = 0;
    start_time_ = 0;
    start_pending_ = true;
    readable_ = true;
}

void playback_manage_t::reset_reader() {
    file_.close();
    file_.clear();
    drop_window();
    valid_from_ = 0;
    chain_.clear();
    chain_.shrink_to_fit();
    readable_ = false;
    data_start_ = data_end_ = cursor_ = 0;
}

bool playback_manage_t::fill_window(uint64_t offset, size_t n, bool backward) {
    uint64_t start = offset;
    if (backward) {
        const uint64_t end = offset + n;
        start = end - data_start_ > k_window ? end - k_window : data_start_;
    }
    const uint64_t length = std::min<uint64_t>(k_window, data_end_ - start);
    // Reading forwards, what the window still holds from `start` on moves to the front instead
    // of being read from the file again.
    size_t carried = 0;
    if (!backward && window_length_ != 0 && start >= valid_from_ &&
        start < window_offset_ + window_length_)
        carried = size_t(window_offset_ + window_length_ - start);
    const unsigned char* carry_from = carried ? window_bytes() + (start - window_offset_) : nullptr;
    window_length_ = 0;
    // A block that slices still hold stays theirs (the last one frees it); the window moves on
    // to a new block. Held by the reader alone, it is loaded again.
    if (window_ == nullptr || !block_held_only_by(window_, window_holds_)) {
        read_block* fresh = block_create(k_window, k_window_holds);
        if (fresh == nullptr) return false;
        if (carried) std::memcpy(block_bytes(fresh), carry_from, carried);
        block_release(window_, window_holds_);
        window_ = fresh;
        window_holds_ = k_window_holds;
    } else if (carried) {
        std::memmove(window_bytes(), carry_from, carried);
    }
    unsigned char* bytes = window_bytes();
    // A block that comes back short (the file shrank while it is read) serves what it holds;
    // reading ends where the bytes end.
    size_t count = 0;
    if (length > carried &&
        !read_some(start + carried, bytes + carried, size_t(length - carried), count))
        return false;
    count += carried;
    std::memset(bytes + count, 0, k_block_slack);  // a decoder may read past the last frame
    if (start + count < offset + n) return false;
    window_offset_ = start;
    window_length_ = count;
    valid_from_ = start;
    return true;
}

bool playback_manage_t::in_window(uint64_t offset, size_t n) const {
    return window_length_ != 0 && offset >= valid_from_ &&
           offset - window_offset_ <= window_length_ &&
           n <= window_length_ - (offset - window_offset_);
}

unsigned char* playback_manage_t::window_bytes() const {
    return block_bytes(window_);
}

bool playback_manage_t::read_bytes(uint64_t offset, void* dst, size_t n) {
    if (!readable_ || offset < data_start_ || offset > data_end_ || n > data_end_ - offset)
        return false;
    if (n > k_block) return read_at(offset, dst, n);
    if (!in_window(offset, n) && !fill_window(offset, n, backward_)) return false;
    std::memcpy(dst, window_bytes() + (offset - window_offset_), n);
    return true;
}

bool playback_manage_t::read_body(uint64_t offset, void* dst, size_t n) {
    if (backward_ || n < k_direct_body || in_window(offset, n)) return read_bytes(offset, dst, n);
    if (!readable_ || offset < data_start_ || offset > data_end_ || n > data_end_ - offset)
        return false;
    // Reading forwards, a large body that runs past the window (one larger than the window:
    // smaller ones are slices) is not pulled through it: the part the window holds is copied,
    // the rest comes straight from the file into the frame's buffer, and the window is loaded
    // again at the next head.
    size_t held = 0;
    if (window_length_ != 0 && offset >= valid_from_ && offset < window_offset_ + window_length_) {
        held = size_t(window_offset_ + window_length_ - offset);
        std::memcpy(dst, window_bytes() + (offset - window_offset_), held);
    }
    return read_at(offset + held, static_cast<unsigned char*>(dst) + held, n - held);
}

bool playback_manage_t::read_head(uint64_t offset, head_t& h) {
    // A head the window holds is parsed where it lies.
    unsigned char copy[k_head_size_v3];
    const unsigned char* b = copy;
    if (in_window(offset, layout_.head_size))
        b = window_bytes() + (offset - window_offset_);
    else if (!read_bytes(offset, copy, layout_.head_size))
        return false;
    h.type = load_u32(b);
    if (layout_.time64) {
        h.time = load_u64(b + 4);
        h.length = load_u32(b + 12);
    } else {
        h.time = load_u32(b + 4);
        h.length = load_u32(b + 8);
    }
    return true;
}

bool playback_manage_t::fits(uint64_t offset, const head_t& h) const {
    if (h.length == 0 || h.length > k_max_frame_bytes || offset > data_end_) return false;
    return data_end_ - offset >= uint64_t(layout_.head_size) + h.length;
}

uint64_t playback_manage_t::record_end(uint64_t offset, const head_t& h) const {
    const uint64_t data = layout_.align == k_record_align_v3 ? round_up4(h.length) : h.length;
    return std::min(offset + layout_.head_size + data, data_end_);
}

bool playback_manage_t::aligned(uint64_t offset) const {
    return offset >= data_start_ && (offset - data_start_) % layout_.align == 0;
}

bool playback_manage_t::plausible_at(uint64_t offset) {
    head_t h;
    return aligned(offset) && offset < data_end_ && read_head(offset, h) &&
           h.type < k_plausible_types && fits(offset, h);
}

bool playback_manage_t::chain_holds(uint64_t offset, int depth) {
    head_t h;
    if (!plausible_at(offset) || !read_head(offset, h)) return false;
    uint64_t next = record_end(offset, h);
    for (int i = 0; i < depth; ++i) {
        if (next == data_end_) return true;
        if (!plausible_at(next) || !read_head(next, h)) return false;
        next = record_end(next, h);
    }
    return true;
}

int32_t playback_manage_t::delivered_type(uint32_t stored) const {
    if (!layout_.map_v3_types) return int32_t(stored);
    switch (stored) {
        case k_stored_key_first:
        case k_stored_key_more:
            return 1;
        case k_stored_audio_5:
        case k_stored_audio_6:
            return 2;
        default:
            return int32_t(stored);
    }
}

bool playback_manage_t::fill_frame(uint64_t offset, const head_t& h, bool with_data,
                                   playback_frame_info_* f) {
    f->type = delivered_type(h.type);
    f->length = int32_t(h.length);
    f->time_ms = h.time;
    f->data = nullptr;
    f->shown = true;
    if (with_data) {
        const size_t size = layout_.align == k_record_align_v3 ? round_up4(h.length) : h.length;
        char* data = backward_ ? nullptr : slice_record(offset, h.length, size);
        if (!data) {
            // The data is read over the buffer at once: only the padding after it is zeroed.
            data = static_cast<char*>(frame_alloc_filled(size, h.length));
            if (!data) return false;
            if (!read_body(offset + layout_.head_size, data, h.length)) {
                frame_free(data);
                return false;
            }
        }
        f->data = data;
    }
    if (start_pending_) {
        start_time_ = h.time;
        start_pending_ = false;
    }
    return true;
}

char* playback_manage_t::slice_record(uint64_t offset, size_t length, size_t padded) {
    const uint64_t span = uint64_t(layout_.head_size) + padded;
    if (layout_.head_size < k_slice_tag || span > k_window || offset + span > data_end_)
        return nullptr;
    // A record that straddles the window's end is loaded again from its head.
    if (!in_window(offset, size_t(span)) && !fill_window(offset, size_t(span), false))
        return nullptr;
    unsigned char* data = window_bytes() + (offset - window_offset_) + layout_.head_size;
    for (size_t i = length; i < padded; ++i) data[i] = 0;  // the padding as the writer meant it
    // The head becomes the slice's tag: the window's bytes up to the record's end are never
    // parsed again.
    valid_from_ = offset + span;
    if (window_holds_ == 1) {
        block_hold_more(window_, k_window_holds);
        window_holds_ += k_window_holds;
    }
    --window_holds_;
    return block_slice(window_, data);
}

bool playback_manage_t::walk_chain(uint64_t from, uint64_t to, std::vector<uint64_t>& starts,
                                   uint64_t* damaged_at) {
    starts.clear();
    if (from >= to) return false;
    // The walk runs forwards: the window is loaded from its start, so one load serves it.
    const bool was_backward = backward_;
    backward_ = false;
    struct restore {
        bool& flag;
        bool value;
        ~restore() { flag = value; }
    } restore_direction{backward_, was_backward};
    uint64_t s = from;
    head_t h;
    while (s < to) {
        if (!aligned(s) || !read_head(s, h) || h.type >= k_plausible_types || !fits(s, h)) {
            if (damaged_at) *damaged_at = s;
            return false;
        }
        starts.push_back(s);
        if (starts.size() > k_max_walk) return false;
        s = record_end(s, h);
    }
    return s == to;
}

bool playback_manage_t::find_start_code_back(uint64_t end, uint64_t& at) {
    unsigned char buf[k_scan_chunk];
    uint64_t hi = std::min(end, data_end_);
    while (hi >= data_start_ + 4) {
        const uint64_t lo = hi - data_start_ > k_scan_chunk ? hi - k_scan_chunk : data_start_;
        const size_t n = size_t(hi - lo);
        if (!read_bytes(lo, buf, n)) return false;
        for (size_t i = n - 3; i-- > 0;) {
            if (std::memcmp(buf + i, k_start_code, 4) == 0) {
                at = lo + i;
                return true;
            }
        }
        if (lo == data_start_) return false;
        hi = lo + 3;  // a code straddling the two chunks is seen by the next one
    }
    return false;
}

bool playback_manage_t::find_start_code_fwd(uint64_t from, uint64_t& at) {
    unsigned char buf[k_scan_chunk];
    uint64_t lo = std::max(from, data_start_);
    while (lo + 4 <= data_end_) {
        const size_t n = size_t(std::min<uint64_t>(k_scan_chunk, data_end_ - lo));
        if (!read_bytes(lo, buf, n)) return false;
        if (const void* p = memmem(buf, n, k_start_code, 4)) {
            at = lo + uint64_t(static_cast<const unsigned char*>(p) - buf);
            return true;
        }
        lo += n - 3;
    }
    return false;
}

int playback_manage_t::candidates_for(uint64_t code, uint64_t out[2]) const {
    int k = 0;
    const uint64_t with_info = uint64_t(layout_.head_size) + 16;
    const uint64_t plain = layout_.head_size;
    if (code >= data_start_ + plain && aligned(code - plain)) out[k++] = code - plain;
    if (code >= data_start_ + with_info && aligned(code - with_info)) out[k++] = code - with_info;
    return k;
}

bool playback_manage_t::find_prev_start(uint64_t pos, uint64_t& start) {
    if (pos <= data_start_ || pos > data_end_) return false;
    if (!chain_.empty()) {
        if (pos == chain_end_) {
            start = chain_.back();
            return true;
        }
        auto it = std::lower_bound(chain_.begin(), chain_.end(), pos);
        if (it != chain_.end() && *it == pos && it != chain_.begin()) {
            start = *(it - 1);
            return true;
        }
    }

    std::vector<uint64_t> walk;
    auto keep = [&]() {
        start = walk.back();
        if (!chain_.empty() && pos == chain_.front() &&
            walk.size() + chain_.size() <= k_max_chain) {
            walk.insert(walk.end(), chain_.begin(), chain_.end());
            chain_.swap(walk);  // chain_end_ stays: the proven run only grew backwards
        } else {
            chain_.swap(walk);
            chain_end_ = pos;
        }
        return true;
    };

    std::vector<uint64_t> points;
    sync_points_before(pos, points);
    for (uint64_t p : points)
        if (walk_chain(p, pos, walk, nullptr)) return keep();

    // No index entry leads here: look for a frame start by its start code, in both stored
    // layouts, and accept it only when the chain from it ends exactly at `pos`. Failing that,
    // a damaged record lies just before `pos`: the nearest sound run of records that leads up
    // to it gives the frame before the damage.
    const bool was_backward = backward_;
    backward_ = true;
    std::vector<uint64_t> sound_run;
    uint64_t damage = 0;
    uint64_t end = pos;
    uint64_t code = 0;
    bool found = false;
    for (size_t tried = 0;
         !found && tried < k_max_code_candidates && find_start_code_back(end, code); ++tried) {
        uint64_t c[2];
        const int k = candidates_for(code, c);
        for (int i = 0; i < k && !found; ++i) {
            if (c[i] >= pos) continue;
            uint64_t broke = pos;
            found = walk_chain(c[i], pos, walk, &broke);
            if (!found && sound_run.empty() && !walk.empty() && broke < pos) {
                sound_run = walk;
                damage = broke;
            }
        }
        end = code + 3;
    }
    backward_ = was_backward;
    if (found || walk_chain(data_start_, pos, walk)) return keep();
    if (sound_run.empty()) return false;
    start = sound_run.back();
    chain_.swap(sound_run);
    chain_end_ = damage;
    return true;
}

bool playback_manage_t::resync_forward(uint64_t from) {
    uint64_t scan = from + 1;
    uint64_t code = 0;
    while (find_start_code_fwd(scan, code)) {
        uint64_t c[2];
        const int k = candidates_for(code, c);
        for (int i = k; i-- > 0;) {  // the earlier candidate first
            head_t h;
            if (c[i] > from && read_head(c[i], h) && accepted(layout_.forward_types, h.type) &&
                chain_holds(c[i], 1)) {
                cursor_ = c[i];
                return true;
            }
        }
        scan = code + 1;
    }
    return false;
}

bool playback_manage_t::read_next_record(playback_frame_info_* frame, bool with_data) {
    if (!readable_ || !frame) return false;
    backward_ = false;
    for (;;) {
        if (cursor_ >= data_end_) return false;
        head_t h;
        if (!read_head(cursor_, h)) return false;
        if (h.length == 0) return false;  // the end mark
        if (!fits(cursor_, h)) {
            if (!resync_forward(cursor_)) return false;
            continue;
        }
        if (!accepted(layout_.forward_types, h.type)) {
            // A record of a type not delivered: skip it by its length when the next record
            // is sound, otherwise the head is damaged and the next frame start is searched.
            const uint64_t next = record_end(cursor_, h);
            if (h.type < k_plausible_types && (next == data_end_ || plausible_at(next))) {
                cursor_ = next;
                continue;
            }
            if (!resync_forward(cursor_)) return false;
            continue;
        }
        if (ends_reading(h)) return false;
        if (!fill_frame(cursor_, h, with_data, frame)) return false;
        cursor_ = record_end(cursor_, h);
        return true;
    }
}

bool playback_manage_t::read_prev_record(playback_frame_info_* frame, bool with_data) {
    if (!readable_ || !frame) return false;
    backward_ = true;
    uint64_t pos = cursor_;
    for (;;) {
        uint64_t s = 0;
        head_t h;
        if (!find_prev_start(pos, s) || !read_head(s, h)) return false;
        if (!accepted(layout_.backward_types, h.type) || h.length == 0) {
            pos = s;
            continue;
        }
        if (!fill_frame(s, h, with_data, frame)) return false;
        cursor_ = s;
        return true;
    }
}

uint64_t playback_manage_t::start_time_from_data() {
    if (start_pending_ && readable_) {
        head_t h;
        if (!read_head(data_start_, h) || !accepted(layout_.start_types, h.type) || h.length == 0)
            return 0;
        start_time_ = h.time;
        start_pending_ = false;
    }
    return start_time_;
}

void playback_manage_chained_t::describe(const unsigned char* header, uint32_t version,
                                         size_t name_at, size_t sn_at,
                                         record_file_desc* desc) const {
    std::memset(desc, 0, sizeof(*desc));
    desc->ver = version;
    desc->subver = 0;
    desc->video_fmt = int32_t(load_u32(header + off::video_fmt));
    desc->fps = load_u32(header + off::video_fps);
    desc->width = load_u32(header + off::video_width);
    desc->height = load_u32(header + off::video_height);
    desc->audio_fmt = int32_t(load_u32(header + off::audio_fmt));
    desc->audio_channels = load_u32(header + off::audio_channels);
    desc->audio_sample = load_u32(header + off::audio_sample);
    copy_text_field(desc->device_name, sizeof(desc->device_name),
                    reinterpret_cast<const char*>(header + name_at), k_text_field);
    copy_text_field(desc->device_sn, sizeof(desc->device_sn),
                    reinterpret_cast<const char*>(header + sn_at), k_text_field);
}
