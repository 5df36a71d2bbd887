#pragma once
// Counts every heap allocation of the process (malloc and everything built on it), so that a
// benchmark can report allocations per operation.
#include <cstdint>

uint64_t allocations_so_far();
