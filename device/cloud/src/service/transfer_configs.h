#pragma once
// What the relay configuration keeps and looks up: the devices' transfer configurations, one per
// device in the order the devices first came (a newer one takes its older one's place), found by
// device id; and the transfer services found by their id, the first service of each id.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string_view>
#include <unordered_map>

#include "cloud/web_records.h"
#include "cloud/web_service.h"
#include "service/reply_budget.h"

// What a kept record costs besides its texts' bytes (what a reply is charged for it, see
// reply_budget.h): the record and its heap block's overhead, its place in its kept list (and, for
// a configuration, in the index by device), and a heap block of its own for each text.
inline constexpr std::size_t k_text_block_bytes = cloud_reply::k_heap_block_bytes;
inline constexpr std::size_t k_transfer_service_bytes =
    sizeof(_TransferServiceInfoEx) + 64 + 8 * k_text_block_bytes;
inline constexpr std::size_t k_transfer_config_bytes =
    sizeof(_DeviceTransferConfig) + 112 + 2 * k_text_block_bytes;

class transfer_config_list_t {
public:
    using list_t = std::list<_DeviceTransferConfig*>;

    transfer_config_list_t() = default;
    transfer_config_list_t(const transfer_config_list_t&) = delete;
    transfer_config_list_t& operator=(const transfer_config_list_t&) = delete;
    ~transfer_config_list_t() { clear(); }

    // Takes the record (from mem_alloc_zero, texts from the device side's allocator); the one it
    // replaces is freed.
    void keep(_DeviceTransferConfig* config);
    // Frees the record at it and gives the next place.
    list_t::iterator erase(list_t::iterator it);
    void clear();
    // The device's configuration, null when none is kept.
    const _DeviceTransferConfig* find(int32_t device) const;

    list_t::iterator begin() { return list_.begin(); }
    list_t::iterator end() { return list_.end(); }
    std::size_t size() const { return list_.size(); }
    // What the kept configurations cost: each record as charged, and its texts.
    std::size_t kept_bytes() const;

    // Frees a record and its texts.
    static void free_record(_DeviceTransferConfig* config);

private:
    list_t list_;
    std::unordered_map<int32_t, list_t::iterator> of_device_;
};

class transfer_service_index_t {
public:
    // Indexes the services as they are now; the list must outlive the index and stay unchanged.
    explicit transfer_service_index_t(const transfer_service_list_t& services);
    // The first service whose TransferServiceID equals id byte for byte, or null.
    const _TransferServiceInfoEx* find(const char* id) const;

private:
    std::unordered_map<std::string_view, const _TransferServiceInfoEx*> of_id_;
};
