#pragma once
// Rules shared by every record that crosses the call interface: byte-packed (no padding between
// fields), laid out for 64-bit pointers, one-byte flags. Each record header checks its own size
// and field offsets right after the declaration, so a changed field breaks the build, not the app.
#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 8, "the interface records are laid out for 64-bit pointers");
static_assert(sizeof(bool) == 1, "flags in the interface records are one byte");
