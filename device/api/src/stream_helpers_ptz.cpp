#include "protocol/commands/ptz_command.h"
#include "stream_helpers.h"

bool ptz_send(pu_proxy_t* session, const PROTO_PTZ_CONTROL_REQ_& request,
              const bas::callback<void(int)>& result) {
    ptz_command_t* command = ptz_command_t::create(request, result);
    if (!command) return false;
    // The session's list holds the command from here on; the creator keeps nothing.
    retained<net::net_port_command_t*> held(command);
    command->release();
    bas::post_call(session, &pu_proxy_t::i_add_command, held);
    return true;
}
