#include <atomic>
#include <cstring>
#include <new>

#include "kxv_read_block.h"
#include "media/kxv_format.h"
#include "media/kxv_reader.h"
#include "runtime/memory.h"

namespace kxv {

namespace {

// The byte just before a frame's data tells how the data is held.
constexpr unsigned char k_kind_own = 0x4F;
constexpr unsigned char k_kind_slice = 0x53;

// An own buffer's allocation begins this far before the data, which keeps the data as aligned
// as the allocation itself.
constexpr size_t k_own_prefix = 16;

// A block's count lives in front of its bytes, which begin this far into the allocation.
constexpr size_t k_block_head = 64;

// Every record head gives room for a slice's tag.
static_assert(k_head_size_v1 >= k_slice_tag && k_head_size_v3 >= k_slice_tag);

// An own buffer keeps the same zeroed slack after its data as a block does, so that a decoder
// may read as far past a frame read backwards as past one sliced out of a block.
unsigned char* own_buffer(size_t size, bool zero) {
    if (size > 0xFFFFFFFFu - k_own_prefix - k_block_slack) return nullptr;
    const auto n = uint32_t(k_own_prefix + size + k_block_slack);
    auto* base = static_cast<unsigned char*>(zero ? mem_alloc_zero(n) : mem_alloc(n));
    if (base == nullptr) return nullptr;
    base[k_own_prefix - 1] = k_kind_own;
    if (!zero) std::memset(base + k_own_prefix + size, 0, k_block_slack);
    return base + k_own_prefix;
}

}  // namespace

struct read_block {
    // Counts held: many by the reader that loads the block, one by each slice handed out of it.
    // Slices are given back on any thread; the reader loads the block again only once it is
    // the only holder.
    std::atomic<uint32_t> count;
};
static_assert(sizeof(read_block) <= k_block_head);

read_block* block_create(size_t capacity, uint32_t holds) {
    if (capacity > 0xFFFFFFFFu - k_block_head - k_block_slack || holds == 0) return nullptr;
    void* base = mem_alloc(uint32_t(k_block_head + capacity + k_block_slack));
    if (base == nullptr) return nullptr;
    auto* b = new (base) read_block{holds};
    std::memset(block_bytes(b) + capacity, 0, k_block_slack);
    return b;
}

unsigned char* block_bytes(read_block* b) {
    return reinterpret_cast<unsigned char*>(b) + k_block_head;
}

bool block_held_only_by(const read_block* b, uint32_t holds) {
    // Acquire: whatever a slice's holder did with its bytes happens before they are loaded over.
    return b->count.load(std::memory_order_acquire) == holds;
}

void block_hold_more(read_block* b, uint32_t holds) {
    b->count.fetch_add(holds, std::memory_order_relaxed);
}

void block_release(read_block* b, uint32_t holds) {
    if (b != nullptr && b->count.fetch_sub(holds, std::memory_order_acq_rel) == holds) {
        b->~read_block();
        mem_free(b);
    }
}

char* block_slice(read_block* b, unsigned char* data) {
    std::memcpy(data - k_slice_tag, &b, sizeof(b));
    data[-1] = k_kind_slice;
    return reinterpret_cast<char*>(data);
}

// Own frame buffers come from the device side's allocation, behind the prefix that tags them.
void* frame_alloc(size_t size) {
    return own_buffer(size, true);
}

void* frame_alloc_filled(size_t size, size_t filled) {
    if (filled > size) return nullptr;
    unsigned char* p = own_buffer(size, false);
    if (p != nullptr && size > filled) std::memset(p + filled, 0, size - filled);
    return p;
}

void frame_free(void* p) {
    if (p == nullptr) return;
    auto* data = static_cast<unsigned char*>(p);
    if (data[-1] == k_kind_slice) {
        read_block* b = nullptr;
        std::memcpy(&b, data - k_slice_tag, sizeof(b));
        block_release(b, 1);
        return;
    }
    mem_free(data - k_own_prefix);
}

}  // namespace kxv
