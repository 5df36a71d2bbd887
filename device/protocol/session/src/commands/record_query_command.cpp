/*
 * Asks the device for recordings in a time span and turns the XML answer into a list of file
 * entries. create() builds the request; f_parse_response() decodes the reply, fills the record
 * through parse_files() and calls the callback, with an empty record when the query failed or the
 * body did not parse. The record owns its file list, and copying it hands that ownership to the
 * copy, so one holder frees the list.
 */
#include "protocol/commands/record_query_command.h"

#include <cstring>

#include "commands/command_support.h"
#include "protocol/commands/request_body.h"
#include "runtime/memory.h"

namespace {
constexpr uint32_t k_code_record_query = 0x701;
}  // namespace

// Zeroed bytes give a null list and a clear moved flag, a state in which free_files() does
// nothing.
PROTO_PLAYBACK_QUERY_RESP_::PROTO_PLAYBACK_QUERY_RESP_() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

PROTO_PLAYBACK_QUERY_RESP_::PROTO_PLAYBACK_QUERY_RESP_(const PROTO_PLAYBACK_QUERY_RESP_& other) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    take(other);
}

PROTO_PLAYBACK_QUERY_RESP_& PROTO_PLAYBACK_QUERY_RESP_::operator=(
    const PROTO_PLAYBACK_QUERY_RESP_& other) {
    // Without this test a self-assignment would free the list and then mark the record as having
    // given it away.
    if (this != &other) {
        free_files();
        take(other);
    }
    return *this;
}

PROTO_PLAYBACK_QUERY_RESP_::~PROTO_PLAYBACK_QUERY_RESP_() {
    free_files();
}

// Copying moves ownership even from a const source, which keeps its pointer but no longer frees
// the list. Copy A to B and B frees it; copy A again to C and C takes moved = 1, so C frees
// nothing.
void PROTO_PLAYBACK_QUERY_RESP_::take(const PROTO_PLAYBACK_QUERY_RESP_& other) {
    Channel = other.Channel;
    TotalCount = other.TotalCount;
    cursor = 0;
    files = other.files;
    std::memcpy(MonReasult, other.MonReasult, sizeof(MonReasult));
    more = other.more;
    moved = other.moved;  // a copy of a record that gave its list away owns nothing either
    other.moved = 1;
}

void PROTO_PLAYBACK_QUERY_RESP_::free_files() {
    if (moved || !files) return;
    for (uint32_t i = 0; i < TotalCount; ++i) mem_free(files[i]);
    mem_free(files);
    files = nullptr;
}

record_query_commant_t* record_query_commant_t::create(const PROTO_PLAYBACK_QUERY_REQ_* query,
                                                       const result_callback& callback) {
    // Without a query there is no command, and the callback is not called.
    if (!query) return nullptr;
    auto* c = bio_new_object<record_query_commant_t>();
    if (!c) return nullptr;
    c->callback_ = callback;
    commands::bind_response(c);
    // The texts are the caller's fields: terminated here whatever the caller left in them.
    char start[sizeof(query->StartTime)], end[sizeof(query->EndTime)],
        search[sizeof(query->SearchTime)];
    commands::copy_text(start, query->StartTime);
    commands::copy_text(end, query->EndTime);
    commands::copy_text(search, query->SearchTime);
    xml_cursor& doc = c->cursor_;
    if (start_request(doc)) {
        auto int_child = [&doc](const char* name, int value) {
            doc.new_child(name);
            doc.set_int(value);
            // Steps back up so that the next element becomes a sibling and not a child of this
            // one.
            doc.parent();
        };
        auto text_child = [&doc](const char* name, const char* text) {
            doc.new_child(name, text);
            doc.parent();
        };
        int_child("Channel", query->Channel);
        int_child("RecordType", query->RecordType);
        text_child("StartTime", start);
        text_child("EndTime", end);
        int_child("SearchMode", query->SearchMode);
        text_child("SearchTime", search);
        finish_request(doc, k_code_record_query, c->header_, c->body_);
    }
    return c;
}

void record_query_commant_t::parse_files(PROTO_PLAYBACK_QUERY_RESP_& rec, uint32_t stated) {
    bool beyond = false;
    const std::vector<void*> found =
        commands::numbered_children(cursor_, stated, k_max_record_files, "FileInfo", 1, &beyond);
    rec.more = beyond ? 1 : 0;
    const auto count = static_cast<uint32_t>(found.size());
    if (count == 0) return;
    rec.files =
        static_cast<PROTO_FILE_ITEM_**>(mem_alloc_zero_array(count, sizeof(PROTO_FILE_ITEM_*)));
    if (!rec.files) return;
    // Counts the entries found, not the number the device stated, and is set only once the array
    // exists, so a record without a list reports zero files.
    rec.TotalCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        auto* f = static_cast<PROTO_FILE_ITEM_*>(mem_alloc_zero(sizeof(PROTO_FILE_ITEM_)));
        if (!f) break;
        rec.files[i] = f;
        if (!found[i] || !cursor_.go_to(found[i])) continue;  // a gap: the entry stays zero
        commands::read_attribute(cursor_, "StartTime", f->StartTime);
        commands::read_attribute(cursor_, "EndTime", f->EndTime);
        commands::read_attribute(cursor_, "FileName", f->FileName);
        // A file without this attribute reads -1, while a gap keeps 0.
        f->RecordType = cursor_.get_attribute_int("RecordType", -1);
    }
    cursor_.root();
}

void record_query_commant_t::f_parse_response(net::net_port_header_t header,
                                              retained<buffer*> body) {
    retained<record_query_commant_t*> keep(this);
    // Frees its list on return unless a copy took it over, so a callback that needs the files
    // later must copy the record.
    PROTO_PLAYBACK_QUERY_RESP_ rec;
    if (header.status != 0) {
        net::command_detach(this);
        callback_(rec, static_cast<int>(header.status));
        return;
    }
    const std::string text = commands::body_text(body);
    // A body that does not parse gives an empty record (nothing half-read) and a failure.
    const bool parsed = !text.empty() && cursor_.decode(text.c_str()) == 0;
    if (parsed) {
        // Without a number each reads as all bits set.
        rec.Channel =
            static_cast<uint32_t>(commands::read_root_int(cursor_, "Channel", -1).value_or(0));
        // A missing total turns from -1 into 4294967295 here; parse_files() passes
        // k_max_record_files beside it as the limit.
        const auto stated =
            static_cast<uint32_t>(commands::read_root_int(cursor_, "TotalCount", -1).value_or(0));
        cursor_.root();
        if (cursor_.first_child("MonReasult")) commands::read_text(cursor_, rec.MonReasult);
        parse_files(rec, stated);
    }
    callback_(rec, commands::answer_status(0, text, parsed));
    net::command_detach(this);
}
