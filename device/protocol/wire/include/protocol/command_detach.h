#pragma once
// Ending a command. Whoever ends a command (its caller closing it, the command itself on its
// last answer, the session dropping a stream) goes through here, so a command ends one way:
// afterwards nothing reaches it and nothing is sent for it.
#include "protocol/port_command.h"

namespace net {

// Clears the alive flag, empties on_response_ and do_request_ (under the command's lock, before
// anything is called), stamps the activity time, then calls the close request with the command:
// a port drops it from its lists, a session lets go of a stream it fans out. The emptied
// callbacks are released after the lock is left, so what they hold may end the command's owner.
void command_detach(net_port_command_t* command);

}  // namespace net
