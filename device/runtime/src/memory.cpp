#include "runtime/memory.h"

#include <cstdlib>
#include <cstring>

void* mem_alloc(uint32_t size) {
    return std::malloc(size);
}

void* mem_alloc_zero(uint32_t size) {
    void* p = std::malloc(size);
    if (p) std::memset(p, 0, size);
    return p;
}

void* mem_realloc(void* p, uint32_t size) {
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
    auto n = static_cast<int32_t>(std::strlen(text));
    auto* copy = static_cast<char*>(mem_alloc_zero(static_cast<uint32_t>(n) + 1));
    if (copy) std::memcpy(copy, text, static_cast<size_t>(n));
    return copy;
}

void* mem_copy(void* dst, const void* src, uint32_t len) {
    return std::memcpy(dst, src, len);
}

void* mem_zero(void* buf, uint32_t len) {
    return std::memset(buf, 0, len);
}
