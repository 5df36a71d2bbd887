#pragma once
// What one reply may make its reader allocate. The kept records are wide (a shared device with its
// fixed text fields is 3.7 KB, each of its tags 1 KB, an alarm 1.75 KB), while an empty element
// that asks for one is four bytes: left alone, a reply inside the size limit could ask for tens of
// gigabytes. A reader takes its records from a budget that grows with the reply's own size (a
// service's real entries carry far more than a thirty-second of their record's width); a reply
// asking for more is refused as malformed and nothing of it is kept.
#include <cstddef>

namespace cloud_reply {

class reply_budget_t {
public:
    // Every reply may take this much, however short it is.
    static constexpr std::size_t k_floor = std::size_t{16} << 20;
    // Bytes of records a reply may ask for per byte it carries.
    static constexpr std::size_t k_per_reply_byte = 32;

    explicit reply_budget_t(std::size_t reply_bytes);

    // Takes count records of size bytes each; false, taking nothing, when the product overflows
    // or is more than what is left. Logs the refusal with the operation's name.
    bool take(std::size_t count, std::size_t size, const char* op);

    std::size_t allowed() const { return allowed_; }
    std::size_t left() const { return allowed_ - taken_; }

private:
    std::size_t allowed_;
    std::size_t taken_ = 0;
};

}  // namespace cloud_reply
