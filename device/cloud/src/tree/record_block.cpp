#include "record_block.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "record_texts.h"
#include "runtime/memory.h"

namespace cloud {

namespace {

// Kept in front of the record. The texts live in one area: the room behind the record, or a
// spill once they outgrew it. A changed text is appended behind the texts in use, so the texts
// that stay keep their places; an area that is full is compacted into a new one.
struct record_block_header_t {
    uint32_t room = 0;        // bytes for texts behind the record
    uint32_t used = 0;        // bytes of the text area in use (dead texts included)
    char* spill = nullptr;    // the text area when the texts outgrew the room, or null
    uint32_t spill_size = 0;  // its bytes
    uint32_t unused = 0;
};
static_assert(sizeof(record_block_header_t) == 24);

// Room added to a new block's texts, so that a text that grows a little stays in the block.
constexpr std::size_t k_block_slack = 32;

// Where each text field of a record lies (the records are packed: fields are read and written
// through memcpy at these offsets, never through a reference).
template <class Record>
struct record_texts_t;

template <>
struct record_texts_t<_WebDeviceInfo> {
#define KX_BLOCK_TEXT_OFFSET(f) offsetof(_WebDeviceInfo, f),
    static constexpr std::array offsets{KX_WEB_DEVICE_TEXTS(KX_BLOCK_TEXT_OFFSET)};
#undef KX_BLOCK_TEXT_OFFSET
    static void copy_numbers(_WebDeviceInfo& to, const _WebDeviceInfo& from) {
#define KX_BLOCK_COPY_NUMBER(f) to.f = from.f;
        KX_WEB_DEVICE_NUMBERS(KX_BLOCK_COPY_NUMBER)
#undef KX_BLOCK_COPY_NUMBER
    }
};

template <>
struct record_texts_t<_WebChannelInfo> {
    static constexpr std::array offsets{offsetof(_WebChannelInfo, Name)};
    static void copy_numbers(_WebChannelInfo& to, const _WebChannelInfo& from) {
        to.Channel = from.Channel;
    }
};

template <class Record>
char* block_text_at(const Record& r, std::size_t offset) {
    char* t = nullptr;
    std::memcpy(&t, reinterpret_cast<const char*>(&r) + offset, sizeof t);
    return t;
}

template <class Record>
void block_set_text_at(Record& r, std::size_t offset, char* t) {
    std::memcpy(reinterpret_cast<char*>(&r) + offset, &t, sizeof t);
}

template <class Record>
record_block_header_t& block_header_of(Record* r) {
    return *reinterpret_cast<record_block_header_t*>(reinterpret_cast<char*>(r) -
                                                     sizeof(record_block_header_t));
}

template <class Record>
char* block_room_of(Record* r) {
    return reinterpret_cast<char*>(r) + sizeof(Record);
}

bool lies_in_block_area(const char* p, const char* start, std::size_t length) {
    return p && start && p >= start && p < start + length;
}

// The bytes the texts of from take, terminators included.
template <class Record>
std::size_t block_text_bytes(const Record& from) {
    std::size_t n = 0;
    for (std::size_t off : record_texts_t<Record>::offsets) {
        if (const char* t = block_text_at(from, off)) n += std::strlen(t) + 1;
    }
    return n;
}

// Writes the texts of from one after the other from to onwards and points record's fields at them.
template <class Record>
void block_lay_texts(Record& record, const Record& from, char* to) {
    std::array<char*, record_texts_t<Record>::offsets.size()> placed{};
    std::size_t i = 0;
    for (std::size_t off : record_texts_t<Record>::offsets) {
        const char* t = block_text_at(from, off);
        if (t) {
            const std::size_t n = std::strlen(t) + 1;
            std::memmove(to, t, n);
            placed[i] = to;
            to += n;
        }
        ++i;
    }
    i = 0;
    for (std::size_t off : record_texts_t<Record>::offsets)
        block_set_text_at(record, off, placed[i++]);
}

// Whether t is a text of the record's own (in its room or its spill); any other text was put in
// the record by someone else.
template <class Record>
bool block_owns_text(Record* record, const char* t) {
    const record_block_header_t& h = block_header_of(record);
    return lies_in_block_area(t, block_room_of(record), h.room) ||
           lies_in_block_area(t, h.spill, h.spill_size);
}

template <class Record>
Record* make_record_block(const Record* from) {
    const std::size_t texts = from ? block_text_bytes(*from) : 0;
    const std::size_t room = texts + k_block_slack;
    if (room > UINT32_MAX) throw std::bad_alloc();
    void* block = mem_alloc(sizeof(record_block_header_t) + sizeof(Record) + room);
    if (!block) throw std::bad_alloc();
    auto* h = new (block) record_block_header_t();
    h->room = static_cast<uint32_t>(room);
    h->used = static_cast<uint32_t>(texts);
    auto* record = reinterpret_cast<Record*>(static_cast<char*>(block) + sizeof(*h));
    std::memset(static_cast<void*>(record), 0, sizeof(Record));
    if (from) {
        record_texts_t<Record>::copy_numbers(*record, *from);
        block_lay_texts(*record, *from, block_room_of(record));
    }
    return record;
}

template <class Record>
void renew_record_block(Record* record, const Record& from) {
    constexpr std::size_t fields = record_texts_t<Record>::offsets.size();
    std::array<bool, fields> changed{};
    std::size_t changed_bytes = 0;
    bool any = false;
    std::size_t i = 0;
    for (std::size_t off : record_texts_t<Record>::offsets) {
        const char* x = block_text_at(*record, off);
        const char* y = block_text_at(from, off);
        if (x != y && (!x || !y || std::strcmp(x, y) != 0)) {
            changed[i] = any = true;
            if (y) changed_bytes += std::strlen(y) + 1;
        }
        ++i;
    }
    record_texts_t<Record>::copy_numbers(*record, from);
    if (!any) return;

    record_block_header_t& h = block_header_of(record);
    char* area = h.spill ? h.spill : block_room_of(record);
    const std::size_t area_size = h.spill ? h.spill_size : h.room;
    // Texts put in by someone else that are replaced now are freed once the new texts (which
    // may be copied from them) are laid.
    std::array<char*, fields> foreign{};
    if (h.used + changed_bytes <= area_size) {
        // Appended behind the texts in use: nothing in use is written over.
        char* to = area + h.used;
        i = 0;
        for (std::size_t off : record_texts_t<Record>::offsets) {
            if (changed[i]) {
                char* old = block_text_at(*record, off);
                if (old && !block_owns_text(record, old)) foreign[i] = old;
                const char* t = block_text_at(from, off);
                char* placed = nullptr;
                if (t) {
                    const std::size_t n = std::strlen(t) + 1;
                    std::memcpy(to, t, n);
                    placed = to;
                    to += n;
                }
                block_set_text_at(*record, off, placed);
            }
            ++i;
        }
        h.used = static_cast<uint32_t>(to - area);
        for (char* t : foreign) mem_free(t);
        return;
    }

    // Compacted: every text laid anew, in the room when they fit there and none of the new
    // texts lies in it, else in a new spill with room to grow.
    const std::size_t need = block_text_bytes(from);
    bool in_room = need <= h.room;
    for (std::size_t off : record_texts_t<Record>::offsets)
        in_room =
            in_room && !lies_in_block_area(block_text_at(from, off), block_room_of(record), h.room);
    char* new_spill = nullptr;
    std::size_t new_spill_size = 0;
    if (!in_room) {
        new_spill_size = need + need / 4 + k_block_slack;
        if (new_spill_size > UINT32_MAX) throw std::bad_alloc();
        new_spill = static_cast<char*>(mem_alloc(new_spill_size));
        if (!new_spill) throw std::bad_alloc();
    }
    i = 0;
    for (std::size_t off : record_texts_t<Record>::offsets) {
        char* old = block_text_at(*record, off);
        if (old && !block_owns_text(record, old)) foreign[i] = old;
        ++i;
    }
    char* old_spill = h.spill;
    block_lay_texts(*record, from, in_room ? block_room_of(record) : new_spill);
    h.spill = new_spill;
    h.spill_size = static_cast<uint32_t>(new_spill_size);
    h.used = static_cast<uint32_t>(need);
    // A foreign text that stays (the same pointer in from) now has its copy laid: freed too.
    for (char* t : foreign) mem_free(t);
    mem_free(old_spill);
}

template <class Record>
void release_record_block(Record* record) {
    if (!record) return;
    for (std::size_t off : record_texts_t<Record>::offsets) {
        char* t = block_text_at(*record, off);
        if (t && !block_owns_text(record, t)) mem_free(t);
    }
    record_block_header_t& h = block_header_of(record);
    mem_free(h.spill);
    mem_free(&h);
}

}  // namespace

_WebDeviceInfo* new_record_block(const _WebDeviceInfo* from) {
    return make_record_block(from);
}
_WebChannelInfo* new_record_block(const _WebChannelInfo* from) {
    return make_record_block(from);
}
void set_record_block(_WebDeviceInfo* record, const _WebDeviceInfo& from) {
    renew_record_block(record, from);
}
void set_record_block(_WebChannelInfo* record, const _WebChannelInfo& from) {
    renew_record_block(record, from);
}
void free_record_block(_WebDeviceInfo* record) {
    release_record_block(record);
}
void free_record_block(_WebChannelInfo* record) {
    release_record_block(record);
}

}  // namespace cloud
