#pragma once
// A simulated camera / recorder on loopback that speaks the device protocol: the login answer,
// framing in version 1 and 2, heartbeat answers, the command set (device information, live
// video and audio, talk, camera movement, alarm areas, record query, remote playback) with frame
// pushers, scripted answers and fault injection, and a recording of every frame it receives.
//
// Typical use in a test:
//
//     kx::sim::camera_config_t cfg;
//     cfg.ver = "1.0";                                  // the login answer selects version 1
//     kx::sim::camera_sim_t cam(cfg);                   // listening on 127.0.0.1:cam.port()
//     ... connect the device side to cam.port() ...
//     ASSERT_TRUE(cam.recorder().wait_count(0x502, 1, 2s));
//
// The camera runs on its own I/O thread from construction until stop() or destruction. All
// methods may be called from any thread. Each command is one small handler in a table keyed by
// the low 16 bits of the code; tests may replace or add handlers with on().
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/clip.h"
#include "sim/login.h"
#include "sim/recorder.h"
#include "sim/wire.h"

namespace kx::sim {

// How the camera answers the 0x60D login frame.
enum class login_reply_t {
    normal,      // status 0 and a body Message{UserName, UserType, Ver}
    status,      // header status login_status, no body
    empty_body,  // status 0, length 0 (the device then uses its built-in default answer)
    nul_body,    // status 0, a body of one NUL byte (an empty answer text)
    non_xml,     // status 0, a body that is not XML
    oversize,    // status 0, a valid answer padded to oversize_length (512 or more) bytes
    silence,     // read the login, never answer (the connection stays open)
    close,       // close the connection instead of answering
};

// How the camera answers heartbeats (0xA01).
enum class heartbeat_reply_t {
    status0,  // at once, status 0
    status1,  // at once, status 1
    none,     // never
    late,     // status 0 after heartbeat_delay
    // Status 0 to each heartbeat only once the next one has come in, whatever the clocks: the
    // phone sends a heartbeat at its tick, so the answer always comes after that tick.
    after_next,
};

// Wire faults the camera can produce, on demand (inject) or in place of a scripted answer.
enum class fault_t {
    none,
    bad_code_bits,     // a frame whose code has bits 24-30 set (0x7F000502)
    length_limit,      // a reply whose header announces exactly 0x1000000 bytes, sent in full
    length_over,       // a header announcing 0x1000001 bytes (nothing follows)
    two_in_one,        // the frame followed by a second frame (a heartbeat answer) in one write
    dribble,           // the frame with its header written one byte per write
    device_request,    // a request started by the device: 0x502, bit 31 clear, XML body
    unknown_reply_id,  // the frame with a reply id nobody gave (0x7FFFFFF0; v1: code 0x80000999)
    close_mid_body,    // the frame's header and half its body, then close
    short_v2_frame,    // a 0x102 video frame whose body is 8 bytes (shorter than frame info)
    close,             // close the connection
};

// A scripted answer to one command code, in place of the built-in answer.
struct answer_t {
    uint32_t status = 0;
    std::optional<std::string> body;  // raw body text (broken XML, hostile counts...)
    bool silent = false;              // send nothing back
    bool start_stream = true;         // stream commands: still push frames after the answer
    fault_t fault = fault_t::none;    // deliver the answer with this fault
    // Answer under this code (bit 31 set) in place of the request's own: a device that labels
    // its answer wrongly. The request is served as usual otherwise (a stream still runs).
    std::optional<uint16_t> answer_code = std::nullopt;
    // Keep the request unanswered until camera_sim_t::release_held: its answer (this script's,
    // or the built-in one with its stream) then goes as if the request came at that moment. A
    // device that answers after its caller gave up.
    bool held = false;
    // With held: the connection serves nothing it receives after this request until the request
    // is let go, and then serves it all in order. A device that does one command at a time and
    // is slow at this one; its streams push on meanwhile (a stop served late).
    bool blocks_later = false;
    // Served this long after it came, as if it came then (its answer, a stream it opens, a stop's
    // effect), while what the connection receives meanwhile is served at once: a device slow at
    // this one command (an open answered late, a stop served late). Not with held.
    std::chrono::milliseconds delay{0};
    // Stream opens: the stream starts at once and its answer follows this many of its messages
    // (a device that streams before it answers). With a refusing status the stream stops at the
    // answer.
    size_t messages_before_answer = 0;
    // Stream stops: the stop is answered (with this script's status) and the stream it names
    // goes on pushing until the connection closes, whatever is opened after it (a device that
    // says it stopped and does not). Stream opens that stream before a refusing answer: the
    // stream goes on so after the refusal (a device that streams what it said it would not).
    bool keeps_streaming = false;
};

struct channel_info_t {
    std::string name = "Camera";
    int video_support = 1;
    std::string video_name = "Main";
    int audio_support = 1;
    int audio_type = 5;  // G.711 A-law
    int sample = 8000;
    int audio_channels = 1;
    int talk_support = 1;
    int ptz_support = 1;
    bool present = true;  // false: no Channel%d element for this index
};

struct device_info_t {
    std::string dev_name = "Simulated camera";
    std::string dev_type = "IPC";
    std::string sn;  // empty: the camera's serial
    std::optional<std::string>
        total_channel;  // text in place of channels.size() ("-1", "1000", "")
    int alarm_in = 1, alarm_out = 1, sensor = 2, audio_mix = 0, web_port = 80;
    std::vector<channel_info_t> channels = {channel_info_t{}};
};

struct sensor_t {
    int id = 1;
    int type = 1;
};
struct area_t {
    int id = 1;
    std::string name = "Area";
    int emergency = 0;
    int channel = 0;
    std::optional<std::string> sensor_num;  // text in place of sensors.size() ("-5", "x")
    std::vector<sensor_t> sensors;
};
struct alarm_areas_t {
    std::string sn;  // empty: the camera's serial
    std::string dev_name = "Simulated camera";
    int area_started = 0;
    std::vector<area_t> areas;
};

struct record_file_t {
    std::string start_time = "2015-03-01 00:00:00";
    std::string end_time = "2015-03-01 00:10:00";
    std::string file_name = "rec0001.dat";
    std::optional<int> record_type = 7;  // nullopt: no RecordType attribute
    bool present = true;                 // false: leave FileInfo%d out (a gap in the numbering)
};
struct record_list_t {
    int channel = 0;                         // -1: echo the query's channel
    std::optional<std::string> total_count;  // text in place of files.size()
    std::string mon_reasult = "OK";          // the element is spelled "MonReasult" on the wire
    std::vector<record_file_t> files = {record_file_t{}};
};

// A frame source: the H.264 test clip (or a synthetic payload), and the pace.
struct video_t {
    int encoding = 1;  // the 0x101 answer's Video attributes
    int width = 320, height = 240, fps = 25, gop = 50;
    // Pushing: frames per second (0: back to back, as fast as the socket takes them).
    int push_fps = 25;
    // Synthetic frames of this many bytes in place of the clip (frame i begins with i as a
    // little-endian u32; key frames every gop frames). 0: the H.264 clip.
    size_t frame_bytes = 0;
    // Key frames larger than this go out as several 0x102 of type 1, as cameras send them (the
    // clip's key frames are about 4 KB). 0: whole frames (benchmarks of fixed frame sizes).
    size_t key_piece_bytes = 2048;
    size_t max_frames = 0;   // stop pushing after this many messages (0: endless, the clip loops)
    size_t close_after = 0;  // close the connection after this many messages (close mid-stream)
    std::string clip_path;   // empty: the clip built with the project (see sim/clip.h)
    // A clip encoded for this stream (its size, rate and group of pictures) in place of the
    // project's clip; set by use_main_and_sub_streams.
    std::optional<clip_params_t> clip;
};

// Live audio of a 400 Hz tone in the channel's format: type 0 raw 16-bit PCM, 2 Speex narrow
// band, 4 AAC-LC (ADTS frames of 128 ms), 5 G.711 A-law, 6 G.711 mu-law.
struct audio_t {
    int type = 5, sample = 8000, channels = 1;
    int push_fps = 50;         // one frame per 20 ms (AAC: 50 stands for its own 8 per second)
    size_t frame_bytes = 160;  // samples per 0x202 of G.711 and raw PCM
    size_t max_frames = 0;
};

struct playback_t {
    int video_format = 1, fps = 25, width = 320, height = 240;
    int audio_format = 5, audio_channels = 1, sample = 8000;
    long long continuous_time = 3600, basetime = 0;
    int push_fps = 0;        // 0: back to back
    size_t frames = 50;      // video frames before the 0x704 end signal
    size_t audio_every = 0;  // an audio frame after every n video frames (0: none)
    bool send_end = true;
    // The recorder also sends the end signal (0x704) when it is stopped, before the stop's
    // answer (for every stop, whether or not a playback ran).
    bool end_on_stop = false;
    // Frame f's time stamp is first_timestamp_ms + f * 1000 / fps: the recording's own clock,
    // the same in every open of it.
    uint64_t first_timestamp_ms = 1425168000000;  // 2015-03-01 00:00:00 UTC
    // Synthetic video frames of this many bytes in place of the clip (frame f begins with f as a
    // little-endian u32). 0: the clip.
    size_t frame_bytes = 0;
    // A key frame every n video frames in place of the clip's own (0: the clip's).
    size_t key_every = 0;
    // An open at PlayTime starts at the key frame at or before that second, as recorders do
    // (false: at the frame of that second).
    bool restart_at_key = false;
};

struct camera_config_t {
    std::string host = "127.0.0.1";  // loopback only
    uint16_t port = 0;               // 0: any free port (read it back with port())

    // Login.
    bool require_login = true;             // false: framing in `version` from the first byte
    std::string salt{default_login_salt};  // the device side's default salt
    std::string serial = "KXSIM0000001";
    std::string secret;          // the signed text (login key, or user + password); empty: serial
    bool check_login = true;     // check element order, Ver, Time and the digest
    uint32_t refuse_status = 1;  // the answer status when that check fails
    login_reply_t login_reply = login_reply_t::normal;
    // The login answer comes this late (a slow device or a long way round).
    std::chrono::milliseconds login_delay{0};
    // The login answer waits until camera_sim_t::release_held(code::login): a device as slow
    // as a test needs it to be.
    bool hold_login = false;
    uint32_t login_status = 5;               // for login_reply_t::status
    std::optional<std::string> ver = "2.0";  // nullopt: no Ver element
    size_t oversize_length = 600;
    int version = 0;  // framing after the login: 0 follows the Ver answered, or 1 / 2

    // Heartbeats.
    heartbeat_reply_t heartbeat = heartbeat_reply_t::status0;
    std::chrono::milliseconds heartbeat_delay{0};

    // Commands.
    std::map<uint16_t, answer_t> answers;  // scripted answers by low 16 bits of the code
    device_info_t device;
    alarm_areas_t alarm;
    record_list_t records;
    video_t video;
    // The video of one stream type (1 main, 2 sub) in place of `video`.
    std::map<int, video_t> stream_video;
    audio_t audio;
    playback_t playback;
};

// Stream type 1 as a 1280x720 and stream type 2 as a 640x360 H.264 clip of the moving test
// pattern (25 fps, a key frame every `gop` pictures, cut in pieces as cameras send them).
void use_main_and_sub_streams(camera_config_t& config, int frames = 50, int gop = 25);

class camera_session_t;

// A command handler: runs on the camera's I/O thread for each received frame of its code.
using command_handler_t = std::function<void(camera_session_t&, const received_frame_t&)>;

// One accepted connection, as handlers see it (only valid inside a handler).
class camera_session_t {
public:
    virtual ~camera_session_t() = default;
    virtual int id() const = 0;
    virtual int version() const = 0;  // 1 or 2 once framing runs
    virtual const camera_config_t& config() const = 0;
    // Answers the request: code | bit 31, the request's reply id (version 2).
    virtual void reply(const received_frame_t& request, uint32_t status, std::string body) = 0;
    // Sends one frame in the connection's framing, optionally shaped by a fault.
    virtual void send(header_t header, std::string body, fault_t fault = fault_t::none) = 0;
    virtual void send_raw(std::string bytes) = 0;
    virtual void close() = 0;
};

class camera_sim_t {
public:
    explicit camera_sim_t(camera_config_t config = {});
    ~camera_sim_t();
    camera_sim_t(const camera_sim_t&) = delete;
    camera_sim_t& operator=(const camera_sim_t&) = delete;

    uint16_t port() const;
    std::string host() const;
    // Stops listening, closes every connection and ends the I/O thread. Idempotent; afterwards
    // the actions below return false and update() and on() do nothing.
    void stop();

    // Configuration: a copy, and a change applied on the I/O thread (later frames see it).
    camera_config_t config() const;
    void update(const std::function<void(camera_config_t&)>& change);

    // Every frame received (login frames included) and every accept and close.
    frame_recorder_t& recorder();
    const frame_recorder_t& recorder() const;

    // Replaces (or adds) the handler of a code (low 16 bits).
    void on(uint16_t code, command_handler_t handler);

    // Actions on a live connection; connection -1 means the latest accepted one that is open.
    // They return false when there is no such connection.
    bool inject(fault_t fault, int connection = -1);
    bool send(header_t header, std::string body, int connection = -1);
    bool send_raw(std::string bytes, int connection = -1);
    bool close_connection(int connection = -1);
    // Stops / resumes every running pusher of the connection (the device goes quiet).
    bool set_silent(bool silent, int connection = -1);

    size_t open_connections() const;

    // Answers the requests of this code that a held script kept (the login that hold_login
    // kept), on every connection still open, in the order they came (and then what a blocking one
    // kept waiting behind it); returns how many.
    size_t release_held(uint16_t code);
    // Requests of this code held now, on every open connection.
    size_t held_count(uint16_t code) const;
    // Requests of this code whose delay (answer_t::delay) has not passed yet, on every open
    // connection.
    size_t delayed_count(uint16_t code) const;

    // The streams opened by a code (0x101, 0x201, 0x702): messages pushed in all since the
    // camera started, and how many such streams push now on every connection (one stopped by
    // its stop, its connection's close or its end does not).
    struct stream_stats_t {
        size_t pushed = 0;
        size_t running = 0;
    };
    stream_stats_t stream_stats(uint16_t code) const;

    // Serves a TCP connection made elsewhere (a socket a traversal punched) as if it had been
    // accepted. Takes the descriptor; false (and the descriptor closed) once stopped.
    bool adopt(int fd);

private:
    struct impl_t;
    std::unique_ptr<impl_t> impl_;
};

}  // namespace kx::sim
