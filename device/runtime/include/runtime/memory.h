#pragma once
// The device side's own allocation functions. Every implementation object, callback record,
// buffer and every text handed to a caller comes from mem_alloc_zero and goes back with mem_free.
#include <cstdint>

void* mem_alloc(uint32_t size);
// Zero-filled block; null when the system has no memory left.
void* mem_alloc_zero(uint32_t size);
void* mem_realloc(void* p, uint32_t size);
void mem_free(void* p);
void mem_free_ptr(void* p);
// Zero-terminated copy from mem_alloc_zero; the caller frees it with mem_free.
char* mem_strdup(const char* text);
void* mem_copy(void* dst, const void* src, uint32_t len);
void* mem_zero(void* buf, uint32_t len);
