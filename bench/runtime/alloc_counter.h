#pragma once
// Counts every heap allocation of the process (malloc, calloc, realloc, the aligned forms, and
// operator new, which is built on malloc), so that a benchmark can report allocations per
// operation. A thread can be left out of the count (a simulated peer's I/O thread): its
// allocations are counted apart, and the main count is then the measured code's alone.
#include <cstdint>

// Allocations made so far by the threads that are counted.
uint64_t allocations_so_far();
// Allocations made so far by the threads left out.
uint64_t left_out_allocations_so_far();
// Counts the calling thread's later allocations apart from the others.
void leave_this_thread_out_of_allocation_count();
