#pragma once
// The I/O queue: one Asio I/O context that the traversal client's event thread drives with
// pj_ioqueue_poll. Active sockets (activesock.h) register their descriptors here; their
// completions run only inside pj_ioqueue_poll, on the polling thread.
#include "pj/pool.h"
#include "pj/types.h"

struct pj_ioqueue_t;

// The key of one send: given back to on_data_sent when a send completes later.
struct pj_ioqueue_op_key_t {
    void* internal__[4];
    void* activesock_data;
    void* user_data;
};

void pj_ioqueue_op_key_init(pj_ioqueue_op_key_t* key, pj_size_t size);

// A queue for at most max_fd active sockets at a time (the pool is only checked: the queue is
// freed by pj_ioqueue_destroy). Every active socket must be closed before the queue is destroyed.
pj_status_t pj_ioqueue_create(pj_pool_t* pool, pj_size_t max_fd, pj_ioqueue_t** ioqueue);
pj_status_t pj_ioqueue_destroy(pj_ioqueue_t* ioqueue);

// Runs at most one completion, waiting up to timeout for it (null: until one comes; 0: only what
// is ready). Gives the number run (0 or 1), or a negative status when the queue is stopped.
int pj_ioqueue_poll(pj_ioqueue_t* ioqueue, const pj_time_val* timeout);

// Active sockets registered now.
pj_size_t pj_ioqueue_count(pj_ioqueue_t* ioqueue);
