/*
 * Lets a client work with a YUV picture through a table of plain function pointers, without seeing
 * the class behind it. yuv_r forwards each call to the slot of the same name. For slots that
 * return a value, the wrapper also names the answer for an empty handle, so a caller can ask for
 * sizes and planes without testing the handle first.
 */
#pragma once
// The published interface of YUV pictures ("uid.impl.bitmap.yuv") and its client handle.
#include <cstdint>

#include "api/picture_records.h"
#include "runtime/handle.h"

// This is a template argument of yuv_r's base, so it must be one object for the whole program.
// `inline` gives it external linkage and keeps yuv_r the same type in each source file.
inline constexpr const char yuv_uid[] = "uid.impl.bitmap.yuv";

// Slots of yuv_t, in this order; `self` and `other` are yuv_t objects.
struct yuv_intf_t : bio_interface_t {
    // Callers reach a slot by its position, so a slot inserted or moved here breaks any table or
    // client built with the former order.
    void (*clear)(void* self);
    int32_t (*width)(void* self);
    int32_t (*height)(void* self);
    int32_t (*ystripe)(void* self);
    int32_t (*ustripe)(void* self);
    int32_t (*vstripe)(void* self);
    uint8_t* (*ydata)(void* self);
    uint8_t* (*udata)(void* self);
    uint8_t* (*vdata)(void* self);
    bool (*alloc_pic)(void* self, int32_t w, int32_t h, int32_t y_stride, int32_t uv_stride);
    void (*refer_data)(void* self, int32_t w, int32_t h, int32_t y_stride, int32_t u_stride,
                       int32_t v_stride, uint8_t* y, uint8_t* u, uint8_t* v);
    void (*refer_image)(void* self, void* other);
    void (*refer_sub_image)(void* self, void* other, int32_t x, int32_t y, int32_t w, int32_t h);
    bool (*clone)(void* self, void* other);
    void (*yuv2rgb)(void* self, uint8_t* dst, int32_t pitch, EBitmapFormat format, bool transposed);
};

// Handle of a picture. Getters answer -1 (sizes) or null (planes) for an empty handle.
class yuv_r : public bio_handle_tt<yuv_intf_t, yuv_uid, bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;

    void clear() const { call_slot_void(&yuv_intf_t::clear); }
    int32_t width() const { return call_slot(&yuv_intf_t::width, int32_t{-1}); }
    int32_t height() const { return call_slot(&yuv_intf_t::height, int32_t{-1}); }
    int32_t ystripe() const { return call_slot(&yuv_intf_t::ystripe, int32_t{-1}); }
    int32_t ustripe() const { return call_slot(&yuv_intf_t::ustripe, int32_t{-1}); }
    int32_t vstripe() const { return call_slot(&yuv_intf_t::vstripe, int32_t{-1}); }
    uint8_t* ydata() const { return call_slot(&yuv_intf_t::ydata, static_cast<uint8_t*>(nullptr)); }
    uint8_t* udata() const { return call_slot(&yuv_intf_t::udata, static_cast<uint8_t*>(nullptr)); }
    uint8_t* vdata() const { return call_slot(&yuv_intf_t::vdata, static_cast<uint8_t*>(nullptr)); }
    bool alloc_pic(int32_t w, int32_t h, int32_t y_stride, int32_t uv_stride) const {
        // false stands for an empty handle as well as for a refusal by the slot; the caller cannot
        // tell the two apart.
        return call_slot(&yuv_intf_t::alloc_pic, false, w, h, y_stride, uv_stride);
    }
    void refer_data(int32_t w, int32_t h, int32_t y_stride, int32_t u_stride, int32_t v_stride,
                    uint8_t* y, uint8_t* u, uint8_t* v) const {
        call_slot_void(&yuv_intf_t::refer_data, w, h, y_stride, u_stride, v_stride, y, u, v);
    }
    void refer_image(const yuv_r& other) const {
        // The fallback covers this handle alone: `other` is handed on as get() returns it.
        call_slot_void(&yuv_intf_t::refer_image, other.get());
    }
    void refer_sub_image(const yuv_r& other, int32_t x, int32_t y, int32_t w, int32_t h) const {
        call_slot_void(&yuv_intf_t::refer_sub_image, other.get(), x, y, w, h);
    }
    bool clone(const yuv_r& other) const {
        return call_slot(&yuv_intf_t::clone, false, other.get());
    }
    void yuv2rgb(uint8_t* dst, int32_t pitch, EBitmapFormat format, bool transposed) const {
        call_slot_void(&yuv_intf_t::yuv2rgb, dst, pitch, format, transposed);
    }
};
