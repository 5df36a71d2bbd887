/*
 * Turns a reply's length into a limit on the memory its reader may use, and refuses with a log
 * line what goes beyond. Records and working memory are charged to one allowance: take and hold
 * both go through fits, and nothing here gives bytes back. A text meant for a full document is
 * judged before parsing, by counting its '<' characters.
 */
#include "service/reply_budget.h"

#include <algorithm>
#include <cstring>

#include "runtime/log.h"
#include "runtime/memory.h"

namespace cloud_reply {

// Replies up to 87,381 bytes get the 4 MiB floor, as 48 times that is 4,194,288; an overflowing
// product becomes the largest size instead of a small wrapped one.
std::size_t reply_budget_t::allowance(std::size_t reply_bytes) {
    std::size_t allowed = 0;
    if (!mem_size_of(reply_bytes, k_per_reply_byte, allowed)) allowed = ~std::size_t{0};
    return allowed > k_floor ? allowed : k_floor;
}

reply_budget_t::reply_budget_t(std::size_t reply_bytes) : allowed_(allowance(reply_bytes)) {}

reply_budget_t::reply_budget_t(std::size_t reply_bytes, std::size_t room, std::size_t hold_room)
    : allowed_(std::min(allowance(reply_bytes), room)), hold_room_(hold_room) {}

bool reply_budget_t::fits(std::size_t count, std::size_t size, std::size_t left, const char* op,
                          std::size_t& bytes) const {
    if (mem_size_of(count, size, bytes) && bytes <= left) return true;
    kx::log(kx::log_level::warning,
            "cloud reply %s: %zu entries of %zu bytes are more than the %zu bytes left of what it "
            "may keep; refused\n",
            op ? op : "", count, size, left);
    return false;
}

bool reply_budget_t::take(std::size_t count, std::size_t size, const char* op) {
    std::size_t bytes = 0;
    if (!fits(count, size, left(), op, bytes)) return false;
    // bytes is at most left() here, so allowed_ - taken_ - held_ cannot wrap below zero.
    taken_ += bytes;
    return true;
}

bool reply_budget_t::hold(std::size_t count, std::size_t size, const char* op) {
    std::size_t bytes = 0;
    if (!fits(count, size, left_to_hold(), op, bytes)) return false;
    held_ += bytes;
    return true;
}

// Charges before the refused one stay taken: with 4 MiB allowed, 3,000,000 bytes and then
// 2,000,000 give false with the first still counted.
bool take_all(reply_budget_t& budget, std::initializer_list<list_charge_t> charges,
              const char* op) {
    for (const list_charge_t& c : charges)
        if (!budget.take(c.count, c.bytes_each, op)) return false;
    return true;
}

// The floor rules up to 4 MiB of text, giving 131,072 marks; 8 MiB of text may hold 262,144.
std::size_t document_limits_t::max_marks(std::size_t length) {
    std::size_t allowed = 0;
    if (!mem_size_of(length, k_per_text_byte, allowed)) allowed = ~std::size_t{0};
    if (allowed < k_floor) allowed = k_floor;
    return allowed / k_bytes_per_mark;
}

void log_document_refused(const char* op, std::size_t length, std::size_t left) {
    kx::log(kx::log_level::warning,
            "cloud reply %s: reading its %zu bytes would hold more than the %zu bytes left of what "
            "it may keep; refused\n",
            op ? op : "", length, left);
}

std::size_t mark_count(const char* text) {
    if (!text) return 0;
    std::size_t marks = 0;
    for (const char *p = text, *end = text + std::strlen(text);
         (p = static_cast<const char*>(std::memchr(p, '<', std::size_t(end - p)))); ++p)
        ++marks;
    return marks;
}

bool document_fits(const char* text, std::size_t room) {
    if (!text) return false;
    const std::size_t length = std::strlen(text);
    // The tighter limit wins: 1,000 bytes of text with 1 MiB of room may hold 4,096 marks, not
    // 131,072.
    const std::size_t most =
        std::min(document_limits_t::max_marks(length), room / document_limits_t::k_bytes_per_mark);
    const std::size_t marks = mark_count(text);
    if (marks <= most) return true;
    kx::log(kx::log_level::warning,
            "cloud reply: %zu bytes with %zu elements are more than the reply may make (%zu); "
            "refused\n",
            length, marks, most);
    return false;
}

}  // namespace cloud_reply
