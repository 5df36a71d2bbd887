#pragma once
// Records of decoded pictures and bitmaps.
#include "api/record_layout.h"

// Pixel layout of a bitmap made from a picture: 1, 2 and 3 give 32 bits per pixel (each pixel a
// little-endian word 0x00RRGGBB), 4 gives RGB565.
enum EBitmapFormat : int32_t {
    BITMAP_FORMAT_NONE = 0,
    BITMAP_FORMAT_RGB32 = 1,
    BITMAP_FORMAT_RGB32_B = 2,
    BITMAP_FORMAT_RGB32_C = 3,
    BITMAP_FORMAT_RGB565 = 4,
};

#pragma pack(push, 1)

// A view of a decoded YUV 4:2:0 picture.
struct YUV_PICTURE {
    uint32_t width;
    uint32_t height;
    uint32_t y_stride;
    uint32_t u_stride;
    uint32_t v_stride;
    char* y;
    char* u;  // half width, half height
    char* v;  // half width, half height
};

// The 40-byte Windows BITMAPINFOHEADER followed by the three colour masks of bit-field bitmaps.
struct KX_BITMAPINFOHEADER_EX {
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
};

#pragma pack(pop)

static_assert(sizeof(YUV_PICTURE) == 44);
static_assert(offsetof(YUV_PICTURE, width) == 0);
static_assert(offsetof(YUV_PICTURE, height) == 4);
static_assert(offsetof(YUV_PICTURE, y_stride) == 8);
static_assert(offsetof(YUV_PICTURE, u_stride) == 12);
static_assert(offsetof(YUV_PICTURE, v_stride) == 16);
static_assert(offsetof(YUV_PICTURE, y) == 20);
static_assert(offsetof(YUV_PICTURE, u) == 28);
static_assert(offsetof(YUV_PICTURE, v) == 36);

static_assert(sizeof(KX_BITMAPINFOHEADER_EX) == 52);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, size) == 0);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, width) == 4);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, height) == 8);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, planes) == 12);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, bit_count) == 14);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, compression) == 16);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, image_size) == 20);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, x_pels_per_meter) == 24);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, y_pels_per_meter) == 28);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, clr_used) == 32);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, clr_important) == 36);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, red_mask) == 40);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, green_mask) == 44);
static_assert(offsetof(KX_BITMAPINFOHEADER_EX, blue_mask) == 48);
