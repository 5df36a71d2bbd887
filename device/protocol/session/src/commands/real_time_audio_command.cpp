/*
 * Runs live audio with one class in two roles: a user stream that holds callbacks, and a shared
 * stream that speaks to the device for the users in user_streams. update_running() opens or closes
 * the shared stream as users start and stop; the device's answer, frames and errors come in at
 * on_response() and are passed on to the users. Each user's state decides what an error means to
 * it: a failed open, the end of its frames, or the result of its close. The cached answer lets one
 * device reply serve several users.
 */
#include "protocol/commands/real_time_audio_command.h"

#include <mutex>
#include <utility>

#include "commands/command_support.h"
#include "protocol/command_detach.h"
#include "protocol/commands/request_body.h"
#include "protocol/commands/stream_frame.h"
#include "protocol/xml_cursor.h"

namespace {
constexpr uint32_t k_session_failure = 0x40900100;
}

// Gives an all-zero record when the body is empty or does not decode, so failure has to be judged
// by the status and not by the record. Each lookup starts from its own cursor copy at the root, so
// finding Channel does not move the search for Audio.
PROTO_OPEN_RTA_RESP_ parse_rta_answer(const retained<buffer*>& body) {
    PROTO_OPEN_RTA_RESP_ r{};
    body_run_t run = first_run(body);
    if (!run.data) return r;
    xml_cursor doc;
    if (doc.decode(run.data) != 0) return r;
    doc.root();
    xml_cursor channel(doc);
    if (channel.first_child("Channel")) r.channel = static_cast<uint32_t>(channel.get_int(0));
    xml_cursor audio(doc);
    if (audio.first_child("Audio")) {
        r.audio_type = audio.get_attribute_int("Type", 0);
        r.sample_rate = audio.get_attribute_int("Sample", 0);
        r.audio_channels = audio.get_attribute_int("AudioChannel", 0);
    }
    return r;
}

// The length alone decides: 176 or 336 gives type 5, and any other length, such as 320, gives 6.
uint16_t audio_frame_type(uint32_t length) {
    return (length == 176 || length == 336) ? 5 : 6;
}

real_time_audio_command_t* real_time_audio_command_t::create(const PROTO_OPEN_RTA_REQ_* request,
                                                             reply_callback_t reply,
                                                             frame_callback_t frames) {
    auto* c = bio_new_object<real_time_audio_command_t>();
    c->channel = request ? request->channel : 0;
    c->reply_ = std::move(reply);
    c->frames_ = std::move(frames);
    // A new stream counts as running before start() is called, so update_running() leaves it alone
    // while some user runs.
    c->running = true;
    xml_cursor doc;
    if (start_request(doc)) {
        add_child_int(doc, "Channel", static_cast<int>(c->channel));
        finish_request(doc, k_code_open_audio, c->header_, c->body_);
    }
    return c;
}

real_time_audio_command_t::~real_time_audio_command_t() = default;

void real_time_audio_command_t::start() {
    gate.open();
    running = true;
    // A user stream passes its header on with no body. The shared one sends nothing here;
    // update_running() sends its open again when device_closed is set.
    if (!shared_role) request(header_, nullptr);
}

void real_time_audio_command_t::close_stream(status_callback_t done) {
    store_slot(lock_, close_done_, std::move(done));
    running = false;
    if (shared_role && (cached_answer || answer_ready)) {
        cached_answer.reset();
        answer_ready = false;
        // When has_do_request() is false no stop is sent: the shared stream goes back to the
        // opening state and detaches.
        if (!has_do_request()) {
            state = rta_opening;
            net::command_detach(this);
            return;
        }
    }
    state = rta_closing;
    request(net::net_port_header_t{k_code_close_audio, 0, 0, header_.reply_id}, nullptr);
    // A user stream closed before its request could go: nothing will answer the stop.
    if (!shared_role && !alive()) end_waiting_calls();
}

void real_time_audio_command_t::end_waiting_calls() {
    if (shared_role) return;
    take_close_callback()(static_cast<unsigned>(k_stream_not_linked));
}

void real_time_audio_command_t::update_running() {
    const bool any = any_user_running();
    if (any && !running) {
        close_withheld = false;  // the open still waits for its answer, now for a user
        start();
        // The open goes out again only if an earlier close or failed open left device_closed set.
        // The old answer is dropped first so that no user is answered from it.
        if (device_closed && has_do_request()) {
            device_closed = false;
            cached_answer.reset();
            answer_ready = false;
            state = rta_opening;
            request(header_, body_.get());
        }
    } else if (!any && running) {
        if (withhold_close_until_answer()) return;
        // Read before close_stream(), which may detach the command.
        const bool sent = has_do_request();
        close_stream(status_callback_t());
        if (sent) device_closed = true;
    }
}

void real_time_audio_command_t::answer_user(real_time_audio_command_t* user,
                                            const PROTO_OPEN_RTA_RESP_& answer, int status) {
    // The exchange lets the first of an answer or an error win; the later one never reaches the
    // reply callback.
    if (user->answered.exchange(true)) return;
    if (status != 0) user->running = false;  // a failed open leaves nothing running
    reply_callback_t reply = user->take_reply();
    reply(answer, status);
}

// Answers a user from the stored result, a failure taking precedence. With neither a failure nor a
// ready answer the user keeps waiting.
void real_time_audio_command_t::deliver_answer(real_time_audio_command_t* user) {
    if (user->answered) return;
    if (open_status != 0) {
        answer_user(user, PROTO_OPEN_RTA_RESP_{}, open_status);
    } else if (answer_ready) {
        // Set before the reply, so an error from here on ends this user's frames instead of
        // counting as a failed open.
        user->state = rta_open;
        answer_user(user, parse_rta_answer(cached_answer), 0);
    }
}

void real_time_audio_command_t::on_response(net::net_port_header_t header, retained<buffer*> body) {
    if (header.status >= k_session_failure) {
        error_pass(header.status);
        return;
    }
    switch (net::code_of(header.code)) {
        case k_code_open_audio: {
            cached_answer.reset();
            answer_ready = false;
            // An answer that says 0 but cannot be read is a failure like a refusal.
            const int status = commands::answer_status(header.status, first_run(body).data);
            if (status == 0) {
                // An answer without a body still answers: its record reads all zero.
                cached_answer = std::move(body);
                answer_ready = true;
                state = rta_open;
            } else {
                // These two flags together make the next update_running() with a running user send
                // the open again.
                device_closed = true;
                running = false;
                // The device said yes but its answer cannot be read: it streams all the same,
                // so it is told to stop (0x203). A device that refused streams nothing: no stop
                // follows, now or when its users leave.
                if (header.status == 0 && has_do_request()) {
                    state = rta_closing;
                    request(net::net_port_header_t{k_code_close_audio, 0, 0, header_.reply_id},
                            nullptr);
                }
            }
            // Must be stored before the loop, since deliver_answer() reads it to choose between
            // failure and answer.
            open_status = status;
            for (size_t i = 0; i < user_streams.size(); ++i) deliver_answer(user_streams[i]);
            // Accepted late, after every user stream stopped: the device streams for no one.
            if (close_due_after_answer(answer_ready)) {
                device_closed = true;
                state = rta_closing;
                request(net::net_port_header_t{k_code_close_audio, 0, 0, header_.reply_id},
                        nullptr);
            }
            return;
        }
        case k_code_audio_frame:
            frame_pass(header, body);
            return;
        default:
            return;
    }
}

void real_time_audio_command_t::frame_pass(const net::net_port_header_t& header,
                                           const retained<buffer*>& body) {
    stream_frame_t made;
    body_run_t run = first_run(body);
    if (run.data) {
        // With a nonzero reply_id the data brings its own frame information; with zero that
        // information is made here, using the channel.
        if (header.reply_id != 0) {
            if (!made.from_device(run)) return;  // shorter than its frame information
        } else if (!made.with_local_info(static_cast<uint16_t>(channel), 4, 0, 0, run, scratch_)) {
            return;
        }
        // Set after either branch, because it needs the finished frame's length. A response
        // without data skips this and the default frame is fanned out.
        made.frame.frame_type = audio_frame_type(made.frame.length);
    }
    fan_out(&made.frame, static_cast<int>(header.status));
}

void real_time_audio_command_t::error_pass(uint32_t status) {
    const int s = static_cast<int>(status);
    // Only an open still waiting is recorded as failed; deliver_answer() then gives this status to
    // users not yet answered.
    if (state == rta_opening) {
        running = false;
        open_status = s;
    }
    for (size_t i = 0; i < user_streams.size(); ++i) {
        real_time_audio_command_t* u = user_streams[i];
        if (!u->alive()) continue;
        switch (u->state.load()) {
            case rta_opening:
                answer_user(u, PROTO_OPEN_RTA_RESP_{}, s);
                break;
            case rta_open:
                u->deliver(nullptr, s);  // the end of its frames
                break;
            case rta_closing:
                u->take_close_callback()(status);
                break;
            default:
                break;
        }
    }
    // Detaches only when no user is listed and an open or close was pending; an error in the open
    // state leaves the command attached.
    const int st = state;
    if ((st == rta_opening || st == rta_closing) && user_streams.empty()) net::command_detach(this);
}
