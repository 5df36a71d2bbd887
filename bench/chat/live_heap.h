#pragma once
// The bytes the program holds in heap blocks now, counted as it allocates and frees (every malloc,
// calloc, realloc, the aligned forms, and operator new, which is built on malloc; each block by
// its usable size): what the program keeps, apart from what the C library keeps aside for reuse
// (its per-thread caches and free lists, which its own counts take for blocks in use).
#include <cstdint>

int64_t live_heap_bytes();
// The most the program held since the last reset (or its start), and a reset to what it holds now.
int64_t live_heap_peak_bytes();
void live_heap_reset_peak();
