#include <cstring>

#include "media/kxv_reader.h"
#include "runtime/memory.h"

namespace kxv {

// Frame buffers come from the device side's allocation (zero-filled: version-3 data is read into
// a buffer rounded up to 4 bytes), so a caller gives a pulled frame back with the device side's
// free function.
void* frame_alloc(size_t size) {
    if (size > 0xFFFFFFFFu) return nullptr;
    return mem_alloc_zero(uint32_t(size ? size : 1));
}

void* frame_alloc_filled(size_t size, size_t filled) {
    if (size > 0xFFFFFFFFu || filled > size) return nullptr;
    auto* p = static_cast<unsigned char*>(mem_alloc(uint32_t(size ? size : 1)));
    if (p != nullptr && size > filled) std::memset(p + filled, 0, size - filled);
    return p;
}

void frame_free(void* p) {
    if (p) mem_free(p);
}

}  // namespace kxv
