// Readers of versions 1 and 2: no padding, no index; positioning goes by data size and then
// back to a frame start found by its start code.
#include <cctype>
#include <cstring>
#include <ctime>

#include "media/kxv_format.h"
#include "media/kxv_reader.h"

using namespace kxv;

namespace {

constexpr uint32_t types(std::initializer_list<uint32_t> list) {
    uint32_t mask = 0;
    for (uint32_t t : list) mask |= 1u << t;
    return mask;
}

bool digits(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isdigit(p[i])) return false;
    return true;
}

int number(const unsigned char* p, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

// "yyyy-MM-dd HH:mm:ss" (any one blank between date and time), read as local time.
bool parse_time_text(const unsigned char* p, size_t size, time_t& out) {
    if (size < 19) return false;
    if (!digits(p, 4) || p[4] != '-' || !digits(p + 5, 2) || p[7] != '-' || !digits(p + 8, 2) ||
        !std::isspace(p[10]) || !digits(p + 11, 2) || p[13] != ':' || !digits(p + 14, 2) ||
        p[16] != ':' || !digits(p + 17, 2))
        return false;
    std::tm tm{};
    tm.tm_year = number(p, 4) - 1900;
    tm.tm_mon = number(p + 5, 2) - 1;
    tm.tm_mday = number(p + 8, 2);
    tm.tm_hour = number(p + 11, 2);
    tm.tm_min = number(p + 14, 2);
    tm.tm_sec = number(p + 17, 2);
    tm.tm_isdst = -1;
    out = std::mktime(&tm);
    return out != time_t(-1);
}

}  // namespace

playback_manage_v1_t::playback_manage_v1_t(int version) : version_(version) {
    layout_.head_size = version == 1 ? k_head_size_v1 : k_head_size_v3;
    layout_.align = 1;
    layout_.time64 = version != 1;
    layout_.forward_types = types({0, 1, 2, 9});
    layout_.backward_types = types({0, 1, 2});
    layout_.start_types = layout_.forward_types;
    layout_.map_v3_types = false;
}

int32_t playback_manage_v1_t::open_file(const char* path, record_file_desc* desc) {
    if (!path || !desc) return k_err_argument;
    reset_reader();
    if (int32_t rc = open_and_size(path)) return rc;
    auto fail = [this](int32_t code) {
        reset_reader();
        return code;
    };
    if (file_size_ == 0) return fail(k_err_format);

    const uint32_t header_size = version_ == 1 ? k_header_size_v1 : k_header_size_v3;
    unsigned char header[k_header_size_v1];
    if (file_size_ < header_size || !read_at(0, header, header_size)) return fail(k_err_short);
    uint64_t data_length = file_size_ - header_size;
    if (data_length == 0) return fail(k_err_format);

    // Optional trailer: 32 bytes beginning "kxv", then the offset where the frame data ends.
    // Without one, the frames run to the end of the file.
    if (file_size_ >= uint64_t(header_size) + k_trailer_size) {
        unsigned char tail[k_trailer_size];
        if (!read_at(file_size_ - k_trailer_size, tail, sizeof(tail))) return fail(k_err_short);
        const uint64_t end = load_u32(tail + 32);
        if (end < file_size_ && std::memcmp(tail, "kxv", 3) == 0) {
            if (end <= header_size || end > file_size_ - k_trailer_size) return fail(k_err_format);
            data_length = end - header_size;
        }
    }

    describe(header, uint32_t(version_), version_ == 1 ? off_v1::device_name : off::device_name,
             version_ == 1 ? off_v1::device_sn : off::device_sn, desc);

    set_data_region(header_size, data_length);

    // Duration: the first of the header's texts (version 1), times (version 2) and seconds that
    // gives a value, else the frames themselves.
    uint64_t duration = 0;
    if (version_ == 1) {
        time_t start = 0, end = 0;
        if (parse_time_text(header + off_v1::start_text, off_v1::start_text_size, start) &&
            parse_time_text(header + off_v1::end_text, off_v1::end_text_size, end) && start < end)
            duration = uint64_t(end - start) * 1000;
    } else {
        const uint64_t first = load_u64(header + off::first_time);
        const uint64_t last = load_u64(header + off::last_time);
        if (last > first) duration = last - first;
    }
    if (duration == 0) duration = uint64_t(load_u32(header + off::duration_s)) * 1000;
    if (duration == 0) {
        head_t first;
        playback_frame_info_ last{};
        if (!read_head(data_start_, first)) return fail(k_err_format);
        cursor_ = data_end_;
        if (!read_prev_record(&last, false)) return fail(k_err_format);
        duration = last.time_ms > first.time ? last.time_ms - first.time : 0;
        cursor_ = data_start_;
        start_time_ = 0;
        start_pending_ = true;
    }
    desc->duration_ms = duration;
    return 0;
}

bool playback_manage_v1_t::set_position(double percent) {
    if (!(percent >= 0.0 && percent <= 100.0) || !readable_) return false;
    const uint64_t length = data_end_ - data_start_;
    const uint64_t at = percent_of(length, percent);
    cursor_ = data_start_ + at;
    resync();
    return true;
}

// Back from the cursor to the start of a video frame: found by its start code (right after the
// head, or after the 16-byte frame information), taken when the record and the two after it
// are sound. None: the cursor goes to the data start.
bool playback_manage_v1_t::resync() {
    if (!readable_) return false;
    const uint64_t pos = cursor_;
    uint64_t end = std::min(data_end_, pos + layout_.head_size + 16 + 4);
    uint64_t code = 0;
    for (size_t tried = 0; tried < 4096 && find_start_code_back(end, code); ++tried) {
        uint64_t c[2];
        const int k = candidates_for(code, c);
        for (int i = 0; i < k; ++i) {
            head_t h;
            if (c[i] <= pos && read_head(c[i], h) && (h.type == 0 || h.type == 1) &&
                chain_holds(c[i], 2)) {
                cursor_ = c[i];
                return true;
            }
        }
        end = code + 3;
    }
    cursor_ = data_start_;
    return false;
}
