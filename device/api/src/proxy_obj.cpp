#include "proxy_obj.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

#include "api/result_codes.h"

// One slot of the table. Every field but `next_free` is guarded by the slot's lock; `next_free`
// by the table's. A slot is free (on the free list), open (handed out), or closed while a call
// or the close itself still holds its object (it goes back to the free list when both let go).
struct proxy_slot_t {
    std::mutex lock;
    std::condition_variable calls_done;
    void* obj = nullptr;
    const bio_object_table_t* table = nullptr;
    uint32_t index = 0;
    uint32_t generation = 1;  // 0 is never a live generation
    int64_t calls = 0;        // borrowed references still held
    bool open = false;        // handed out and not yet closed
    bool closing = false;     // a close holds the slot's reference
    uint32_t next_free = 0;   // index + 1 of the next free slot, 0 at the end

    void end_call() noexcept;
    void end_close() noexcept;
    void free_if_done() noexcept;  // under `lock`
};

namespace {

// A handle packs the slot's index + 1 in its low half and the generation in its high half, so
// a null handle is never a valid one and a handle is never a pointer the caller could follow.
constexpr unsigned k_handle_bits = sizeof(uintptr_t) * 8;
constexpr unsigned k_index_bits = k_handle_bits / 2;
constexpr uintptr_t k_index_mask = (uintptr_t{1} << k_index_bits) - 1;
constexpr uint64_t k_generation_limit = uint64_t{1} << (k_handle_bits - k_index_bits);

// Slots come in chunks that never move, so a call may hold a slot while the table grows.
constexpr uint32_t k_chunk_slots = 256;
constexpr uint32_t k_max_slots =
    static_cast<uint32_t>(std::min<uint64_t>(uint64_t{1} << 20, (uint64_t{1} << k_index_bits) - 1));
constexpr uint32_t k_max_chunks = k_max_slots / k_chunk_slots;

struct proxy_chunk_t {
    proxy_slot_t slots[k_chunk_slots];
};

void* encode(uint32_t index, uint32_t generation) noexcept {
    const uintptr_t h = (static_cast<uintptr_t>(generation) << k_index_bits) | (index + 1u);
    return reinterpret_cast<void*>(h);
}

struct decoded_t {
    uint32_t index;
    uint32_t generation;
};

decoded_t decode(void* handle) noexcept {
    const auto h = reinterpret_cast<uintptr_t>(handle);
    return {static_cast<uint32_t>((h & k_index_mask) - 1),
            static_cast<uint32_t>(h >> k_index_bits)};
}

class proxy_table_t {
public:
    // Kept for the life of the process: handles may be closed by threads still running at exit.
    static proxy_table_t& get() {
        static auto* table = new proxy_table_t();
        return *table;
    }

    // A free slot, or null when the table is full or without memory.
    proxy_slot_t* acquire() noexcept {
        std::lock_guard guard(lock_);
        proxy_slot_t* slot = nullptr;
        if (free_head_ != 0) {
            slot = at(free_head_ - 1);
            free_head_ = slot->next_free;
            slot->next_free = 0;
        } else {
            if (made_ == k_max_slots) return nullptr;
            const uint32_t c = made_ / k_chunk_slots;
            if (made_ % k_chunk_slots == 0) {
                auto* chunk = new (std::nothrow) proxy_chunk_t();
                if (!chunk) return nullptr;
                for (uint32_t i = 0; i < k_chunk_slots; ++i) chunk->slots[i].index = made_ + i;
                chunks_[c].store(chunk, std::memory_order_release);
            }
            slot = &chunks_[c].load(std::memory_order_relaxed)->slots[made_ % k_chunk_slots];
            made_count_.store(++made_, std::memory_order_relaxed);
        }
        in_use_.fetch_add(1, std::memory_order_relaxed);
        return slot;
    }

    void release(proxy_slot_t* slot) noexcept {
        std::lock_guard guard(lock_);
        slot->next_free = free_head_;
        free_head_ = slot->index + 1;
        in_use_.fetch_sub(1, std::memory_order_relaxed);
    }

    // A slot that ran out of generations stays out of use for good (one per 2^32 closes of
    // one slot on 64-bit machines), so no handle of it can ever name a later object.
    void retire() noexcept { in_use_.fetch_sub(1, std::memory_order_relaxed); }

    // The slot a handle's index names, or null when the table has no such slot.
    proxy_slot_t* find(uint32_t index) const noexcept {
        if (index >= k_max_slots) return nullptr;
        proxy_chunk_t* chunk = chunks_[index / k_chunk_slots].load(std::memory_order_acquire);
        return chunk ? &chunk->slots[index % k_chunk_slots] : nullptr;
    }

    int64_t in_use() const noexcept { return in_use_.load(std::memory_order_relaxed); }
    int64_t made() const noexcept { return made_count_.load(std::memory_order_relaxed); }

private:
    proxy_slot_t* at(uint32_t index) const noexcept {
        return &chunks_[index / k_chunk_slots]
                    .load(std::memory_order_relaxed)
                    ->slots[index % k_chunk_slots];
    }

    std::mutex lock_;
    uint32_t free_head_ = 0;  // index + 1 of the first free slot
    uint32_t made_ = 0;
    std::atomic<int64_t> made_count_{0};
    std::atomic<int64_t> in_use_{0};
    std::atomic<proxy_chunk_t*> chunks_[k_max_chunks] = {};
};

// The slot of a handle, locked, when the handle names it in its current generation and it is
// open (closed, stale and never-made handles give an unlocked, null slot).
std::unique_lock<std::mutex> lock_open(void* handle, proxy_slot_t*& slot) noexcept {
    const decoded_t d = decode(handle);
    slot = proxy_table_t::get().find(d.index);
    if (!slot) return {};
    std::unique_lock guard(slot->lock);
    if (slot->generation != d.generation || !slot->open) {
        slot = nullptr;
        return {};
    }
    return guard;
}

}  // namespace

void proxy_slot_t::free_if_done() noexcept {
    if (open || closing || calls != 0) return;
    // The handles of this generation end here.
    if (static_cast<uint64_t>(generation) + 1 == k_generation_limit) {
        generation = 0;
        proxy_table_t::get().retire();
        return;
    }
    ++generation;
    proxy_table_t::get().release(this);
}

void proxy_slot_t::end_call() noexcept {
    std::lock_guard guard(lock);
    if (--calls == 0) {
        calls_done.notify_all();
        free_if_done();
    }
}

void proxy_slot_t::end_close() noexcept {
    std::lock_guard guard(lock);
    closing = false;
    open = false;
    free_if_done();
}

proxy_ref_t::proxy_ref_t(proxy_ref_t&& o) noexcept
    : obj_(std::exchange(o.obj_, nullptr)),
      table_(std::exchange(o.table_, nullptr)),
      slot_(std::exchange(o.slot_, nullptr)),
      kind_(o.kind_) {}

proxy_ref_t& proxy_ref_t::operator=(proxy_ref_t&& o) noexcept {
    if (this != &o) {
        reset();
        obj_ = std::exchange(o.obj_, nullptr);
        table_ = std::exchange(o.table_, nullptr);
        slot_ = std::exchange(o.slot_, nullptr);
        kind_ = o.kind_;
    }
    return *this;
}

void proxy_ref_t::reset() noexcept {
    void* obj = std::exchange(obj_, nullptr);
    const bio_object_table_t* table = std::exchange(table_, nullptr);
    proxy_slot_t* slot = std::exchange(slot_, nullptr);
    if (obj && table && table->release) table->release(obj);
    if (!slot) return;
    if (kind_ == kind_t::call)
        slot->end_call();
    else
        slot->end_close();
}

void* proxy_obj_t::create(void* obj, const bio_object_table_t* table) noexcept {
    proxy_slot_t* slot = proxy_table_t::get().acquire();
    if (!slot) return nullptr;
    std::lock_guard guard(slot->lock);
    slot->obj = obj;
    slot->table = table;
    slot->open = true;
    return encode(slot->index, slot->generation);
}

void proxy_obj_t::destroy(void* handle) noexcept {
    if (!handle) return;
    proxy_ref_t ref;
    take(handle, ref);
}

int32_t proxy_obj_t::borrow(void* handle, proxy_ref_t& out) noexcept {
    out.reset();
    if (!handle) return api_err_invalid_argument;
    proxy_slot_t* slot = nullptr;
    auto guard = lock_open(handle, slot);
    if (!slot || !slot->obj) return api_err_empty_box;
    if (slot->table && slot->table->retain) slot->table->retain(slot->obj);
    ++slot->calls;
    out = proxy_ref_t(slot->obj, slot->table, slot, proxy_ref_t::kind_t::call);
    return api_ok;
}

int32_t proxy_obj_t::take(void* handle, proxy_ref_t& out, proxy_close when) noexcept {
    out.reset();
    if (!handle) return api_err_invalid_argument;
    proxy_slot_t* slot = nullptr;
    auto guard = lock_open(handle, slot);
    if (!slot || !slot->obj) return api_err_empty_box;
    slot->closing = true;
    void* obj = std::exchange(slot->obj, nullptr);
    if (when == proxy_close::after_calls) {
        slot->calls_done.wait(guard, [slot] { return slot->calls == 0; });
    }
    out = proxy_ref_t(obj, slot->table, slot, proxy_ref_t::kind_t::close);
    return api_ok;
}

bool proxy_obj_t::put_back(void* handle, proxy_ref_t& ref) noexcept {
    if (!handle || !ref || ref.kind_ != proxy_ref_t::kind_t::close) return false;
    proxy_slot_t* slot = nullptr;
    auto guard = lock_open(handle, slot);
    if (!slot || slot != ref.slot_ || !slot->closing || slot->obj) return false;
    slot->obj = std::exchange(ref.obj_, nullptr);
    slot->table = std::exchange(ref.table_, nullptr);
    slot->closing = false;
    ref.slot_ = nullptr;
    return true;
}

int64_t proxy_obj_t::count() noexcept {
    return proxy_table_t::get().in_use();
}

int64_t proxy_obj_t::capacity() noexcept {
    return proxy_table_t::get().made();
}
