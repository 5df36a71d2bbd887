#pragma once
// The storage of a tree's nodes: fixed-size places carved from large blocks, handed out and taken
// back through a free list. A company's tree holds a few hundred thousand nodes that list
// updates make and release by the ten thousand; taken one by one from the general heap they
// scatter over it and every release and refill walks its bins, while places from a few blocks
// sit next to each other in the order the lists made them.
//
// The manager that owns the tree owns one arena; every node taken from it keeps it alive, so a
// node that someone still holds after the manager is gone gives its place back safely. Places
// may be taken and given back from any thread.
#include <cstddef>
#include <mutex>
#include <vector>

namespace cloud {

class node_arena_t {
public:
    // A new arena, held by its owner until owner_gone().
    explicit node_arena_t(std::size_t place_size);
    node_arena_t(const node_arena_t&) = delete;
    node_arena_t& operator=(const node_arena_t&) = delete;

    // Zero-filled room for one node; null when no memory is left.
    void* take() noexcept;
    // Gives a place back; the arena goes once its owner and every place have gone.
    void give_back(void* place) noexcept;
    // The owner lets go; the arena goes once every place has come back.
    void owner_gone() noexcept;

private:
    ~node_arena_t();
    // Deletes the arena when nothing holds it; called with lock_ held, which it releases.
    void unlock_and_maybe_delete(std::unique_lock<std::mutex>& held) noexcept;

    struct free_place_t {
        free_place_t* next;
    };

    const std::size_t place_size_;
    std::mutex lock_;
    std::vector<void*> blocks_;
    free_place_t* free_ = nullptr;
    char* fresh_ = nullptr;  // the unused rest of the newest block
    std::size_t fresh_left_ = 0;
    std::size_t taken_ = 0;
    bool owned_ = true;
};

}  // namespace cloud
