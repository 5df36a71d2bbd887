#pragma once
// Records of decoded pictures and bitmaps that cross the call interface: the bitmap format and
// bitmap header (the picture classes fill them) and the view of a decoded YUV picture. Plain C as
// well as C++, byte-packed to the agreed layout.
#include "api/record_layout.h"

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

// Compression values of the info header.
enum { kx_bitmap_compression_plain = 0 };
enum { kx_bitmap_compression_bitfields = 3 };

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

// A view of a decoded YUV 4:2:0 picture.
typedef struct YUV_PICTURE {
    uint32_t width;
    uint32_t height;
    uint32_t y_stride;
    uint32_t u_stride;
    uint32_t v_stride;
    char* y;
    char* u;  // half width, half height
    char* v;  // half width, half height
} YUV_PICTURE;

#pragma pack(pop)

kx_record_check(sizeof(YUV_PICTURE) == 44);
kx_record_check(offsetof(YUV_PICTURE, width) == 0);
kx_record_check(offsetof(YUV_PICTURE, height) == 4);
kx_record_check(offsetof(YUV_PICTURE, y_stride) == 8);
kx_record_check(offsetof(YUV_PICTURE, u_stride) == 12);
kx_record_check(offsetof(YUV_PICTURE, v_stride) == 16);
kx_record_check(offsetof(YUV_PICTURE, y) == 20);
kx_record_check(offsetof(YUV_PICTURE, u) == 28);
kx_record_check(offsetof(YUV_PICTURE, v) == 36);

kx_record_check(sizeof(KX_BITMAPINFOHEADER_EX) == 52);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, size) == 0);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, width) == 4);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, height) == 8);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, planes) == 12);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, bit_count) == 14);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, compression) == 16);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, image_size) == 20);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, x_pels_per_meter) == 24);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, y_pels_per_meter) == 28);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, clr_used) == 32);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, clr_important) == 36);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, red_mask) == 40);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, green_mask) == 44);
kx_record_check(offsetof(KX_BITMAPINFOHEADER_EX, blue_mask) == 48);
