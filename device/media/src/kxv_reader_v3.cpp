// Reader of version 3, the version the writer produces: padded records and a seek index.
#include <algorithm>
#include <cstring>

#include "media/kxv_format.h"
#include "media/kxv_reader.h"

using namespace kxv;

namespace {
constexpr uint32_t k_max_index_bytes = 64u << 20;  // 16 M entries: more than a year of video
}

playback_manage_v3_t::playback_manage_v3_t() {
    layout_.head_size = k_head_size_v3;
    layout_.align = k_record_align_v3;
    layout_.time64 = true;
    layout_.forward_types = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 5 | 1u << 6 | 1u << 9;
    layout_.backward_types = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 5 | 1u << 6;
    layout_.start_types = layout_.backward_types;
    layout_.map_v3_types = true;
}

playback_manage_v3_t::~playback_manage_v3_t() = default;

int32_t playback_manage_v3_t::open_file(const char* path, record_file_desc* desc) {
    if (!path || !desc) return k_err_argument;
    reset_reader();
    index_.clear();
    sorted_starts_.clear();
    if (int32_t rc = open_and_size(path)) return rc;
    auto fail = [this](int32_t code) {
        reset_reader();
        index_.clear();
        return code;
    };
    if (file_size_ == 0) return fail(k_err_format);

    unsigned char header[k_header_size_v3];
    if (file_size_ < k_header_size_v3 || !read_at(0, header, sizeof(header)))
        return fail(k_err_short);
    uint64_t data_length = file_size_ - k_header_size_v3;
    if (data_length == 0) return fail(k_err_format);

    describe(header, 3, off::device_name, off::device_sn, desc);

    // A recording that was never completed keeps both times 0 and does not open.
    const uint64_t first = load_u64(header + off::first_time);
    const uint64_t last = load_u64(header + off::last_time);
    if (last <= first) return fail(k_err_format);
    duration_ = last - first;
    desc->duration_ms = duration_;

    unsigned char size_field[4];
    if (data_length < 4 || !read_at(file_size_ - 4, size_field, 4)) return fail(k_err_short);
    const uint32_t index_bytes = load_u32(size_field);
    if (index_bytes >= file_size_) return fail(k_err_short);
    if (index_bytes % 4 != 0 || index_bytes > k_max_index_bytes ||
        data_length < uint64_t(index_bytes) + 4)
        return fail(k_err_format);
    std::vector<unsigned char> raw(index_bytes);
    if (index_bytes && !read_at(file_size_ - 4 - index_bytes, raw.data(), index_bytes))
        return fail(k_err_short);
    index_.resize(index_bytes / 4);
    for (size_t i = 0; i < index_.size(); ++i) index_[i] = load_u32(raw.data() + i * 4);
    data_length -= uint64_t(index_bytes) + 4;

    set_data_region(k_header_size_v3, data_length);
    for (uint32_t e : index_)
        if (e < data_length && e % k_record_align_v3 == 0)
            sorted_starts_.push_back(data_start_ + e);
    std::sort(sorted_starts_.begin(), sorted_starts_.end());
    sorted_starts_.erase(std::unique(sorted_starts_.begin(), sorted_starts_.end()),
                         sorted_starts_.end());
    return 0;
}

void playback_manage_v3_t::close_file() {
    reset_reader();
    index_.clear();
    sorted_starts_.clear();
}

// Entry k is the position of the recording time k x 3000 ms. An entry that points outside the
// frame data counts as 0; one that is no record start gives way to the entries before it. With
// no index at all the reading starts at the first frame.
bool playback_manage_v3_t::set_position(double percent) {
    if (!(percent >= 0.0 && percent <= 100.0) || !readable_) return false;
    const uint64_t target = percent_of(duration_, percent);
    cursor_ = data_start_;
    if (index_.empty()) return true;
    const uint64_t data_length = data_end_ - data_start_;
    size_t i = size_t(std::min<uint64_t>(target / k_index_interval_ms, index_.size() - 1));
    for (;;) {
        const uint64_t entry = index_[i] < data_length ? index_[i] : 0;
        const uint64_t at = data_start_ + entry;
        if (entry == 0 || chain_holds(at, 1)) {
            cursor_ = at;
            return true;
        }
        if (i == 0) return true;
        --i;
    }
}

void playback_manage_v3_t::sync_points_before(uint64_t pos, std::vector<uint64_t>& points) {
    auto it = std::lower_bound(sorted_starts_.begin(), sorted_starts_.end(), pos);
    for (int n = 0; n < 3 && it != sorted_starts_.begin(); ++n) points.push_back(*--it);
}
