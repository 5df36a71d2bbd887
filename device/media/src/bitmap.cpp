/*
 * Keeps a bitmap as one block laid out like a BMP file: file header, info header, then the pixel
 * rows, with some slack behind. prepare() checks the header, allocates the block and returns the
 * place for the rows, which decode_from() fills by copying. The header and pixel pointers point
 * into that block, so they are set together after it is in place and dropped together by clear().
 * Getters work from the stored info header, where a negative height means that the top row is
 * stored first.
 */
#include "media/bitmap.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace kx {
namespace {

void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// What the full record has beyond a 40-byte info header; clone() must add the same amount as
// prepare(), since it copies the slack too.
constexpr size_t record_slack = sizeof(KX_BITMAPINFOHEADER_EX) - 40;

EBitmapFormat format_of_bit_count(uint16_t bits) {
    switch (bits) {
        case 16:
            return BITMAP_FORMAT_RGB565;
        case 32:
            return BITMAP_FORMAT_RGB32;
        default:
            return BITMAP_FORMAT_NONE;
    }
}

}  // namespace

void bitmap_t::free_block::operator()(uint8_t* p) const {
    // The blocks come from malloc and calloc, so they must go back through free, not delete[].
    std::free(p);
}

bool bitmap_t::init(int32_t, int32_t, EBitmapFormat, bool) {
    return false;
}

void bitmap_t::clear() {
    image_.reset();
    file_size_ = image_size_ = 0;
    pixels_ = file_header_ = nullptr;
    info_header_ = nullptr;
    format_ = BITMAP_FORMAT_NONE;
}

void bitmap_t::clone(const bitmap_t& other) {
    // Has to come before clear(), which would otherwise destroy the source. After clear(), an
    // invalid source or a failed allocation leaves this bitmap empty.
    if (&other == this) return;
    clear();
    if (!other.valid()) return;
    const size_t block = static_cast<size_t>(other.file_size_) + record_slack;
    std::unique_ptr<uint8_t[], free_block> copy(static_cast<uint8_t*>(std::malloc(block)));
    if (!copy) return;
    std::memcpy(copy.get(), other.image_.get(), block);
    image_ = std::move(copy);
    file_size_ = other.file_size_;
    image_size_ = other.image_size_;
    format_ = other.format_;
    file_header_ = image_.get();
    info_header_ = reinterpret_cast<KX_BITMAPINFOHEADER_EX*>(image_.get() + file_header_bytes);
    // The pixel offset depends on the format, so it is taken from the source and applied to the
    // new block.
    pixels_ = image_.get() + (other.pixels_ - other.image_.get());
}

int32_t bitmap_t::width() const {
    return info_header_ ? info_header_->width : -1;
}

int32_t bitmap_t::height() const {
    if (info_header_ == nullptr) return -1;
    const int32_t h = info_header_->height;  // decode_from refuses the one height without |h|
    return h < 0 ? -h : h;
}

int32_t bitmap_t::scanline_width() const {
    if (info_header_ == nullptr) return -1;
    const int32_t h = height();
    // Derived from the stored size, so row padding is included: 400 bytes in 10 rows give 40.
    return h == 0 ? 0 : image_size_ / h;
}

bool bitmap_t::is_updown_bitmap() const {
    return info_header_ != nullptr && info_header_->height < 0;
}

uint8_t* bitmap_t::file_image_data(uint32_t* size) const {
    if (size != nullptr) *size = static_cast<uint32_t>(file_size_);
    return image_.get();
}

uint8_t* bitmap_t::image_data(uint32_t* size) const {
    if (size != nullptr) *size = static_cast<uint32_t>(image_size_);
    return pixels_;
}

uint8_t* bitmap_t::scanline_data(int32_t row) const {
    if (pixels_ == nullptr) return nullptr;
    const int32_t h = height();
    if (row < 0 || row >= h) return nullptr;
    // `row` counts from the top of the picture. With 10 rows stored bottom-up, row 0 is stored row
    // 9; stored top-down, it is stored row 0.
    const int32_t stored = is_updown_bitmap() ? row : h - 1 - row;
    return pixels_ + int64_t{stored} * scanline_width();
}

void bitmap_t::decode_from(const KX_BITMAPINFOHEADER_EX* header, const void* pixels,
                           uint32_t size) {
    // Frees the old block first, so neither `header` nor `pixels` may point into this bitmap.
    clear();
    if (pixels == nullptr) return;
    uint8_t* rows = prepare(header, size);
    if (rows != nullptr && size > 0) std::memcpy(rows, pixels, size);
}

uint8_t* bitmap_t::prepare(const KX_BITMAPINFOHEADER_EX* header, uint32_t size) {
    clear();
    if (header == nullptr) return nullptr;
    const EBitmapFormat format = format_of_bit_count(header->bit_count);
    if (format == BITMAP_FORMAT_NONE) return nullptr;
    // This value has no positive counterpart in 32 bits, so height() could not negate it.
    if (header->height == std::numeric_limits<int32_t>::min()) return nullptr;
    const uint32_t length =
        format == BITMAP_FORMAT_RGB565 ? info_header_bytes_rgb565 : info_header_bytes_rgb32;
    // The file size is a signed 32-bit field of the bitmap: refuse what does not fit.
    const int64_t file_size = int64_t{size} + length + file_header_bytes;
    if (file_size > std::numeric_limits<int32_t>::max()) return nullptr;

    // A 32-bit bitmap's info header is 40 bytes, yet it is handed out as the 52-byte record with
    // masks: zeroed slack after the file image keeps a read of a whole record inside the block.
    const size_t block = static_cast<size_t>(file_size) + record_slack;
    // calloc also zeroes the pixel area, so a caller of prepare() has black rows until it writes
    // its own.
    std::unique_ptr<uint8_t[], free_block> image(static_cast<uint8_t*>(std::calloc(block, 1)));
    if (!image) return nullptr;
    uint8_t* p = image.get();
    put_u16(p, 0x4D42);  // "BM"
    put_u32(p + 2, static_cast<uint32_t>(file_size));
    put_u16(p + 6, 0);
    put_u16(p + 8, 0);
    put_u32(p + 10, file_header_bytes + length);
    std::memcpy(p + file_header_bytes, header, length);

    image_ = std::move(image);
    file_size_ = static_cast<int32_t>(file_size);
    image_size_ = static_cast<int32_t>(size);
    format_ = format;
    file_header_ = image_.get();
    info_header_ = reinterpret_cast<KX_BITMAPINFOHEADER_EX*>(image_.get() + file_header_bytes);
    pixels_ = image_.get() + file_header_bytes + length;
    return pixels_;
}

}  // namespace kx
