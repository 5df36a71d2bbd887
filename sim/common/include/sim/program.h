#pragma once
// What the simulator programs share: they run until SIGINT or SIGTERM.
#include <csignal>

namespace kx::sim {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts afterwards, so
// that wait() receives them. Make it before the simulator (and its I/O thread).
class stop_signals_t {
public:
    stop_signals_t();
    // Returns when SIGINT or SIGTERM arrives.
    void wait();

private:
    sigset_t set_;
};

}  // namespace kx::sim
