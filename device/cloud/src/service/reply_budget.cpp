#include "service/reply_budget.h"

#include <algorithm>
#include <cstring>

#include "runtime/log.h"
#include "runtime/memory.h"

namespace cloud_reply {

std::size_t reply_budget_t::allowance(std::size_t reply_bytes) {
    std::size_t allowed = 0;
    if (!mem_size_of(reply_bytes, k_per_reply_byte, allowed)) allowed = ~std::size_t{0};
    return allowed > k_floor ? allowed : k_floor;
}

reply_budget_t::reply_budget_t(std::size_t reply_bytes) : allowed_(allowance(reply_bytes)) {}

reply_budget_t::reply_budget_t(std::size_t reply_bytes, std::size_t room)
    : allowed_(std::min(allowance(reply_bytes), room)) {}

bool reply_budget_t::take(std::size_t count, std::size_t size, const char* op) {
    std::size_t bytes = 0;
    if (!mem_size_of(count, size, bytes) || bytes > left()) {
        kx::log(kx::log_level::warning,
                "cloud reply %s: %zu entries of %zu bytes are more than the %zu bytes left of what "
                "it may keep; refused\n",
                op ? op : "", count, size, left());
        return false;
    }
    taken_ += bytes;
    return true;
}

bool take_all(reply_budget_t& budget, std::initializer_list<list_charge_t> charges,
              const char* op) {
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

namespace {

// Whether text holds no more than most '<'; logs a refusal.
bool marks_within(const char* text, std::size_t most) {
    if (!text) return false;
    const std::size_t length = std::strlen(text);
    std::size_t marks = 0;
    for (const char *p = text, *end = text + length;
         (p = static_cast<const char*>(std::memchr(p, '<', std::size_t(end - p)))); ++p)
        if (++marks > most) {
            kx::log(kx::log_level::warning,
                    "cloud reply: %zu bytes with more than %zu elements are more than the reply "
                    "may make; refused\n",
                    length, most);
            return false;
        }
    return true;
}

}  // namespace

bool document_fits(const char* text) {
    return text && marks_within(text, document_limits_t::max_marks(std::strlen(text)));
}

bool document_fits(const char* text, std::size_t allowed) {
    return marks_within(text, allowed / document_limits_t::k_bytes_per_mark);
}

}  // namespace cloud_reply
