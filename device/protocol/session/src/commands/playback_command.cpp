#include "protocol/commands/playback_command.h"

#include <mutex>
#include <utility>

#include "commands/command_support.h"
#include "protocol/command_detach.h"
#include "protocol/commands/locked_slot.h"
#include "protocol/commands/request_body.h"
#include "protocol/commands/stream_frame.h"
#include "protocol/xml_cursor.h"

namespace {

constexpr uint32_t k_session_failure = 0x40900100;

// Reads one attribute into the answer and its copy.
void read_attribute(xml_cursor& e, const char* name, int32_t& field, int32_t& copy) {
    field = e.get_attribute_int(name, -1);
    copy = field;
}

void read_int64(xml_cursor& root, const char* name, int64_t& field, int64_t& copy) {
    xml_cursor e(root);
    if (!e.first_child(name)) return;
    field = e.get_int64(-1);
    copy = field;
}

bool build_open_request(const PROTO_PLAYBACK_REQ_& req, net::net_port_header_t& header,
                        retained<buffer*>& body) {
    xml_cursor doc;
    if (!start_request(doc)) return false;
    add_child_int(doc, "Channel", req.channel);
    add_child_text(doc, "FileName", req.file_name);
    add_child_int64(doc, "PlayTime", req.play_time);
    add_child_int(doc, "PlayMode", req.play_mode);
    add_child_int64(doc, "StartTime", req.start_time);
    add_child_int64(doc, "EndTime", req.end_time);
    add_child_text(doc, "Key", req.key);
    add_child_int(doc, "FrameType", req.frame_type);
    return finish_request(doc, k_code_playback, header, body);
}

}  // namespace

bool is_playback_audio(const PROTO_FRAME_DATA_& frame, bool version1) {
    if (frame.info_word == 4) return true;
    // Version-1 frames carry info word 3 whatever they hold: the frame type tells audio.
    if (!version1) return false;
    switch (frame.frame_type) {
        case 5:
        case 6:
        case 7:
        case 8:
        case 10:
        case 11:
        case 12:
            return true;
        default:
            return false;
    }
}

uint16_t playback_audio_frame_type(int32_t audio_format) {
    static constexpr uint16_t k_types[] = {5, 8, 6, 10, 7, 11, 12};
    if (audio_format < 0 || audio_format > 6) return 100;
    return k_types[audio_format];
}

void parse_playback_answer(const char* text, PROTO_PLAYBACK_RESP_& r, PROTO_PLAYBACK_RESP_& copy) {
    if (!text) return;
    xml_cursor doc;
    if (doc.decode(text) != 0) return;
    doc.root();
    xml_cursor video(doc);
    if (video.first_child("Video")) {
        read_attribute(video, "Format", r.video_format, copy.video_format);
        read_attribute(video, "Fps", r.fps, copy.fps);
        read_attribute(video, "Weight", r.width, copy.width);  // the wire's spelling of the width
        read_attribute(video, "Height", r.height, copy.height);
    }
    xml_cursor audio(doc);
    if (audio.first_child("Audio")) {
        read_attribute(audio, "Format", r.audio_format, copy.audio_format);
        read_attribute(audio, "Channel", r.audio_channels, copy.audio_channels);
        read_attribute(audio, "Sample", r.sample_rate, copy.sample_rate);
    }
    // Both are children of the root.
    read_int64(doc, "ContinuousTime", r.continuous_time, copy.continuous_time);
    read_int64(doc, "Basetime", r.basetime, copy.basetime);
}

playback_command_t* playback_command_t::create(const PROTO_PLAYBACK_REQ_* request,
                                               reply_callback_t reply, frame_callback_t frames) {
    auto* c = bio_new_object<playback_command_t>();
    c->reply_ = std::move(reply);
    c->frames_ = std::move(frames);
    commands::bind_response(c);
    PROTO_PLAYBACK_REQ_ req{};
    if (request) req = *request;
    // The texts are the caller's: each stays within its field.
    req.file_name[sizeof req.file_name - 1] = '\0';
    req.key[sizeof req.key - 1] = '\0';
    c->channel = req.channel;
    c->request_ = req;
    c->position_.opened(req.play_time);
    build_open_request(req, c->header_, c->body_);
    return c;
}

playback_command_t::~playback_command_t() = default;

playback_command_t::status_callback_t* playback_command_t::control_slot(uint32_t code) {
    switch (code) {
        case 0x707:
            return &control_[0];
        case 0x708:
            return &control_[1];
        case 0x709:
            return &control_[2];
        case 0x710:
            return &control_[3];
        default:
            return nullptr;
    }
}

void playback_command_t::f_parse_response(net::net_port_header_t header, retained<buffer*> body) {
    if (header.status >= k_session_failure) {
        const int s = static_cast<int>(header.status);
        const int st = state;
        if (st == playback_state_opening) {
            retained<playback_command_t*> self(this);
            net::command_detach(this);
            take_slot(lock_, reply_)(PROTO_PLAYBACK_RESP_{}, s);
        } else if (st == playback_state_stop_sent) {
            take_slot(lock_, stop_done_)(s);
        } else if (st >= 2 && st <= 5) {
            state = playback_state_open;
            take_slot(lock_, control_[st - 2])(s);
        } else if (st == playback_state_open) {
            prepare_resume();
            deliver(false, nullptr, s);
        }
        return;
    }
    const uint32_t code = net::code_of(header.code);
    switch (code) {
        case k_code_playback:
            on_answer(header, body);
            return;
        case k_code_playback_frame:
            on_frame(header, body);
            return;
        case k_code_playback_end: {
            // A recording ends once, however often the device says so (an open sent again
            // after a lost connection may end it a second time).
            if (ended_.exchange(true)) return;
            PROTO_FRAME_DATA_ none{};
            deliver(true, &none, 0);
            return;
        }
        case k_code_playback_stop:
            take_slot(lock_, stop_done_)(static_cast<int>(header.status));
            return;
        default:
            if (status_callback_t* slot = control_slot(code)) {
                state = playback_state_open;
                take_slot(lock_, *slot)(static_cast<int>(header.status));
            }
            return;
    }
}

void playback_command_t::on_answer(const net::net_port_header_t& header,
                                   const retained<buffer*>& body) {
    state = playback_state_open;
    PROTO_PLAYBACK_RESP_ answer{};
    const char* text = first_run(body).data;
    parse_playback_answer(text, answer, answer_copy);
    const int status = commands::answer_status(header.status, text);
    // A refused or unreadable open ends the playback for its caller: no frame is handed on.
    if (status != 0) gate.shut();
    if (header.status == 0) {
        accepted_ = true;
        // Its caller stopped waiting before this answer: the device plays for no one.
        if (abandoned_) stop_abandoned();
    }
    take_slot(lock_, reply_)(answer, status);
}

void playback_command_t::abandon_open() {
    abandoned_ = true;
    // Either this sees the acceptance or the answer's handler sees the abandonment (both
    // flags are sequentially consistent), and the stop goes once.
    if (accepted_) stop_abandoned();
}

// Whether a stop went out is its own flag, not the state: frames the recorder still sends after a
// stop (a recorder that serves it late plays on meanwhile) set the state back to playing, and the
// close would then stop the playback a second time.
void playback_command_t::stop_before_close() {
    if (!alive() || ended_ || stop_sent_) return;
    stop(status_callback_t());
}

void playback_command_t::stop_abandoned() {
    if (abandon_stop_sent_.exchange(true)) return;
    stop(status_callback_t());
}

void playback_command_t::on_frame(const net::net_port_header_t& header,
                                  const retained<buffer*>& body) {
    state = playback_state_open;
    stream_frame_t made;
    body_run_t run = first_run(body);
    if (header.reply_id == 0) {
        if (!made.with_local_info(static_cast<uint16_t>(channel), 3, 1,
                                  static_cast<uint16_t>(header.status & 0xFFFF), run, scratch_))
            return;
    } else if (run.data && !made.from_device(run)) {
        return;  // shorter than its own frame information: not a frame
    }
    const bool audio = made.frame.data && is_playback_audio(made.frame, header.reply_id == 0);
    if (audio) made.frame.frame_type = playback_audio_frame_type(answer_copy.audio_format);
    if (made.frame.data) {
        playback_frame_facts_t facts;
        facts.stamped = header.reply_id != 0;
        facts.timestamp_ms = made.frame.timestamp;
        facts.audio = audio;
        facts.key = !audio && made.frame.frame_type == 1;
        facts.fps = answer_copy.fps;
        if (!position_.admit(facts)) return;  // handed on before the connection was lost
    }
    deliver(false, &made.frame, 0);
}

void playback_command_t::deliver(bool end, PROTO_FRAME_DATA_* frame, int status) {
    gate.pass([&] { copy_slot(lock_, frames_)(end, frame, status); });
}

void playback_command_t::prepare_resume() {
    const int64_t second = position_.resume_second();
    if (second < 0) return;  // nothing handed on, or no place known: as first asked
    net::net_port_header_t h{};
    retained<buffer*> body;
    PROTO_PLAYBACK_REQ_ req = request_;
    req.play_time = second;
    if (!build_open_request(req, h, body)) return;
    header_.length = h.length;
    body_ = std::move(body);
    position_.opened(second);
}

// A stop is reported at once: a recorder that answers late, or never, must not hold the caller,
// and its answer (which finds the callback empty) tells nothing the caller needs.
void playback_command_t::stop(status_callback_t done) {
    store_slot(lock_, stop_done_, std::move(done));
    if (!alive()) {
        take_slot(lock_, stop_done_)(k_stream_not_linked);
        return;
    }
    state = playback_state_stop_sent;
    stop_sent_ = true;
    request(net::net_port_header_t{k_code_playback_stop, 0, 0, header_.reply_id}, nullptr);
    take_slot(lock_, stop_done_)(0);
}
