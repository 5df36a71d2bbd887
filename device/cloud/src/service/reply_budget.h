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

// The XML module's document holds every element and every text as heap objects of their own, a
// few hundred bytes apiece whatever their size: a reply of nothing but four-byte empty elements
// would cost some sixty times its size before any reader looked at one of its counts. A text is
// handed to it only when the nodes it can make (at most two for each '<': the element or markup
// it opens and the text after it) fit the larger of a fixed allowance and a small multiple of
// the text's size. The large lists the service sends are read by the lean reader instead, whose
// nodes take sixteen bytes.
struct document_limits_t {
    // What one '<' of the text may cost in the XML module's document, counted generously.
    static constexpr std::size_t k_bytes_per_mark = 256;
    // Every text may take this much, however short it is.
    static constexpr std::size_t k_floor = std::size_t{32} << 20;
    // Bytes of document a text may take per byte it carries.
    static constexpr std::size_t k_per_text_byte = 8;

    // The most '<' a text of length bytes may hold and still be read into a document.
    static std::size_t max_marks(std::size_t length);
};

// Whether text (null: no) may be read into the XML module's document; logs a refusal.
bool document_fits(const char* text);

}  // namespace cloud_reply
