#pragma once
// Records of decoded pictures and bitmaps. The picture classes declare the bitmap format and
// the bitmap header (they fill them); the interface holds them to the agreed layout here.
#include "api/record_layout.h"
#include "media/picture_records.h"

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
