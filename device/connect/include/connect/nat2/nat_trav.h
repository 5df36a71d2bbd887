#pragma once
// The hole punching: once the NAT server has handed over the device's addresses, a traversal
// object with a listening socket, up to three punching sockets and a UPnP socket, all bound to
// the control link's local address, runs on its own "nat_trav_thread" and tries for a bounded
// time to obtain one connected TCP socket to the device: by accepting, by connecting to the
// device's predicted ports (simultaneous open), or by connecting to its UPnP-mapped address.
// The winner goes to the traversal client's result callback with status 0; a traversal that
// finds nothing reports status 3. Only connections from the device's own addresses are accepted.
#include <cstdint>

#include "connect/nat2/xstun_client.h"

struct nat_trav;

// peer: the device's record, ports in host order. The bind address is required.
nat_trav* nat_trav_new(xstun_client* client, const peer_info* peer, const pj_sockaddr_in* bind_addr,
                       connecter* c);
void nat_trav_set_start_delay(nat_trav* t, int64_t delay_ms);
void nat_trav_set_role(nat_trav* t, int role);
pj_status_t nat_trav_start_thread(nat_trav* t);
// The punching itself (on the traversal thread): the winning descriptor, or -1.
long nat_trav_statr(nat_trav* t);
void nat_trav_destory(nat_trav* t);

// A non-blocking TCP socket, bound (with port reuse and no delay) when bind_addr is given.
long trv_socket_tcp(const pj_sockaddr_in* bind_addr);
// 0, PJ_EPENDING or -1.
int trv_sock_connect(long sock, const char* addr, uint16_t port);
int trv_sock_listen(long sock);

// Live traversal objects (tests check that every one ended).
long nat_trav_live_count();
