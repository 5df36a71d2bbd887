#pragma once
// Talk-back (0x301 open, 0x302 microphone frames sent by the app, 0x303 close). A working
// command of the session; its response handler holds a reference on the command itself, so it
// stays alive until it is ended (command_detach).
#include <atomic>
#include <cstdint>

#include "protocol/commands/frame_data.h"
#include "protocol/port_command.h"
#include "runtime/callback.h"

struct PROTO_OPEN_TALK_REQ_ {
    uint32_t channel;
    uint32_t audio_type;
    uint32_t sample_rate;
    uint32_t audio_channels;
};

enum talk_state_t : int {
    talk_state_opening = 0,
    talk_state_open = 1,
    talk_state_closing = 2,
};

inline constexpr uint32_t k_code_open_talk = 0x301;
inline constexpr uint32_t k_code_talk_frame = 0x302;
inline constexpr uint32_t k_code_close_talk = 0x303;

class talk_command_t : public net::net_port_command_t {
public:
    using status_callback_t = bas::callback<void(int)>;

    // A new command (one reference for the creator): code 0x301 with Message{Channel, Audio
    // {Type, Sample, AudioChannel}}, state 0. Without a body it keeps code 0 (the session drops
    // it).
    static talk_command_t* create(const PROTO_OPEN_TALK_REQ_* request, status_callback_t opened);
    ~talk_command_t() override;

    void f_parse_response(net::net_port_header_t header, retained<buffer*> body);

    // One microphone frame: false (nothing sent) unless the talk is open and linked and the
    // frame has data. Version 2 (reply id not 0) sends the frame's 16-byte information first.
    bool send_frame(const PROTO_FRAME_DATA_* frame);
    // 0x303 when open and linked (the answer completes done); otherwise done gets 0x40900104.
    void close(status_callback_t done);
    // The talk has ended (its caller closed it): a close still waiting for the device's answer,
    // which no longer reaches the command, hears 0x40900104 at once. Any thread.
    void end_waiting_calls();

    // The caller gave up waiting for the open's answer and ends the talk next: the device is
    // sent the close (0x303) only once it has accepted the open, now or in an answer that comes
    // while the command still stands (after that, its port awaits the answer). A device that
    // refused the open, or never answered it, has opened nothing and is sent nothing.
    void abandon_open();

    std::atomic<int> state{talk_state_opening};

private:
    void close_abandoned();

    status_callback_t opened_;
    status_callback_t closed_;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> abandon_close_sent_{false};
};
