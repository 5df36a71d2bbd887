#pragma once
// The small runtime under the peer-to-peer way, in the procedural style of the pjlib layer it
// stands on (records, functions, callback pointers with user data):
//   - the traversal client, one per process: a caching pool, an I/O queue and a timer heap
//     driven by its "event_thread";
//   - the connecter: one TCP (or UDP) link to a NAT server with its own pool and timer, used by
//     the control and report links (ctrling.h);
//   - the result callback that ends every control link: (connecter, descriptor, status, user).
//
// Threads: the connecters' socket and timer callbacks run on the event thread, one at a time;
// connecter_new, the setters and connecter_connect run on the caller's thread; connecter_destroy
// may run on any thread (it waits for a callback of the link that is running elsewhere).
#include <atomic>
#include <cstdint>

#include "connect/nat2/xstun_msg.h"
#include "pj/pjlib.h"

// How a traversal ended, as the result callback receives it.
enum trav_status_t : int {
    trav_connected = 0,      // a connected descriptor (from the traversal thread)
    trav_link_timeout = 1,   // no REGISTER-NATSERV response within the link's time-out
    trav_refused = 2,        // the NAT server answered 0x8107
    trav_no_path = 3,        // second prediction failed, keep-alive failed, or no path found
    trav_link_error = 4,     // connect, send or read failure on the control link
    trav_upnp_incoming = 7,  // a connection on the UPnP-mapped port (from the UPnP reader)
};

struct connecter;
struct xstun_client;
struct trav_link_t;

using xstun_result_cb = void (*)(connecter* c, long sock, trav_status_t status, void* user_data);

struct xstun_client {
    pj_caching_pool cp;
    pj_pool_t* pool;
    pj_ioqueue_t* ioqueue;
    pj_pool_factory* factory;
    pj_timer_heap_t* timer_heap;
    std::atomic<int> quit;  // the event thread runs while it is 0
    pj_lock_t* lock;
    xstun_result_cb cb;
    void* user_data;
    pj_thread_t* event_thread;
    bool upnp_started;  // this client runs the process's UPnP module
};

// One link to a NAT server. Lives in its own pool: connecter_destroy frees it with the pool.
struct connecter {
    pj_pool_t* pool;
    char name[16];
    pj_sock_t sock;          // PJ_INVALID_SOCKET when closed
    pj_activesock_t* asock;  // null when closed
    pj_sockaddr_in remote_addr;
    pj_sockaddr_in local_addr;   // read back after each connect
    pj_sockaddr_in mapped_addr;  // the public address the server last reported
    xstun_client* client;
    int sock_type;
    pj_activesock_cb cb;
    pj_timer_entry timer;
    char sn[xstun_max_sn + 1];  // 32 characters, zero-filled, and a terminator
    peer_info local;            // filled and sent by the link
    peer_info peer;             // filled by the server
    pj_sockaddr_in first_mapped_addr;
    int predict_step;
    pj_time_val connect_start;
    pj_time_val predict_sent;
    int64_t server_time_offset;  // milliseconds
    uint32_t time_path;
    char relay_addr[46];
    uint16_t relay_port;
    int32_t policy;
    xstun_msg report_msg;  // the prepared REPORT of a report link
    xstun_msg send_msg;    // the record being sent
    pj_ioqueue_op_key_t send_key;
    trav_link_t* link;  // the result's once-only guard, shared with a traversal thread
    void* user_data;
};

// Creates the process's traversal client, starts its event thread and the UPnP module (its
// listener on this client's I/O queue; upnp_flag asks for its mapping worker). Incoming UPnP
// connections reach cb with status 7 and a record no attempt owns. Null on failure.
xstun_client* xstun_client_create(xstun_result_cb cb, void* user_data, int upnp_flag);
// Stops the UPnP module (when this client started it), then the event thread, and frees the
// client. Every connecter must be
// destroyed first. Not in the traversal's normal life (the client lives for the process); tests
// and an orderly shutdown use it.
void xstun_client_destroy(xstun_client* client);
// Runs due timers and I/O completions, waiting at most max_timeout (null: 100 ms). Gives the
// number of events or a negative status.
int client_handle_events(xstun_client* client, const pj_time_val* max_timeout);

connecter* connecter_new(xstun_client* client, const char* name, const pj_sockaddr_in* remote,
                         const pj_sockaddr_in* bind_addr, int sock_type,
                         const pj_activesock_cb* cb);
void connecter_destroy(connecter* c);
pj_status_t connecter_connect(connecter* c);
int connecter_reconnect(connecter* c, const pj_activesock_cb* cb);
void connecter_set_user_data(connecter* c, void* user_data);
void* connecter_get_user_data(connecter* c);
void connecter_set_sn(connecter* c, const char* sn);
void connecter_set_relay_addr(connecter* c, const char* addr, uint16_t port, int32_t policy);
int16_t connecter_get_predict_delta(connecter* c);
int16_t connecter_get_peer_predict_delta(connecter* c);
// Reads the socket's local address into the record (on the event thread, once connected).
void connecter_read_local_addr(connecter* c);
// Closes the link's active socket (and descriptor); the record stays.
void connecter_close_socket(connecter* c);

// Hands a link's result to the client's callback once: the first of the event thread and a
// traversal thread wins; a later report is refused (false) and its descriptor stays the caller's.
bool connecter_report(connecter* c, long sock, trav_status_t status);

// Socket options: the system call's result, -1 on failure.
int _jsocket_set_nonblocking(long fd);
int sock_set_reuseport(long fd, int value);
int sock_set_nodelay(long fd, int value);
