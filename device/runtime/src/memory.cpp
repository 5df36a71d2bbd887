/*
 * Thin wrappers over the C allocator: blocks from any of the allocating functions can go to
 * mem_realloc or mem_free, and a failed allocation gives null.
 */
#include "runtime/memory.h"

#include <cstdlib>
#include <cstring>

void* mem_alloc(std::size_t size) {
    return std::malloc(size);
}

void* mem_alloc_zero(std::size_t size) {
    void* p = std::malloc(size);
    if (p) std::memset(p, 0, size);
    return p;
}

void* mem_alloc_zero_array(std::size_t count, std::size_t size) {
    std::size_t total = 0;
    if (!mem_size_of(count, size, total)) return nullptr;
    return mem_alloc_zero(total);
}

// On failure the old block stays valid and still belongs to the caller.
void* mem_realloc(void* p, std::size_t size) {
    return std::realloc(p, size);
}

void mem_free(void* p) {
    std::free(p);
}

void mem_free_ptr(void* p) {
    std::free(p);
}

char* mem_strdup(const char* text) {
    if (!text) return nullptr;
    const std::size_t n = std::strlen(text);
    // The zeroed extra byte is the terminator: "abc" copies 3 bytes into 4.
    auto* copy = static_cast<char*>(mem_alloc_zero(n + 1));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void* mem_copy(void* dst, const void* src, std::size_t len) {
    return std::memcpy(dst, src, len);
}

void* mem_zero(void* buf, std::size_t len) {
    return std::memset(buf, 0, len);
}
