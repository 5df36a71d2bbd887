/*
 * Marks a command ended under its lock, then runs its close request outside it.
 */
#include "protocol/command_detach.h"

#include <mutex>
#include <utility>

namespace net {

void command_detach(net_port_command_t* command) {
    if (!command) return;
    // Declared outside the locked block, so what the callbacks own is released after unlocking.
    net_port_command_t::frame_callback response, send;
    net_port_command_t::close_callback close;
    {
        std::lock_guard guard(command->lock_);
        command->alive_.store(false, std::memory_order_release);
        response = std::move(command->on_response_);
        send = std::move(command->do_request_);
        close = command->do_close_;
    }
    command->touch();
    close(command);
}

}  // namespace net
