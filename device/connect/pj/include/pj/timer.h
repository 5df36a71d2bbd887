#pragma once
// A timer heap: entries scheduled with a delay fire from pj_timer_heap_poll on the thread that
// polls (the traversal client's event thread).
//
// Schedule and cancel are safe from any thread. A callback runs without any lock of the heap
// held, so it may take its own locks, and code holding those locks may schedule and cancel. Once
// pj_timer_heap_cancel returns, the entry's callback is neither running nor going to run: a
// cancel on another thread waits for a running callback of that entry (and cancels it again if
// the callback re-armed it); a cancel from inside the entry's own callback returns at once.
// Waiting for one entry's callback is the only wait: a thread must not cancel an entry while
// holding a lock that entry's callback takes.
#include "pj/os.h"
#include "pj/pool.h"
#include "pj/types.h"

struct pj_timer_heap_t;
struct pj_timer_entry;

using pj_timer_heap_callback = void(pj_timer_heap_t* heap, pj_timer_entry* entry);

struct pj_timer_entry {
    void* user_data;
    int id;
    pj_timer_heap_callback* cb;
    // Kept by the heap: the slot of a scheduled entry (-1 when not scheduled) and its due time.
    int _timer_id;
    pj_time_val _timer_value;
};

// Sets the entry up (not scheduled).
pj_timer_entry* pj_timer_entry_init(pj_timer_entry* entry, int id, void* user_data,
                                    pj_timer_heap_callback* cb);
pj_bool_t pj_timer_entry_running(const pj_timer_entry* entry);

// A heap for at most count scheduled entries; its record and lock come from the pool.
pj_status_t pj_timer_heap_create(pj_pool_t* pool, pj_size_t count, pj_timer_heap_t** heap);
void pj_timer_heap_destroy(pj_timer_heap_t* heap);

// PJ_EINVALIDOP for an entry already scheduled, PJ_ETOOMANY when the heap is full, PJ_EINVAL
// for a null argument or an entry without a callback.
pj_status_t pj_timer_heap_schedule(pj_timer_heap_t* heap, pj_timer_entry* entry,
                                   const pj_time_val* delay);
// Gives 1 when the entry was scheduled, 0 otherwise.
int pj_timer_heap_cancel(pj_timer_heap_t* heap, pj_timer_entry* entry);
pj_size_t pj_timer_heap_count(pj_timer_heap_t* heap);

// Fires every entry that is due (the entry is unscheduled before its callback runs, so the
// callback may schedule it again). next_delay, when given: the time to the next due entry, or
// a large value when none is scheduled. Gives the number fired.
unsigned pj_timer_heap_poll(pj_timer_heap_t* heap, pj_time_val* next_delay);
