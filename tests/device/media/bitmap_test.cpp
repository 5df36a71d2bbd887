/*
 * Checks how a bitmap takes a header and pixel rows, builds one contiguous file image from them
 * and answers questions about it. Most tests follow one path: a helper makes a header, another
 * makes rows with recognisable contents, decode_from joins them, and the accessors are compared
 * with offsets worked out by hand. The file image is a 14-byte file header, an info header of 40
 * or 52 bytes, then the pixels. The remaining tests cover the empty state, refused input, row
 * order and copying.
 */
#include "media/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "picture_test_support.h"

namespace kx {
namespace {

// Builds a header whose sign of h selects the row order: negative is top-down, positive is
// bottom-up. Only the 16-bit form gets masks; the other depths leave them zero.
KX_BITMAPINFOHEADER_EX header_of(int32_t w, int32_t h, uint16_t bits) {
    KX_BITMAPINFOHEADER_EX hd{};
    hd.size = 40;
    hd.width = w;
    hd.height = h;
    hd.planes = 1;
    hd.bit_count = bits;
    // The height is widened before it is negated, since the smallest int32_t has no positive
    // counterpart in 32 bits.
    const int64_t rows = h < 0 ? -int64_t{h} : h;
    // For 3 x -2 at 32 bits this is 3 * 4 * 2 = 24. The cast keeps the low 32 bits, so the extreme
    // height used below ends up with an image size of 0.
    hd.image_size = static_cast<uint32_t>(w * (bits / 8) * rows);
    if (bits == 16) {
        hd.compression = 3;
        hd.red_mask = 0xF800;
        hd.green_mask = 0x7E0;
        hd.blue_mask = 0x1F;
    }
    return hd;
}

std::vector<uint8_t> rows_of(int32_t row_bytes, int32_t rows) {
    std::vector<uint8_t> px(static_cast<size_t>(row_bytes) * rows);
    // Row r is filled with r + 1, so one byte tells which stored row a pointer refers to, and no
    // row looks like zeroed memory.
    for (int32_t r = 0; r < rows; ++r) std::memset(&px[r * row_bytes], r + 1, row_bytes);
    return px;
}

TEST(Bitmap, EmptyBitmapAnswersWithoutHeader) {
    bitmap_t bmp;
    EXPECT_FALSE(bmp.valid());
    EXPECT_EQ(bmp.width(), -1);
    EXPECT_EQ(bmp.height(), -1);
    EXPECT_EQ(bmp.scanline_width(), -1);
    EXPECT_EQ(bmp.format(), BITMAP_FORMAT_NONE);
    EXPECT_FALSE(bmp.is_updown_bitmap());
    EXPECT_EQ(bmp.info_header(), nullptr);
    EXPECT_EQ(bmp.scanline_data(0), nullptr);
    // Starts at a nonzero value to prove that the call writes 0 even when it has no image to
    // return.
    uint32_t size = 99;
    EXPECT_EQ(bmp.image_data(&size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(bmp.init(4, 4, BITMAP_FORMAT_RGB32, true));
    EXPECT_FALSE(bmp.valid());
}

// The sizes follow from 14 + 40 = 54 bytes of headers and 2 rows of 12 bytes, 78 in all. The
// accessors must point into that same block and not into separate copies.
TEST(Bitmap, DecodeFrom32BitBuildsTheFileImage) {
    const auto hd = header_of(3, -2, 32);
    const auto px = rows_of(12, 2);
    bitmap_t bmp;
    bmp.decode_from(&hd, px.data(), 24);
    ASSERT_TRUE(bmp.valid());
    EXPECT_EQ(bmp.format(), BITMAP_FORMAT_RGB32);
    EXPECT_EQ(bmp.width(), 3);
    EXPECT_EQ(bmp.height(), 2);
    EXPECT_TRUE(bmp.is_updown_bitmap());
    EXPECT_EQ(bmp.scanline_width(), 12);
    EXPECT_EQ(bmp.file_size(), 78);
    EXPECT_EQ(bmp.image_size(), 24);

    uint32_t file_size = 0;
    const uint8_t* file = bmp.file_image_data(&file_size);
    ASSERT_EQ(file_size, 78u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(test::load_u32(file + 2), 78u);
    EXPECT_EQ(test::load_u32(file + 6), 0u);
    EXPECT_EQ(test::load_u32(file + 10), 54u);
    EXPECT_EQ(0, std::memcmp(file + 14, &hd, 40));
    uint32_t image_size = 0;
    EXPECT_EQ(bmp.image_data(&image_size), file + 54);
    EXPECT_EQ(image_size, 24u);
    EXPECT_EQ(0, std::memcmp(file + 54, px.data(), 24));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(bmp.info_header()), file + 14);
}

TEST(Bitmap, DecodeFrom16BitCarriesTheMasks) {
    const auto hd = header_of(2, -2, 16);
    const auto px = rows_of(4, 2);
    bitmap_t bmp;
    bmp.decode_from(&hd, px.data(), 8);
    ASSERT_TRUE(bmp.valid());
    EXPECT_EQ(bmp.format(), BITMAP_FORMAT_RGB565);
    uint32_t file_size = 0;
    const uint8_t* file = bmp.file_image_data(&file_size);
    // The info header grows to 52 bytes to hold the three masks, so the pixels start at 14 + 52 =
    // 66 and the file takes 74 bytes.
    EXPECT_EQ(file_size, 8u + 52 + 14);
    EXPECT_EQ(test::load_u32(file + 10), 66u);
    EXPECT_EQ(bmp.image_data(nullptr), file + 66);
    EXPECT_EQ(test::value_of(bmp.info_header()->red_mask), 0xF800u);
    EXPECT_EQ(test::value_of(bmp.info_header()->green_mask), 0x7E0u);
    EXPECT_EQ(test::value_of(bmp.info_header()->blue_mask), 0x1Fu);
}

// Each case first loads a good bitmap, so a refusal must also drop the earlier contents and not
// merely leave an empty object empty.
TEST(Bitmap, UnsupportedInputLeavesItEmpty) {
    const auto px = rows_of(12, 2);
    const auto good = header_of(3, -2, 32);
    struct {
        const char* name;
        KX_BITMAPINFOHEADER_EX header;
        const void* pixels;
        uint32_t size;
    } cases[] = {
        {"24_bit", header_of(3, -2, 24), px.data(), 24},
        {"8_bit", header_of(3, -2, 8), px.data(), 24},
        {"no_pixels", good, nullptr, 24},
        // The file image would pass the 32-bit file size; nothing is read or allocated.
        {"size_past_file_size", good, px.data(), std::numeric_limits<uint32_t>::max() - 10},
        {"height_without_magnitude", header_of(3, std::numeric_limits<int32_t>::min(), 32),
         px.data(), 24},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        bitmap_t bmp;
        bmp.decode_from(&good, px.data(), 24);
        ASSERT_TRUE(bmp.valid());
        bmp.decode_from(&k.header, k.pixels, k.size);
        EXPECT_FALSE(bmp.valid());
        EXPECT_EQ(bmp.format(), BITMAP_FORMAT_NONE);
        EXPECT_EQ(bmp.width(), -1);
    }
    bitmap_t bmp;
    bmp.decode_from(nullptr, px.data(), 24);
    EXPECT_FALSE(bmp.valid());
}

TEST(Bitmap, ScanlinesCountFromTheTopInBothRowOrders) {
    const auto px = rows_of(8, 3);  // stored rows hold 1, 2, 3
    for (int32_t h : {-3, 3}) {
        SCOPED_TRACE(h);
        const auto hd = header_of(2, h, 32);
        bitmap_t bmp;
        bmp.decode_from(&hd, px.data(), 24);
        const uint8_t* first = bmp.image_data(nullptr);
        EXPECT_EQ(bmp.is_updown_bitmap(), h < 0);
        if (h < 0) {
            EXPECT_EQ(bmp.scanline_data(0), first);  // top-down: first stored row
            EXPECT_EQ(bmp.scanline_data(2)[0], 3);
        } else {
            EXPECT_EQ(bmp.scanline_data(0), first + 16);  // bottom-up: last stored row
            EXPECT_EQ(bmp.scanline_data(2)[0], 1);
        }
        EXPECT_EQ(bmp.scanline_data(-1), nullptr);
        EXPECT_EQ(bmp.scanline_data(3), nullptr);
    }
}

TEST(Bitmap, ZeroHeightHasZeroScanlineWidth) {
    const auto hd = header_of(4, 0, 32);
    // Zero height is accepted as a valid bitmap, but missing pixels are refused, so a real address
    // is passed although no byte of it belongs to the image.
    uint8_t none = 0;
    bitmap_t bmp;
    bmp.decode_from(&hd, &none, 0);
    ASSERT_TRUE(bmp.valid());
    EXPECT_EQ(bmp.scanline_width(), 0);
    EXPECT_EQ(bmp.scanline_data(0), nullptr);
}

// A 32-bit bitmap's header is handed out as the 52-byte record; reading all of it from the
// smallest bitmap stays inside the block.
TEST(Bitmap, WholeHeaderRecordOfATinyBitmapIsReadable) {
    const auto hd = header_of(1, -1, 32);
    const uint32_t pixel = 0x00112233;
    bitmap_t bmp;
    bmp.decode_from(&hd, &pixel, 4);
    ASSERT_TRUE(bmp.valid());
    // The file image here is only 14 + 40 + 4 = 58 bytes, while a 52-byte record starting at 14
    // ends at 66. The block therefore needs 8 more readable bytes, and the blue mask read from
    // them must be zero.
    KX_BITMAPINFOHEADER_EX copy;
    std::memcpy(&copy, bmp.info_header(), sizeof copy);
    EXPECT_EQ(test::value_of(copy.width), 1);
    EXPECT_EQ(test::value_of(copy.blue_mask), 0u);
}

TEST(Bitmap, CloneCopiesTheFileImage) {
    const auto hd = header_of(2, 2, 16);
    const auto px = rows_of(4, 2);
    bitmap_t a, b;
    a.decode_from(&hd, px.data(), 8);
    b.clone(a);
    ASSERT_TRUE(b.valid());
    EXPECT_EQ(b.format(), BITMAP_FORMAT_RGB565);
    EXPECT_EQ(b.file_size(), a.file_size());
    // Different addresses with equal contents show that the clone owns its own block, which is why
    // clearing the source below leaves it intact.
    EXPECT_NE(b.file_image_data(nullptr), a.file_image_data(nullptr));
    EXPECT_EQ(0, std::memcmp(b.file_image_data(nullptr), a.file_image_data(nullptr), 74));
    EXPECT_EQ(b.image_data(nullptr), b.file_image_data(nullptr) + 66);
    EXPECT_EQ(b.height(), 2);
    a.clear();
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.scanline_data(1)[0], 1);  // bottom-up: picture row 1 is stored row 0
    // Cloning from itself must not free the block before copying it; cloning from an empty bitmap
    // empties the target.
    b.clone(b);
    EXPECT_TRUE(b.valid());
    b.clone(a);
    EXPECT_FALSE(b.valid());
}

}  // namespace
}  // namespace kx
