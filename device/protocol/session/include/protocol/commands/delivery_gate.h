#pragma once
// The door between a stream and its caller's frame callback. Every delivery (a frame, the end of
// the frames, a failure) passes through it; shutting it, which a stop or a close does on the
// caller's thread, waits until a delivery in progress has returned. So once a stop or a close
// returns, no callback of the stream runs or will run, and the caller may free what its callback
// points to.
//
// A shut made from inside the stream's own callback (the callback closes its stream) does not
// wait for itself. The wait is bounded (timing().stream_close_wait_ms): a callback that blocks
// for longer is logged and left running.
//
//   gate.pass([&] { callback(frame, 0); });   // session strand: false when shut
//   gate.shut();                              // caller: no callback after this returns
//   gate.open();                              // caller: a new start
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class delivery_gate_t {
public:
    delivery_gate_t() = default;
    delivery_gate_t(const delivery_gate_t&) = delete;
    delivery_gate_t& operator=(const delivery_gate_t&) = delete;

    // Runs deliver while the gate is open, counted as in progress meanwhile; false (and nothing
    // run) when it is shut.
    template <class Fn>
    bool pass(Fn&& deliver) {
        {
            std::lock_guard guard(lock_);
            if (!open_) return false;
            ++in_progress_;
        }
        in_progress_here_t here(*this);
        deliver();
        return true;
    }

    void open();
    // Shuts the gate and waits (bounded) until no delivery runs on another thread; false when
    // one was still running at the limit.
    bool shut();
    bool is_open() const;

private:
    // Marks this gate as delivering on the current thread for the scope.
    class in_progress_here_t {
    public:
        explicit in_progress_here_t(delivery_gate_t& gate);
        ~in_progress_here_t();
        in_progress_here_t(const in_progress_here_t&) = delete;
        in_progress_here_t& operator=(const in_progress_here_t&) = delete;

    private:
        delivery_gate_t& gate_;
    };

    // How many deliveries of this gate the current thread is inside (a callback that closes its
    // own stream, or nests through another stream's callback).
    int delivering_here() const;
    static std::vector<const delivery_gate_t*>& delivering_on_this_thread();

    mutable std::mutex lock_;
    std::condition_variable idle_;
    bool open_ = true;
    int in_progress_ = 0;
};
