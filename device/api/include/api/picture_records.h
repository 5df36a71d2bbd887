#pragma once
// Records of decoded pictures and bitmaps. The picture classes declare the bitmap format and
// the bitmap header (they fill them); the interface holds them to the agreed layout here.
#include "api/record_layout.h"
#include "media/picture_records.h"

#pragma pack(push, 1)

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
