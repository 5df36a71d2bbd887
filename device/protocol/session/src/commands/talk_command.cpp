#include "protocol/commands/talk_command.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "commands/command_support.h"
#include "protocol/command_detach.h"
#include "protocol/commands/locked_slot.h"
#include "protocol/commands/real_time_video_command.h"
#include "protocol/commands/request_body.h"
#include "protocol/xml_cursor.h"
#include "runtime/memory.h"

talk_command_t* talk_command_t::create(const PROTO_OPEN_TALK_REQ_* request,
                                       status_callback_t opened) {
    auto* c = bio_new_object<talk_command_t>();
    c->opened_ = std::move(opened);
    commands::bind_response(c);
    PROTO_OPEN_TALK_REQ_ req = request ? *request : PROTO_OPEN_TALK_REQ_{};
    xml_cursor doc;
    if (start_request(doc)) {
        add_child_int(doc, "Channel", static_cast<int>(req.channel));
        doc.new_child("Audio");
        doc.set_attribute_int("Type", static_cast<int>(req.audio_type));
        doc.set_attribute_int("Sample", static_cast<int>(req.sample_rate));
        doc.set_attribute_int("AudioChannel", static_cast<int>(req.audio_channels));
        doc.parent();
        finish_request(doc, k_code_open_talk, c->header_, c->body_);
    }
    return c;
}

talk_command_t::~talk_command_t() = default;

void talk_command_t::f_parse_response(net::net_port_header_t header, retained<buffer*>) {
    if (!alive()) return;
    if (header.status != 0) {
        const int st = state;
        // Keep the command alive through its own detach (the handler holds it).
        retained<talk_command_t*> self(this);
        // The call this answer completes is taken before the talk ends: a close that finds the
        // talk ended meanwhile (end_waiting_calls) then finds it gone and leaves the answer's
        // status to its caller.
        status_callback_t done;
        if (st == talk_state_opening)
            done = take_slot(lock_, opened_);
        else if (st == talk_state_closing)
            done = take_slot(lock_, closed_);
        net::command_detach(this);
        done(static_cast<int>(header.status));
        return;
    }
    const uint32_t code = net::code_of(header.code);
    if (code == k_code_open_talk && state == talk_state_opening) {
        state = talk_state_open;
        // Its caller stopped waiting before this answer: the device's speaker is held for no one.
        if (abandoned_) close_abandoned();
        take_slot(lock_, opened_)(0);
    } else if (code == k_code_close_talk) {
        retained<talk_command_t*> self(this);
        status_callback_t done = take_slot(lock_, closed_);  // before the end, as above
        net::command_detach(this);
        done(0);
    }
}

bool talk_command_t::send_frame(const PROTO_FRAME_DATA_* frame) {
    if (!frame || !frame->data || frame->length == 0) return false;
    if (!alive() || state != talk_state_open || !has_do_request()) return false;
    // The reply id was set before the port bound its sender (read above under the lock).
    const uint32_t reply_id = header_.reply_id;
    const uint32_t head = reply_id != 0 ? k_frame_info_size : 0;
    if (frame->length > net::k_max_body_length - head) return false;
    const uint32_t total = frame->length + head;
    char* block = static_cast<char*>(mem_alloc(total));
    if (!block) return false;
    if (head) std::memcpy(block, frame, k_frame_info_size);
    std::memcpy(block + head, frame->data, frame->length);
    buffer* b = buffer::create(block, static_cast<int>(total));
    if (!b) {
        mem_free(block);
        return false;
    }
    request(net::net_port_header_t{k_code_talk_frame, total, 0, reply_id}, b);
    buffer::release(b);
    return true;
}

void talk_command_t::close(status_callback_t done) {
    store_slot(lock_, closed_, std::move(done));
    if (alive() && has_do_request()) {
        state = talk_state_closing;
        request(net::net_port_header_t{k_code_close_talk, 0, 0, header_.reply_id}, nullptr);
        // Ended meanwhile: its answer will not reach it. Ended by that answer itself, which
        // came first, the answer has taken the call already and this finds nothing to end.
        if (!alive()) end_waiting_calls();
        return;
    }
    take_slot(lock_, closed_)(k_stream_not_linked);
}

void talk_command_t::end_waiting_calls() {
    take_slot(lock_, closed_)(k_stream_not_linked);
}

void talk_command_t::abandon_open() {
    abandoned_ = true;
    // Either this sees the acceptance or the answer's handler sees the abandonment (both are
    // sequentially consistent), and the close goes once.
    if (state == talk_state_open) close_abandoned();
}

void talk_command_t::close_abandoned() {
    if (abandon_close_sent_.exchange(true)) return;
    close(status_callback_t());
}
