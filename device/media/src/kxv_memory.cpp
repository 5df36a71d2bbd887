#include <cstdlib>

#include "media/kxv_reader.h"

namespace kxv {

// Frame buffers come zero-filled: version-3 data is read into a buffer rounded up to 4 bytes.
void* frame_alloc(size_t size) { return std::calloc(1, size ? size : 1); }

void frame_free(void* p) { std::free(p); }

}  // namespace kxv
