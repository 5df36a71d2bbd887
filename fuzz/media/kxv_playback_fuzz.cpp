// A ".kxv" recording from anywhere (the file is outside input): the reader of its version driven
// forwards, backwards and by position, then the playback engine over the same file, pulled or
// pushed without pacing, with positioning and stepping both ways.
//   input: op count (u8), ops (one byte each), the file's bytes
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "media/kxv_reader.h"
#include "media/local_playback.h"
#include "memory_file.h"
#include "quiet_log.h"

namespace {

using kx::fuzz::input_t;

// The low two bits of an op pick the operation, so the upper six are left to carry the position:
// 0x02 gives 0, 0x82 gives 32 * 100 / 63, about 50.8, and 0xFE gives 100.
double percent_of_op(uint8_t op) {
    return (op >> 2) * (100.0 / 63.0);  // 0 .. 100, both ends included
}

// Reads each byte up to the stated length, so a length past the real buffer shows under a memory
// checker; the volatile sink keeps the loop from being optimised away. It frees nothing.
void touch(const playback_frame_info_& f) {
    if (!f.data || f.length <= 0) return;
    volatile unsigned char sink = 0;
    for (int32_t i = 0; i < f.length; ++i) sink = sink ^ static_cast<unsigned char>(f.data[i]);
    (void)sink;
}

// Bit 0x80 of an op asks the reads for data as well, and bit 0x40 splits operation 3 into going
// back to the mark or setting it.
void drive_reader(const char* path, const std::vector<uint8_t>& ops) {
    record_file_desc desc{};
    int32_t error = 0;
    std::unique_ptr<playback_manage_t> reader = create_playback_manage(path, &desc, &error);
    if (!reader) return;
    (void)reader->get_start_time();
    // Taken before the first op, so that a seek always has a position the reader itself gave.
    uint64_t mark = reader->tell();
    for (uint8_t op : ops) {
        playback_frame_info_ f{};
        const bool with_data = op & 0x80;
        bool got = false;
        switch (op & 3) {
            case 0:
                // At most eight frames an op; a failed read ends only this op. Each frame is freed
                // and cleared before the next read, so no old pointer is touched or freed twice.
                for (int i = 0; i < 8 && (got = reader->read_next(&f, with_data)); ++i) {
                    touch(f);
                    kxv::frame_free(f.data);
                    f = {};
                }
                break;
            case 1:
                for (int i = 0; i < 8 && (got = reader->read_prev(&f, with_data)); ++i) {
                    touch(f);
                    kxv::frame_free(f.data);
                    f = {};
                }
                break;
            case 2:
                (void)reader->set_position(percent_of_op(op));
                break;
            case 3:
                if (op & 0x40) {
                    (void)reader->seek(mark);
                } else {
                    // Saved before the resync, so a later seek returns to where the reader stood
                    // ahead of it.
                    mark = reader->tell();
                    (void)reader->resync();
                }
                break;
        }
        (void)got;
    }
    reader->close_file();
}

// The engine pulled: frames in time order, positioning between the pulls.
void drive_pull(const char* path, const std::vector<uint8_t>& ops) {
    local_playback_impl engine;
    record_file_desc desc{};
    if (engine.init(path, &desc, PLAYBACK_MODE_PULL) != 0) return;
    for (uint8_t op : ops) {
        if ((op & 3) == 2) {
            engine.set_position(percent_of_op(op));
            continue;
        }
        // Operations 0, 1 and 3 all pull here, up to 16 frames each.
        for (int i = 0; i < 16; ++i) {
            playback_frame_info_ f{};
            if (!engine.get_one_frame(&f)) break;
            touch(f);
            kxv::frame_free(f.data);
        }
    }
    (void)engine.get_position();
    engine.uninit();
}

// The engine pushing at rate 0 (no pacing) until the end of the file, then stepping.
void drive_push(const char* path, const std::vector<uint8_t>& ops) {
    struct seen_t {
        std::mutex lock;
        std::condition_variable changed;
        bool ended = false;
    };
    // The callback holds its own reference, so the lock and the flag live as long as the callback
    // does.
    auto seen = std::make_shared<seen_t>();
    local_playback_impl engine;
    record_file_desc desc{};
    if (engine.init(path, &desc, PLAYBACK_MODE_PUSH) != 0) return;
    engine.set_recv([seen](playback_frame_info_* f) {
        if (!f) return;
        touch(*f);
        // No data and zero length is taken as the end of the file.
        if (f->length == 0 && !f->data) {
            std::lock_guard guard(seen->lock);
            seen->ended = true;
            seen->changed.notify_all();
        }
    });
    engine.set_rate(0);
    for (uint8_t op : ops) {
        switch (op & 3) {
            case 0: {
                {
                    // Cleared before the start, so an earlier end cannot satisfy the wait below
                    // nor a quick new one be lost. The inner scope drops the lock first, because
                    // the callback takes it too.
                    std::lock_guard guard(seen->lock);
                    seen->ended = false;
                }
                engine.start();
                std::unique_lock guard(seen->lock);
                // An end already flagged returns at once; without one, the ops go on after five
                // seconds.
                seen->changed.wait_for(guard, std::chrono::seconds(5), [&] { return seen->ended; });
                break;
            }
            case 1:
                // 0x05 steps backward, 0x01 forward.
                engine.step_frame(op & 4 ? DIRECTION_BACKWARD : DIRECTION_FORWARD);
                break;
            case 2:
                engine.set_position(percent_of_op(op));
                break;
            case 3:
                engine.pause();
                break;
        }
    }
    engine.uninit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_t in(data, size);
    // Between 0 and 16 ops: a count byte of 20 asks for 3.
    const std::string_view script = in.bytes(in.u8() % 17);
    const std::vector<uint8_t> ops(script.begin(), script.end());
    // Has to outlive the three drivers, which each open it anew by its path.
    const kx::fuzz::memory_file_t file(in.rest());
    if (!file.valid()) return 0;
    drive_reader(file.path(), ops);
    drive_pull(file.path(), ops);
    drive_push(file.path(), ops);
    return 0;
}
