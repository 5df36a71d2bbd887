/*
 * Creates plain objects through the slot guard, with nullptr as its fallback.
 */
#include "runtime/object.h"

bio_plain_object_t* bio_new_plain_object() {
    return bio_slot_guard<bio_plain_object_t*>(nullptr,
                                               [] { return bio_new_object<bio_plain_object_t>(); });
}
