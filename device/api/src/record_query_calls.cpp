#include "api/record_query_calls.h"

#include <cstring>
#include <mutex>

#include "device_request.h"
#include "protocol/commands/record_query_command.h"

namespace {

// The answer behind a list handle. The lock keeps two walks on one handle from handing out
// one entry twice. `answer.more` says that the device listed entries past the held ones.
struct record_list_t : bio_base_t<record_list_t> {
    std::mutex lock;
    PROTO_PLAYBACK_QUERY_RESP_ answer;
};

template <size_t N, size_t M>
void copy_field(char (&to)[N], const char (&from)[M]) {
    static_assert(N == M);
    std::memcpy(to, from, N);
    to[N - 1] = '\0';
}

}  // namespace

extern "C" int pu_query_records(void* session, const _RECORD_QUERY_PARAM* param, void** out_list) {
    if (!session || !param || !out_list) return api_err_invalid_argument;
    *out_list = nullptr;
    PROTO_PLAYBACK_QUERY_REQ_ query{};
    query.Channel = param->channel;
    query.RecordType = param->record_type;
    query.SearchMode = param->search_mode;
    copy_field(query.StartTime, param->start_time);
    copy_field(query.EndTime, param->end_time);
    copy_field(query.SearchTime, param->search_time);

    PROTO_PLAYBACK_QUERY_RESP_ answer;
    if (int32_t rc = ask_session(
            session,
            [&query](const auto& done) { return record_query_commant_t::create(&query, done); },
            answer))
        return rc;

    static_assert(k_max_record_files == PU_MAX_RECORD_ENTRIES);
    auto* list = bio_new_object<record_list_t>();
    if (!list) return api_err_not_created;
    list->answer = answer;  // the entries move with it; the cursor starts at 0
    void* box = proxy_obj_t::create(list, proxy_object_table<record_list_t>());
    if (!box) {
        list->release();
        return api_err_not_created;
    }
    *out_list = box;
    // A cut answer is still a list the caller owns and frees on the 0 path; the list says it
    // is cut.
    return api_ok;
}

extern "C" int pu_next_record(void* list, _RECORD_FILE_INFO* out) {
    if (!list || !out) return api_err_invalid_argument;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(list, ref)) return rc;
    auto* l = ref.as<record_list_t>();
    std::lock_guard guard(l->lock);
    PROTO_PLAYBACK_QUERY_RESP_& a = l->answer;
    const PROTO_FILE_ITEM_* f = a.file(a.cursor);
    if (!f) return api_err_end_of_list;
    copy_field(out->start_time, f->StartTime);
    copy_field(out->end_time, f->EndTime);
    copy_field(out->file_name, f->FileName);
    out->record_type = f->RecordType;
    ++a.cursor;
    return api_ok;
}

extern "C" int pu_records_incomplete(void* list, int* out_incomplete) {
    if (!list || !out_incomplete) return api_err_invalid_argument;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(list, ref)) return rc;
    auto* l = ref.as<record_list_t>();
    std::lock_guard guard(l->lock);
    *out_incomplete = l->answer.more != 0 ? 1 : 0;
    return api_ok;
}

extern "C" int pu_free_records(void* list) {
    proxy_ref_t ref;
    // The list goes with the last reference (a walk still running on another thread keeps it).
    return proxy_obj_t::take(list, ref);
}
