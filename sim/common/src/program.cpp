/*
 * Blocks SIGINT and SIGTERM on construction, which must come before other threads start and
 * inherit the mask, then waits for either.
 */
#include "sim/program.h"

#include <pthread.h>

namespace kx::sim {

stop_signals_t::stop_signals_t() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

void stop_signals_t::wait() {
    int sig = 0;
    sigwait(&set_, &sig);
}

}  // namespace kx::sim
