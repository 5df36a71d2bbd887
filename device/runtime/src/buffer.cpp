/*
 * Keeps a byte sequence as a reference-counted head with a chain of blocks, so data from several
 * sources reads as one run without being copied. A raw block points at bytes and may carry a
 * function that frees them; a nested block points at another buffer and holds a reference on it.
 * Appending adds to the chain and to the total, and the last release walks the chain to give
 * everything back. The iterator flattens nested buffers and hands out contiguous pieces. Only the
 * reference count is changed atomically; the chain and total are plain fields.
 */
#include "runtime/buffer.h"

#include <climits>
#include <cstdint>
#include <new>

#include "runtime/atomic.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

buffer* buffer::create_empty() {
    auto* b = static_cast<buffer*>(mem_alloc_zero(sizeof(buffer)));
    if (!b) return nullptr;
    b->count = 1;
    type_counter_t<buffer>::count_up();
    return b;
}

// Takes over data, to be freed with mem_free on the last release, but only on success: when null
// is returned, the caller still owns it.
buffer* buffer::create(char* data, int len) {
    if (len < 0) return nullptr;
    buffer* b = create_empty();
    if (!b) return nullptr;
    if (append_data(b, data, len, 0, &mem_free, data) != bio_ok) {
        release(b);
        return nullptr;
    }
    return b;
}

namespace {

// The head, the record of the first block and (after them) its bytes, in one allocation.
struct embedded_buffer_t {
    buffer head;
    buffer_block_t block;
};

buffer_block_t* embedded_block_of(buffer* b) {
    return &reinterpret_cast<embedded_buffer_t*>(b)->block;
}

}  // namespace

// One allocation holds head, block record and bytes. The spare bytes lie after the counted ones:
// len 100 with spare 20 reserves 120, yet total and the block's end are 100, so iteration stops
// there.
buffer* buffer::create_embedded(int len, int spare, char** bytes) {
    if (bytes) *bytes = nullptr;
    if (len < 0 || spare < 0 || len > INT32_MAX - spare) return nullptr;
    const uint64_t size = uint64_t{sizeof(embedded_buffer_t)} + uint64_t(len) + uint64_t(spare);
    if (size > UINT32_MAX) return nullptr;
    void* p = mem_alloc(static_cast<uint32_t>(size));
    if (!p) return nullptr;
    auto* e = ::new (p) embedded_buffer_t{};
    char* data = reinterpret_cast<char*>(e + 1);
    e->head.count = 1;
    e->head.total = len;
    e->head.embedded = 1;
    e->head.first = &e->block;
    e->block.kind = buffer_block_raw;
    e->block.data = data;
    e->block.end = len;
    type_counter_t<buffer>::count_up();
    if (bytes) *bytes = data;
    return &e->head;
}

buffer_block_t* buffer::new_block(int32_t kind, void* data, int32_t end, int32_t begin,
                                  buffer_free_fn_t free_fn, void* ctx) {
    auto* block = static_cast<buffer_block_t*>(mem_alloc_zero(sizeof(buffer_block_t)));
    if (!block) return nullptr;
    block->kind = kind;
    block->data = data;
    block->end = end;
    block->begin = begin;
    block->free_fn = free_fn;
    block->free_ctx = ctx;
    return block;
}

buffer_block_t* buffer::link_blocks(buffer_block_t* chain, buffer_block_t* block) {
    if (!chain) return block;
    buffer_block_t* last = chain;
    while (last->next) last = last->next;
    last->next = block;
    return chain;
}

namespace {

// Appends one block of len bytes; refuses lengths that would break the 32-bit total.
int append_block(buffer* b, int32_t kind, void* data, int len, int begin, buffer_free_fn_t free_fn,
                 void* ctx) {
    // The order matters: begin is known to be non-negative before it is subtracted, so the check
    // itself cannot overflow. A zero length passes and links an empty block.
    if (!b || len < 0 || begin < 0 || len > INT32_MAX - begin || len > INT32_MAX - b->total)
        return bio_err_invalid_argument;
    buffer_block_t* block = buffer::new_block(kind, data, len + begin, begin, free_fn, ctx);
    if (!block) return bio_err_not_created;
    b->first = buffer::link_blocks(b->first, block);
    b->total += len;
    return bio_ok;
}

}  // namespace

// A null ctx is replaced by data, so a plain free function receives the block's own pointer.
int buffer::append_data(buffer* b, void* data, int len, int begin, buffer_free_fn_t free_fn,
                        void* ctx) {
    return append_block(b, buffer_block_raw, data, len, begin, free_fn, ctx ? ctx : data);
}

// No free function is set, so the bytes are borrowed and must outlive the buffer.
int buffer::append_bytes(buffer* b, const void* data, int len) {
    return append_block(b, buffer_block_raw, const_cast<void*>(data), len, 0, nullptr, nullptr);
}

// The reference is taken first, because the block's free function gives it back later; a failed
// append returns it here. The nested length is the total at this moment.
int buffer::append_buffer(buffer* b, buffer* nested) {
    if (!nested || nested == b) return bio_err_invalid_argument;
    retain(nested);
    int rc =
        append_block(b, buffer_block_nested, nested, nested->total, 0, &buffer::s_release, nested);
    if (rc != bio_ok) release(nested);
    return rc;
}

int64_t buffer::retain(buffer* b) {
    return atomic_increment(&b->count);
}

int32_t buffer::release(buffer* b) {
    int64_t left = atomic_decrement(&b->count);
    if (left > 0) return static_cast<int32_t>(left);
    buffer_block_t* block = b->first;
    while (block) {
        buffer_block_t* next = block->next;
        if (block->free_fn) block->free_fn(block->free_ctx);
        // The embedded block lies inside the head's allocation and goes with it below; freeing it
        // here would pass an interior pointer.
        if (!(b->embedded && block == embedded_block_of(b))) mem_free(block);
        block = next;
    }
    mem_free(b);
    type_counter_t<buffer>::count_down();
    return 0;
}

void buffer::s_release(void* b) {
    release(static_cast<buffer*>(b));
}

buffer_iterator::buffer_iterator(buffer* b, int start) : buf_(b), position_(start < 0 ? 0 : start) {
    restart();
    seek();
}

bool buffer_iterator::at_end() const {
    return !buf_ || position_ >= buf_->total;
}

void buffer_iterator::restart() {
    block_ = buf_ ? buf_->first : nullptr;
    offset_ = position_;
    path_.clear();
}

// Moves block_ and offset_ forward to the raw block holding the position. With a raw block of 3
// bytes, then a nested buffer of 5, position 4 leaves offset 1 after the first block and descends
// with it. At the end of the data block_ is null.
void buffer_iterator::seek() {
    if (!buf_) return;
    if (position_ > buf_->total) {
        position_ = buf_->total;
        restart();
    }
    // A negative offset means a step back past the current block; the chain links only forward, so
    // the search begins again at the head.
    if (offset_ < 0) restart();
    while (block_) {
        int32_t len = block_->end - block_->begin;
        if (block_->kind == buffer_block_nested && offset_ < len) {
            path_.push_back(block_);
            offset_ += block_->begin;
            block_ = static_cast<buffer*>(block_->data)->first;
            continue;
        }
        if (block_->kind != buffer_block_nested && offset_ < len) return;
        offset_ -= len;
        buffer_block_t* next = block_->next;
        // A finished nested chain continues after the block that led into it, climbing several
        // levels when those blocks were last too.
        while (!next && !path_.empty()) {
            next = path_.back()->next;
            path_.pop_back();
        }
        block_ = next;
    }
}

// Gives the rest of the current raw block, not of the whole buffer, so a reader alternates this
// with advance by the length used. At the end it gives null and 0.
void buffer_iterator::segment(char** data, int* len) {
    char* d = nullptr;
    int n = 0;
    if (!at_end()) {
        seek();
        if (block_) {
            d = static_cast<char*>(block_->data) + block_->begin + offset_;
            n = block_->end - block_->begin - offset_;
        }
    }
    if (data) *data = d;
    if (len) *len = n;
}

void buffer_iterator::advance(int n) {
    if (!buf_) return;
    // The 64-bit sum cannot overflow before it is clamped to 0..total; offset_ then moves by the
    // clamped distance, keeping it in step with position_.
    int64_t target = static_cast<int64_t>(position_) + n;
    if (target < 0) target = 0;
    if (target > buf_->total) target = buf_->total;
    int32_t moved = static_cast<int32_t>(target - position_);
    position_ = static_cast<int32_t>(target);
    offset_ += moved;
    seek();
}
