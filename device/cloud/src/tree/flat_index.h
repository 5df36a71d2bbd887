#pragma once
// The hash indexes of the device tree: a key (an id, a serial number) to a node, in one array of
// slots with linear probing. A lookup reads one or two neighbouring slots, a walk over every
// entry reads the array from start to end, and removing an entry shifts its followers back
// instead of leaving a tombstone, so a tree that loses and regains a large part of its devices on
// every refresh keeps short probes. The table stays at most half full.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace cloud {

class device_t;

namespace flat_index_detail {

inline std::size_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

// Ids of a company lie close together and lists name them mostly in ascending order: runs of 16
// consecutive ids keep neighbouring slots (one or two cache lines, one page), so walking a list
// in id order reads the table nearly in sequence; the runs themselves are spread by the mix. Ids
// that are all multiples of 16 share one home slot in 16 and probe a few slots further: a
// constant factor, never a long run.
inline std::size_t hash_key(int32_t id) {
    const auto bits = static_cast<uint32_t>(id);
    return (mix(bits >> 4) << 4) | (bits & 15u);
}

inline std::size_t hash_key(std::string_view text) {
    return mix(std::hash<std::string_view>{}(text));
}

}  // namespace flat_index_detail

// Key is int32_t or std::string (looked up by std::string_view). An empty slot has no node.
template <class Key>
class flat_index_t {
public:
    using lookup_t = std::conditional_t<std::is_same_v<Key, std::string>, std::string_view, Key>;

    std::size_t size() const { return size_; }

    device_t* find(lookup_t key) const {
        if (size_ == 0) return nullptr;
        for (std::size_t i = home(key);; i = (i + 1) & mask()) {
            const slot_t& s = slots_[i];
            if (!s.node) return nullptr;
            if (s.key == key) return s.node;
        }
    }

    // Starts reading the slot where key's search begins (a hint, nothing changes).
    void prefetch(lookup_t key) const {
        if (size_ != 0) __builtin_prefetch(&slots_[home(key)]);
    }

    // Enters key -> node when key is not there yet; true when entered.
    bool insert(lookup_t key, device_t* node) {
        if (find(key)) return false;
        grow_for(size_ + 1);
        place(Key(key), node);
        return true;
    }

    // Sets key's node, entering key when absent.
    void assign(lookup_t key, device_t* node) {
        if (size_ != 0) {
            for (std::size_t i = home(key);; i = (i + 1) & mask()) {
                slot_t& s = slots_[i];
                if (!s.node) break;
                if (s.key == key) {
                    s.node = node;
                    return;
                }
            }
        }
        grow_for(size_ + 1);
        place(Key(key), node);
    }

    // Removes key's entry when it names node.
    void erase_if_names(lookup_t key, const device_t* node) {
        if (size_ == 0) return;
        for (std::size_t i = home(key);; i = (i + 1) & mask()) {
            slot_t& s = slots_[i];
            if (!s.node) return;
            if (s.key == key) {
                if (s.node == node) erase_at(i);
                return;
            }
        }
    }

    // f(key, node) for every entry, in no particular order. f must not change the index.
    template <class F>
    void for_each(F&& f) const {
        for (const slot_t& s : slots_)
            if (s.node) f(s.key, s.node);
    }

    // Keeps the entries for which keep(key, node) is true.
    template <class Keep>
    void retain(Keep&& keep) {
        std::vector<slot_t> old;
        old.swap(slots_);
        size_ = 0;
        std::size_t kept = 0;
        for (const slot_t& s : old)
            if (s.node && keep(s.key, s.node)) ++kept;
        grow_for(kept);
        for (slot_t& s : old)
            if (s.node && keep(s.key, s.node)) place(std::move(s.key), s.node);
    }

    void clear() {
        slots_.clear();
        size_ = 0;
    }

    // Room for count entries without regrowing.
    void reserve(std::size_t count) { grow_for(count); }

private:
    struct slot_t {
        Key key{};
        device_t* node = nullptr;
    };

    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t home(lookup_t key) const { return flat_index_detail::hash_key(key) & mask(); }

    // Room for count entries at most half full; the table doubles, so filling it is linear.
    void grow_for(std::size_t count) {
        if (!slots_.empty() && count * 2 <= slots_.size()) return;
        std::size_t capacity = slots_.empty() ? 16 : slots_.size();
        while (count * 2 > capacity) capacity *= 2;
        std::vector<slot_t> old(capacity);
        old.swap(slots_);
        size_ = 0;
        for (slot_t& s : old)
            if (s.node) place(std::move(s.key), s.node);
    }

    // Enters a key known to be absent; room is there.
    void place(Key&& key, device_t* node) {
        std::size_t i = home(key);
        while (slots_[i].node) i = (i + 1) & mask();
        slots_[i].key = std::move(key);
        slots_[i].node = node;
        ++size_;
    }

    // Empties slot i and moves back every follower of its probe run that may take its place.
    void erase_at(std::size_t i) {
        for (std::size_t j = (i + 1) & mask(); slots_[j].node; j = (j + 1) & mask()) {
            const std::size_t k = home(slots_[j].key);
            // The entry at j may fill i when its home is not within (i, j] going round.
            const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            slots_[i] = std::move(slots_[j]);
            i = j;
        }
        slots_[i].key = Key{};
        slots_[i].node = nullptr;
        --size_;
    }

    std::vector<slot_t> slots_;
    std::size_t size_ = 0;
};

}  // namespace cloud
