#pragma once
// The framed command port: owns a device session's connected socket once the login has chosen
// protocol version 1 or 2. It reads frames (header, then body) and hands each to the command it
// belongs to, writes the app's frames one at a time in order, keeps four lists of commands and,
// when the connection fails, closes everything and reports one error to its owner.
//
// Reading goes ahead: each read takes whatever has arrived (up to the read-ahead size) into one
// buffer kept for the port's life, and every whole frame in it is handed on before the next read,
// so a stream of small frames costs one read per buffer-full rather than two per frame. A body
// too large to wait for in the buffer gets what the buffer holds, and its rest is received
// straight into the body's own allocation.
//
// Everything runs on the port's strand (the session gives the port its own): socket
// completions, the posted calls and the calls made through the commands' do_request_ and
// do_close_, which carry the strand. The session's heartbeat class derives from the port and is
// the class actually made.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "protocol/command_codes.h"
#include "protocol/port_command.h"
#include "protocol/port_header.h"
#include "protocol/protocol_version.h"
#include "runtime/active_object.h"
#include "runtime/buffer.h"
#include "runtime/callback.h"
#include "runtime/memory.h"
#include "runtime/socket.h"
#include "runtime/timer.h"

namespace net {

// Error reported when a received header is not a frame of this protocol.
inline constexpr unsigned int k_port_error_bad_header = 1;
// Error reported when the memory for a received body cannot be had.
inline constexpr unsigned int k_port_error_no_memory = 12;
// At most this many requests started by the device are kept per list; the oldest goes first.
inline constexpr size_t k_max_device_commands = 64;
// Bytes a port reads ahead of the frame it is taking apart.
inline constexpr uint32_t k_port_read_ahead_bytes = 64 * 1024;
// A frame this large or smaller (header and body) waits in the read-ahead buffer until it is
// whole; the rest of a larger body is received straight into its own allocation.
inline constexpr uint32_t k_port_read_through_bytes = 16 * 1024;
// At most this many stream opens whose commands ended before the device answered are kept for
// their answer; the oldest goes first.
inline constexpr size_t k_max_ended_opens = 64;
// At most this many stream stops are kept while their answers are awaited; the oldest goes first.
inline constexpr size_t k_max_unanswered_stops = 64;
// At most this many other follow-ups of streams (0x104 stream request, playback controls) are
// kept while their answers are awaited; the oldest goes first.
inline constexpr size_t k_max_unanswered_follow_ups = 64;
// Version 2: the frames a device sends for a stream before its open's answer are kept for that
// answer, at most this many and this many bytes (about a group of pictures of a camera's main
// stream, its key frame first); a device that sends more loses what was kept, and its picture
// starts at its next key frame. A stop (or the open sent again) before the answer lets them go:
// they are the stopped stream's.
inline constexpr size_t k_max_early_frames = 1024;
inline constexpr size_t k_max_early_bytes = 8u << 20;
// Version 2: what one connection keeps before answers, for all its streams together. A device
// sends before an open's answer a key frame and a little more (a camera's main-stream key frame
// is well under 1 MiB); this is room for that for the 16 views of a grid opened at once, where
// the bounds of each stream alone would let unanswered opens hold 8 MiB each. A frame that finds
// it full costs its stream what it kept, as the stream's own bound does.
inline constexpr size_t k_max_early_frames_per_connection = 2048;
inline constexpr size_t k_max_early_bytes_per_connection = 16u << 20;

template <class P>
class net_port_tt : public bas::active_object_tt<net_port_tt<P>> {
    using base = bas::active_object_tt<net_port_tt<P>>;

public:
    using command_t = net_port_command_t;
    using frame_callback = command_t::frame_callback;
    using close_callback = command_t::close_callback;

    virtual ~net_port_tt();

    // Binds a connected socket: closes the previous connection, hooks the socket on the port's
    // strand, tells socket_bound_, and starts the reader. Called on the port's strand.
    void attach_socket(retained<socket_r> s);
    // Takes a command of the app: reply id, sender and close request, listed. Nothing is sent.
    void i_add_command(retained<command_t*> command);
    // Sends the command's stored header (no body) through its own sender.
    void i_send_command_ex(retained<command_t*> command);
    // Queues or starts one frame.
    void i_send_command(net_port_header_t header, retained<buffer*> body);
    void i_read_commands();
    // The first open stream that a frame of this code belongs to (version 1 matching).
    command_t* find_open_stream(uint32_t code) const;
    // Whether a stream that a frame of this code belongs to may be open on the connection (version
    // 1 matching): a live one (carries_live_stream_of), or one still on its way out
    // (stream_code_pending). A version 1 device tells streams apart by code alone, so a second
    // open of that code there could take the first one's answer and frames.
    bool carries_stream_of(uint32_t code) const;
    // Whether a listed command that has not ended streams, or opens a stream, that a frame of this
    // code belongs to (version 1 matching).
    bool carries_live_stream_of(uint32_t code) const;
    // Whether something of this code is still on its way out of the connection (version 1
    // matching): a command that ended and whose close request has not run yet, an open whose
    // command ended before its answer and whose answer is still awaited, or a stop whose answer is
    // still awaited. A version 1 device tells streams apart by code alone: an open of that code
    // sent now could take the old stream's answer, and an old stop the device serves after it
    // would stop the new stream. Such an open is held on a version 1 connection until nothing of
    // its code is on its way out (see i_send_command). On a version 1 connection a code whose stop
    // the device has answered counts too, until no frame of it has come for
    // timing().stopped_stream_quiet_ms: a device that streams on after answering its stop sends
    // frames nothing tells apart from those of the next stream of that code; so does a code
    // whose frames come with nothing of it open or awaited (a stream the device refused).
    bool stream_code_pending(uint32_t code) const;
    // Version 1: whether the command's open is held (not sent yet).
    bool holds_open_of(const command_t* command) const;
    // Version 1: lets go of a command whose open is held, sending nothing of it and telling
    // nobody (its owner places it elsewhere). False when its open is not held here.
    bool give_back(command_t* command);
    // Stream opens whose commands ended before the device answered, or whose stop went out
    // before their answer, still awaited (for tests).
    size_t ended_open_count() const { return ended_opens_.size(); }
    // Version 2: frames kept for streams whose opens are unanswered, and their bytes (for tests).
    size_t early_frame_count() const { return early_frames_; }
    size_t early_byte_count() const { return early_bytes_; }
    // Whether the connection carries nothing of the app's: no listed command but the heartbeat,
    // no stream the device started, no awaited open, nothing on its way out. Its owner may then
    // close it when another connection serves the session.
    bool carries_nothing() const;
    // Whether the connection still awaits the answer of an open whose command ended, or of a
    // stop, or the end of a stopped stream (version 1): an open of that code would wait on it.
    bool awaits_answers() const;
    // How long what the connection awaits may keep an open of its code waiting: 2 for what may
    // never end while the connection lasts (the answer of an open whose command ended, a stream
    // the device keeps sending after its stop was answered), 1 for what ends within a round trip
    // or a quiet period (a stop's answer, the quiet after it), 0 for nothing.
    int await_rank() const;
    // Version 1: codes on which the device sent frames after it had answered their stop, and is
    // still sending (for tests).
    size_t flowing_stopped_count() const;
    // Closes the connection without reporting an error (the owner's own close of an idle one).
    // On the port's strand.
    void close_connection() { on_close(); }

    bool is_open() const { return !closed_ && socket_.get().valid(); }
    // Requests the device started that are listed now (for diagnostics and tests).
    size_t device_command_count() const { return device_requests_.size() + device_streams_.size(); }
    bool closed() const { return closed_; }
    const retained<socket_r>& socket() const { return socket_; }
    // The read-ahead size from the next attach on (at least one header; tests make it small so
    // that frames straddle reads at chosen places). On the port's strand or before any attach.
    void set_read_ahead_size(uint32_t bytes) { read_ahead_wanted_ = bytes; }

    // Owner's callbacks (set before the first attach; with or without a strand as noted).
    bas::callback<void(unsigned int)> error_report_;                   // once per failed connection
    bas::callback<void(net_port_header_t, buffer*)> unclaimed_frame_;  // no strand: raw buffer
    bas::callback<void(command_t*)> device_command_;  // a request the device started
    bas::callback<void()> socket_bound_;              // each attach, inside attach_socket
    bas::callback<void(command_t*)> command_closed_;  // each command dropped by a close request
    // Version 1: an open has been held longer than timing().stream_reopen_wait_ms; its command is
    // marked (net_port_command_t::reopen_overdue). Once per held open.
    bas::callback<void()> open_overdue_;

    // Active-object hooks.
    void on_strand();
    void on_close();
    void on_clean();

protected:
    net_port_tt() = default;

    // Told at the end of every close of the connection (the heartbeat stops there).
    virtual void on_connection_closed() {}

    // The socket's hooks and the commands' callbacks (bound with the raw port pointer).
    void on_socket_read(unsigned int error, unsigned int bytes);
    void on_socket_write(unsigned int error, unsigned int bytes);
    void on_error(unsigned int error);
    void do_send_request(net_port_header_t header, retained<buffer*> body);
    void do_close_request(command_t* command);

private:
    struct send_item {
        net_port_header_t header{};
        buffer* body = nullptr;   // one reference, null for a header-only frame
        buffer* frame = nullptr;  // one reference while the write is in flight
    };

    // Takes every whole frame the read-ahead buffer holds, then reads again (or receives the
    // rest of a large body).
    void take_frames();
    // True while the connection that `connection` numbered is still the port's and open.
    bool still_reading(uint64_t connection) const { return is_open() && connection_ == connection; }
    bool make_read_ahead();
    void dispatch();
    void start_write();
    void release_item(send_item& item);
    bool offer_answer(const net_port_header_t& h, const retained<buffer*>& body);
    // Stream opens whose caller let go before the device answered. The device may accept such an
    // open later and stream for no one: the answer is awaited (bounded in time and number, and
    // forgotten with the connection), and an acceptance gets the stream's stop, once. An open
    // whose stop went out before its answer is awaited too: a device that serves that stop
    // first (it answers the stop before the open) has had nothing to stop, and its acceptance
    // gets a stop of its own.
    void note_outgoing(const net_port_header_t& h);
    // Remembers an awaited open; returns its number (0 when the connection is closed).
    uint64_t remember_ended_open(const net_port_header_t& open, bool stop_sent);
    // The answer of a remembered open: forgets it, and stops an acceptance that nothing stops.
    bool settle_remembered_open(const net_port_header_t& h);
    bool answer_ended_open(const net_port_header_t& h);
    void forget_expired_opens();
    // Sends the stop of a stream the port itself ends (remembered open `seq`, or 0).
    void send_stop_of(uint32_t open_code, uint32_t reply_id, uint64_t seq);
    // Stops in flight, in the order they went out; the device answers them in that order (a
    // version 1 answer names no stream, so the order tells which stop it answers).
    void note_stop(uint32_t stop_code, uint32_t reply_id, uint64_t seq, command_t* owner);
    // True for every answer of a stop: one that answers a stop in flight goes to the command
    // that sent that stop, if that command is still listed, and to nobody else; any other is
    // dropped.
    bool note_stop_answer(const net_port_header_t& h, const retained<buffer*>& body);
    // Follow-ups of a stream other than its stop (0x104, playback controls) in flight, in the
    // order they went out.
    void note_follow_up(const net_port_header_t& h);
    // True for every answer of such a follow-up: one that answers a follow-up in flight goes to
    // the command that sent it, if that command is still listed, and to nobody else; any other
    // is dropped (a stream that took it with a failing status would end).
    bool note_follow_up_answer(const net_port_header_t& h, const retained<buffer*>& body);
    // Queues or starts one frame the port has checked for nothing further.
    void queue_frame(net_port_header_t header, retained<buffer*> body);
    // Version 1: keeps an open of a code that is still on its way out until the code is clear
    // (true: held).
    bool hold_if_pending(const net_port_header_t& h, const retained<buffer*>& body);
    // Sends the held opens whose codes are clear now.
    void release_held_opens();
    // Whether a frame of this code may still be on its way out of the connection; with
    // count_quiet false, a stopped stream's quiet period alone (no frame since its stop was
    // answered) does not count: it ends by itself, and an open waiting only for it is not held
    // past its bound.
    bool code_pending(uint32_t code, bool count_quiet) const;
    // Version 1: the device answered the stop of a stream of this open code.
    void note_stopped(uint32_t open_code);
    // Version 1: a stream frame came; one of a stopped code, or of a code nothing on the
    // connection accounts for, keeps that code busy.
    void note_frame_after_stop(const net_port_header_t& h);
    // Version 1: a frame of the stream code came now (its pace is kept).
    void note_pace(uint32_t open_code, std::chrono::steady_clock::time_point now);
    // Version 1: how long no frame of a stopped stream of this code must come before the code
    // is clear: stopped_stream_quiet_ms, or three times the mean gap between the code's frames
    // on this connection (a camera of a few frames a second), at most stopped_stream_quiet_max_ms.
    std::chrono::milliseconds stopped_quiet(uint32_t open_code) const;
    void drop_held(const command_t* c);
    void arm_hold_timer();
    void on_hold_tick();
    // Version 2: keeps a frame that came for a stream before its open's answer (bounded).
    void keep_early(command_t* c, const net_port_header_t& h, const retained<buffer*>& body);
    // Version 2: hands the kept frames to the stream its open's answer accepted, or drops them.
    void settle_early(command_t* c, bool accepted);
    void drop_early(const command_t* c);
    // The stream open code that a frame of this code belongs to (the code itself for an open).
    static uint32_t open_code_of(uint32_t code);
    // A command leaves the port: nothing is held or kept for it, and no stop names it.
    void forget_command(const command_t* c);
    bool offer_device_exchange(const net_port_header_t& h, const retained<buffer*>& body);
    void list_device_request(const net_port_header_t& h, const retained<buffer*>& body);
    static command_t* find_in(const std::vector<command_t*>& list, const net_port_header_t& h);
    static bool remove_first(std::vector<command_t*>& list, command_t* c);
    static bool contains(const std::vector<command_t*>& list, command_t* c);
    static void release_all(std::vector<command_t*>& list);

    bool closed_ = false;
    // The socket delivers (error value, bytes) and (error value) as ints.
    bas::callback<void(int, int)> read_hook_;
    bas::callback<void(int, int)> write_hook_;
    bas::callback<void(int)> error_hook_;
    frame_callback send_request_;
    close_callback close_request_;

    retained<socket_r> socket_;
    net_port_header_t read_header_{};
    // 0 no read running, 1 reading ahead into the buffer, 2 receiving the rest of a body.
    int read_state_ = 0;
    uint32_t body_length_ = 0;
    // The body being received: its bytes live in the buffer's own allocation (one per frame).
    buffer* body_buffer_ = nullptr;
    char* body_data_ = nullptr;
    // Bytes received and not yet taken: [ahead_begin_, ahead_end_) of ahead_, which holds
    // ahead_size_ bytes. Emptied by every close, so nothing read on one connection is taken as
    // a frame of the next.
    struct ahead_free {
        void operator()(unsigned char* p) const { mem_free(p); }
    };
    std::unique_ptr<unsigned char[], ahead_free> ahead_;
    uint32_t ahead_size_ = 0, ahead_begin_ = 0, ahead_end_ = 0;
    uint32_t read_ahead_wanted_ = k_port_read_ahead_bytes;
    // Counts attaches: a handler that attaches another socket ends the taking of frames of the
    // connection it was called from.
    uint64_t connection_ = 0;

    std::deque<send_item> send_queue_;
    send_item sending_;
    unsigned char prefix_[P::header_size] = {};  // the heartbeat sent ahead of a video open

    std::atomic<uint64_t> reply_counter_{0};
    std::vector<command_t*> pending_;
    std::vector<command_t*> open_streams_;
    std::vector<command_t*> device_requests_;
    std::vector<command_t*> device_streams_;

    // Listed stream commands whose open went out and whose answer (or stop) has not: no references,
    // each is also in open_streams_.
    std::vector<command_t*> awaiting_answer_;
    // Listed stream commands whose latest open has not been answered yet (sent or still to be
    // sent): no references, each is also in open_streams_. Such a stream takes nothing but that
    // answer and a stop's answer. What else comes of its code before it is not its own: on a
    // version 1 connection, which tells streams apart by code alone, it is the frames and the end
    // of the stream it replaces, which the device sent before it served the new open (TCP keeps
    // the order).
    std::vector<command_t*> unanswered_;
    // Version 1: stream commands listed here whose open has not gone out on this connection yet
    // (the session lists a command, then sends its open). An answer of their code that comes
    // meanwhile is an older stream's, such as a late acceptance of an ended open, never theirs.
    // No references (each is in open_streams_).
    std::vector<command_t*> opens_not_out_;
    struct ended_open_t {
        uint32_t code;      // the open's code (low 16 bits)
        uint32_t reply_id;  // version 2: the open's reply id
        std::chrono::steady_clock::time_point until;
        uint64_t seq;              // its number, for the answer of its stop
        bool stop_sent = false;    // a stop went out for it
        bool stop_served = false;  // and the device answered that stop before the open
    };
    // Opens whose commands ended before the device answered, or whose stop went out before their
    // answer, oldest first.
    std::deque<ended_open_t> ended_opens_;
    uint64_t ended_seq_ = 0;
    struct stop_out_t {
        uint32_t stop_code;
        uint32_t reply_id;  // version 2: the stopped open's reply id
        uint64_t seq;       // the remembered open it stops, or 0
        std::chrono::steady_clock::time_point until;
        command_t* owner;  // the listed command that sent it (no reference), or null
    };
    std::deque<stop_out_t> stops_out_;
    struct follow_up_out_t {
        uint32_t code;
        uint32_t reply_id;  // version 2: the stream's reply id
        std::chrono::steady_clock::time_point until;
        command_t* owner;  // the listed command that sent it (no reference), or null
    };
    std::deque<follow_up_out_t> follow_ups_out_;

    // Version 1: opens held until nothing of their code is on its way out, oldest first, and their
    // frames, in the same order. No references to the commands (each is in open_streams_).
    struct held_open_t {
        command_t* c;
        std::chrono::steady_clock::time_point due;  // overdue from here on
        bool told = false;                          // open_overdue_ was called for it
    };
    std::vector<held_open_t> held_opens_;
    // Version 1: stream codes whose stop the device answered, busy until quiet_until (each frame
    // of the code that comes meanwhile moves it on). At most one per stream code.
    struct stopped_code_t {
        uint32_t code;  // the open's code
        std::chrono::steady_clock::time_point quiet_until;
        bool flowing = false;  // a frame came after the stop's answer
    };
    std::vector<stopped_code_t> stopped_codes_;
    // Version 1: when the last frame of each stream code came (none since a stop's answer: the
    // epoch), and the mean gap between two of them (note_pace). At most one per stream code.
    struct stream_pace_t {
        uint32_t code;  // the open's code
        std::chrono::steady_clock::time_point last;
        int64_t mean_gap_us;
        uint32_t gaps;  // gaps measured so far
    };
    std::vector<stream_pace_t> paces_;
    struct held_frame_t {
        command_t* c;
        net_port_header_t header;
        retained<buffer*> body;
    };
    std::deque<held_frame_t> held_frames_;
    timer_r hold_timer_;
    bas::callback<void()> hold_tick_;

    // Version 2: frames of a stream that came before its open's answer. No references to the
    // commands (each is in open_streams_).
    struct early_frame_t {
        net_port_header_t header;
        retained<buffer*> body;
    };
    struct early_t {
        command_t* c;
        std::vector<early_frame_t> frames;
        size_t bytes = 0;
        bool overflowed = false;  // more came than is kept: nothing is kept for it
    };
    std::vector<early_t> early_;
    // What early_ holds, all streams together.
    size_t early_frames_ = 0;
    size_t early_bytes_ = 0;
    // Removes one stream's entry, taking its frames off the totals.
    void erase_early(typename std::vector<early_t>::iterator it);
};

extern template class net_port_tt<kx_v1_protocol>;
extern template class net_port_tt<kx_v2_protocol>;

}  // namespace net
