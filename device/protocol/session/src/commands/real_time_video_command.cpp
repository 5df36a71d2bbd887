#include "protocol/commands/real_time_video_command.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "commands/command_support.h"
#include "protocol/command_codes.h"
#include "protocol/command_detach.h"
#include "protocol/commands/request_body.h"
#include "protocol/commands/stream_frame.h"
#include "protocol/xml_cursor.h"

namespace {

// Statuses of this size and more are failures that the session or the port reports.
constexpr uint32_t k_session_failure = 0x40900100;

}  // namespace

PROTO_OPEN_RTV_RESP_ parse_rtv_answer(const retained<buffer*>& body) {
    PROTO_OPEN_RTV_RESP_ r{};
    body_run_t run = first_run(body);
    if (!run.data) return r;
    // The port's body block ends in a NUL of its own, so the run reads as a C string.
    xml_cursor doc;
    if (doc.decode(run.data) != 0) return r;
    doc.root();
    xml_cursor channel(doc);
    if (channel.first_child("Channel")) r.channel = channel.get_int(0);
    xml_cursor video(doc);
    if (video.first_child("Video")) {
        r.encoding = video.get_attribute_int("Encoding", 0);
        r.width = video.get_attribute_int("ImageWidth", 0);
        r.height = video.get_attribute_int("ImageHeight", 0);
        r.fps = video.get_attribute_int("Fps", 0);
        r.gop = video.get_attribute_int("GopSize", 0);
    }
    return r;
}

real_time_video_command_t* real_time_video_command_t::create(PROTO_OPEN_RTV_REQ_ key,
                                                             reply_callback_t reply,
                                                             frame_callback_t frames) {
    auto* c = bio_new_object<real_time_video_command_t>();
    c->key = key;
    c->reply_ = std::move(reply);
    c->frames_ = std::move(frames);
    xml_cursor doc;
    if (start_request(doc)) {
        add_child_int(doc, "Channel", static_cast<int>(key.channel));
        add_child_int(doc, "StreamType", static_cast<int>(key.stream_type));
        add_child_int(doc, "VideoType", static_cast<int>(key.video_type));
        finish_request(doc, net::k_code_open_video, c->header_, c->body_);
    }
    return c;
}

real_time_video_command_t::~real_time_video_command_t() = default;

// --- link -------------------------------------------------------------------------------

void real_time_video_command_t::mark_linked(bool ok) {
    {
        std::lock_guard guard(link_lock_);
        link_state_ = ok ? 1 : 2;
    }
    link_changed_.notify_all();
}

bool real_time_video_command_t::wait_linked(int64_t ms) {
    std::unique_lock guard(link_lock_);
    link_changed_.wait_for(guard, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                           [this] { return link_state_ != 0; });
    return link_state_ == 1 && has_do_request();
}

// --- stream operations --------------------------------------------------------------------

void real_time_video_command_t::start(reply_callback_t reply) {
    open_status = 0;
    store_slot(lock_, reply_, std::move(reply));
    start_pending = !shared_role;
    gate.open();
    running = true;
    request_kind = rtv_kind_start;
    // A shared stream is sent by its port (and again by update_running); a user stream asks
    // the session.
    if (shared_role) return;
    request(header_, nullptr);
    // Closed before the request could go (nothing was sent): the close's own answer to waiting
    // calls may have come before this start waited.
    if (!alive()) end_waiting_calls();
}

void real_time_video_command_t::end_waiting_calls() {
    if (shared_role) return;
    if (start_pending.exchange(false)) take_reply()(PROTO_OPEN_RTV_RESP_{}, k_stream_not_linked);
    take_close_callback()(static_cast<unsigned>(k_stream_not_linked));
    take_stream_request_callback()(static_cast<unsigned>(k_stream_not_linked));
}

void real_time_video_command_t::send_stream_request(status_callback_t done) {
    store_slot(lock_, stream_request_done_, std::move(done));
    xml_cursor doc;
    net::net_port_header_t h{};
    retained<buffer*> body;
    if (start_request(doc)) {
        add_child_int(doc, "Channel", static_cast<int>(key.channel));
        add_child_int(doc, "StreamType", static_cast<int>(key.stream_type));
        finish_request(doc, net::k_code_video_stream_request, h, body);
    }
    h.code = net::k_code_video_stream_request;
    h.reply_id = header_.reply_id;
    request_kind = rtv_kind_request;
    request(h, body.get());
    open_status = 0;
    if (!shared_role && !alive()) end_waiting_calls();
}

void real_time_video_command_t::close_stream(status_callback_t done) {
    store_slot(lock_, close_done_, std::move(done));
    running = false;
    if (shared_role) {
        cached_answer.reset();
        answer_ready = false;
    }
    request_kind = rtv_kind_close;
    request(net::net_port_header_t{net::k_code_close_video, 0, 0, header_.reply_id}, nullptr);
    if (!shared_role && !alive()) end_waiting_calls();
}

// --- shared stream, on the session strand ---------------------------------------------------

void real_time_video_command_t::resend_open() {
    device_closed = false;
    cached_answer.reset();
    answer_ready = false;
    request(header_, body_.get());
}

void real_time_video_command_t::update_running() {
    if (any_user_running()) {
        if (!running) {
            close_withheld = false;  // the open still waits for its answer, now for a user
            start(reply_callback_t());
            if (device_closed && has_do_request()) resend_open();
        }
        return;
    }
    if (running) {
        if (withhold_close_until_answer()) return;
        const bool sent = has_do_request();
        close_stream(status_callback_t());
        if (sent) device_closed = true;
    }
}

void real_time_video_command_t::answer_user(real_time_video_command_t* user,
                                            const PROTO_OPEN_RTV_RESP_& answer, int status) {
    if (!user->start_pending.exchange(false)) return;
    if (status != 0) user->running = false;  // a failed start leaves nothing running
    reply_callback_t reply = user->take_reply();
    reply(answer, status);
}

void real_time_video_command_t::deliver_answer(real_time_video_command_t* user) {
    if (!user->start_pending) return;
    if (open_status != 0) {
        answer_user(user, PROTO_OPEN_RTV_RESP_{}, open_status);
    } else if (answer_ready) {
        user->request_kind = rtv_kind_done;
        answer_user(user, parse_rtv_answer(cached_answer), 0);
    }
}

void real_time_video_command_t::on_response(net::net_port_header_t header, retained<buffer*> body) {
    if (header.status >= k_session_failure) {
        error_pass(header.status);
        return;
    }
    switch (net::code_of(header.code)) {
        case net::k_code_open_video:
            answer_pass(header.status, std::move(body));
            return;
        case net::k_code_video_frame:
            frame_pass(header, body);
            return;
        default:
            return;  // the device's answers to 0x103 and 0x104
    }
}

void real_time_video_command_t::answer_pass(uint32_t header_status, retained<buffer*> body) {
    cached_answer.reset();
    answer_ready = false;
    // An answer that says 0 but cannot be read is a failure like a refusal.
    const auto status =
        static_cast<uint32_t>(commands::answer_status(header_status, first_run(body).data));
    if (status == 0) {
        // An answer without a body is still an answer: its record reads all zero.
        cached_answer = std::move(body);
        answer_ready = true;
        request_kind = rtv_kind_done;
    } else if (header_status == 0 && has_do_request()) {
        // The device said yes but its answer cannot be read: it streams all the same, so it is
        // told to stop (0x103), and the next start opens the stream again.
        close_stream(status_callback_t());
        device_closed = true;
    } else {
        running = false;
        device_closed = true;
    }
    open_status = static_cast<int>(status);
    for (size_t i = 0; i < user_streams.size(); ++i) deliver_answer(user_streams[i]);
    // Accepted late, after every user stream stopped: the device streams for no one.
    if (close_due_after_answer(answer_ready)) {
        close_stream(status_callback_t());
        device_closed = true;
    }
}

void real_time_video_command_t::frame_pass(const net::net_port_header_t& header,
                                           const retained<buffer*>& body) {
    stream_frame_t made;
    body_run_t run = first_run(body);
    if (run.data) {
        if (header.reply_id != 0) {
            // Shorter than its own frame information: not a frame; nobody gets it.
            if (!made.from_device(run)) return;
        } else if (!made.with_local_info(static_cast<uint16_t>(key.channel), 1,
                                         static_cast<uint16_t>(key.stream_type),
                                         static_cast<uint16_t>(header.status & 0xFFFF), run,
                                         scratch_)) {
            return;
        }
    }
    fan_out(&made.frame, 0);
}

void real_time_video_command_t::error_pass(uint32_t status) {
    const int s = static_cast<int>(status);
    if (request_kind == rtv_kind_start) {
        running = false;
        open_status = s;
        cached_answer.reset();
        answer_ready = false;
    }
    for (size_t i = 0; i < user_streams.size(); ++i) {
        real_time_video_command_t* u = user_streams[i];
        if (!u->alive()) continue;
        if (u->start_pending) {
            answer_user(u, PROTO_OPEN_RTV_RESP_{}, s);
            continue;
        }
        switch (u->request_kind.load()) {
            case rtv_kind_done:
                u->deliver(nullptr, s);  // the end of its frames
                break;
            case rtv_kind_close:
                u->take_close_callback()(status);
                break;
            default:
                break;
        }
    }
    const int kind = request_kind;
    if ((kind == rtv_kind_start || kind == rtv_kind_close) && user_streams.empty())
        net::command_detach(this);
}
