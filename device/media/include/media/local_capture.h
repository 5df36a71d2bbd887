#pragma once
// Writes a decoded picture as a BMP snapshot file.
#include <cstdint>

#include "api/picture_records.h"
#include "media/yuv_handle.h"
#include "runtime/object.h"

// What `capture` needs of a decoded picture: its size and its own conversion to RGB rows
// (`pitch` bytes apart, the bitmap format given, rows not upside down).
class capture_picture_t {
public:
    virtual ~capture_picture_t() = default;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual void yuv2rgb(void* destination, int32_t pitch, int32_t format,
                         bool transposed) const = 0;
};

// Holds nothing but its count: `capture` uses no object state.
class local_capture_t : public bio_base_t<local_capture_t> {
public:
    // 0; 0x40b00002 for a missing path or picture, a format outside 1 to 4, an unusable size
    // or no memory; 0x40b0000b when the file cannot be created; 0x40b0000c when it cannot be
    // written (the partial file is removed).
    static int32_t capture(const char* path, const capture_picture_t* picture, int32_t format);
    // A decoded picture through its handle, converted by the picture's own yuv2rgb.
    static int32_t capture(const char* path, const yuv_r* picture, EBitmapFormat format);
};

// Published under "uid.impl.utility.local_capture"; nothing in the system looks it up.
inline constexpr char k_local_capture_uid[] = "uid.impl.utility.local_capture";
struct local_capture_intf_t : bio_interface_t {
    int32_t (*capture)(void* self, const char* path, yuv_r* picture, EBitmapFormat format);
};

// Registers the snapshot writer (also done while the program loads).
void bio_register_local_capture();
