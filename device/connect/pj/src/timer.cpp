#include "pj/timer.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace {

long long now_ms() {
    pj_time_val t;
    pj_gettickcount(&t);
    return static_cast<long long>(t.sec) * 1000 + t.msec;
}

}  // namespace

// An entry whose callback a poll is running, and the thread running it.
struct running_entry {
    pj_timer_entry* entry;
    std::thread::id thread;
};

struct pj_timer_heap_t {
    // Guards the heap's state only: it is never held while a callback runs, so a callback may
    // take any lock, and code holding such a lock may schedule and cancel.
    std::mutex lock;
    // Callbacks running now (one per polling thread); a cancel from another thread waits on
    // `finished` until its entry's callback has returned.
    std::vector<running_entry> running;
    std::condition_variable finished;
    // Due time in milliseconds and a sequence number (entries due at the same time fire in the
    // order they were scheduled) -> entry.
    std::map<std::pair<long long, long long>, pj_timer_entry*> due;
    long long sequence = 0;
    pj_size_t capacity = 0;
};

pj_timer_entry* pj_timer_entry_init(pj_timer_entry* entry, int id, void* user_data,
                                    pj_timer_heap_callback* cb) {
    entry->id = id;
    entry->user_data = user_data;
    entry->cb = cb;
    entry->_timer_id = -1;
    entry->_timer_value = pj_time_val{0, 0};
    return entry;
}

pj_bool_t pj_timer_entry_running(const pj_timer_entry* entry) {
    return entry && entry->_timer_id >= 0 ? PJ_TRUE : PJ_FALSE;
}

pj_status_t pj_timer_heap_create(pj_pool_t* pool, pj_size_t count, pj_timer_heap_t** heap) {
    if (!pool || !heap) return PJ_EINVAL;
    void* mem = pj_pool_alloc(pool, sizeof(pj_timer_heap_t));
    if (!mem) return PJ_ENOMEM;
    auto* h = new (mem) pj_timer_heap_t{};
    h->capacity = count;
    *heap = h;
    return PJ_SUCCESS;
}

void pj_timer_heap_destroy(pj_timer_heap_t* heap) {
    if (!heap) return;
    {
        std::lock_guard guard(heap->lock);
        for (auto& [key, entry] : heap->due) entry->_timer_id = -1;
    }
    heap->~pj_timer_heap_t();
}

pj_status_t pj_timer_heap_schedule(pj_timer_heap_t* heap, pj_timer_entry* entry,
                                   const pj_time_val* delay) {
    if (!heap || !entry || !delay || !entry->cb) return PJ_EINVAL;
    std::lock_guard guard(heap->lock);
    if (entry->_timer_id >= 0) return PJ_EINVALIDOP;
    if (heap->due.size() >= heap->capacity) return PJ_ETOOMANY;
    long long wait = static_cast<long long>(delay->sec) * 1000 + delay->msec;
    if (wait < 0) wait = 0;
    const long long at = now_ms() + wait;
    const long long seq = ++heap->sequence;
    heap->due.emplace(std::make_pair(at, seq), entry);
    // The slot records the sequence (cut to int) so cancel can find the entry's key.
    entry->_timer_id = static_cast<int>(seq & 0x7fffffff);
    entry->_timer_value = pj_time_val{static_cast<long>(at / 1000), static_cast<long>(at % 1000)};
    return PJ_SUCCESS;
}

namespace {

// Removes the entry's key from the map; false when the entry is not scheduled there.
bool unschedule(pj_timer_heap_t* heap, pj_timer_entry* entry) {
    if (entry->_timer_id < 0) return false;
    const long long at =
        static_cast<long long>(entry->_timer_value.sec) * 1000 + entry->_timer_value.msec;
    for (auto it = heap->due.lower_bound({at, 0}); it != heap->due.end() && it->first.first == at;
         ++it) {
        if (it->second == entry) {
            heap->due.erase(it);
            entry->_timer_id = -1;
            return true;
        }
    }
    entry->_timer_id = -1;
    return false;
}

// Whether another thread is running the entry's callback now.
bool running_elsewhere(const pj_timer_heap_t* heap, const pj_timer_entry* entry) {
    const auto me = std::this_thread::get_id();
    return std::any_of(heap->running.begin(), heap->running.end(),
                       [&](const running_entry& r) { return r.entry == entry && r.thread != me; });
}

}  // namespace

int pj_timer_heap_cancel(pj_timer_heap_t* heap, pj_timer_entry* entry) {
    if (!heap || !entry) return 0;
    std::unique_lock guard(heap->lock);
    int cancelled = unschedule(heap, entry) ? 1 : 0;
    while (running_elsewhere(heap, entry)) {
        heap->finished.wait(guard);
        // The callback may have scheduled its entry again before it returned.
        if (unschedule(heap, entry)) cancelled = 1;
    }
    return cancelled;
}

pj_size_t pj_timer_heap_count(pj_timer_heap_t* heap) {
    if (!heap) return 0;
    std::lock_guard guard(heap->lock);
    return heap->due.size();
}

unsigned pj_timer_heap_poll(pj_timer_heap_t* heap, pj_time_val* next_delay) {
    if (!heap) return 0;
    unsigned fired = 0;
    std::unique_lock guard(heap->lock);
    const long long now = now_ms();
    // Entries scheduled by a callback for "now" wait for the next poll, so a callback that keeps
    // re-arming itself with no delay cannot hold the thread here.
    const long long last_seq = heap->sequence;
    const auto me = std::this_thread::get_id();
    for (;;) {
        auto it = heap->due.begin();
        if (it == heap->due.end() || it->first.first > now || it->first.second > last_seq) break;
        pj_timer_entry* entry = it->second;
        heap->due.erase(it);
        entry->_timer_id = -1;
        ++fired;
        heap->running.push_back({entry, me});
        guard.unlock();
        entry->cb(heap, entry);
        guard.lock();
        // This thread's latest record is the one pushed above (a callback that polls the heap
        // itself has finished its own by now); the entry may be gone, so nothing else is read.
        auto mine = std::find_if(heap->running.rbegin(), heap->running.rend(),
                                 [&](const running_entry& r) { return r.thread == me; });
        heap->running.erase(std::next(mine).base());
        heap->finished.notify_all();
    }
    if (next_delay) {
        if (heap->due.empty()) {
            *next_delay = pj_time_val{0x7fffffff, 0};
        } else {
            long long wait = heap->due.begin()->first.first - now_ms();
            if (wait < 0) wait = 0;
            *next_delay =
                pj_time_val{static_cast<long>(wait / 1000), static_cast<long>(wait % 1000)};
        }
    }
    return fired;
}
