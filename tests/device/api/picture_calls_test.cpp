// Picture and bitmap calls: reading planes, converting into bitmaps of every format, headers and
// row sizes, and the argument checks.
#include "api/picture_calls.h"

#include <gtest/gtest.h>

#include <cstring>

#include "api/sdk.h"
#include "media/bitmap.h"
#include "media/yuv.h"
#include "media/yuv_handle.h"
#include "packed_value.h"

namespace {

// A picture with planes of its own, every byte of a plane set to one value.
void* flat_picture(int w, int h, uint8_t y, uint8_t u, uint8_t v, int y_pad = 0) {
    yuv_r pic(bio_new);
    // Chroma rows hold half the width rounded up, so an odd width keeps a sample for its last
    // column: 641 gives (641 + 1) / 2 = 321.
    EXPECT_TRUE(pic.alloc_pic(w, h, w + y_pad, (w + 1) / 2));
    std::memset(pic.ydata(), y, size_t(pic.ystripe()) * h);
    std::memset(pic.udata(), u, size_t(pic.ustripe()) * h / 2);  // as allocated
    std::memset(pic.vdata(), v, size_t(pic.vstripe()) * h / 2);
    // The caller owns the picture from here and gives it back with yuv_release.
    return pic.get();
}

// Each test runs between sdk_init and a count of live pictures and bitmaps, so a test has to
// release everything it made, also what it made only to provoke an error.
class PictureCalls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sdk_init(), 0); }
    void TearDown() override {
        // A test that stops at a failed ASSERT before its releases fails here as well; look at the
        // earlier failure first.
        EXPECT_EQ(type_counter_t<kx::yuv_t>::count(), 0);
        EXPECT_EQ(type_counter_t<kx::bitmap_t>::count(), 0);
    }
};

TEST_F(PictureCalls, GetPictureGivesSizesStridesAndPlanes) {
    // The padding of 8 makes the luma stride 64 + 8 = 72, so a call that reported the width as the
    // stride would be caught.
    void* picture = flat_picture(64, 48, 16, 128, 128, 8);
    YUV_PICTURE p;
    // Filled with a pattern so that a field the call leaves unwritten cannot pass as a plausible
    // zero.
    std::memset(&p, 0xAB, sizeof(p));
    ASSERT_EQ(yuv_get_picture(picture, &p), 0);
    yuv_r pic(picture);
    EXPECT_EQ(by_value(p.width), 64u);
    EXPECT_EQ(by_value(p.height), 48u);
    EXPECT_EQ(by_value(p.y_stride), 72u);
    EXPECT_EQ(by_value(p.u_stride), uint32_t(pic.ustripe()));
    EXPECT_EQ(by_value(p.v_stride), uint32_t(pic.vstripe()));
    // The addresses must be those of the picture's own planes, not of a copy, so they are compared
    // before the picture is released.
    EXPECT_EQ(by_value(p.y), reinterpret_cast<char*>(pic.ydata()));
    EXPECT_EQ(by_value(p.u), reinterpret_cast<char*>(pic.udata()));
    EXPECT_EQ(by_value(p.v), reinterpret_cast<char*>(pic.vdata()));

    EXPECT_EQ(yuv_get_picture(nullptr, &p), 0x1000003);
    EXPECT_EQ(yuv_get_picture(picture, nullptr), 0x1000003);
    EXPECT_EQ(yuv_release(picture), 0);
    EXPECT_EQ(yuv_release(nullptr), 0x1000003);
}

struct format_case {
    EBitmapFormat format;
    int width;
    int height;
    // Width times bytes per pixel, rounded up to a multiple of 4: for RGB565, 641 * 2 = 1282
    // becomes 1284 and 3 * 2 = 6 becomes 8.
    uint32_t row_bytes;
    uint16_t bit_count;
    uint32_t compression;
    // Stays 0 for 32-bit formats, where the test copies no masks and its header copy starts
    // zeroed.
    uint32_t red_mask;
};

TEST_F(PictureCalls, BitmapsOfEveryFormatHaveTheirHeaderAndRowSize) {
    const format_case cases[] = {
        {BITMAP_FORMAT_RGB32, 641, 4, 2564, 32, 0, 0},
        {BITMAP_FORMAT_RGB32_B, 641, 4, 2564, 32, 0, 0},
        {BITMAP_FORMAT_RGB32_C, 641, 4, 2564, 32, 0, 0},
        {BITMAP_FORMAT_RGB565, 641, 4, 1284, 16, 3, 0xF800},
        {BITMAP_FORMAT_RGB32, 640, 480, 2560, 32, 0, 0},
        {BITMAP_FORMAT_RGB565, 3, 3, 8, 16, 3, 0xF800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "format " << c.format << ", " << c.width << "x" << c.height);
        // Chroma of 128 is neutral, which is why the colour bytes can be expected to be equal
        // below.
        void* picture = flat_picture(c.width, c.height, 128, 128, 128);
        void* bitmap = nullptr;
        ASSERT_EQ(yuv_to_bitmap(picture, c.format, &bitmap), 0);
        ASSERT_NE(bitmap, nullptr);

        void* header_ptr = nullptr;
        ASSERT_EQ(bitmap_get_info_header(bitmap, &header_ptr), 0);
        // A 32-bit bitmap's file carries the 40-byte header alone; RGB565 adds the masks.
        KX_BITMAPINFOHEADER_EX h{};
        std::memcpy(&h, header_ptr, c.bit_count == 16 ? sizeof(h) : 40);
        // The size field stays 40 for RGB565 too: the masks behind the header are not counted in
        // it.
        EXPECT_EQ(by_value(h.size), 40u);
        EXPECT_EQ(by_value(h.width), c.width);
        EXPECT_EQ(by_value(h.height), -c.height);  // rows top-down
        EXPECT_EQ(by_value(h.planes), 1);
        EXPECT_EQ(by_value(h.bit_count), c.bit_count);
        EXPECT_EQ(by_value(h.compression), c.compression);
        // Row padding counts: the 3x3 RGB565 case gives 8 * 3 = 24 bytes, not 18.
        EXPECT_EQ(by_value(h.image_size), c.row_bytes * uint32_t(c.height));
        EXPECT_EQ(by_value(h.red_mask), c.red_mask);

        uint32_t size = 0;
        void* pixels = nullptr;
        ASSERT_EQ(bitmap_get_image_data(bitmap, &size, &pixels), 0);
        EXPECT_EQ(size, by_value(h.image_size));
        ASSERT_NE(pixels, nullptr);
        if (c.bit_count == 32) {
            // Grey in, grey out: blue, green and red alike, the fourth byte 0.
            const auto* px = static_cast<const uint8_t*>(pixels);
            EXPECT_EQ(px[0], px[1]);
            EXPECT_EQ(px[1], px[2]);
            EXPECT_EQ(px[3], 0);
        }
        EXPECT_EQ(bitmap_get_image_data(bitmap, nullptr, &pixels), 0);  // the size is optional
        EXPECT_EQ(bitmap_release(bitmap), 0);
        EXPECT_EQ(yuv_release(picture), 0);
    }
}

TEST_F(PictureCalls, ToBitmapRefusesBadFormatsEmptyPicturesAndNulls) {
    void* picture = flat_picture(8, 8, 16, 128, 128);
    for (int format : {0, 5, -1}) {
        // Starts as a non-null dummy, so the null check below proves that the failing call cleared
        // it.
        void* bitmap = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(yuv_to_bitmap(picture, static_cast<EBitmapFormat>(format), &bitmap), 0x1000003)
            << format;
        EXPECT_EQ(bitmap, nullptr);
    }
    void* bitmap = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(yuv_to_bitmap(nullptr, BITMAP_FORMAT_RGB32, &bitmap), 0x1000003);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(yuv_to_bitmap(picture, BITMAP_FORMAT_RGB32, nullptr), 0x1000003);

    yuv_r empty(bio_new);  // a picture with no planes: width and height 0
    // Set again because the refused call before left it null.
    bitmap = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(yuv_to_bitmap(empty.get(), BITMAP_FORMAT_RGB32, &bitmap), 0x1000003);
    EXPECT_EQ(bitmap, nullptr);
    // Lets the empty picture go before TearDown counts the live ones.
    empty.reset();

    void* out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(bitmap_get_image_data(nullptr, &size, &out), 0x1000003);
    EXPECT_EQ(bitmap_get_info_header(nullptr, &out), 0x1000003);
    // A real bitmap is needed here, so that the null output pointer is the only bad argument in
    // the next two calls.
    ASSERT_EQ(yuv_to_bitmap(picture, BITMAP_FORMAT_RGB32, &bitmap), 0);
    EXPECT_EQ(bitmap_get_image_data(bitmap, &size, nullptr), 0x1000003);
    EXPECT_EQ(bitmap_get_info_header(bitmap, nullptr), 0x1000003);
    EXPECT_EQ(bitmap_release(bitmap), 0);
    EXPECT_EQ(bitmap_release(nullptr), 0x1000003);
    EXPECT_EQ(yuv_release(picture), 0);
}

TEST_F(PictureCalls, ABitmapOutlivesItsPicture) {
    void* picture = flat_picture(16, 16, 200, 128, 128);
    void* bitmap = nullptr;
    ASSERT_EQ(yuv_to_bitmap(picture, BITMAP_FORMAT_RGB32, &bitmap), 0);
    // Released before the pixels are read, so the bitmap has to hold its own converted data.
    EXPECT_EQ(yuv_release(picture), 0);
    uint32_t size = 0;
    void* pixels = nullptr;
    ASSERT_EQ(bitmap_get_image_data(bitmap, &size, &pixels), 0);
    EXPECT_EQ(size, 16u * 16u * 4u);
    // The last pixel takes bytes 1020 to 1023 in the order blue, green, red, 0, so size - 2 = 1022
    // is its red. Luma 200 with neutral chroma stays well above 150, and checking the end shows
    // the conversion reached the last row.
    EXPECT_GT(static_cast<const uint8_t*>(pixels)[size - 2], 150);  // bright red byte, last pixel
    EXPECT_EQ(bitmap_release(bitmap), 0);
}

}  // namespace
