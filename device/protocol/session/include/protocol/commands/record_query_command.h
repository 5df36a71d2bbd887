#pragma once
// The record query (0x701): which recordings the device holds for one channel in a period.
// (The class name keeps its historical spelling.)
#include <cstddef>
#include <cstdint>

#include "protocol/port_command.h"
#include "protocol/xml_cursor.h"
#include "runtime/callback.h"

struct PROTO_PLAYBACK_QUERY_REQ_ {
    int32_t Channel;
    int32_t RecordType;
    char StartTime[25];
    char EndTime[25];
    int32_t SearchMode;
    char SearchTime[10];
};

struct PROTO_FILE_ITEM_ {
    char StartTime[25];
    char EndTime[25];
    char FileName[260];
    int32_t RecordType;
};

// The answer. A copy takes the file list (with a read cursor of 0) and marks the source, which
// then frees nothing.
struct PROTO_PLAYBACK_QUERY_RESP_ {
    uint32_t Channel;
    uint32_t TotalCount;  // slots of `files`
    uint32_t cursor;      // the next entry to hand out
    mutable PROTO_FILE_ITEM_** files;
    char MonReasult[373];  // the element is spelled so on the wire
    mutable uint8_t moved;
    // The answer holds more files than `files` (past k_max_record_files, or past a TotalCount
    // that says fewer than the answer holds): the rest is not read.
    uint8_t more;

    PROTO_PLAYBACK_QUERY_RESP_();
    PROTO_PLAYBACK_QUERY_RESP_(const PROTO_PLAYBACK_QUERY_RESP_& other);
    PROTO_PLAYBACK_QUERY_RESP_& operator=(const PROTO_PLAYBACK_QUERY_RESP_& other);
    ~PROTO_PLAYBACK_QUERY_RESP_();

    const PROTO_FILE_ITEM_* file(uint32_t i) const {
        return files && i < TotalCount ? files[i] : nullptr;
    }

private:
    void take(const PROTO_PLAYBACK_QUERY_RESP_& other);
    void free_files();
};

// At most this many files are listed from one answer.
inline constexpr uint32_t k_max_record_files = 4096;

class record_query_commant_t : public net::net_port_command_t {
public:
    using result_callback = bas::callback<void(PROTO_PLAYBACK_QUERY_RESP_, int)>;

    // A new command (one reference, the creator's) with the query
    // Message{Channel, RecordType, StartTime, EndTime, SearchMode, SearchTime}.
    static record_query_commant_t* create(const PROTO_PLAYBACK_QUERY_REQ_* query,
                                          const result_callback& callback);

    // A non-zero status gives an empty record with that status; otherwise the parsed list
    // with status 0.
    void f_parse_response(net::net_port_header_t header, retained<buffer*> body);

    result_callback callback_;
    xml_cursor cursor_;

private:
    void parse_files(PROTO_PLAYBACK_QUERY_RESP_& rec, uint32_t stated);
};
