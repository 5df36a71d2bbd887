#pragma once
// The recordings kept on a device: search one channel's period, then walk the list.
//
//   void* list = nullptr;
//   const int rc = pu_query_records(session, &query, &list);
//   if (rc == 0 || rc == 0x1000007) {                        // 0x1000007: more than listed
//       _RECORD_FILE_INFO file;
//       while (pu_next_record(list, &file) == 0) use(file);   // ends with 0x1000006
//       pu_free_records(list);
//       if (rc == 0x1000007) tell_the_user_to_narrow_the_period();
//   }
#include "api/records.h"
#include "api/result_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

// At most this many entries of one answer are listed.
#define PU_MAX_RECORD_ENTRIES 4096

// Searches and blocks for the answer. 0 and a list handle; 0x1000007 (api_list_incomplete) and
// a list handle as with 0, holding the first PU_MAX_RECORD_ENTRIES entries of an answer that
// lists more, or the entries its own count states of an answer that holds more than it counts
// (the rest of the period is not listed: ask for a shorter period); 0x1000003 for
// null arguments; -1 for an empty session handle; a failure as its code with the top four bits
// cleared (no list); 2 when no answer came within the limit.
int pu_query_records(void* session, const _RECORD_QUERY_PARAM* param, void** out_list);

// Copies the next entry into out and moves on. 0; 0x1000006 past the last entry (out
// unchanged); 0x1000003 for null; -1 for a freed list.
int pu_next_record(void* list, _RECORD_FILE_INFO* out);

// Frees the list and empties its handle. 0; 0x1000003 for null; -1 when already freed.
int pu_free_records(void* list);
#ifdef __cplusplus
}
#endif
