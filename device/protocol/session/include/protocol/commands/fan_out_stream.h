#pragma once
// What live video and live audio share: one class plays two roles. A user stream is what a
// caller holds; its requests go to the session, never to a port. A shared stream is what the
// device sees, one per key and session; it hands each frame to every running user stream
// linked to it (fan-out).
//
// Threads: the shared stream's fields and the user-stream lists are touched on the session
// strand only. A caller's thread writes a user stream's flags (atomics) and callbacks (under the
// command's lock) before it posts the request; the post orders them.
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "protocol/command_detach.h"
#include "protocol/commands/delivery_gate.h"
#include "protocol/commands/frame_data.h"
#include "protocol/commands/locked_slot.h"
#include "protocol/commands/stream_frame.h"
#include "protocol/port_command.h"
#include "runtime/callback.h"

template <class Derived>
class fan_out_stream_tt : public net::net_port_command_t {
public:
    using frame_callback_t = bas::callback<void(PROTO_FRAME_DATA_*, int)>;

    // User stream: leaves its shared stream (the last one out clears the shared stream's open
    // status and running flag and ends it, so the device stream leaves its port) and joins
    // `shared` (none: stays alone). A device stream that the last one out leaves running (it was
    // closed without a stop) is told to stop first: nobody would ever stop it. One whose open is
    // still unanswered is the port's to stop, should the device accept it. On the session
    // strand.
    void attach_to(Derived* shared) {
        if (Derived* old = shared_link.get()) {
            auto& list = old->user_streams;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (*it == self()) {
                    list.erase(it);
                    break;
                }
            }
            if (list.empty()) {
                if (old->running && old->answer_ready && old->has_do_request())
                    old->close_stream({});
                old->open_status = 0;
                old->running = false;
                net::command_detach(old);
            }
            shared_link.reset();
        }
        if (shared) {
            shared_link = retained<Derived*>(shared);
            shared->user_streams.push_back(self());
        }
    }

    // Shared stream: whether any linked user stream runs.
    bool any_user_running() const {
        for (auto* u : user_streams)
            if (u->running) return true;
        return false;
    }

    frame_callback_t frame_callback() const { return copy_slot(lock_, frames_); }

    // User stream: hands a frame (or, without one, the end of its frames) to its callback while
    // it runs and its gate is open.
    void deliver(PROTO_FRAME_DATA_* frame, int status) {
        gate.pass([&] {
            if (running) frame_callback()(frame, status);
        });
    }

    // User stream: its door to the caller's callback; a stop or close shuts it.
    delivery_gate_t gate;

    // Fields of both roles.
    std::atomic<bool> running{false};
    std::atomic<int> open_status{0};
    bool shared_role = false;  // set by the session when it makes a shared stream
    // User stream: the session has let go of it (its link reference goes back once).
    std::atomic<bool> unlinked{false};
    retained<Derived*> shared_link;  // user stream: its shared stream
    // Shared stream only.
    std::vector<Derived*> user_streams;  // linked user streams, in link order (no references)
    retained<buffer*> cached_answer;     // body of the last accepted open answer
    bool answer_ready = false;           // an accepted answer came (with or without a body)
    // The device closed the stream (close sent, or a refused open) while it stayed on its port:
    // the next start sends the open again.
    bool device_closed = false;
    // The last user stream stopped while the device had not answered the open: a device streams
    // nothing for an open it has not accepted, so no close went out. Should it accept the open
    // while no user stream runs, the close follows its answer.
    bool close_withheld = false;

    // Shared stream: whether the stop must wait. A stream whose open the device has not
    // accepted (not answered yet, or not even sent: the session sends it once a port takes the
    // stream) is not open on the device: the stop is withheld (see close_withheld) and the
    // stream just stops running. One the device streams all the same (its port saw its frames
    // before any answer of the open) is open: it is stopped now.
    bool withhold_close_until_answer() {
        if (answer_ready || device_streams_unanswered()) return false;
        running = false;
        close_withheld = true;
        return true;
    }
    // Shared stream, after the device's answer to the open: true when it accepted an open whose
    // close was withheld and still no user stream runs (the caller then sends the close).
    bool close_due_after_answer(bool accepted) {
        const bool withheld = close_withheld;
        close_withheld = false;
        return withheld && accepted && !any_user_running() && has_do_request();
    }

protected:
    // Shared stream: calls the frame callback of every running user stream, in link order.
    // Index walk: a callback may not link or unlink streams (that is posted), but the walk stays
    // within the list whatever happens.
    void fan_out(PROTO_FRAME_DATA_* frame, int status) {
        for (size_t i = 0; i < user_streams.size(); ++i) {
            Derived* u = user_streams[i];
            if (u->running) u->deliver(frame, status);
        }
    }

    frame_callback_t frames_;
    frame_scratch_t scratch_;  // version-1 frames are made here

private:
    Derived* self() { return static_cast<Derived*>(this); }
};
