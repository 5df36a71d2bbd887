#pragma once
// Active sockets: a descriptor registered on an I/O queue whose connect, reads, sends and
// accepts complete through callbacks on the queue's polling thread.
//
// - The active socket owns its descriptor from pj_activesock_create on; pj_activesock_close
//   closes both. Callbacks of one socket never overlap, whichever threads poll the queue, and
//   run without any lock of the socket held: a callback may take its own locks, and a thread
//   holding them may still send on, read from or close the socket.
// - Close is safe from any thread: once it returns no callback of the socket is running or will
//   run (a close on another thread waits for a running callback to return). A callback may close
//   its own socket; it then returns PJ_FALSE and touches it no more. Waiting for the running
//   callback is the only wait: a thread must not close a socket while holding a lock that the
//   socket's callbacks take.
// - Read buffers and unsent data live in the socket itself, not in the pool given, so releasing
//   that pool while a read or send is pending is safe once the socket is closed.
// - A connect always completes through on_connect_complete (PJ_EPENDING is returned even when
//   the system connected at once); errors found at the start are returned instead.
// - Stream reads: on_data_read gets everything received and not yet consumed; the callback sets
//   *remainder to the bytes it left at the front of the buffer, which the next read appends to.
//   A remainder that fills the whole buffer ends the reading with PJ_ETOOBIG; the end of the
//   stream comes as PJ_EEOF, a receive error as its status.
#include "pj/ioqueue.h"
#include "pj/pool.h"
#include "pj/sock.h"
#include "pj/types.h"

struct pj_activesock_t;

struct pj_activesock_cb {
    pj_bool_t (*on_data_read)(pj_activesock_t* asock, void* data, pj_size_t size,
                              pj_status_t status, pj_size_t* remainder);
    pj_bool_t (*on_data_recvfrom)(pj_activesock_t* asock, void* data, pj_size_t size,
                                  const pj_sockaddr_t* src_addr, int addr_len, pj_status_t status);
    // sent: the bytes of the whole send, or minus the status when it failed.
    pj_bool_t (*on_data_sent)(pj_activesock_t* asock, pj_ioqueue_op_key_t* send_key,
                              pj_ssize_t sent);
    pj_bool_t (*on_accept_complete)(pj_activesock_t* asock, pj_sock_t newsock,
                                    const pj_sockaddr_t* src_addr, int src_addr_len);
    pj_bool_t (*on_connect_complete)(pj_activesock_t* asock, pj_status_t status);
};

struct pj_activesock_cfg {
    unsigned async_cnt;    // reads outstanding at once: always 1 here
    int concurrency;       // callbacks of one socket never overlap here
    pj_bool_t whole_data;  // stream sends always go out whole here
};

void pj_activesock_cfg_default(pj_activesock_cfg* cfg);

// Registers sock (made non-blocking) on the queue. sock_type: pj_SOCK_STREAM() or
// pj_SOCK_DGRAM(). On failure the caller keeps the descriptor. PJ_ETOOMANY when the queue is full.
pj_status_t pj_activesock_create(pj_pool_t* pool, pj_sock_t sock, int sock_type,
                                 const pj_activesock_cfg* cfg, pj_ioqueue_t* ioqueue,
                                 const pj_activesock_cb* cb, void* user_data,
                                 pj_activesock_t** asock);
// Stops every operation, closes the descriptor and frees the socket (see above). PJ_EINVAL for
// null.
pj_status_t pj_activesock_close(pj_activesock_t* asock);

pj_status_t pj_activesock_set_user_data(pj_activesock_t* asock, void* user_data);
void* pj_activesock_get_user_data(pj_activesock_t* asock);

pj_status_t pj_activesock_start_read(pj_activesock_t* asock, pj_pool_t* pool, unsigned buff_size,
                                     pj_uint32_t flags);
pj_status_t pj_activesock_start_recvfrom(pj_activesock_t* asock, pj_pool_t* pool,
                                         unsigned buff_size, pj_uint32_t flags);
// PJ_SUCCESS when all was sent at once (no on_data_sent), PJ_EPENDING when the rest goes out
// later (the data is copied; on_data_sent reports the end), or the error.
pj_status_t pj_activesock_send(pj_activesock_t* asock, pj_ioqueue_op_key_t* send_key,
                               const void* data, pj_ssize_t* size, unsigned flags);
pj_status_t pj_activesock_sendto(pj_activesock_t* asock, pj_ioqueue_op_key_t* send_key,
                                 const void* data, pj_ssize_t* size, unsigned flags,
                                 const pj_sockaddr_t* addr, int addr_len);
pj_status_t pj_activesock_start_accept(pj_activesock_t* asock, pj_pool_t* pool);
pj_status_t pj_activesock_start_connect(pj_activesock_t* asock, pj_pool_t* pool,
                                        const pj_sockaddr_t* remaddr, int addr_len);
