#pragma once
// Calls on decoded pictures and on the bitmaps made from them (snapshots).
#include <stdint.h>

#include "api/records.h"
#include "api/result_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

// The picture's sizes, strides and plane pointers (valid until the picture is released).
// 0; 0x1000003 for a null argument.
int yuv_get_picture(void* picture, YUV_PICTURE* out);

// Gives the caller's reference of a picture back. 0; 0x1000003 for null.
int yuv_release(void* picture);

// Converts a picture into a new top-down bitmap of the given format (1 to 3: 32 bits per pixel,
// 4: RGB565). 0 and a bitmap; 0x1000003 for a null argument, an empty picture or another
// format; 0x1000002 when the bitmap could not be made.
int yuv_to_bitmap(void* picture, EBitmapFormat format, void** out_bitmap);

// The bitmap's pixel rows and (when out_size is set) their byte count. 0; 0x1000003.
int bitmap_get_image_data(void* bitmap, uint32_t* out_size, void** out_pixels);

// The bitmap's info header. 0; 0x1000003.
int bitmap_get_info_header(void* bitmap, void** out_header);

// Gives the caller's reference of a bitmap back. 0; 0x1000003 for null.
int bitmap_release(void* bitmap);
#ifdef __cplusplus
}
#endif
