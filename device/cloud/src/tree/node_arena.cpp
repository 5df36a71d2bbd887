#include "node_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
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

// Places per block: the first blocks are small (a tree of a few nodes takes little), later ones
// double up to about 360 KB of nodes.
constexpr std::size_t k_first_block_places = 32;
constexpr std::size_t k_largest_block_places = 1024;

// A large block's pages are made present in one go: a list that makes ten thousand nodes would
// otherwise stop at every new page, which costs more than making the nodes. Where the system
// cannot, the pages come on first use as usual.
void populate(void* block, std::size_t bytes) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#endif
}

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
            const std::size_t places = blocks_.size() >= 5 ? k_largest_block_places
                                                           : k_first_block_places << blocks_.size();
            try {
                blocks_.reserve(blocks_.size() + 1);
            } catch (...) {
                return nullptr;
            }
            void* block = mem_alloc(place_size_ * places);
            if (!block) return nullptr;
            if (places == k_largest_block_places) populate(block, place_size_ * places);
            blocks_.push_back(block);
            fresh_ = static_cast<char*>(block);
            fresh_left_ = places;
        }
        place = fresh_;
        fresh_ += place_size_;
        --fresh_left_;
    }
    ++taken_;
    std::memset(place, 0, place_size_);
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
