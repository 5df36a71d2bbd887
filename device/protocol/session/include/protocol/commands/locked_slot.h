#pragma once
// Callback slots of a command that callers' threads and the session strand both use: read,
// emptied and written under the command's lock, called outside it.
#include <mutex>
#include <utility>

template <class Callback>
Callback take_slot(std::mutex& lock, Callback& slot) {
    std::lock_guard guard(lock);
    return std::exchange(slot, Callback());
}

template <class Callback>
Callback copy_slot(std::mutex& lock, const Callback& slot) {
    std::lock_guard guard(lock);
    return slot;
}

template <class Callback>
void store_slot(std::mutex& lock, Callback& slot, Callback value) {
    std::lock_guard guard(lock);
    slot = std::move(value);
}
