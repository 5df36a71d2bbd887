#pragma once
// The command ports a session binds its sockets to, and the few operations the session needs of
// them, in one place.
#include "protocol/heartbeat.h"
#include "protocol/protocol_version.h"

using v1_port_t = pu_proxy_tt<kx_v1_protocol>;
using v2_port_t = pu_proxy_tt<kx_v2_protocol>;

template <class Port>
bool port_usable(Port* p) {
    return p && p->is_open();
}
template <class Port>
void port_attach(Port* p, const retained<socket_r>& s) {
    p->attach_socket(s);
}
template <class Port>
void port_set_error_report(Port* p, const bas::callback<void(unsigned int)>& cb) {
    p->error_report_ = cb;
}
template <class Port>
void port_set_command_closed(Port* p, const bas::callback<void(net::net_port_command_t*)>& cb) {
    p->command_closed_ = cb;
}
template <class Port>
void port_cancel_heartbeat(Port* p) {
    p->cancel_heartbeat();
}
template <class Port>
void port_add_command(Port* p, net::net_port_command_t* c) {
    p->i_add_command(retained<net::net_port_command_t*>(c));
}
template <class Port>
void port_set_open_overdue(Port* p, const bas::callback<void()>& cb) {
    p->open_overdue_ = cb;
}
// Whether a live stream of this code is on the port (a version 1 port carries at most one).
template <class Port>
bool port_carries_live_stream(Port* p, uint32_t code) {
    return p->carries_live_stream_of(code);
}
// Whether something of this code is still on its way out of the port's connection (an open of
// the code would be held there until it is not).
template <class Port>
bool port_stream_code_pending(Port* p, uint32_t code) {
    return p->stream_code_pending(code);
}
template <class Port>
bool port_holds_open(Port* p, const net::net_port_command_t* c) {
    return p->holds_open_of(c);
}
// Lets go of a command whose open the port holds (false when it holds none of it).
template <class Port>
bool port_give_back(Port* p, net::net_port_command_t* c) {
    return p->give_back(c);
}
// Whether the port's connection carries nothing of the app's (see net_port_tt::carries_nothing).
template <class Port>
bool port_carries_nothing(Port* p) {
    return p->carries_nothing();
}
// How long what the port's connection awaits may hold an open there (net_port_tt::await_rank).
template <class Port>
int port_await_rank(Port* p) {
    return p->await_rank();
}
template <class Port>
void port_close_connection(Port* p) {
    p->close_connection();
}
