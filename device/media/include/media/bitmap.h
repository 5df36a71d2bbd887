#pragma once
// An RGB bitmap kept as a complete Windows bitmap file image in memory: the 14-byte file header,
// the info header (with colour masks for RGB565) and the pixel rows.
#include <cstdint>
#include <memory>

#include "api/picture_records.h"
#include "runtime/object.h"

namespace kx {

// Reference counted (bio_base_t): made through its object table, or on the stack by the
// device side's own code.
class bitmap_t : public bio_base_t<bitmap_t> {
public:
    static constexpr uint32_t file_header_bytes = 14;
    static constexpr uint32_t info_header_bytes_rgb32 = 40;
    static constexpr uint32_t info_header_bytes_rgb565 = 52;  // with the three masks

    bitmap_t() = default;
    virtual ~bitmap_t() = default;
    bitmap_t(const bitmap_t&) = delete;
    bitmap_t& operator=(const bitmap_t&) = delete;

    // Bitmaps are built with decode_from; this one has no body and returns false.
    bool init(int32_t w, int32_t h, EBitmapFormat format, bool top_down);
    // Frees the file image; sizes, pointers and format become 0.
    void clear();
    // Copies the other bitmap's format, sizes and file image.
    void clone(const bitmap_t& other);

    bool valid() const { return image_ != nullptr; }
    int32_t width() const;
    int32_t height() const;  // rows, whatever their order
    EBitmapFormat format() const { return format_; }
    int32_t scanline_width() const;  // image size / height
    bool is_updown_bitmap() const;   // rows stored top-down (negative height in the header)

    uint8_t* file_image_data(uint32_t* size) const;
    uint8_t* image_data(uint32_t* size) const;
    KX_BITMAPINFOHEADER_EX* info_header() const { return info_header_; }
    // Picture row `row` counted from the top; null outside 0 .. height - 1.
    uint8_t* scanline_data(int32_t row) const;

    // Builds the file image from an info header (16 or 32 bits per pixel) and `size` bytes of
    // pixel rows. Anything else, or a file image past 2 GiB, leaves the bitmap empty.
    void decode_from(const KX_BITMAPINFOHEADER_EX* header, const void* pixels, uint32_t size);
    // The same without a source: builds the file image with `size` bytes of zeroed pixel rows
    // and returns them for the caller to fill (null, leaving the bitmap empty, where decode_from
    // would). Saves the copy when the pixels are produced in place.
    uint8_t* prepare(const KX_BITMAPINFOHEADER_EX* header, uint32_t size);

    int32_t file_size() const { return file_size_; }
    int32_t image_size() const { return image_size_; }

private:
    int32_t file_size_ = 0;
    int32_t image_size_ = 0;
    struct free_block {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t[], free_block> image_;
    uint8_t* pixels_ = nullptr;
    EBitmapFormat format_ = BITMAP_FORMAT_NONE;
    uint8_t* file_header_ = nullptr;
    KX_BITMAPINFOHEADER_EX* info_header_ = nullptr;
};

}  // namespace kx
