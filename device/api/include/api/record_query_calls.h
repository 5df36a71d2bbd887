#pragma once
// The recordings kept on a device: search one channel's period, then walk the list.
//
//   void* list = nullptr;
//   if (pu_query_records(session, &query, &list) == 0) {
//       _RECORD_FILE_INFO file;
//       while (pu_next_record(list, &file) == 0) use(file);   // ends with 0x1000006
//       int incomplete = 0;
//       if (pu_records_incomplete(list, &incomplete) == 0 && incomplete)
//           tell_the_user_to_narrow_the_period();
//       pu_free_records(list);
//   }
#include "api/records.h"
#include "api/result_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

// At most this many entries of one answer are listed.
#define PU_MAX_RECORD_ENTRIES 4096

// Searches and blocks for the answer. 0 and a list handle, also when the answer lists more
// entries than one list holds, or holds more than its own count says: the list then holds the
// first PU_MAX_RECORD_ENTRIES of them, or the entries its count states, and says that it is cut
// (pu_records_incomplete). 0x1000003 for null arguments; -1 for an empty session handle; a
// failure as its code with the top four bits cleared (no list); 2 when no answer came within
// the limit.
int pu_query_records(void* session, const _RECORD_QUERY_PARAM* param, void** out_list);

// Whether the device's answer listed more entries than the list holds (the rest of the period
// is not listed: ask for a shorter period). 0 and *out_incomplete 1 or 0; 0x1000003 for null;
// -1 for a freed list.
int pu_records_incomplete(void* list, int* out_incomplete);

// Copies the next entry into out and moves on. 0; 0x1000006 past the last entry (out
// unchanged); 0x1000003 for null; -1 for a freed list.
int pu_next_record(void* list, _RECORD_FILE_INFO* out);

// Frees the list and empties its handle. 0; 0x1000003 for null; -1 when already freed.
int pu_free_records(void* list);
#ifdef __cplusplus
}
#endif
