// The process-wide registry: registered heads by id and lookups parked until their id registers.
// Both containers live (never destroyed) for the whole process; one mutex guards them so that
// registrations may also run while other threads look ids up.
#include "runtime/registry.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include "runtime/log.h"

namespace {

struct uid_less {
    bool operator()(const char* a, const char* b) const { return bio_uid_compare(a, b) < 0; }
};

struct registry_t {
    std::mutex mutex;
    std::condition_variable registered;  // notified after every new registration
    std::map<const char*, bio_interface_t*, uid_less> heads;
    std::multimap<const char*, bio_interface_t**, uid_less> pending;
};

registry_t& registry() {
    static registry_t* r = new registry_t();  // kept for the life of the process
    return *r;
}

// Skips the "uid." prefix (never past the end of a shorter text).
const char* after_prefix(const char* s) {
    for (int i = 0; i < 4 && *s; ++i) ++s;
    return s;
}

}  // namespace

int bio_uid_compare(const char* a, const char* b) {
    const auto* p = reinterpret_cast<const signed char*>(after_prefix(a));
    const auto* q = reinterpret_cast<const signed char*>(after_prefix(b));
    while (*p && *p == *q) {
        ++p;
        ++q;
    }
    return *p - *q;
}

bio_interface_t* bio_read_slot(bio_interface_t** slot) {
    return std::atomic_ref<bio_interface_t*>(*slot).load(std::memory_order_acquire);
}

void bio_write_slot(bio_interface_t** slot, bio_interface_t* head) {
    std::atomic_ref<bio_interface_t*>(*slot).store(head, std::memory_order_release);
}

void bio_register_interface(bio_interface_t* head) {
    if (!head || !head->uid) return;
    registry_t& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.heads.count(head->uid)) return;  // the first registration of an id wins
        r.heads.emplace(head->uid, head);
        auto range = r.pending.equal_range(head->uid);
        for (auto it = range.first; it != range.second; ++it) bio_write_slot(it->second, head);
        r.pending.erase(range.first, range.second);
    }
    r.registered.notify_all();
}

bio_interface_t* bio_lookup_interface(const char* uid, bio_interface_t** slot) {
    if (!uid) return nullptr;
    registry_t& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.heads.find(uid);
    if (it != r.heads.end()) return it->second;
    if (slot) {
        bio_write_slot(slot, nullptr);
        r.pending.emplace(uid, slot);
    }
    return nullptr;
}

bio_interface_t* bio_wait_interface(const char* uid, bio_interface_t** slot, int64_t ms) {
    if (bio_interface_t* head = bio_read_slot(slot)) return head;
    registry_t& r = registry();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    std::unique_lock lock(r.mutex);
    bool filled =
        r.registered.wait_until(lock, deadline, [&] { return bio_read_slot(slot) != nullptr; });
    if (!filled) {
        kx::log(kx::log_level::warning, "interface %s not registered after %lld ms\n",
                uid ? uid : "(null)", static_cast<long long>(ms));
        std::fflush(stdout);
    }
    return bio_read_slot(slot);
}

int bio_pending_lookups_count(const char* uid) {
    registry_t& r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<int>(r.pending.count(uid));
}

void bio_link_interface(bio_interface_t* head, bio_interface_t* table) {
    if (!head || !table) return;
    table->owner = head;
    if (table == head) return;
    bio_interface_t* last = head;
    while (last->next) last = last->next;
    last->next = table;
}

int bio_static_register(void (&entry)()) {
    entry();
    return 0;
}

void bio_report_slot_exception(const char* what) {
    kx::log(kx::log_level::error, "exception stopped at an interface slot: %s\n", what ? what : "");
    std::fflush(stdout);
}
