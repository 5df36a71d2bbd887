#pragma once
// What one list reply may make its reader keep. The records a list's entries become are far
// larger than the shortest entry that asks for one (a tree node with its record is some hundreds
// of bytes, a shared device with its fixed text fields 3.7 KB, while an empty element is four
// bytes): left alone, a reply inside the size limit could ask for gigabytes. Every list reader
// counts its entries first and takes what they will cost from one budget that grows with the
// reply's own size; a reply asking for more is refused (cloud_err_over_budget) and nothing of it
// is kept. Within a client, that budget is also held to what the client's other kept results
// leave of its limit (kept_budget.h).
//
// What is charged is the fixed part of each record (the record or node itself with its heap
// block's overhead, its index slots and its place in its list) and the texts it keeps: each a
// copy of a text of the reply, so the texts of a list together cost at most the reply's size for
// each copy kept (a device list keeps two: a serial number also in the tree's serial index, a
// channel name also in the device's channel text). What the reader holds only while it reads
// (the reply's document, its working lists) comes out of the same budget, beside the records:
// reading a reply costs no more than the budget allows either.
//
// The rate is set above what the service's densest genuine lists cost: a recorder's channel list,
// whose items of a few bytes each become a 420-byte tree node (a 64-channel recorder's entry with
// names of one letter is charged nearly 40 bytes a byte), and a group list's device ids, each of
// which becomes a node (320 bytes for "<int>1234567</int>": 18 a byte). A 100,000-device account's
// lists are charged 5.5 (devices, with their texts) and 10 (groups) bytes a byte. Beyond room for
// the records of a short reply (one page of shared devices) there is no floor: a reply keeps a
// small multiple of its size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace cloud_reply {

class reply_budget_t {
public:
    // Bytes of records a reply may ask for per byte it carries.
    static constexpr std::size_t k_per_reply_byte = 48;
    // Every reply may take this much, however short it is: a page of a thousand shared devices,
    // whose 3.7 KB records (their fields' widths are the tables' contract) may each hold a text
    // of a few bytes.
    static constexpr std::size_t k_floor = std::size_t{4} << 20;

    // What a reply of reply_bytes may take.
    static std::size_t allowance(std::size_t reply_bytes);

    // The reply's own allowance; with room, no more than that either. With hold_room, what the
    // reader holds while it reads is no more than that either (it stands beside everything the
    // client keeps until then, also what the records replace).
    explicit reply_budget_t(std::size_t reply_bytes);
    reply_budget_t(std::size_t reply_bytes, std::size_t room, std::size_t hold_room = SIZE_MAX);

    // Takes count records of size bytes each; false, taking nothing, when the product overflows
    // or is more than what is left. Logs the refusal with the operation's name.
    bool take(std::size_t count, std::size_t size, const char* op);
    // The same for what the reader holds only while it reads (the reply's document, its working
    // lists): it stands beside the records until the reader is done, so it comes out of the same
    // allowance, and none of it is kept.
    bool hold(std::size_t count, std::size_t size, const char* op);

    std::size_t allowed() const { return allowed_; }
    std::size_t left() const { return allowed_ - taken_ - held_; }
    // What is left to hold.
    std::size_t left_to_hold() const {
        return std::min(left(), hold_room_ > held_ ? hold_room_ - held_ : 0);
    }
    // What the records take: what the reply leaves kept.
    std::size_t taken() const { return taken_; }
    std::size_t held() const { return held_; }

private:
    bool fits(std::size_t count, std::size_t size, std::size_t left, const char* op,
              std::size_t& bytes) const;

    std::size_t allowed_;
    std::size_t hold_room_ = SIZE_MAX;
    std::size_t taken_ = 0;
    std::size_t held_ = 0;
};

// What the C library's heap adds to a block of its own at most (its header and the rounding of
// its size; a sanitizer's heap adds less): a block asked for n bytes costs at most n plus this on
// every build. A record, a text or a list's node kept in a block of its own is charged it.
inline constexpr std::size_t k_heap_block_bytes = 32;
// What a large block (a list's array, a reply's document) adds at most: the heap maps it from the
// system in whole pages beside its header.
inline constexpr std::size_t k_mapped_block_bytes = 4096 + k_heap_block_bytes;
// What a block of n bytes adds at most: the C library's heap maps none below 128 KiB.
constexpr std::size_t block_overhead(std::size_t n) {
    return n < (std::size_t{128} << 10) ? k_heap_block_bytes : k_mapped_block_bytes;
}

// The length of a reply's text (0 for none).
inline std::size_t reply_length(const char* text) {
    return text ? std::strlen(text) : 0;
}

// What a list's entries of one kind are charged: so many entries of so many bytes each.
struct list_charge_t {
    std::size_t count;
    std::size_t bytes_each;
};

// Takes the charges of a list from budget; false at the first that does not fit (logged with the
// operation's name).
bool take_all(reply_budget_t& budget, std::initializer_list<list_charge_t> charges, const char* op);

// The XML module's document holds every element and every text as heap objects of their own, a
// few hundred bytes apiece whatever their size (184 bytes a '<' of a genuine device list, with
// the C library's allocator): a reply of nothing but four-byte empty elements would cost some
// sixty times its size before any reader looked at one of its counts. A text is handed to it
// only when the nodes it can make (at most two for each '<': the element or markup it opens and
// the text after it), at k_bytes_per_mark each, fit what the text may take. The list replies are
// read by the lean reader instead wherever it can, whose nodes take sixteen bytes; either
// document of a list is held to the list's own budget.
struct document_limits_t {
    // What one '<' of the text may cost in the XML module's document, counted generously.
    static constexpr std::size_t k_bytes_per_mark = 256;
    // A reply that is no list may take this much, however short it is.
    static constexpr std::size_t k_floor = std::size_t{32} << 20;
    // Bytes of document a reply that is no list may take per byte it carries.
    static constexpr std::size_t k_per_text_byte = 8;

    // The most '<' a reply of length bytes that is no list may hold and still be read into a
    // document.
    static std::size_t max_marks(std::size_t length);
};

// Logs that reading op's reply of length bytes would hold more than the left bytes of its budget.
void log_document_refused(const char* op, std::size_t length, std::size_t left);
// The number of '<' in text (0 for none).
std::size_t mark_count(const char* text);
// Whether text (null: no) may be read into the XML module's document, whose nodes stand beside
// what the client keeps while a reader reads them: no more than its own size allows and than
// room, the bytes the client's limit leaves; logs a refusal.
bool document_fits(const char* text, std::size_t room = SIZE_MAX);

}  // namespace cloud_reply
