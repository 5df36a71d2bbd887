/*
 * Gives the app plain C access to decoded pictures and the bitmaps converted from them. Unlike the
 * boxed handles of sessions and searches, these pointers are the objects' own references, so no
 * table detects a stale one. The caller holds one reference to each object it receives and ends it
 * with the matching release call.
 */
#include "api/picture_calls.h"

#include "media/bitmap_handle.h"
#include "media/picture_bitmap.h"
#include "media/yuv_handle.h"

extern "C" int yuv_get_picture(void* picture, YUV_PICTURE* out) {
    if (!picture || !out) return api_err_invalid_argument;
    *out = YUV_PICTURE{};
    yuv_r pic(picture);
    out->width = static_cast<uint32_t>(pic.width());
    out->height = static_cast<uint32_t>(pic.height());
    out->y_stride = static_cast<uint32_t>(pic.ystripe());
    out->u_stride = static_cast<uint32_t>(pic.ustripe());
    out->v_stride = static_cast<uint32_t>(pic.vstripe());
    // The planes are not copied: they stay usable only while the picture is held, and rows are
    // stepped by stride, not width.
    out->y = reinterpret_cast<char*>(pic.ydata());
    out->u = reinterpret_cast<char*>(pic.udata());
    out->v = reinterpret_cast<char*>(pic.vdata());
    return api_ok;
}

extern "C" int yuv_release(void* picture) {
    if (!picture) return api_err_invalid_argument;
    // Only reset gives the reference up; a wrapper merely going out of scope does not.
    yuv_r(picture).reset();
    return api_ok;
}

extern "C" int yuv_to_bitmap(void* picture, EBitmapFormat format, void** out_bitmap) {
    if (!out_bitmap) return api_err_invalid_argument;
    *out_bitmap = nullptr;
    // Tested after the output is cleared, so a null picture also leaves a null bitmap.
    if (!picture) return api_err_invalid_argument;
    // Checks sizes and format before it makes anything; converts straight into the bitmap.
    bitmap_r bitmap;
    if (int32_t rc = kx::picture_to_bitmap(yuv_r(picture), format, bitmap)) return rc;
    *out_bitmap = bitmap.get();  // the caller's reference
    return api_ok;
}

extern "C" int bitmap_get_image_data(void* bitmap, uint32_t* out_size, void** out_pixels) {
    if (!bitmap || !out_pixels) return api_err_invalid_argument;
    uint32_t size = 0;
    *out_pixels = bitmap_r(bitmap).image_data(&size);
    // The size is optional, but the pixel pointer is not.
    if (out_size) *out_size = size;
    return api_ok;
}

extern "C" int bitmap_get_info_header(void* bitmap, void** out_header) {
    if (!bitmap || !out_header) return api_err_invalid_argument;
    *out_header = bitmap_r(bitmap).info_header();
    return api_ok;
}

extern "C" int bitmap_release(void* bitmap) {
    if (!bitmap) return api_err_invalid_argument;
    bitmap_r(bitmap).reset();
    return api_ok;
}
