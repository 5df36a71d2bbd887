#pragma once
// The device side's own allocation functions. Every implementation object, callback record,
// buffer and every text handed to a caller comes from mem_alloc_zero and goes back with mem_free.
// Sizes are size_t throughout, so that a size worked out from a count is never cut to 32 bits on
// its way in; a block sized by a count read from outside comes from mem_alloc_zero_array, which
// refuses a product that does not fit.
#include <cstddef>
#include <cstdint>

void* mem_alloc(std::size_t size);
// Zero-filled block; null when the system has no memory left.
void* mem_alloc_zero(std::size_t size);
// Zero-filled block of count elements of size bytes each; null when count * size overflows or no
// memory is left.
void* mem_alloc_zero_array(std::size_t count, std::size_t size);
void* mem_realloc(void* p, std::size_t size);
void mem_free(void* p);
void mem_free_ptr(void* p);
// Zero-terminated copy from mem_alloc_zero; the caller frees it with mem_free.
char* mem_strdup(const char* text);
void* mem_copy(void* dst, const void* src, std::size_t len);
void* mem_zero(void* buf, std::size_t len);

// count * size, false when it does not fit in a size_t.
inline bool mem_size_of(std::size_t count, std::size_t size, std::size_t& out) {
    return !__builtin_mul_overflow(count, size, &out);
}
