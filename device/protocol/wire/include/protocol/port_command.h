#pragma once
// The command base: every request of the app, every open stream and every request the device
// starts is held in one of these while a framed command port works on it.
//
// A command of the app: its subclass sets header_ (code, length, status 0) and body_, and
// whoever builds it binds on_response_. A port that takes the command gives it a reply id and
// binds do_request_ (sends one frame) and do_close_ (drops it from the port); every frame the
// port matches to the command goes to on_response_. command_detach ends it.
// A command the device started: header_ and body_ are the device's, on_response_ sends an
// answer through the port, do_request_ receives the device's further frames (if anyone sets it).
//
// Commands are shared by reference count (the session's list, the port's lists and callers'
// retained handles each own one). The callback fields may be used from the app's threads while
// the port delivers frames on its strand, so after a command is shared they are read and written
// only through the members below, under the command's own lock; calls run outside the lock.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "protocol/port_header.h"
#include "runtime/buffer.h"
#include "runtime/callback.h"
#include "runtime/object.h"
#include "runtime/retained.h"

namespace net {

template <class Header>
class net_port_command_tt;

template <>
class net_port_command_tt<net_port_header_t>
    : public bio_base_t<net_port_command_tt<net_port_header_t>> {
public:
    using frame_callback = bas::callback<void(net_port_header_t, retained<buffer*>)>;
    using close_callback = bas::callback<void(net_port_command_tt*)>;

    net_port_command_tt();
    virtual ~net_port_command_tt();

    // Stamps the activity time and sends one frame through do_request_ (nothing when no port
    // holds the command). body may be null for a header-only frame; the header goes out as
    // given, so a follow-up inside a stream carries its own code and this command's reply id.
    void request(net_port_header_t header, buffer* body);

    // Hands a frame to on_response_ (the port's dispatch); stamps the activity time.
    void deliver(net_port_header_t header, retained<buffer*> body);
    // Hands a further frame of a device-started exchange to do_request_.
    void deliver_to_request(net_port_header_t header, retained<buffer*> body);

    // The port takes the command: its sender and its close request.
    void bind_port(const frame_callback& send, const close_callback& close);
    // The port lets go: both emptied (nothing is called).
    void unbind_port();
    // The port's connection died: only the sender is emptied.
    void drop_sender();

    void set_on_response(const frame_callback& cb);
    void set_do_request(const frame_callback& cb);
    // The close request of a command that no port holds (a stream the session fans out).
    void set_do_close(const close_callback& cb);
    frame_callback on_response() const;
    frame_callback do_request() const;
    bool has_do_request() const;

    bool alive() const { return alive_.load(std::memory_order_acquire); }
    // A stream's port saw the device stream for it (frames of its code, or of its reply id)
    // while its latest open was still unanswered: the device has started it whatever that
    // answer turns out to be, so an owner that gives up on the open stops it. Set by the port
    // on its strand, cleared when the open goes out again; readable anywhere.
    bool device_streams_unanswered() const {
        return streams_unanswered_.load(std::memory_order_acquire);
    }
    void note_streams_unanswered(bool streams) {
        streams_unanswered_.store(streams, std::memory_order_release);
    }
    // A version 1 connection has held this stream's open longer than its bound, waiting for
    // something of its code to clear: its owner may place it where nothing of its code is on its
    // way out. Set by the port, cleared when the open goes out; readable anywhere.
    bool reopen_overdue() const { return reopen_overdue_.load(std::memory_order_acquire); }
    void note_reopen_overdue(bool overdue) {
        reopen_overdue_.store(overdue, std::memory_order_release);
    }
    int active_time() const { return active_time_.load(std::memory_order_relaxed); }
    void touch();

    // Ends the command (protocol/command_detach.h).
    friend void command_detach(net_port_command_tt* command);

    net_port_header_t header_{};
    retained<buffer*> body_;

protected:
    mutable std::mutex lock_;
    frame_callback do_request_;
    close_callback do_close_;
    frame_callback on_response_;
    std::atomic<bool> alive_{true};
    std::atomic<bool> streams_unanswered_{false};
    std::atomic<bool> reopen_overdue_{false};
    std::atomic<int> active_time_{0};
};

using net_port_command_t = net_port_command_tt<net_port_header_t>;

// Ends a command (described in protocol/command_detach.h).
void command_detach(net_port_command_t* command);

// The local time in seconds (low 32 bits): the activity stamps of commands.
int command_local_time();

}  // namespace net
