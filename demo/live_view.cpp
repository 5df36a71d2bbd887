/*
 * Receives a channel's live stream, decodes it, records it and saves the last picture as a
 * snapshot. Frames enter through a callback into one viewer_t, while the watching thread prints
 * progress from its atomic counters and opens the recorder. Frames that come before the recorder
 * exists wait in a queue and are written first, so the file keeps the stream's order. The stream
 * is stopped and closed before the recording is completed and the snapshot written.
 */
#include "live_view.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "device_calls.h"
#include "report.h"
#include "snapshot.h"

namespace demo {
namespace {

using clock_type = std::chrono::steady_clock;

// Type 1 is the key frame the recording waits for; any type other than 0 and 1 is counted as
// audio.
bool is_video(uint16_t frame_type) {
    return frame_type == 0 || frame_type == 1;
}

// One frame kept until the recorder opens.
struct kept_frame_t {
    _FRAME_INFO info;
    std::vector<uint8_t> bytes;
};

// What the frame callback (on a device-side thread) shares with the watching thread.
struct viewer_t {
    std::atomic<long long> frames{0}, video_frames{0}, audio_frames{0}, bytes{0}, decoded{0};
    std::atomic<long long> record_errors{0};
    std::mutex lock;  // guards the decoder, the last picture and the recording
    void* decoder = nullptr;
    void* last_picture = nullptr;
    // The recording starts with the first key frame of the stream (it carries the parameter
    // sets). Frames arrive before the start call returns with the stream's description, which
    // the recorder needs: until then they are kept, from the first key frame on.
    bool recording_wanted = true;
    std::vector<kept_frame_t> kept;
    void* recorder = nullptr;
    uint32_t recorded_seconds = 0;
    bool recording_started = false;
    long long first_key_frame = -1;  // index in the stream of the first key frame, -1: none yet
    int first_record_error = 0;

    // Cleans up after early returns. The normal path stops the recorder itself and sets it to
    // null, so it is not stopped twice.
    ~viewer_t() {
        if (last_picture) yuv_release(last_picture);
        if (decoder) codec_video_close(decoder);
        if (recorder) local_record_stop(recorder);
    }

    // Call with the lock held, since first_record_error is a plain field. A failed write is
    // counted and only the first code is kept, so one bad frame does not end the recording.
    void write(_FRAME_DATA* f) {
        if (int rc = local_record_write(recorder, f, &recorded_seconds)) {
            if (record_errors.fetch_add(1, std::memory_order_relaxed) == 0) first_record_error = rc;
        }
    }

    // Call with the lock held. A frame is dropped before the first key frame or once recording was
    // given up, queued while there is no recorder, and written directly after that.
    void record(_FRAME_DATA* f, long long index) {
        if (!recording_wanted) return;
        if (!recording_started) {
            if (f->info.frame_type != 1) return;  // what comes before it cannot be decoded
            recording_started = true;
            first_key_frame = index;
        }
        if (recorder) return write(f);
        // The queue takes its own copy of the bytes, since they are written after this callback
        // has returned.
        const auto* data = static_cast<const uint8_t*>(f->data);
        kept.push_back({f->info, std::vector<uint8_t>(data, data + f->length)});
    }

    void on_frame(_FRAME_DATA* f) {
        // The count before this frame is its index, so the stream's first frame has index 0.
        const long long index = frames.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(f->length, std::memory_order_relaxed);
        std::lock_guard guard(lock);
        // Comes before the video test so that audio frames reach the file too.
        record(f, index);
        if (!is_video(f->info.frame_type)) {
            audio_frames.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        video_frames.fetch_add(1, std::memory_order_relaxed);
        void* picture = nullptr;
        if (decoder && f->length > 0 &&
            codec_video_decode_frame(decoder, f->data, static_cast<int>(f->length), &picture) ==
                0) {
            decoded.fetch_add(1, std::memory_order_relaxed);
            // The viewer owns one picture at a time, so the old one is released when a new one
            // replaces it.
            if (last_picture) yuv_release(last_picture);
            last_picture = picture;
        }
    }

    static void frame_fn(void* user, _FRAME_DATA* frame, int status) {
        if (status == 0 && frame) static_cast<viewer_t*>(user)->on_frame(frame);
    }
};

// The stream handle, stopped and closed when it goes.
struct stream_t {
    void* handle = nullptr;
    bool started = false;
    ~stream_t() {
        if (started) pu_stop_video(handle);
        if (handle) pu_close_video(handle);
    }
};

// On a terminal each call overwrites the same line and only the final one ends it; otherwise each
// call prints a line of its own. The rate is the average since the start: 50 video frames in 2.0 s
// show as 25.0 fps.
void progress(const viewer_t& v, double seconds, bool final_line) {
    static const bool tty = isatty(STDOUT_FILENO);
    const double fps = seconds > 0 ? v.video_frames.load() / seconds : 0;
    std::printf("%s  live %5.1f s  %5lld frames  %5.1f fps  %8.1f KiB  decoded %lld%s",
                tty ? "\r" : "", seconds, v.frames.load(), fps, v.bytes.load() / 1024.0,
                v.decoded.load(), tty && !final_line ? "" : "\n");
    std::fflush(stdout);
}

// Opens the recorder with the stream's description and writes the frames kept so far.
bool start_recording(viewer_t& v, const _OPEN_VIDEO_RES& res, const std::string& path) {
    _LOCAL_RECORD_PARAM param{};
    std::snprintf(param.file_name, sizeof param.file_name, "%s", path.c_str());
    param.video_fmt = res.encoding;
    param.video_fps = static_cast<uint32_t>(res.fps);
    param.video_width = static_cast<uint32_t>(res.width);
    param.video_height = static_cast<uint32_t>(res.height);
    param.audio_fmt = 5;  // the simulated channels speak G.711 A-law
    param.audio_channel = 1;
    param.audio_sample = 8000;
    std::snprintf(param.device_name, sizeof param.device_name, "%s", "live");
    // Held from opening the recorder until the queue is written. A frame arriving meanwhile waits
    // in on_frame, so it cannot overtake the queued ones.
    std::lock_guard guard(v.lock);
    if (int rc = local_record_start(&param, &v.recorder)) {
        v.recorder = nullptr;
        // Tells record to stop queueing; otherwise kept would grow for as long as the stream runs.
        v.recording_wanted = false;
        v.kept.clear();
        return failed("starting the local recording", rc);
    }
    for (kept_frame_t& k : v.kept) {
        _FRAME_DATA f{};
        f.info = k.info;
        f.length = static_cast<uint32_t>(k.bytes.size());
        f.data = k.bytes.data();
        v.write(&f);
    }
    v.kept.clear();
    return true;
}

}  // namespace

bool watch_live(session_t& s, const options_t& o, live_result_t& out) {
    viewer_t viewer;
    // Opened before the stream, because the callback uses the decoder as soon as frames flow.
    if (int rc = codec_video_open(1, &viewer.decoder)) return failed("opening the decoder", rc);

    _OPEN_VIDEO_PARAM param{};
    param.channel = static_cast<uint32_t>(o.channel);
    param.stream_type = 1;
    param.video_type = 1;
    param.frame_fn = &viewer_t::frame_fn;
    param.user = &viewer;
    // Declared after viewer and so destroyed first: on an early return the stream is closed while
    // the object its callback writes into still exists.
    stream_t stream;
    if (int rc = pu_open_video(s.handle(), &param, &stream.handle))
        return failed("opening live video", rc);
    _OPEN_VIDEO_RES res{};
    int rc = pu_start_video(stream.handle, &res);
    if (rc != 0) return failed("starting live video", rc);
    stream.started = true;
    std::printf("channel %u live: encoding %d  %dx%d  %d fps\n", res.channel, res.encoding,
                res.width, res.height, res.fps);

    const std::string recording = o.out_dir + "/live-ch" + std::to_string(o.channel) + ".kxv";
    bool ok = start_recording(viewer, res, recording);
    // The device is told that the stream is being recorded.
    if (ok && (rc = pu_send_stream_request(stream.handle)) != 0)
        ok = failed("the device did not take the stream request", rc);

    const auto start = clock_type::now();
    const auto until = start + std::chrono::seconds(o.live_seconds);
    // The time is checked between sleeps of 250 ms, so watching can run past the limit by about
    // one interval.
    for (auto now = start; now < until; now = clock_type::now()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        progress(viewer, std::chrono::duration<double>(clock_type::now() - start).count(), false);
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    if ((rc = pu_stop_video(stream.handle)) != 0) ok = failed("stopping live video", rc);
    // Cleared, like the handle below, so that the destructor does not stop or close the stream
    // again.
    stream.started = false;
    pu_close_video(stream.handle);
    stream.handle = nullptr;
    progress(viewer, seconds, true);

    std::lock_guard guard(viewer.lock);
    out.frames = viewer.frames.load();
    out.decoded = viewer.decoded.load();
    std::printf(
        "received %lld frames (%lld video, %lld audio), %.1f KiB; decoded %lld pictures "
        "(%.1f per second)\n",
        out.frames, viewer.video_frames.load(), viewer.audio_frames.load(),
        viewer.bytes.load() / 1024.0, out.decoded, out.decoded / seconds);
    if (out.frames == 0) ok = failed("no frame arrived", -1);
    if (viewer.recorder) {
        rc = local_record_stop(viewer.recorder);
        viewer.recorder = nullptr;
        if (viewer.record_errors.load() != 0) {
            ok = failed("recording frames", viewer.first_record_error);
            std::fprintf(stderr, "(%lld frames were not recorded)\n", viewer.record_errors.load());
        }
        if (rc != 0) {
            ok = failed("completing the local recording", rc);
        } else if (!viewer.recording_started) {
            ok = failed("recording: no key frame came", -1);
        } else {
            // Set only when the file was completed and a key frame had come. Frames that failed to
            // write do not prevent this, but they still make the step return false.
            out.recording = recording;
            std::printf("recorded %u s to %s, from the stream's first key frame (frame %lld)\n",
                        viewer.recorded_seconds, recording.c_str(), viewer.first_key_frame);
        }
    }
    if (!viewer.last_picture) return failed("snapshot: no picture was decoded", -1);
    const std::string path = o.out_dir + "/snapshot-ch" + std::to_string(o.channel) + ".bmp";
    if ((rc = write_snapshot(viewer.last_picture, path)) != 0)
        return failed("writing the snapshot", rc);
    YUV_PICTURE planes{};
    yuv_get_picture(viewer.last_picture, &planes);
    out.snapshot = path;
    std::printf("snapshot %ux%u written to %s\n", planes.width, planes.height, path.c_str());
    return ok;
}

}  // namespace demo
