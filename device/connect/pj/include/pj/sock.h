#pragma once
// Sockets and IPv4 socket addresses of the pjlib layer: thin calls over the system's sockets
// that give pj statuses, and a select over poll(2) (no FD_SETSIZE limit on descriptor values).
#include <netinet/in.h>
#include <sys/socket.h>

#include "pj/types.h"

// The system's IPv4 address records under the layer's names (same layout).
using pj_in_addr = in_addr;
using pj_sockaddr_in = sockaddr_in;
union pj_sockaddr {
    sockaddr addr;
    sockaddr_in ipv4;
};
using pj_sockaddr_t = void;  // any of the above, as the calls take it

int pj_AF_INET();
int pj_AF_UNSPEC();
int pj_SOCK_STREAM();
int pj_SOCK_DGRAM();
int pj_SOL_SOCKET();
int pj_SOL_TCP();
int pj_SO_REUSEADDR();
int pj_SO_ERROR();
int pj_TCP_NODELAY();
int pj_SO_RCVBUF();
int pj_SO_SNDBUF();

pj_uint16_t pj_htons(pj_uint16_t v);
pj_uint16_t pj_ntohs(pj_uint16_t v);
pj_uint32_t pj_htonl(pj_uint32_t v);
pj_uint32_t pj_ntohl(pj_uint32_t v);

// Dotted text <-> address. pj_inet_ntoa gives a text of the calling thread that the next call
// overwrites. pj_inet_aton gives 0 for a text that is not a dotted IPv4 address.
char* pj_inet_ntoa(pj_in_addr addr);
int pj_inet_aton(const pj_str_t* text, pj_in_addr* addr);
pj_in_addr pj_inet_addr(const pj_str_t* text);  // INADDR_NONE when not an address
pj_in_addr pj_inet_addr2(const char* text);

// Address records. A null or empty host is 0.0.0.0; a host must be a dotted IPv4 address (no
// name lookup here: PJ_EINVAL otherwise).
pj_status_t pj_sockaddr_in_init(pj_sockaddr_in* addr, const pj_str_t* host, pj_uint16_t port);
pj_status_t pj_sockaddr_init(int af, pj_sockaddr* addr, const pj_str_t* host, pj_uint16_t port);
// "a.b.c.d" or "a.b.c.d:port" (port 0..65535); PJ_EINVAL for anything else.
pj_status_t pj_sockaddr_parse(int af, unsigned options, const pj_str_t* text, pj_sockaddr* addr);
// "a.b.c.d:port" (flags bit 1 adds the port; 3 is the usual value); the buffer, always terminated.
char* pj_sockaddr_print(const pj_sockaddr_t* addr, char* buf, int size, unsigned flags);
pj_uint16_t pj_sockaddr_get_port(const pj_sockaddr_t* addr);  // host order
pj_status_t pj_sockaddr_set_port(pj_sockaddr* addr, pj_uint16_t port);
pj_uint16_t pj_sockaddr_in_get_port(const pj_sockaddr_in* addr);
void pj_sockaddr_in_set_port(pj_sockaddr_in* addr, pj_uint16_t port);
unsigned pj_sockaddr_get_len(const pj_sockaddr_t* addr);
void pj_sockaddr_cp(pj_sockaddr_t* dst, const pj_sockaddr_t* src);
int pj_sockaddr_cmp(const pj_sockaddr_t* a, const pj_sockaddr_t* b);  // 0 when equal
pj_bool_t pj_sockaddr_has_addr(const pj_sockaddr_t* addr);

// Sockets. Every call gives PJ_SUCCESS or the system error as a status.
pj_status_t pj_sock_socket(int af, int type, int proto, pj_sock_t* sock);
pj_status_t pj_sock_close(pj_sock_t sock);
pj_status_t pj_sock_bind(pj_sock_t sock, const pj_sockaddr_t* addr, int len);
pj_status_t pj_sock_bind_in(pj_sock_t sock, pj_uint32_t addr, pj_uint16_t port);  // host order
// Binds to addr's address and a random port in [addr's port, addr's port + port_range), trying
// at most max_try ports (0: 100). The address keeps its port; read the bound one back.
pj_status_t pj_sock_bind_random(pj_sock_t sock, const pj_sockaddr_t* addr, pj_uint16_t port_range,
                                pj_uint16_t max_try);
pj_status_t pj_sock_listen(pj_sock_t sock, int backlog);
pj_status_t pj_sock_accept(pj_sock_t sock, pj_sock_t* newsock, pj_sockaddr_t* addr, int* len);
pj_status_t pj_sock_connect(pj_sock_t sock, const pj_sockaddr_t* addr, int len);
pj_status_t pj_sock_getsockname(pj_sock_t sock, pj_sockaddr_t* addr, int* len);
pj_status_t pj_sock_getpeername(pj_sock_t sock, pj_sockaddr_t* addr, int* len);
pj_status_t pj_sock_setsockopt(pj_sock_t sock, int level, int name, const void* value, int len);
pj_status_t pj_sock_getsockopt(pj_sock_t sock, int level, int name, void* value, int* len);
pj_status_t pj_sock_shutdown(pj_sock_t sock, int how);
// *len: bytes to send / room to receive in, then bytes sent / received (0 at end of stream).
pj_status_t pj_sock_send(pj_sock_t sock, const void* buf, pj_ssize_t* len, unsigned flags);
pj_status_t pj_sock_recv(pj_sock_t sock, void* buf, pj_ssize_t* len, unsigned flags);
pj_status_t pj_sock_sendto(pj_sock_t sock, const void* buf, pj_ssize_t* len, unsigned flags,
                           const pj_sockaddr_t* to, int tolen);
pj_status_t pj_sock_recvfrom(pj_sock_t sock, void* buf, pj_ssize_t* len, unsigned flags,
                             pj_sockaddr_t* from, int* fromlen);

// Descriptor sets for pj_sock_select: up to PJ_FD_SETSIZE descriptors of any value.
constexpr int PJ_FD_SETSIZE = 64;
struct pj_fd_set_t {
    int count;
    pj_sock_t fds[PJ_FD_SETSIZE];
};
void PJ_FD_ZERO(pj_fd_set_t* set);
void PJ_FD_SET(pj_sock_t fd, pj_fd_set_t* set);  // ignored when the set is full
void PJ_FD_CLR(pj_sock_t fd, pj_fd_set_t* set);
pj_bool_t PJ_FD_ISSET(pj_sock_t fd, const pj_fd_set_t* set);
pj_size_t PJ_FD_COUNT(const pj_fd_set_t* set);

// Waits until a descriptor of readfds is readable (or at end / in error), one of writefds is
// writable (a connect finished, well or not) or one of exceptfds has an error, or the time-out
// passes (null: no limit). The sets then hold only the ready descriptors. Gives the number of
// ready descriptors, 0 at the time-out, or -1 with the error in pj_get_netos_error(). n is
// accepted for the callers' sake and not needed.
int pj_sock_select(int n, pj_fd_set_t* readfds, pj_fd_set_t* writefds, pj_fd_set_t* exceptfds,
                   const pj_time_val* timeout);
