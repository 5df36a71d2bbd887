#pragma once
// The published interface of RGB bitmaps ("uid.impl.bitmap.rgb") and its client handle.
#include <cstdint>

#include "api/picture_records.h"
#include "runtime/handle.h"

inline constexpr const char bitmap_uid[] = "uid.impl.bitmap.rgb";

// Slots of bitmap_t, in this order; `self` and `other` are bitmap_t objects.
struct bitmap_intf_t : bio_interface_t {
    bool (*init)(void* self, int32_t w, int32_t h, EBitmapFormat format, bool top_down);
    void (*clear)(void* self);
    void (*clone)(void* self, void* other);
    bool (*valid)(void* self);
    int32_t (*width)(void* self);
    int32_t (*height)(void* self);
    EBitmapFormat (*format)(void* self);
    int32_t (*scanline_width)(void* self);
    bool (*is_updown_bitmap)(void* self);
    uint8_t* (*file_image_data)(void* self, uint32_t* size);
    uint8_t* (*image_data)(void* self, uint32_t* size);
    KX_BITMAPINFOHEADER_EX* (*info_header)(void* self);
    uint8_t* (*scanline_data)(void* self, int32_t row);
    void (*decode_from)(void* self, const KX_BITMAPINFOHEADER_EX* header, const void* pixels,
                        uint32_t size);
};

// Handle of a bitmap. An empty handle answers false, -1, format 0 or null. valid() is the
// bitmap's own (it has a file image); whether the handle holds an object is get() != nullptr or
// the handle's bool conversion.
class bitmap_r : public bio_handle_tt<bitmap_intf_t, bitmap_uid, bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;

    bool init(int32_t w, int32_t h, EBitmapFormat format, bool top_down) const {
        return call_slot(&bitmap_intf_t::init, false, w, h, format, top_down);
    }
    void clear() const { call_slot_void(&bitmap_intf_t::clear); }
    void clone(const bitmap_r& other) const { call_slot_void(&bitmap_intf_t::clone, other.get()); }
    bool valid() const { return call_slot(&bitmap_intf_t::valid, false); }
    int32_t width() const { return call_slot(&bitmap_intf_t::width, int32_t{-1}); }
    int32_t height() const { return call_slot(&bitmap_intf_t::height, int32_t{-1}); }
    EBitmapFormat format() const { return call_slot(&bitmap_intf_t::format, BITMAP_FORMAT_NONE); }
    int32_t scanline_width() const {
        return call_slot(&bitmap_intf_t::scanline_width, int32_t{-1});
    }
    bool is_updown_bitmap() const { return call_slot(&bitmap_intf_t::is_updown_bitmap, false); }
    uint8_t* file_image_data(uint32_t* size) const {
        return call_slot(&bitmap_intf_t::file_image_data, static_cast<uint8_t*>(nullptr), size);
    }
    uint8_t* image_data(uint32_t* size) const {
        return call_slot(&bitmap_intf_t::image_data, static_cast<uint8_t*>(nullptr), size);
    }
    KX_BITMAPINFOHEADER_EX* info_header() const {
        return call_slot(&bitmap_intf_t::info_header,
                         static_cast<KX_BITMAPINFOHEADER_EX*>(nullptr));
    }
    uint8_t* scanline_data(int32_t row) const {
        return call_slot(&bitmap_intf_t::scanline_data, static_cast<uint8_t*>(nullptr), row);
    }
    void decode_from(const KX_BITMAPINFOHEADER_EX* header, const void* pixels,
                     uint32_t size) const {
        call_slot_void(&bitmap_intf_t::decode_from, header, pixels, size);
    }
};
