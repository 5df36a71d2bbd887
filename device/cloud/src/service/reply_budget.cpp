#include "service/reply_budget.h"

#include <cstring>

#include "runtime/log.h"
#include "runtime/memory.h"

namespace cloud_reply {

reply_budget_t::reply_budget_t(std::size_t reply_bytes) {
    std::size_t allowed = 0;
    if (!mem_size_of(reply_bytes, k_per_reply_byte, allowed)) allowed = ~std::size_t{0};
    allowed_ = allowed > k_floor ? allowed : k_floor;
}

bool reply_budget_t::take(std::size_t count, std::size_t size, const char* op) {
    std::size_t bytes = 0;
    if (!mem_size_of(count, size, bytes) || bytes > left()) {
        kx::log(kx::log_level::warning,
                "cloud reply %s: %zu entries of %zu bytes are more than the %zu bytes a reply of "
                "its size may take; refused\n",
                op ? op : "", count, size, left());
        return false;
    }
    taken_ += bytes;
    return true;
}

bool list_fits(const char* text, std::initializer_list<list_charge_t> charges, const char* op) {
    reply_budget_t budget(text ? std::strlen(text) : 0);
    for (const list_charge_t& c : charges)
        if (!budget.take(c.count, c.bytes_each, op)) return false;
    return true;
}

std::size_t document_limits_t::max_marks(std::size_t length) {
    std::size_t allowed = 0;
    if (!mem_size_of(length, k_per_text_byte, allowed)) allowed = ~std::size_t{0};
    if (allowed < k_floor) allowed = k_floor;
    return allowed / k_bytes_per_mark;
}

bool document_fits(const char* text) {
    if (!text) return false;
    const std::size_t length = std::strlen(text);
    const std::size_t most = document_limits_t::max_marks(length);
    std::size_t marks = 0;
    for (const char *p = text, *end = text + length;
         (p = static_cast<const char*>(std::memchr(p, '<', std::size_t(end - p)))); ++p)
        if (++marks > most) {
            kx::log(kx::log_level::warning,
                    "cloud reply: %zu bytes with more than %zu elements are more than a reply "
                    "of its size may make; refused\n",
                    length, most);
            return false;
        }
    return true;
}

}  // namespace cloud_reply
