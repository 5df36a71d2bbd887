#pragma once
// Remote playback of a recording the device holds (0x702; follow-ups 0x703 frame, 0x704 end of
// the recording, 0x705 stop, 0x707 to 0x710 control answers). A working command of the session
// that stays open after its answer; its response handler holds a reference on the command
// itself until the command is ended (command_detach).
#include <atomic>
#include <cstdint>

#include "protocol/commands/delivery_gate.h"
#include "protocol/commands/frame_data.h"
#include "protocol/commands/playback_position.h"
#include "protocol/commands/stream_frame.h"
#include "protocol/port_command.h"
#include "runtime/callback.h"

struct PROTO_PLAYBACK_REQ_ {
    int32_t channel;
    char file_name[260];
    int64_t play_time;
    int32_t play_mode;
    int64_t start_time;
    int64_t end_time;
    char key[512];
    int32_t frame_type;
};

struct PROTO_PLAYBACK_RESP_ {
    int32_t video_format;
    int32_t fps;
    int32_t width;
    int32_t height;
    int32_t audio_format;
    int32_t audio_channels;
    int32_t sample_rate;
    int64_t continuous_time;
    int64_t basetime;
};

enum playback_state_t : int {
    playback_state_opening = 0,
    playback_state_stop_sent = 1,
    playback_state_open = 6,  // 2 to 5 wait for the control answers 0x707 to 0x710
};

inline constexpr uint32_t k_code_playback = 0x702;
inline constexpr uint32_t k_code_playback_frame = 0x703;
inline constexpr uint32_t k_code_playback_end = 0x704;
inline constexpr uint32_t k_code_playback_stop = 0x705;

class playback_command_t : public net::net_port_command_t {
public:
    using reply_callback_t = bas::callback<void(PROTO_PLAYBACK_RESP_, int)>;
    using frame_callback_t = bas::callback<void(bool, PROTO_FRAME_DATA_*, int)>;
    using status_callback_t = bas::callback<void(int)>;

    // A new command (one reference for the creator) with the open request as body, state 0.
    static playback_command_t* create(const PROTO_PLAYBACK_REQ_* request, reply_callback_t reply,
                                      frame_callback_t frames);
    ~playback_command_t() override;

    void f_parse_response(net::net_port_header_t header, retained<buffer*> body);

    // Sends 0x705; done gets the device's answer (or the session's failure). On an ended or
    // unlinked command done gets 0x40900104 at once.
    void stop(status_callback_t done);

    // The caller gave up on the open (its answer was unreadable, or did not come in time) and
    // ends the playback next: the device is sent the stop (0x705) only once it has accepted the
    // open (an answer with status 0, readable or not), now or when that answer comes while the
    // command still stands. A device that refused the open, or never answered it, plays nothing
    // and is sent nothing.
    void abandon_open();

    // The caller closes the playback: one the device still plays (no stop sent, its end not come)
    // is sent the stop (0x705), so that closing without a stop first leaves nothing playing.
    // Before command_detach; any thread.
    void stop_before_close();

    std::atomic<int> state{playback_state_opening};
    int32_t channel = 0;
    // The last open answer's values (only the audio format is read: it labels audio frames).
    PROTO_PLAYBACK_RESP_ answer_copy{};
    // The door to the caller's frame callback; a stop or close shuts it.
    delivery_gate_t gate;

private:
    void on_answer(const net::net_port_header_t& header, const retained<buffer*>& body);
    void on_frame(const net::net_port_header_t& header, const retained<buffer*>& body);
    status_callback_t* control_slot(uint32_t code);
    // Hands a frame, the end of the recording or a failure to the frame callback through the
    // gate.
    void deliver(bool end, PROTO_FRAME_DATA_* frame, int status);
    // The connection was lost while playing: the session will send the open again once it has
    // logged in again; it then asks for the second of the last video frame handed on, and frames
    // already handed on are not handed on again.
    void prepare_resume();

    // The open request, kept for a resume; where the playback stands; whether its end was
    // handed on.
    PROTO_PLAYBACK_REQ_ request_{};
    playback_position_t position_;
    std::atomic<bool> ended_{false};
    // A stop (0x705) went out for it: the state says so only until the next frame or answer.
    std::atomic<bool> stop_sent_{false};
    // The device accepted the open; the caller abandoned it; the stop of an abandoned open went.
    std::atomic<bool> accepted_{false};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> abandon_stop_sent_{false};
    void stop_abandoned();

    status_callback_t stop_done_;
    status_callback_t control_[4];  // 0x707, 0x708, 0x709, 0x710
    reply_callback_t reply_;
    frame_callback_t frames_;
    frame_scratch_t scratch_;  // version-1 frames are made here
};

// Reads a 0x702 answer body into r (and the command's answer copy): a missing element leaves
// 0, a missing attribute of a present element gives -1.
void parse_playback_answer(const char* text, PROTO_PLAYBACK_RESP_& r, PROTO_PLAYBACK_RESP_& copy);

// Whether a playback frame holds audio: info word 4, or on a version-1 session (whose frames
// all carry info word 3) an audio frame type (5 to 8, 10 to 12).
bool is_playback_audio(const PROTO_FRAME_DATA_& frame, bool version1);

// The frame type of a playback audio frame, from the recording's audio format.
uint16_t playback_audio_frame_type(int32_t audio_format);
