#pragma once
// What one list reply may make its reader keep. The records a list's entries become are far
// larger than the shortest entry that asks for one (a tree node with its record is some hundreds
// of bytes, a shared device with its fixed text fields 3.7 KB, while an empty element is four
// bytes): left alone, a reply inside the size limit could ask for gigabytes. Every list reader
// counts its entries first and takes what they will cost from one budget that grows with the
// reply's own size; a reply asking for more is refused (cloud_err_over_budget) and nothing of it
// is kept.
//
// What is charged is the fixed part of each record: the record or node itself, its index slots
// and its place in its list. Texts are not charged: each is a copy of a text of the reply, kept
// at most twice (a serial number also in the tree's serial index, a channel name also in the
// device's channel text), so they cost at most twice the reply.
//
// The rate is set above what the service's genuine lists cost (a 100,000-device account's device
// list is charged 3.4 bytes a byte; its group list 9.3, dense ids each making a node, but 39 MiB in
// all, well within the floor) and low enough that a reply at the transport's 128 MiB limit keeps
// at most 768 MiB of records and 256 MiB of texts.
#include <cstddef>
#include <initializer_list>

namespace cloud_reply {

class reply_budget_t {
public:
    // Every reply may take this much, however short it is: room for the group list of an
    // account of 200,000 devices, whose ids are the densest entries a genuine reply holds.
    static constexpr std::size_t k_floor = std::size_t{128} << 20;
    // Bytes of records a reply may ask for per byte it carries.
    static constexpr std::size_t k_per_reply_byte = 6;

    explicit reply_budget_t(std::size_t reply_bytes);

    // Takes count records of size bytes each; false, taking nothing, when the product overflows
    // or is more than what is left. Logs the refusal with the operation's name.
    bool take(std::size_t count, std::size_t size, const char* op);

    std::size_t allowed() const { return allowed_; }
    std::size_t left() const { return allowed_ - taken_; }
    std::size_t taken() const { return taken_; }

private:
    std::size_t allowed_;
    std::size_t taken_ = 0;
};

// What a list's entries of one kind are charged: so many entries of so many bytes each.
struct list_charge_t {
    std::size_t count;
    std::size_t bytes_each;
};

// Whether the charges of a list fit what its reply text may take; logs a refusal with the
// operation's name.
bool list_fits(const char* text, std::initializer_list<list_charge_t> charges, const char* op);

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
