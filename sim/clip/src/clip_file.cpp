#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "sim/clip.h"

namespace kx::sim {

namespace {
// Start of the NAL unit after a start code at pos (3 or 4 bytes), or npos.
size_t find_start_code(std::string_view s, size_t from, size_t& code_len) {
    for (size_t i = from; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0) {
            if (s[i + 2] == 1) {
                code_len = 3;
                return i;
            }
            if (i + 4 <= s.size() && s[i + 2] == 0 && s[i + 3] == 1) {
                code_len = 4;
                return i;
            }
        }
    }
    return std::string_view::npos;
}
}  // namespace

std::vector<clip_frame_t> split_access_units(std::string_view s) {
    std::vector<clip_frame_t> units;
    clip_frame_t current;
    bool has_slice = false;
    size_t len = 0;
    size_t pos = find_start_code(s, 0, len);
    while (pos != std::string_view::npos) {
        size_t next_len = 0;
        size_t next = find_start_code(s, pos + len, next_len);
        std::string_view nal =
            s.substr(pos, next == std::string_view::npos ? s.size() - pos : next - pos);
        int type = pos + len < s.size() ? (static_cast<unsigned char>(s[pos + len]) & 0x1F) : 0;
        bool is_slice = type == 1 || type == 5;
        bool starts_unit = type == 7 || type == 9 || type == 6 || (is_slice && has_slice);
        if (starts_unit && has_slice) {
            units.push_back(std::move(current));
            current = {};
            has_slice = false;
        }
        current.bytes.append(nal);
        if (is_slice) has_slice = true;
        if (type == 5) current.key = true;
        pos = next;
        len = next_len;
    }
    if (!current.bytes.empty()) units.push_back(std::move(current));
    return units;
}

std::vector<clip_frame_t> load_clip(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read clip " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto units = split_access_units(bytes.str());
    if (units.empty()) throw std::runtime_error("no H.264 access unit in " + path);
    return units;
}

const clip_params_t& default_clip_params() {
    static const clip_params_t params;
    return params;
}

std::string default_clip_path() {
    return KX_SIM_CLIP_FILE;
}

const std::vector<clip_frame_t>& default_clip() {
    static std::once_flag once;
    static std::vector<clip_frame_t> clip;
    std::call_once(once, [] {
        try {
            clip = load_clip(default_clip_path());
        } catch (const std::exception&) {
            clip = split_access_units(encode_test_clip(default_clip_params()));
        }
    });
    return clip;
}

namespace {

// One clip of the process's cache. The entries never move, so a clip handed out stays valid.
struct cached_clip_t {
    std::mutex encoding;  // held by the one caller encoding this clip
    std::atomic<bool> ready{false};
    std::vector<clip_frame_t> frames;
};

using clip_key_t = std::tuple<int, int, int, int, int, int>;

clip_key_t key_of(const clip_params_t& p) {
    return std::make_tuple(p.width, p.height, p.fps, p.frames, p.gop, p.bitrate_kbps);
}

// The cache's lock guards the map only, never an encode: a 1280x720 clip takes seconds on a
// loaded machine, and every camera asks for its clip on its own I/O thread at each stream start,
// so a camera needing a new size must not hold up every other camera's answers (logins, stream
// starts, frames) for that long.
cached_clip_t& cache_entry(const clip_params_t& p) {
    static std::mutex lock;
    static std::map<clip_key_t, std::unique_ptr<cached_clip_t>> clips;
    std::lock_guard guard(lock);
    auto& entry = clips[key_of(p)];
    if (!entry) entry = std::make_unique<cached_clip_t>();
    return *entry;
}

}  // namespace

const std::vector<clip_frame_t>& clip_for(const clip_params_t& p) {
    cached_clip_t& entry = cache_entry(p);
    if (entry.ready) return entry.frames;
    // Only callers of these very parameters wait for their encode; an encode that throws leaves
    // the entry to the next caller.
    std::lock_guard guard(entry.encoding);
    if (!entry.ready) {
        entry.frames = split_access_units(encode_test_clip(p));
        entry.ready = true;
    }
    return entry.frames;
}

bool clip_ready(const clip_params_t& p) {
    return cache_entry(p).ready;
}

}  // namespace kx::sim
