// Publishes local_capture_t under "uid.impl.utility.local_capture".
#include "media/kxv_format.h"
#include "media/local_capture.h"

namespace {

bio_class_tables_tt<local_capture_intf_t> g_local_capture_tables;

// The object pointer is ignored because capture is static. An exception leaving this noexcept
// function would end the program, so the call runs inside bio_slot_guard.
int32_t capture_slot(void*, const char* path, yuv_r* picture, EBitmapFormat format) noexcept {
    return bio_slot_guard<int32_t>(kxv::k_err_argument,
                                   [&] { return local_capture_t::capture(path, picture, format); });
}

}  // namespace

// The table has static storage, so it outlives this call.
void bio_register_local_capture() {
    bio_publish_class<local_capture_t>(g_local_capture_tables, k_local_capture_uid,
                                       [](local_capture_intf_t& t) { t.capture = &capture_slot; });
}

BIO_STATIC_REGISTER(bio_local_capture_module, bio_register_local_capture)
