#include "node_arena.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "runtime/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KX_NODE_ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KX_NODE_ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define KX_NODE_ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KX_NODE_ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef KX_NODE_ARENA_POISON
#define KX_NODE_ARENA_POISON(p, n) ((void)(p), (void)(n))
#define KX_NODE_ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace cloud {

namespace {

// Places per block: the first block is small (a tree of a few nodes takes little), later ones
// about 22 KB of nodes. Blocks of that size mostly reuse memory the heap has had in use already,
// which costs far less to touch than memory it has to map anew.
constexpr std::size_t k_arena_first_block_places = 16;
constexpr std::size_t k_arena_block_places = 64;

}  // namespace

node_arena_t::node_arena_t(std::size_t place_size)
    : place_size_((place_size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1)) {
}

node_arena_t::~node_arena_t() {
    for (void* b : blocks_) mem_free(b);
}

void* node_arena_t::take() noexcept {
    std::lock_guard hold(lock_);
    void* place = nullptr;
    if (free_) {
        place = free_;
        KX_NODE_ARENA_UNPOISON(place, place_size_);
        free_ = free_->next;
    } else {
        if (fresh_left_ == 0) {
            const std::size_t places =
                blocks_.empty() ? k_arena_first_block_places : k_arena_block_places;
            try {
                // Room for the new block's entry first (doubling), so that nothing leaks.
                if (blocks_.size() == blocks_.capacity())
                    blocks_.reserve(std::max<std::size_t>(16, blocks_.capacity() * 2));
            } catch (...) {
                return nullptr;
            }
            void* block = mem_alloc(place_size_ * places);
            if (!block) return nullptr;
            blocks_.push_back(block);
            fresh_ = static_cast<char*>(block);
            fresh_left_ = places;
        }
        place = fresh_;
        fresh_ += place_size_;
        --fresh_left_;
    }
    ++taken_;
    return place;
}

void node_arena_t::give_back(void* place) noexcept {
    if (!place) return;
    std::unique_lock hold(lock_);
    auto* f = static_cast<free_place_t*>(place);
    f->next = free_;
    free_ = f;
    // A node used after its release shows in a sanitizer build; the free list's link stays open.
    KX_NODE_ARENA_POISON(reinterpret_cast<char*>(place) + sizeof(free_place_t),
                         place_size_ - sizeof(free_place_t));
    --taken_;
    unlock_and_maybe_delete(hold);
}

void node_arena_t::owner_gone() noexcept {
    std::unique_lock hold(lock_);
    owned_ = false;
    unlock_and_maybe_delete(hold);
}

void node_arena_t::unlock_and_maybe_delete(std::unique_lock<std::mutex>& held) noexcept {
    const bool unused = !owned_ && taken_ == 0;
    held.unlock();
    // Nobody else can reach the arena any more: its owner and its last place have both gone.
    if (unused) delete this;
}

}  // namespace cloud

#undef KX_NODE_ARENA_POISON
#undef KX_NODE_ARENA_UNPOISON
