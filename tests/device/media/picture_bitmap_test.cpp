/*
 * Converts small planar YUV pictures to bitmaps in the 32-bit and RGB565 formats and checks row
 * sizes, header fields, pixels and refusals. A test fills planes, lets a yuv_t refer to them,
 * calls picture_to_bitmap and reads the result back through the bitmap's accessors. Expected
 * pixels come from reference functions, from fixed numbers or from a second conversion. The later
 * tests cover the unconverted odd edge, bad arguments and sizes beyond 32-bit limits. Each test
 * builds its own planes and bitmaps, so their order does not matter.
 */
#include "media/picture_bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "picture_test_support.h"

namespace kx {
namespace {

using test::load_u16;
using test::load_u32;
using test::planes_t;

// Gives each plane its own row and column steps, so a swapped plane, a wrong stride or a shifted
// pixel changes the result. The masks keep values in a byte: in the third plane r = 0, c = 41
// gives 200 - 205 = -5, stored as 251.
planes_t pattern(int w, int h, int ys, int us, int vs) {
    planes_t p(w, h, ys, us, vs);
    p.fill([](int r, int c) { return static_cast<uint8_t>((r * 37 + c * 11) & 0xFF); },
           [](int r, int c) { return static_cast<uint8_t>((r * 23 + c * 7 + 60) & 0xFF); },
           [](int r, int c) { return static_cast<uint8_t>((200 - r * 13 - c * 5) & 0xFF); });
    return p;
}

TEST(PictureBitmap, RowSizes) {
    EXPECT_EQ(bitmap_row_size(BITMAP_FORMAT_RGB32, 641), 2564);
    EXPECT_EQ(bitmap_row_size(BITMAP_FORMAT_RGB32_C, 641), 2564);
    // Rows are rounded up to a multiple of 4 bytes: 641 * 2 = 1282 becomes 1284, and 3 pixels take
    // 6 bytes, stored as 8. Two pixels already fill 4 bytes and get no padding.
    EXPECT_EQ(bitmap_row_size(BITMAP_FORMAT_RGB565, 641), 1284);
    EXPECT_EQ(bitmap_row_size(BITMAP_FORMAT_RGB565, 3), 8);
    EXPECT_EQ(bitmap_row_size(BITMAP_FORMAT_RGB565, 2), 4);
    EXPECT_EQ(bitmap_row_size(BITMAP_FORMAT_NONE, 2), -1);
    EXPECT_EQ(bitmap_row_size(BITMAP_FORMAT_RGB32, -1), -1);
    // 32-bit arithmetic would wrap here.
    EXPECT_EQ(bitmap_row_size(BITMAP_FORMAT_RGB32, 0x7FFFFFFF), int64_t{0x7FFFFFFF} * 4);
}

TEST(PictureBitmap, HeaderOfA640By480Picture) {
    planes_t p = pattern(640, 480, 640, 320, 320);
    yuv_t pic;
    p.refer(pic);
    bitmap_t bmp;
    // An ASSERT, because the next line dereferences the header of the converted bitmap.
    ASSERT_EQ(picture_to_bitmap(pic, BITMAP_FORMAT_RGB32, bmp), picture_bitmap_ok);
    const KX_BITMAPINFOHEADER_EX& hd = *bmp.info_header();
    EXPECT_EQ(test::value_of(hd.size), 40u);
    EXPECT_EQ(test::value_of(hd.width), 640);
    // In a BMP header a negative height means the top row is stored first. The bitmap's height()
    // still reports the positive 480.
    EXPECT_EQ(test::value_of(hd.height), -480);
    EXPECT_EQ(test::value_of(hd.planes), 1);
    EXPECT_EQ(test::value_of(hd.bit_count), 32);
    EXPECT_EQ(test::value_of(hd.compression), 0u);
    // 640 * 4 bytes per row * 480 rows.
    EXPECT_EQ(test::value_of(hd.image_size), 1228800u);
    EXPECT_EQ(test::value_of(hd.x_pels_per_meter), 0);
    EXPECT_EQ(test::value_of(hd.clr_used), 0u);
    EXPECT_EQ(bmp.image_size(), 1228800);
    EXPECT_TRUE(bmp.is_updown_bitmap());
    EXPECT_EQ(bmp.height(), 480);
}

// 641-pixel rows in both formats; every converted pixel matches the definition, the odd last
// column is zero and so is the padding of the RGB565 rows, which alone carry the masks.
TEST(PictureBitmap, WideRowsAndHeadersInBothFormats) {
    // The strides are wider than the rows and differ between the second and third planes, so code
    // that steps by the width, or uses one chroma stride for both, picks up wrong samples.
    planes_t p = pattern(641, 3, 704, 352, 384);
    yuv_t pic;
    p.refer(pic);
    struct {
        EBitmapFormat format;
        int row;
        uint16_t bits;
        uint32_t compression;
        int header_bytes;  // file header and info header (with masks for RGB565)
    } cases[] = {{BITMAP_FORMAT_RGB32, 2564, 32, 0, 54}, {BITMAP_FORMAT_RGB565, 1284, 16, 3, 66}};
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.format));
        bitmap_t bmp;
        ASSERT_EQ(picture_to_bitmap(pic, k.format, bmp), picture_bitmap_ok);
        EXPECT_EQ(bmp.format(), k.format);
        EXPECT_EQ(bmp.scanline_width(), k.row);
        EXPECT_EQ(bmp.image_size(), k.row * 3);
        EXPECT_EQ(bmp.file_size(), k.header_bytes + k.row * 3);
        const KX_BITMAPINFOHEADER_EX hd = *bmp.info_header();
        EXPECT_EQ(test::value_of(hd.bit_count), k.bits);
        EXPECT_EQ(test::value_of(hd.compression), k.compression);
        if (k.format == BITMAP_FORMAT_RGB565) {
            EXPECT_EQ(test::value_of(hd.red_mask), 0xF800u);
            EXPECT_EQ(test::value_of(hd.green_mask), 0x7E0u);
            EXPECT_EQ(test::value_of(hd.blue_mask), 0x1Fu);
        }
        for (int r = 0; r < 3; ++r) {
            const uint8_t* line = bmp.scanline_data(r);
            for (int c = 0; c < 641; ++c) {
                // Pixels are converted in whole 2 by 2 blocks, so of 641 by 3 only columns 0 to
                // 639 of rows 0 and 1 carry colour.
                const bool converted = r < 2 && c < 640;
                if (k.format == BITMAP_FORMAT_RGB32) {
                    const uint32_t want =
                        converted ? test::reference_rgb32(p.Y(r, c), p.U(r, c), p.V(r, c)) : 0;
                    // ASSERT stops at the first wrong pixel instead of reporting up to 1923 of
                    // them per format.
                    ASSERT_EQ(load_u32(line + c * 4), want) << r << "," << c;
                } else {
                    const uint16_t want =
                        converted ? test::reference_rgb565(p.Y(r, c), p.U(r, c), p.V(r, c)) : 0;
                    ASSERT_EQ(load_u16(line + c * 2), want) << r << "," << c;
                }
            }
            if (k.format == BITMAP_FORMAT_RGB565) {
                // The pixels end at byte 641 * 2 = 1282, which leaves the last two bytes of the
                // 1284-byte row.
                EXPECT_EQ(load_u16(line + 1282), 0) << r;  // row padding
            }
        }
    }
}

TEST(PictureBitmap, AllThirtyTwoBitFormatsGiveTheSamePixelsAndReportFormatOne) {
    planes_t p = pattern(6, 4, 8, 4, 6);
    yuv_t pic;
    p.refer(pic);
    bitmap_t first;
    ASSERT_EQ(picture_to_bitmap(pic, BITMAP_FORMAT_RGB32, first), picture_bitmap_ok);
    for (EBitmapFormat f : {BITMAP_FORMAT_RGB32_B, BITMAP_FORMAT_RGB32_C}) {
        bitmap_t other;
        ASSERT_EQ(picture_to_bitmap(pic, f, other), picture_bitmap_ok);
        EXPECT_EQ(other.format(), BITMAP_FORMAT_RGB32);
        // Must hold before the memcmp, which reads first.file_size() bytes from both images. The
        // comparison covers headers as well as pixels.
        ASSERT_EQ(other.file_size(), first.file_size());
        EXPECT_EQ(0, std::memcmp(other.file_image_data(nullptr), first.file_image_data(nullptr),
                                 static_cast<size_t>(first.file_size())));
    }
}

TEST(PictureBitmap, GreyAndSaturatedRedInBothFormats) {
    struct {
        int y, u, v;
        uint32_t rgb32;
        // RGB565 keeps the top 5, 6 and 5 bits. Grey 0x80 gives 16, 32, 16, packed as 0x8000 +
        // 0x400 + 0x10 = 0x8410. Red FF 07 05 gives 31, 1, 0, packed as 0xF820.
        uint16_t rgb565;
    } cases[] = {{128, 128, 128, 0x808080, 0x8410}, {82, 84, 255, 0xFF0705, 0xF820}};
    for (const auto& k : cases) {
        planes_t p(4, 2, 4, 2, 2);
        p.fill([&](int, int) { return k.y; }, [&](int, int) { return k.u; },
               [&](int, int) { return k.v; });
        yuv_t pic;
        p.refer(pic);
        bitmap_t b32, b16;
        ASSERT_EQ(picture_to_bitmap(pic, BITMAP_FORMAT_RGB32, b32), picture_bitmap_ok);
        ASSERT_EQ(picture_to_bitmap(pic, BITMAP_FORMAT_RGB565, b16), picture_bitmap_ok);
        // Four pixels take 16 or 8 bytes, so neither format pads its rows and all 8 pixels can be
        // read as one run.
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(load_u32(b32.image_data(nullptr) + i * 4), k.rgb32) << i;
            EXPECT_EQ(load_u16(b16.image_data(nullptr) + i * 2), k.rgb565) << i;
        }
    }
}

// Odd sizes: the unconverted last column and row are black, never whatever memory held.
TEST(PictureBitmap, OddSizeLastRowAndColumnAreZero) {
    planes_t p(5, 3, 5, 3, 3);
    // Bright luma with neutral chroma makes every converted pixel nonzero, so zero can only mean
    // an unconverted one.
    p.fill([](int, int) { return 200; }, [](int, int) { return 128; },
           [](int, int) { return 128; });
    yuv_t pic;
    p.refer(pic);
    for (EBitmapFormat f : {BITMAP_FORMAT_RGB32, BITMAP_FORMAT_RGB565}) {
        bitmap_t bmp;
        ASSERT_EQ(picture_to_bitmap(pic, f, bmp), picture_bitmap_ok);
        const int bpp = f == BITMAP_FORMAT_RGB32 ? 4 : 2;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 5; ++c) {
                const uint8_t* px = bmp.scanline_data(r) + c * bpp;
                const uint32_t v = bpp == 4 ? load_u32(px) : load_u16(px);
                if (r == 2 || c == 4)
                    EXPECT_EQ(v, 0u) << f << ":" << r << "," << c;
                else
                    EXPECT_NE(v, 0u) << f << ":" << r << "," << c;
            }
    }
}

TEST(PictureBitmap, BadArguments) {
    planes_t p = pattern(4, 2, 4, 2, 2);
    yuv_t pic;
    p.refer(pic);
    bitmap_t bmp;
    EXPECT_EQ(picture_to_bitmap(pic, BITMAP_FORMAT_NONE, bmp), picture_bitmap_bad_argument);
    EXPECT_EQ(picture_to_bitmap(pic, static_cast<EBitmapFormat>(5), bmp),
              picture_bitmap_bad_argument);
    yuv_t empty;
    EXPECT_EQ(picture_to_bitmap(empty, BITMAP_FORMAT_RGB32, bmp), picture_bitmap_bad_argument);
    yuv_t no_height;
    no_height.refer_data(4, 0, 4, 2, 2, p.y.data(), p.u.data(), p.v.data());
    EXPECT_EQ(picture_to_bitmap(no_height, BITMAP_FORMAT_RGB32, bmp), picture_bitmap_bad_argument);
    // The same bitmap went through all the refused calls, so this one check shows that none of
    // them left a picture in it.
    EXPECT_FALSE(bmp.valid());
}

// Sizes are computed in 64 bits: a picture whose pixel rows would pass the bitmap's 32-bit
// sizes is refused before anything is allocated or converted.
TEST(PictureBitmap, TooLargeForThirtyTwoBitSizes) {
    // Four bytes are enough because the refusal comes before any plane is read; a conversion would
    // run far past them.
    uint8_t plane[4] = {};
    struct {
        int32_t w, h;
        EBitmapFormat f;
    } cases[] = {{40000, 40000, BITMAP_FORMAT_RGB32},    // 6.4e9 bytes, wraps in 32 bits
                 {65536, 16384, BITMAP_FORMAT_RGB32},    // exactly 2^32: wraps to 0
                 {46341, 23171, BITMAP_FORMAT_RGB565}};  // just past 2 GiB
    // The third case shows that the limit is the signed one: 46341 * 2 is padded to 92684 bytes,
    // and 23171 such rows make 2147580964, which fits in 32 unsigned bits but exceeds 2147483647.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.w);
        yuv_t pic;
        pic.refer_data(k.w, k.h, k.w, k.w / 2, k.w / 2, plane, plane, plane);
        bitmap_t bmp;
        EXPECT_EQ(picture_to_bitmap(pic, k.f, bmp), picture_bitmap_no_memory);
        EXPECT_FALSE(bmp.valid());
    }
    KX_BITMAPINFOHEADER_EX hd;
    EXPECT_FALSE(bitmap_header_for(BITMAP_FORMAT_RGB32, 65536, 16384, hd));
    // Filling in only a header lets the accepted side be checked without a real picture: 16384 * 4
    // * 16384 is 2^30 bytes.
    EXPECT_TRUE(bitmap_header_for(BITMAP_FORMAT_RGB32, 16384, 16384, hd));
    EXPECT_EQ(test::value_of(hd.image_size), 1073741824u);
}

}  // namespace
}  // namespace kx
