#pragma once
// Member definitions of the framed command port; instantiated once per protocol version in
// net_port.cpp.
#include <algorithm>

#include "protocol/net_port.h"
#include "runtime/log.h"
#include "runtime/timing.h"

namespace net {

template <class P>
net_port_tt<P>::~net_port_tt() {
    on_close();
    if (hold_timer_.valid()) hold_timer_.reset();
}

// Binds the five own callbacks (raw port pointer: the port clears them before it dies). The
// commands' senders and close requests carry the port's strand, so calls from any thread land
// there; the commands share these records, so a new strand re-targets every command as well.
// The socket's hooks carry none: attach_socket puts the socket on the port's strand, so its
// completions already run there and are handled without a second hop.
template <class P>
void net_port_tt<P>::on_strand() {
    if (!read_hook_.forwarder()) read_hook_ = bas::bind_member(this, &net_port_tt::on_socket_read);
    if (!write_hook_.forwarder())
        write_hook_ = bas::bind_member(this, &net_port_tt::on_socket_write);
    if (!error_hook_.forwarder()) error_hook_ = bas::bind_member(this, &net_port_tt::on_error);
    if (!send_request_.forwarder())
        send_request_ = bas::bind_member(this, &net_port_tt::do_send_request);
    if (!close_request_.forwarder())
        close_request_ = bas::bind_member(this, &net_port_tt::do_close_request);
    strand_r s = this->get_strand();
    send_request_.set_strand(s);
    close_request_.set_strand(s);
    if (socket_) socket_.get().set_strand(s);
}

template <class P>
void net_port_tt<P>::on_clean() {
    read_hook_.clear();
    write_hook_.clear();
    error_hook_.clear();
    send_request_.clear();
    close_request_.clear();
}

template <class P>
void net_port_tt<P>::attach_socket(retained<socket_r> s) {
    if (!s) return;
    on_close();
    socket_ = std::move(s);
    strand_r strand = this->get_strand();
    const socket_r& sock = socket_.get();
    sock.set_strand(strand);
    sock.hook_on_recv()(read_hook_);
    sock.hook_on_send()(write_hook_);
    sock.hook_on_error()(error_hook_);
    ++connection_;
    socket_bound_();
    closed_ = false;
    bas::post_call(this, &net_port_tt::i_read_commands);
}

// Starts reading a newly attached connection (posted by attach_socket). Reading already
// running on this connection is left alone, so a second post cannot start a second read into
// the same buffer.
template <class P>
void net_port_tt<P>::i_read_commands() {
    if (!socket_ || read_state_ != 0) return;
    if (!make_read_ahead()) {
        on_error(k_port_error_no_memory);
        return;
    }
    take_frames();
}

// The read-ahead buffer, made once and kept until the port dies (or a new size is asked for).
template <class P>
bool net_port_tt<P>::make_read_ahead() {
    const uint32_t size = std::max<uint32_t>(read_ahead_wanted_, P::header_size);
    if (ahead_ && ahead_size_ == size) return true;
    ahead_.reset(static_cast<unsigned char*>(mem_alloc(size)));
    ahead_size_ = ahead_ ? size : 0;
    ahead_begin_ = ahead_end_ = 0;
    return ahead_ != nullptr;
}

template <class P>
void net_port_tt<P>::on_socket_read(unsigned int error, unsigned int bytes) {
    if (error != 0) return;  // the socket's error hook follows
    if (!is_open()) return;
    switch (read_state_) {
        case 1:
            // Never more than was asked for, whatever the socket says.
            ahead_end_ += std::min(bytes, ahead_size_ - ahead_end_);
            break;
        case 2: {
            const uint64_t connection = connection_;
            dispatch();
            if (!still_reading(connection)) return;
            break;
        }
        default:
            return;
    }
    take_frames();
}

template <class P>
void net_port_tt<P>::take_frames() {
    constexpr uint32_t k_header = P::header_size;
    const uint64_t connection = connection_;
    const unsigned char* const ahead = ahead_.get();
    for (;;) {
        const uint32_t held = ahead_end_ - ahead_begin_;
        if (held < k_header) break;
        net_port_header_t h{};  // a version 1 header leaves reply_id 0
        std::memcpy(&h, ahead + ahead_begin_, k_header);
        swap_header(h);
        // Every length is checked before anything is allocated for it.
        if (!is_valid_header(h)) {
            on_error(k_port_error_bad_header);
            return;
        }
        const uint32_t in_buffer = held - k_header;
        // A small frame that has not fully arrived waits in the buffer for the next read.
        const uint32_t waits = std::min(k_port_read_through_bytes, ahead_size_);
        const uint32_t waits_up_to = waits > k_header ? waits - k_header : 0;
        if (h.length > in_buffer && h.length <= waits_up_to) break;

        read_header_ = h;
        body_length_ = h.length;
        ahead_begin_ += k_header;
        if (body_length_ != 0) {
            // Head, block record and body in one allocation; one byte more for the terminator.
            body_buffer_ = buffer::create_embedded(static_cast<int>(body_length_), 1, &body_data_);
            if (!body_buffer_) {
                on_error(k_port_error_no_memory);
                return;
            }
            body_data_[body_length_] = '\0';  // the body reads as a C string
            const uint32_t taken = std::min(body_length_, in_buffer);
            std::memcpy(body_data_, ahead + ahead_begin_, taken);
            ahead_begin_ += taken;
            if (taken < body_length_) {
                // The buffer is empty now; the rest comes straight into the body.
                ahead_begin_ = ahead_end_ = 0;
                read_state_ = 2;
                socket_.get().recv(body_data_ + taken, body_length_ - taken, nullptr);
                return;
            }
        }
        dispatch();
        // The handler may have closed the port or attached another socket: the buffer then
        // belongs to the next connection and nothing more of this one is taken.
        if (!still_reading(connection)) return;
    }
    // Keep the unfinished frame's bytes at the front and read behind them.
    const uint32_t held = ahead_end_ - ahead_begin_;
    if (held != 0 && ahead_begin_ != 0) std::memmove(ahead_.get(), ahead + ahead_begin_, held);
    ahead_begin_ = 0;
    ahead_end_ = held;
    read_state_ = 1;
    socket_.get().recv_some(ahead_.get() + held, ahead_size_ - held, nullptr);
}

template <class P>
void net_port_tt<P>::dispatch() {
    const net_port_header_t h = read_header_;
    retained<buffer*> body;
    if (body_buffer_) {
        // The body was received into its buffer: no copy, nothing more to allocate.
        body_data_ = nullptr;
        buffer* b = std::exchange(body_buffer_, nullptr);
        body = retained<buffer*>(b);
        buffer::release(b);  // the retained copy keeps the one reference
    }
    const uint64_t connection = connection_;
    if constexpr (P::version == 1) note_frame_after_stop(h);
    [&] {
        if (note_stop_answer(h, body)) return;
        if (note_follow_up_answer(h, body)) return;
        const bool settled = settle_remembered_open(h);
        if (offer_answer(h, body)) return;
        if (settled) return;
        if (answer_ended_open(h)) return;
        if (offer_device_exchange(h, body)) return;
        if (is_device_request(h.code)) {
            list_device_request(h, body);
            return;
        }
        unclaimed_frame_(h, body.get());
    }();
    // What the frame settled may clear the way for an open held behind it.
    if (still_reading(connection)) release_held_opens();
}

// A command already ended (command_detach) is passed over: its close request is on its way
// through the strand, and the frames read ahead behind the one that ended it belong to the next
// command that matches, as they would had the close run between two reads.
template <class P>
typename net_port_tt<P>::command_t* net_port_tt<P>::find_in(const std::vector<command_t*>& list,
                                                            const net_port_header_t& h) {
    for (command_t* c : list)
        if (c && c->alive() && P::is_reply_of(h, c->header_)) return c;
    return nullptr;
}

template <class P>
bool net_port_tt<P>::offer_answer(const net_port_header_t& h, const retained<buffer*>& body) {
    if (is_device_request(h.code)) return false;
    command_t* c = find_in(open_streams_, h);
    if (!c) c = find_in(pending_, h);
    if (!c) return false;
    // An open not sent yet (held, or listed with its open still on its way to the port) has
    // nothing of its own on the wire: what matches it by code is the older stream's its open
    // waits for (its answer, its frames), which the port deals with as the answers and frames of
    // an ended open.
    if constexpr (P::version == 1) {
        if (holds_open_of(c) || contains(opens_not_out_, c)) return false;
    }
    const uint32_t code = code_of(h.code);
    const bool own_answer = code == c->header_.code;
    const bool reply = (h.code & k_reply_bit) != 0;
    if (own_answer && reply && is_stream_code(code) && stop_code_of(code) != 0 &&
        !contains(unanswered_, c) && !contains(awaiting_answer_, c)) {
        // An open answered already (or never sent): a second answer answers nothing. A stream
        // that took it would be opened, or refused and ended, again by what the device says
        // twice.
        kx::log(kx::log_level::debug, "stream open 0x%x answered again: dropped\n", code);
        return true;
    }
    if (contains(unanswered_, c)) {
        if (!own_answer) {
            // Sent before the device served this open. Only a stream frame that came after the
            // open went out shows that the device streams for it (a version 1 open goes out only
            // once nothing of its code is on its way out, so what comes before it is the stream
            // it replaces). A version 2 frame names its stream: it is kept for the open's
            // answer. A version 1 frame before the answer is nobody's. (A stop's answer never
            // comes here: note_stop_answer places every one.)
            if (!reply && contains(awaiting_answer_, c)) {
                c->note_streams_unanswered(true);
                if constexpr (P::version == 2) keep_early(c, h, body);
            }
            return true;
        }
        if (own_answer) remove_first(unanswered_, c);
    }
    // The open's own answer, whatever it says: the stream's command hears of it from here on.
    if (own_answer) remove_first(awaiting_answer_, c);
    retained<command_t*> hold(c);  // the handler may drop it from the lists
    c->deliver(h, body);
    if constexpr (P::version == 2) {
        if (own_answer) settle_early(c, h.status == 0);
    }
    return true;
}

// Version 2 only: the frame names its open by reply id. What does not fit the bound is not kept,
// and nothing kept before it either: a picture that starts with a gap would be broken, one that
// starts at the next key frame is whole.
template <class P>
void net_port_tt<P>::keep_early(command_t* c, const net_port_header_t& h,
                                const retained<buffer*>& body) {
    early_t* e = nullptr;
    for (early_t& x : early_)
        if (x.c == c) e = &x;
    if (!e) {
        early_.push_back({c, {}, 0, false});
        e = &early_.back();
    }
    if (e->overflowed) return;
    const size_t bytes = body ? static_cast<size_t>(std::max<int32_t>(body.get()->total, 0)) : 0;
    const bool stream_full =
        e->frames.size() >= k_max_early_frames || bytes > k_max_early_bytes - e->bytes;
    // The connection's budget: many unanswered opens hold no more together than this.
    const bool connection_full = early_frames_ >= k_max_early_frames_per_connection ||
                                 bytes > k_max_early_bytes_per_connection - early_bytes_;
    if (stream_full || connection_full) {
        kx::log(kx::log_level::debug,
                "stream 0x%x: more frames before its answer than are kept%s; dropped\n",
                c->header_.code, stream_full ? "" : " on the connection");
        early_frames_ -= e->frames.size();
        early_bytes_ -= e->bytes;
        e->frames.clear();
        e->bytes = 0;
        e->overflowed = true;
        return;
    }
    e->frames.push_back({h, body});
    e->bytes += bytes;
    ++early_frames_;
    early_bytes_ += bytes;
}

template <class P>
void net_port_tt<P>::erase_early(typename std::vector<early_t>::iterator it) {
    early_frames_ -= it->frames.size();
    early_bytes_ -= it->bytes;
    early_.erase(it);
}

template <class P>
void net_port_tt<P>::settle_early(command_t* c, bool accepted) {
    std::vector<early_frame_t> frames;
    for (auto it = early_.begin(); it != early_.end(); ++it) {
        if (it->c != c) continue;
        early_frames_ -= it->frames.size();
        early_bytes_ -= it->bytes;
        frames = std::move(it->frames);
        early_.erase(it);
        break;
    }
    if (!accepted) return;
    const uint64_t connection = connection_;
    for (early_frame_t& f : frames) {
        // The answer's handler, or a frame's, may have ended the stream or the connection.
        if (!still_reading(connection) || !c->alive() || !contains(open_streams_, c)) return;
        c->deliver(f.header, std::move(f.body));
    }
}

template <class P>
void net_port_tt<P>::drop_early(const command_t* c) {
    for (auto it = early_.begin(); it != early_.end(); ++it) {
        if (it->c == c) {
            erase_early(it);
            return;
        }
    }
}

// Called for every frame of the app before it is queued. A stream open starts the wait for its
// answer; the stream's stop ends it (a device that opens the stream closes it on the stop that
// follows, so no further stop is owed).
template <class P>
void net_port_tt<P>::note_outgoing(const net_port_header_t& h) {
    if (h.code & k_reply_bit) return;  // an answer to the device's own request
    const uint32_t code = code_of(h.code);
    if (is_stream_code(code)) {
        if (stop_code_of(code) == 0) return;  // no stop is known for it: nothing to owe
        command_t* c = find_in(open_streams_, h);
        if (c && c->header_.code == code) {
            // Sent again (after a stop or a refusal): what came before is an earlier stream's.
            remove_first(opens_not_out_, c);
            drop_early(c);
            if (!contains(awaiting_answer_, c)) awaiting_answer_.push_back(c);
            if (!contains(unanswered_, c)) unanswered_.push_back(c);
            c->note_streams_unanswered(false);
        }
        return;
    }
    if (!is_stream_follow_up_request(code)) return;
    if (stop_code_of(follow_up_owner(code)) != code) {
        note_follow_up(h);
        return;
    }
    uint64_t seq = 0;
    // The stream's own command, also one that has just ended (its close request follows). A
    // command whose open has not gone out (held, or on its way to the port) has nothing a stop
    // could end: the stop is an older stream's.
    command_t* sender = find_in(open_streams_, h);
    if (sender && contains(unanswered_, sender) && !contains(awaiting_answer_, sender))
        sender = nullptr;
    for (command_t* c : awaiting_answer_) {
        if (!c || !P::is_reply_of(h, c->header_)) continue;
        // Stopped before its answer: awaited, since a device that serves this stop first has
        // nothing to stop yet.
        const net_port_header_t open = c->header_;
        if (!sender) sender = c;
        remove_first(awaiting_answer_, c);
        // What was kept for it is the stopped stream's: let go now, not at an answer that may
        // never come.
        drop_early(c);
        seq = remember_ended_open(open, true);
        break;
    }
    note_stop(code, h.reply_id, seq, sender);
}

template <class P>
void net_port_tt<P>::forget_expired_opens() {
    const auto now = std::chrono::steady_clock::now();
    while (!ended_opens_.empty() && ended_opens_.front().until <= now) ended_opens_.pop_front();
    while (!stops_out_.empty() && stops_out_.front().until <= now) stops_out_.pop_front();
    while (!follow_ups_out_.empty() && follow_ups_out_.front().until <= now)
        follow_ups_out_.pop_front();
    std::erase_if(stopped_codes_, [now](const stopped_code_t& s) { return s.quiet_until <= now; });
}

template <class P>
uint64_t net_port_tt<P>::remember_ended_open(const net_port_header_t& open, bool stop_sent) {
    if (!is_open()) return 0;
    forget_expired_opens();
    if (ended_opens_.size() >= k_max_ended_opens) ended_opens_.pop_front();
    const auto keep = std::chrono::milliseconds(kx::timing().ended_open_memory_ms);
    ended_opens_.push_back({code_of(open.code), open.reply_id,
                            std::chrono::steady_clock::now() + std::max(keep, keep.zero()),
                            ++ended_seq_, stop_sent, false});
    return ended_seq_;
}

// The answer of a remembered open. An acceptance (status 0, readable or not) means the device
// streams for no one: it gets the stream's stop, unless a stop already went out that the device
// had not answered before this answer (it serves that stop after the open and ends the stream
// with it). A refusal needs nothing. The answer still goes on to a command that is listed.
template <class P>
bool net_port_tt<P>::settle_remembered_open(const net_port_header_t& h) {
    if ((h.code & k_reply_bit) == 0) return false;
    const uint32_t code = code_of(h.code);
    if (!is_stream_code(code) || ended_opens_.empty()) return false;
    forget_expired_opens();
    for (auto it = ended_opens_.begin(); it != ended_opens_.end(); ++it) {
        if (it->code != code || !P::is_reply_of(h, {it->code, 0, 0, it->reply_id})) continue;
        const ended_open_t open = *it;
        ended_opens_.erase(it);
        if (h.status == 0 && (!open.stop_sent || open.stop_served))
            send_stop_of(open.code, open.reply_id, 0);
        return true;
    }
    return false;
}

// What belongs to an open whose command has ended unanswered. Its answer, when the command ended
// while this frame was on its way (its close request not yet run): an acceptance gets the
// stream's stop, a refusal nothing. A stream frame of it, or of a remembered open: the device
// streams for it though its answer never came as its answer (lost, or under another code), so
// the stream is stopped, once.
template <class P>
bool net_port_tt<P>::answer_ended_open(const net_port_header_t& h) {
    if (is_device_request(h.code)) return false;
    const uint32_t code = code_of(h.code);
    const bool frame = (h.code & k_reply_bit) == 0;
    for (command_t* c : awaiting_answer_) {
        if (!c || c->alive() || !P::is_reply_of(h, c->header_)) continue;
        if (frame) {
            c->note_streams_unanswered(true);  // its close request stops it
            return true;
        }
        if (c->header_.code != code) continue;
        const net_port_header_t open = c->header_;
        remove_first(awaiting_answer_, c);
        if (h.status == 0) send_stop_of(open.code, open.reply_id, 0);
        return true;
    }
    if (!frame || ended_opens_.empty()) return false;
    forget_expired_opens();
    for (ended_open_t& open : ended_opens_) {
        if (!P::is_reply_of(h, {open.code, 0, 0, open.reply_id})) continue;
        if (!open.stop_sent) {
            open.stop_sent = true;
            send_stop_of(open.code, open.reply_id, open.seq);
        }
        return true;
    }
    return false;
}

template <class P>
void net_port_tt<P>::send_stop_of(uint32_t open_code, uint32_t reply_id, uint64_t seq) {
    const uint32_t stop = stop_code_of(open_code);
    if (stop == 0) return;
    kx::log(kx::log_level::debug, "stream open 0x%x streams for no one: stop 0x%x sent\n",
            open_code, stop);
    note_stop(stop, reply_id, seq, nullptr);
    queue_frame({stop, 0, 0, reply_id}, retained<buffer*>());
}

template <class P>
void net_port_tt<P>::note_stop(uint32_t stop_code, uint32_t reply_id, uint64_t seq,
                               command_t* owner) {
    if (!is_open()) return;
    forget_expired_opens();
    if (stops_out_.size() >= k_max_unanswered_stops) stops_out_.pop_front();
    const auto keep = std::chrono::milliseconds(kx::timing().ended_open_memory_ms);
    stops_out_.push_back({stop_code, reply_id, seq,
                          std::chrono::steady_clock::now() + std::max(keep, keep.zero()), owner});
}

// The answer of a stop: the first stop in flight that it can answer (the device serves a
// connection's requests in order). A remembered open whose stop is answered before the open
// itself was served by a device that had nothing to stop yet. The answer is the stop's sender's
// and nobody else's: on a version 1 connection a stream opened since would otherwise take it. One
// that answers no stop in flight (never sent, answered already, or forgotten) is nobody's: the
// stream it names would take it for the end of its talk or, failing, of its frames.
template <class P>
bool net_port_tt<P>::note_stop_answer(const net_port_header_t& h, const retained<buffer*>& body) {
    if ((h.code & k_reply_bit) == 0) return false;
    const uint32_t code = code_of(h.code);
    const uint32_t owner = follow_up_owner(code);
    if (owner == 0 || stop_code_of(owner) != code) return false;
    forget_expired_opens();
    for (auto it = stops_out_.begin(); it != stops_out_.end(); ++it) {
        if (!P::is_reply_of(h, {it->stop_code, 0, 0, it->reply_id})) continue;
        const uint64_t seq = it->seq;
        command_t* sender = it->owner;
        stops_out_.erase(it);
        if (seq != 0) {
            for (ended_open_t& open : ended_opens_)
                if (open.seq == seq) open.stop_served = true;
        }
        if constexpr (P::version == 1) note_stopped(owner);
        if (sender && sender->alive() && contains(open_streams_, sender)) {
            retained<command_t*> hold(sender);
            sender->deliver(h, body);
        }
        return true;
    }
    kx::log(kx::log_level::debug, "stop 0x%x answered though none is in flight: dropped\n", code);
    return true;
}

template <class P>
void net_port_tt<P>::note_follow_up(const net_port_header_t& h) {
    if (!is_open()) return;
    forget_expired_opens();
    if (follow_ups_out_.size() >= k_max_unanswered_follow_ups) follow_ups_out_.pop_front();
    const auto keep = std::chrono::milliseconds(kx::timing().ended_open_memory_ms);
    follow_ups_out_.push_back({code_of(h.code), h.reply_id,
                               std::chrono::steady_clock::now() + std::max(keep, keep.zero()),
                               find_in(open_streams_, h)});
}

// The answer of a follow-up other than a stop: the first one in flight that it can answer (the
// device serves a connection's requests in order), and its sender's alone. One that answers
// nothing sent (never sent, answered already, or forgotten) is nobody's: the stream it names
// would take a failing status for the end of its frames or of its playback.
template <class P>
bool net_port_tt<P>::note_follow_up_answer(const net_port_header_t& h,
                                           const retained<buffer*>& body) {
    if ((h.code & k_reply_bit) == 0) return false;
    const uint32_t code = code_of(h.code);
    if (!is_stream_follow_up_request(code) || stop_code_of(follow_up_owner(code)) == code)
        return false;
    forget_expired_opens();
    for (auto it = follow_ups_out_.begin(); it != follow_ups_out_.end(); ++it) {
        if (!P::is_reply_of(h, {it->code, 0, 0, it->reply_id})) continue;
        command_t* sender = it->owner;
        follow_ups_out_.erase(it);
        if (sender && sender->alive() && contains(open_streams_, sender)) {
            retained<command_t*> hold(sender);
            sender->deliver(h, body);
        }
        return true;
    }
    kx::log(kx::log_level::debug, "follow-up 0x%x answered though none is in flight: dropped\n",
            code);
    return true;
}

template <class P>
bool net_port_tt<P>::awaits_answers() const {
    return await_rank() != 0;
}

template <class P>
int net_port_tt<P>::await_rank() const {
    const auto now = std::chrono::steady_clock::now();
    int rank = 0;
    for (const ended_open_t& e : ended_opens_)
        if (e.until > now) return 2;
    for (const stopped_code_t& s : stopped_codes_) {
        if (s.quiet_until <= now) continue;
        if (s.flowing) return 2;
        rank = 1;
    }
    for (const stop_out_t& stop : stops_out_)
        if (stop.until > now) rank = 1;
    return rank;
}

template <class P>
size_t net_port_tt<P>::flowing_stopped_count() const {
    const auto now = std::chrono::steady_clock::now();
    size_t n = 0;
    for (const stopped_code_t& s : stopped_codes_)
        if (s.flowing && s.quiet_until > now) ++n;
    return n;
}

template <class P>
std::chrono::milliseconds net_port_tt<P>::stopped_quiet(uint32_t open_code) const {
    const int64_t least = std::max<int64_t>(kx::timing().stopped_stream_quiet_ms, 0);
    const int64_t most = std::max<int64_t>(kx::timing().stopped_stream_quiet_max_ms, least);
    int64_t quiet = least;
    for (const stream_pace_t& p : paces_)
        if (p.code == open_code) quiet = std::max<int64_t>(quiet, 3 * p.mean_gap_us / 1000);
    return std::chrono::milliseconds(std::min(quiet, most));
}

// The mean gap moves an eighth of the way to each new one. A gap longer than the longest quiet
// is a pause (a paused playback, a stalled link), not the stream's pace, and the gap from a stop's
// answer to the next frame may be the next stream's start: neither counts.
template <class P>
void net_port_tt<P>::note_pace(uint32_t open_code, std::chrono::steady_clock::time_point now) {
    for (stream_pace_t& p : paces_) {
        if (p.code != open_code) continue;
        const bool measured = p.last != std::chrono::steady_clock::time_point{};
        const int64_t gap =
            std::chrono::duration_cast<std::chrono::microseconds>(now - p.last).count();
        const int64_t longest = std::max<int64_t>(kx::timing().stopped_stream_quiet_max_ms, 0);
        if (measured && gap >= 0 && gap <= longest * 1000) {
            p.mean_gap_us = p.gaps == 0 ? gap : p.mean_gap_us + (gap - p.mean_gap_us) / 8;
            p.gaps = std::min<uint32_t>(p.gaps + 1, 1u << 30);
        }
        p.last = now;
        return;
    }
    paces_.push_back({open_code, now, 0, 0});
}

template <class P>
void net_port_tt<P>::note_stopped(uint32_t open_code) {
    if (open_code == 0 || !is_open()) return;
    const auto until = std::chrono::steady_clock::now() + stopped_quiet(open_code);
    for (stream_pace_t& p : paces_)
        if (p.code == open_code) p.last = {};
    [&] {
        for (stopped_code_t& s : stopped_codes_) {
            if (s.code != open_code) continue;
            s.quiet_until = std::max(s.quiet_until, until);
            return;
        }
        stopped_codes_.push_back({open_code, until, false});
    }();
    // An open held behind the stop is let go when the quiet ends.
    arm_hold_timer();
}

// A version 1 device serves an open of a code only after this connection sent it, and none goes
// out while the code is busy: a frame of a busy code is the stopped stream's, which the device
// keeps sending. The code stays busy while it does. A frame of a code that nothing on the
// connection accounts for (no stream of it, no open or stop of it awaited: a stream the device
// refused and sends all the same, or one never opened here) makes the code busy alike.
template <class P>
void net_port_tt<P>::note_frame_after_stop(const net_port_header_t& h) {
    if ((h.code & k_reply_bit) || is_device_request(h.code)) return;
    const uint32_t open = open_code_of(h.code);
    if (open == 0) return;
    const auto now = std::chrono::steady_clock::now();
    note_pace(open, now);
    for (stopped_code_t& s : stopped_codes_) {
        if (s.code != open || s.quiet_until <= now) continue;
        if (!s.flowing)
            kx::log(kx::log_level::debug,
                    "stream 0x%x streams on after its stop was answered: its code stays busy\n",
                    open);
        s.flowing = true;
        s.quiet_until = now + stopped_quiet(open);
        return;
    }
    if (find_open_stream(open) || code_pending(open, true)) return;
    kx::log(kx::log_level::debug, "stream 0x%x streams though none is open: its code is busy\n",
            open);
    std::erase_if(stopped_codes_, [open](const stopped_code_t& s) { return s.code == open; });
    stopped_codes_.push_back({open, now + stopped_quiet(open), true});
    arm_hold_timer();
}

template <class P>
bool net_port_tt<P>::carries_nothing() const {
    for (command_t* c : open_streams_)
        if (c && c->alive()) return false;
    for (command_t* c : pending_)
        if (c && c->alive() && code_of(c->header_.code) != k_code_heartbeat) return false;
    // Awaited opens and stops do not count: closing the connection ends whatever the device
    // streams on it.
    if (!device_streams_.empty()) return false;
    return send_queue_.empty() && !sending_.frame;
}

template <class P>
bool net_port_tt<P>::offer_device_exchange(const net_port_header_t& h,
                                           const retained<buffer*>& body) {
    if (!is_device_request(h.code)) return false;
    command_t* c = find_in(device_streams_, h);
    if (!c) c = find_in(device_requests_, h);
    if (!c) return false;
    retained<command_t*> hold(c);
    c->deliver_to_request(h, body);
    return true;
}

// A request the device started. With nobody to take it (device_command_ empty) it is dropped
// at once: nothing could ever answer it, and keeping it would let a device pile requests up
// without limit. A taker's lists keep at most k_max_device_commands entries.
template <class P>
void net_port_tt<P>::list_device_request(const net_port_header_t& h,
                                         const retained<buffer*>& body) {
    if (!device_command_.forwarder()) return;
    command_t* c = bio_new_object<command_t>();
    c->header_ = h;
    c->body_ = body;
    c->set_on_response(send_request_);
    c->bind_port(frame_callback(), close_request_);
    std::vector<command_t*>& list = is_stream_code(h.code) ? device_streams_ : device_requests_;
    if (list.size() >= k_max_device_commands) {
        command_t* oldest = list.front();
        list.erase(list.begin());
        oldest->unbind_port();
        oldest->release();
    }
    list.push_back(c);  // the list keeps the construction reference
    device_command_(c);
}

template <class P>
void net_port_tt<P>::i_add_command(retained<command_t*> command) {
    command_t* c = command.get();
    if (!c) return;
    c->header_.reply_id = P::next_reply_id(reply_counter_);
    c->bind_port(send_request_, close_request_);
    const bool stream = is_stream_code(c->header_.code);
    (stream ? open_streams_ : pending_).push_back(c);
    // Nothing of its code is its own before its open's answer.
    if (stream && stop_code_of(c->header_.code) != 0) {
        unanswered_.push_back(c);
        if constexpr (P::version == 1) opens_not_out_.push_back(c);
    }
    c->retain();
}

template <class P>
void net_port_tt<P>::i_send_command_ex(retained<command_t*> command) {
    if (command) command->request(command->header_, nullptr);
}

template <class P>
typename net_port_tt<P>::command_t* net_port_tt<P>::find_open_stream(uint32_t code) const {
    const net_port_header_t h{code, 0, 0, 0};
    for (command_t* c : open_streams_)
        if (c && kx_v1_protocol::is_reply_of(h, c->header_)) return c;
    return nullptr;
}

template <class P>
bool net_port_tt<P>::carries_stream_of(uint32_t code) const {
    return find_open_stream(code) || stream_code_pending(code);
}

template <class P>
bool net_port_tt<P>::carries_live_stream_of(uint32_t code) const {
    const net_port_header_t h{code, 0, 0, 0};
    for (command_t* c : open_streams_)
        if (c && c->alive() && kx_v1_protocol::is_reply_of(h, c->header_)) return true;
    return false;
}

template <class P>
uint32_t net_port_tt<P>::open_code_of(uint32_t code) {
    const uint32_t low = code_of(code);
    return is_stream_code(low) ? low : follow_up_owner(low);
}

template <class P>
bool net_port_tt<P>::stream_code_pending(uint32_t code) const {
    return code_pending(code, true);
}

template <class P>
bool net_port_tt<P>::code_pending(uint32_t code, bool count_quiet) const {
    const uint32_t open = open_code_of(code);
    if (open == 0) return false;
    for (command_t* c : open_streams_)
        if (c && !c->alive() && c->header_.code == open) return true;
    const auto now = std::chrono::steady_clock::now();
    for (const ended_open_t& e : ended_opens_)
        if (e.until > now && e.code == open) return true;
    for (const stop_out_t& stop : stops_out_)
        if (stop.until > now && follow_up_owner(stop.stop_code) == open) return true;
    for (const stopped_code_t& s : stopped_codes_)
        if (s.code == open && s.quiet_until > now && (count_quiet || s.flowing)) return true;
    return false;
}

template <class P>
bool net_port_tt<P>::holds_open_of(const command_t* command) const {
    for (const held_open_t& h : held_opens_)
        if (h.c == command) return true;
    return false;
}

// Reached through send_request_, which carries the port's strand, so this already runs there.
template <class P>
void net_port_tt<P>::do_send_request(net_port_header_t header, retained<buffer*> body) {
    i_send_command(header, std::move(body));
}

template <class P>
void net_port_tt<P>::i_send_command(net_port_header_t header, retained<buffer*> body) {
    if (!is_open()) return;
    if constexpr (P::version == 1) {
        if (hold_if_pending(header, body)) return;
    }
    note_outgoing(header);
    queue_frame(header, std::move(body));
}

// An open goes out on a version 1 connection only once nothing of its code is on its way out:
// the device would take an old stop served after it for the new stream's, and the client the old
// stream's answer and frames. Only the open waits: a version 1 frame names no stream, and what
// else of its code comes meanwhile is the older stream's (a command sends its follow-ups once its
// open is answered; a stop of a stream not yet accepted is withheld), which goes out as it comes.
template <class P>
bool net_port_tt<P>::hold_if_pending(const net_port_header_t& h, const retained<buffer*>& body) {
    if (h.code & k_reply_bit) return false;
    const uint32_t code = code_of(h.code);
    if (!is_stream_code(code) || stop_code_of(code) == 0) return false;
    command_t* c = find_in(open_streams_, h);
    if (!c || c->header_.code != code) return false;
    if (!holds_open_of(c)) {
        if (!stream_code_pending(code)) return false;
        const auto wait = std::chrono::milliseconds(kx::timing().stream_reopen_wait_ms);
        held_opens_.push_back({c, std::chrono::steady_clock::now() + std::max(wait, wait.zero())});
        kx::log(kx::log_level::debug,
                "stream open 0x%x held: its code is still on its way out of the connection\n",
                code);
        arm_hold_timer();
    }
    // Nothing of its code is its own before its answer.
    if (!contains(unanswered_, c)) unanswered_.push_back(c);
    c->note_streams_unanswered(false);
    // Sent again while held (a start after a stop): the latest is the one that goes.
    for (auto it = held_frames_.begin(); it != held_frames_.end();)
        it = it->c == c ? held_frames_.erase(it) : it + 1;
    held_frames_.push_back({c, h, body});
    return true;
}

template <class P>
void net_port_tt<P>::release_held_opens() {
    if (held_opens_.empty() || !is_open()) return;
    forget_expired_opens();
    for (size_t i = 0; i < held_opens_.size();) {
        command_t* c = held_opens_[i].c;
        if (stream_code_pending(c->header_.code)) {
            ++i;
            continue;
        }
        held_opens_.erase(held_opens_.begin() + static_cast<std::ptrdiff_t>(i));
        c->note_reopen_overdue(false);
        std::vector<held_frame_t> frames;
        for (auto it = held_frames_.begin(); it != held_frames_.end();) {
            if (it->c == c) {
                frames.push_back(std::move(*it));
                it = held_frames_.erase(it);
            } else {
                ++it;
            }
        }
        for (held_frame_t& f : frames) {
            note_outgoing(f.header);
            queue_frame(f.header, std::move(f.body));
        }
    }
    if (held_opens_.empty()) {
        hold_timer_.cancel();
        hold_tick_ = bas::callback<void()>();
    }
}

template <class P>
void net_port_tt<P>::drop_held(const command_t* c) {
    for (auto it = held_opens_.begin(); it != held_opens_.end(); ++it) {
        if (it->c == c) {
            held_opens_.erase(it);
            break;
        }
    }
    for (auto it = held_frames_.begin(); it != held_frames_.end();)
        it = it->c == c ? held_frames_.erase(it) : it + 1;
}

// The next tick comes when the oldest held open not yet told of is due, or, with every one
// told, after one more bound (a remembered open or stop expires at some point).
template <class P>
void net_port_tt<P>::arm_hold_timer() {
    if (held_opens_.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    auto next =
        now + std::chrono::milliseconds(std::max<int64_t>(kx::timing().stream_reopen_wait_ms, 1));
    for (const held_open_t& h : held_opens_)
        if (!h.told && h.due > now && h.due < next) next = h.due;
    // An open past its bound that only a stopped stream's quiet holds is let go when it ends.
    for (const stopped_code_t& s : stopped_codes_)
        if (s.quiet_until > now && s.quiet_until < next) next = s.quiet_until;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    if (!hold_timer_.valid()) hold_timer_ = timer_r(bio_new);
    if (!hold_tick_.valid()) {
        // A reference on the port while a tick is pending; the close cancels it.
        hold_tick_ = bas::callback<void()>(
            bas::bind_member(retained<net_port_tt*>(this), &net_port_tt::on_hold_tick));
        hold_tick_.set_strand(this->get_strand());
    }
    hold_timer_.wait(static_cast<int>(std::max<int64_t>(ms, 0) + 1), hold_tick_.get());
}

template <class P>
void net_port_tt<P>::on_hold_tick() {
    if (!is_open()) return;
    release_held_opens();
    const auto now = std::chrono::steady_clock::now();
    bool overdue = false;
    for (held_open_t& h : held_opens_) {
        if (h.told || h.due > now || !code_pending(h.c->header_.code, false)) continue;
        h.told = true;
        h.c->note_reopen_overdue(true);
        overdue = true;
    }
    arm_hold_timer();
    if (overdue) open_overdue_();
}

template <class P>
bool net_port_tt<P>::give_back(command_t* c) {
    if (!c || !holds_open_of(c) || !contains(open_streams_, c)) return false;
    forget_command(c);
    remove_first(open_streams_, c);
    c->unbind_port();
    c->release();
    if (held_opens_.empty()) {
        hold_timer_.cancel();
        hold_tick_ = bas::callback<void()>();
    }
    return true;
}

template <class P>
void net_port_tt<P>::forget_command(const command_t* c) {
    drop_held(c);
    drop_early(c);
    remove_first(unanswered_, const_cast<command_t*>(c));
    remove_first(opens_not_out_, const_cast<command_t*>(c));
    for (stop_out_t& stop : stops_out_)
        if (stop.owner == c) stop.owner = nullptr;
    for (follow_up_out_t& f : follow_ups_out_)
        if (f.owner == c) f.owner = nullptr;
}

template <class P>
void net_port_tt<P>::queue_frame(net_port_header_t header, retained<buffer*> body) {
    if (!is_open()) return;
    send_item item;
    item.header = header;
    if (buffer* b = body.get()) {
        buffer::retain(b);
        item.body = b;
    }
    if (sending_.frame) {
        send_queue_.push_back(item);
        return;
    }
    sending_ = item;
    start_write();
}

template <class P>
void net_port_tt<P>::start_write() {
    if (!is_open()) return;
    sending_.frame = buffer::create_empty();
    if (!sending_.frame) {
        on_error(k_port_error_no_memory);
        return;
    }
    // A live-video open goes out behind a heartbeat header, in the same write.
    if (sending_.header.code == k_code_open_video) {
        write_header({k_code_heartbeat, 0, 0, 0}, prefix_, P::header_size);
        buffer::append_bytes(sending_.frame, prefix_, P::header_size);
    }
    swap_header(sending_.header);
    buffer::append_bytes(sending_.frame, &sending_.header, P::header_size);
    if (sending_.body) buffer::append_buffer(sending_.frame, sending_.body);
    socket_.get().send_buffer(sending_.frame, nullptr);
}

template <class P>
void net_port_tt<P>::release_item(send_item& item) {
    if (item.frame) buffer::release(item.frame);
    if (item.body) buffer::release(item.body);
    item = send_item();
}

template <class P>
void net_port_tt<P>::on_socket_write(unsigned int error, unsigned int) {
    release_item(sending_);
    if (error != 0) return;  // the socket's error hook follows; on_close clears the queue
    if (!is_open() || send_queue_.empty()) return;
    sending_ = send_queue_.front();
    send_queue_.pop_front();
    start_write();
}

template <class P>
void net_port_tt<P>::on_error(unsigned int error) {
    if (closed_) return;
    on_close();
    error_report_(error);
}

template <class P>
bool net_port_tt<P>::contains(const std::vector<command_t*>& list, command_t* c) {
    for (command_t* x : list)
        if (x == c) return true;
    return false;
}

template <class P>
bool net_port_tt<P>::remove_first(std::vector<command_t*>& list, command_t* c) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == c) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

template <class P>
void net_port_tt<P>::do_close_request(command_t* c) {
    if (!c) return;
    if (!contains(open_streams_, c) && !contains(pending_, c) && !contains(device_requests_, c) &&
        !contains(device_streams_, c))
        return;
    c->unbind_port();
    forget_command(c);
    if (is_stream_code(c->header_.code)) {
        if (remove_first(awaiting_answer_, c)) {
            // Its open is still unanswered: the device may yet accept it. One that streams for
            // it already has, whatever its answer will say: it is stopped now.
            const bool streams = c->device_streams_unanswered();
            const uint64_t seq = remember_ended_open(c->header_, streams);
            if (seq != 0 && streams) send_stop_of(c->header_.code, c->header_.reply_id, seq);
        }
        remove_first(open_streams_, c);
        remove_first(device_streams_, c);
    } else {
        remove_first(pending_, c);
        remove_first(device_requests_, c);
    }
    command_closed_(c);
    c->release();
    release_held_opens();
}

template <class P>
void net_port_tt<P>::release_all(std::vector<command_t*>& list) {
    std::vector<command_t*> taken;
    taken.swap(list);
    for (command_t* c : taken)
        if (c) c->release();
}

template <class P>
void net_port_tt<P>::on_close() {
    closed_ = true;
    if (socket_) {
        const socket_r& sock = socket_.get();
        sock.hook_on_recv()(nullptr);
        sock.hook_on_send()(nullptr);
        sock.hook_on_error()(nullptr);
        sock.close_socket();
        socket_ = retained<socket_r>();
    }
    for (auto* list : {&device_requests_, &device_streams_, &pending_, &open_streams_})
        for (command_t* c : *list)
            if (c) c->drop_sender();
    // The device ends a connection's streams with it: nothing is owed to the opens it had.
    awaiting_answer_.clear();
    unanswered_.clear();
    opens_not_out_.clear();
    ended_opens_.clear();
    stops_out_.clear();
    follow_ups_out_.clear();
    stopped_codes_.clear();
    paces_.clear();
    held_opens_.clear();
    held_frames_.clear();
    early_.clear();
    early_frames_ = early_bytes_ = 0;
    if (hold_timer_.valid()) hold_timer_.cancel();
    hold_tick_ = bas::callback<void()>();
    release_all(device_requests_);
    release_all(device_streams_);
    release_all(open_streams_);
    release_all(pending_);
    while (!send_queue_.empty()) {
        release_item(send_queue_.front());
        send_queue_.pop_front();
    }
    release_item(sending_);
    body_data_ = nullptr;
    if (body_buffer_) buffer::release(std::exchange(body_buffer_, nullptr));
    read_state_ = 0;
    ahead_begin_ = ahead_end_ = 0;
    on_connection_closed();
}

}  // namespace net
