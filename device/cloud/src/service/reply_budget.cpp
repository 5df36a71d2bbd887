#include "service/reply_budget.h"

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

}  // namespace cloud_reply
