#pragma once
// The bitmap format and bitmap header of the picture classes. Both cross the plain call
// interface, so the header is byte-packed and free of C++ types.
#include <stddef.h>
#include <stdint.h>

// Pixel layout of a bitmap made from a picture. 1, 2 and 3 all give 32 bits per pixel, each pixel
// one little-endian word 0x00RRGGBB; 4 gives RGB565 (red in bits 11-15, blue in bits 0-4).
#ifdef __cplusplus
enum EBitmapFormat : int32_t {
#else
typedef int32_t EBitmapFormat;
enum {
#endif
    BITMAP_FORMAT_NONE = 0,
    BITMAP_FORMAT_RGB32 = 1,
    BITMAP_FORMAT_RGB32_B = 2,
    BITMAP_FORMAT_RGB32_C = 3,
    BITMAP_FORMAT_RGB565 = 4,
};

#pragma pack(push, 1)

// The 40-byte Windows BITMAPINFOHEADER followed by the three colour masks that bit-field
// (RGB565) bitmaps carry.
typedef struct KX_BITMAPINFOHEADER_EX {
    uint32_t size;  // 40
    int32_t width;
    int32_t height;        // negative: rows stored top-down
    uint16_t planes;       // 1
    uint16_t bit_count;    // 32 or 16
    uint32_t compression;  // 0 plain, 3 bit fields
    uint32_t image_size;   // bytes of pixel rows
    int32_t x_pels_per_meter;
    int32_t y_pels_per_meter;
    uint32_t clr_used;
    uint32_t clr_important;
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
} KX_BITMAPINFOHEADER_EX;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(KX_BITMAPINFOHEADER_EX) == 52);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, image_size) == 20);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, red_mask) == 40);
#endif

// Compression values of the info header.
enum { kx_bitmap_compression_plain = 0 };
enum { kx_bitmap_compression_bitfields = 3 };
