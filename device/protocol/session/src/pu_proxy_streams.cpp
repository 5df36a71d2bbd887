// The session's side of the live streams: linking user streams to the shared stream of their
// key, the user streams' requests and closes, and the shared streams' answers and frames. All
// of it runs on the session strand.
#include "protocol/command_detach.h"
#include "protocol/commands/real_time_audio_command.h"
#include "protocol/commands/real_time_video_command.h"
#include "protocol/pu_proxy.h"
#include "protocol/session_codes.h"

namespace {

bool same_key(const PROTO_OPEN_RTV_REQ_& a, const PROTO_OPEN_RTV_REQ_& b) {
    return a.channel == b.channel && a.stream_type == b.stream_type && a.video_type == b.video_type;
}

// The first shared stream in list that `match` accepts, or null. A stream that was detached
// (its last user left, or a failure ended it) is replaced in the list by a fresh one made with
// `make`: the detached one may still be on its way out of the port and the working list.
template <class Stream, class Match, class Make>
Stream* find_or_make(std::vector<net::net_port_command_t*>& list, Match match, Make make,
                     bool& made) {
    made = false;
    for (auto*& entry : list) {
        auto* s = static_cast<Stream*>(entry);
        if (!match(s)) continue;
        if (s->alive()) return s;
        Stream* fresh = make();
        entry->release();
        entry = fresh;
        made = true;
        return fresh;
    }
    Stream* fresh = make();
    list.push_back(fresh);  // the list keeps the creation reference
    made = true;
    return fresh;
}

}  // namespace

void pu_proxy_t::add_working(command_t* c) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    c->retain();
    working_commands_.push_back(c);
}

template <class Stream>
void pu_proxy_t::bind_user_stream(Stream* user,
                                  void (pu_proxy_t::*request)(Stream*, net::net_port_header_t,
                                                              retained<buffer*>),
                                  void (pu_proxy_t::*close)(command_t*)) {
    retained<pu_proxy_t*> self(this);
    command_t::frame_callback send(
        [self, user, request](net::net_port_header_t h, retained<buffer*> b) {
            (self.get()->*request)(user, h, std::move(b));
        });
    send.set_strand(get_strand());
    command_t::close_callback closed(bas::bind_member(self, close));
    closed.set_strand(get_strand());
    user->set_do_request(send);
    user->set_do_close(closed);
}

// --- live video -----------------------------------------------------------------------------

void pu_proxy_t::i_link_rtv_command(retained<real_time_video_command_t*> user,
                                    PROTO_OPEN_RTV_REQ_ key) {
    real_time_video_command_t* u = user.get();
    if (!u) return;
    if (closing_) {
        // Nothing will link it: its start hears so at once, and the link's reference goes.
        u->mark_linked(false);
        u->release();
        return;
    }
    retained<pu_proxy_t*> self(this);
    bool made = false;
    auto* shared = find_or_make<real_time_video_command_t>(
        rtv_commands_, [&](real_time_video_command_t* s) { return same_key(s->key, key); },
        [&] {
            auto* s = real_time_video_command_t::create(key, {}, {});
            s->shared_role = true;
            s->set_on_response(
                command_t::frame_callback([self, s](net::net_port_header_t h, retained<buffer*> b) {
                    self->on_rtv_response(s, h, std::move(b));
                }));
            return s;
        },
        made);
    // A new shared stream waits in the working list; a start places it on a port.
    if (made) add_working(shared);
    bind_user_stream(u, &pu_proxy_t::do_rtv_request, &pu_proxy_t::do_rtv_close);
    u->attach_to(shared);
    u->mark_linked(true);
}

void pu_proxy_t::do_rtv_request(real_time_video_command_t* user, net::net_port_header_t header,
                                retained<buffer*>) {
    real_time_video_command_t* shared = user->shared_link.get();
    switch (net::code_of(header.code)) {
        case 0x101: {
            if (closing_ || !shared) {
                // A closed session answers a start at once instead of leaving it waiting.
                if (user->start_pending.exchange(false))
                    user->take_reply()(PROTO_OPEN_RTV_RESP_{},
                                       closing_ ? kx_err_session_closed : k_stream_not_linked);
                return;
            }
            shared->update_running();
            if (!shared->has_do_request())
                bas::post_call(this, &pu_proxy_t::i_check_working_commands);
            shared->deliver_answer(user);
            return;
        }
        case 0x103:
            user->take_close_callback()(0);
            if (shared) shared->update_running();
            return;
        case 0x104: {
            if (shared) {
                shared->send_stream_request({});
                shared->request_kind = rtv_kind_done;
            }
            user->request_kind = rtv_kind_done;
            const bool unsent = user->alive() && shared && !shared->has_do_request();
            user->take_stream_request_callback()(unsent ? k_stream_not_linked : 0);
            return;
        }
        default:
            return;
    }
}

void pu_proxy_t::do_rtv_close(command_t* c) {
    auto* user = static_cast<real_time_video_command_t*>(c);
    if (user->unlinked.exchange(true)) return;
    // A start still waiting (its answer would come to the shared stream, which this user leaves)
    // ends now, not at its limit.
    user->end_waiting_calls();
    user->attach_to(nullptr);
    user->release();  // the link's reference
}

void pu_proxy_t::on_rtv_response(real_time_video_command_t* shared, net::net_port_header_t header,
                                 retained<buffer*> body) {
    shared->on_response(header, std::move(body));
}

// --- live audio -----------------------------------------------------------------------------

void pu_proxy_t::i_link_rta_command(retained<real_time_audio_command_t*> user,
                                    PROTO_OPEN_RTA_REQ_ request) {
    real_time_audio_command_t* u = user.get();
    if (!u) return;
    if (closing_) {
        if (!u->answered.exchange(true))
            u->take_reply()(PROTO_OPEN_RTA_RESP_{}, kx_err_session_closed);
        u->release();
        return;
    }
    retained<pu_proxy_t*> self(this);
    bool made = false;
    auto* shared = find_or_make<real_time_audio_command_t>(
        rta_commands_, [&](real_time_audio_command_t* s) { return s->channel == request.channel; },
        [&] {
            auto* s = real_time_audio_command_t::create(&request, {}, {});
            s->shared_role = true;
            s->set_on_response(
                command_t::frame_callback([self, s](net::net_port_header_t h, retained<buffer*> b) {
                    self->on_rta_response(s, h, std::move(b));
                }));
            return s;
        },
        made);
    bind_user_stream(u, &pu_proxy_t::do_rta_request, &pu_proxy_t::do_rta_close);
    u->attach_to(shared);
    if (made) {
        add_working(shared);
        i_check_working_commands();  // sends 0x201
    }
    // A stream that has its answer already hands it over now: the caller's open waits for it.
    shared->deliver_answer(u);
}

void pu_proxy_t::do_rta_request(real_time_audio_command_t* user, net::net_port_header_t header,
                                retained<buffer*>) {
    real_time_audio_command_t* shared = user->shared_link.get();
    if (shared) shared->update_running();
    switch (net::code_of(header.code)) {
        case 0x201:
            if (shared) shared->deliver_answer(user);
            return;
        case 0x203:
            // The device stream is closed only when no user stream runs any more.
            if (shared && !shared->running) shared->state = rta_opening;
            user->take_close_callback()(0);
            return;
        default:
            return;
    }
}

void pu_proxy_t::do_rta_close(command_t* c) {
    auto* user = static_cast<real_time_audio_command_t*>(c);
    if (user->unlinked.exchange(true)) return;
    user->end_waiting_calls();
    user->attach_to(nullptr);
    user->release();
}

void pu_proxy_t::on_rta_response(real_time_audio_command_t* shared, net::net_port_header_t header,
                                 retained<buffer*> body) {
    shared->on_response(header, std::move(body));
}
