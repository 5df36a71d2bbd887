/*
 * Checks the YUV to RGB conversion at three levels: the coefficient tables, single pixels, and
 * whole pictures converted through yuv_t or straight through a planes view. Expected values come
 * from hand-worked numbers and from the plain reference functions in the support header. The table
 * path is pinned down that way first, and the vector kernels are then compared with it byte for
 * byte, so an error in the tables would pass unnoticed in the kernel tests alone. Destinations are
 * mostly pre-filled with a marker byte so that stray writes show.
 */
#include "media/yuv_rgb_converter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "picture_test_support.h"

namespace kx {
namespace {

using test::load_u16;
using test::load_u32;
using test::planes_t;

// Dereferences the lookup without a check, so the format must be one that for_bitmap_format knows;
// for an unknown one it returns null. The layout test also compares addresses, which needs
// repeated lookups to give the same object.
const yuv_rgb_converter& rgb32() {
    return *yuv_rgb_converter::for_bitmap_format(BITMAP_FORMAT_RGB32);
}
const yuv_rgb_converter& rgb565() {
    return *yuv_rgb_converter::for_bitmap_format(BITMAP_FORMAT_RGB565);
}

TEST(YuvRgbConverter, CoefficientTablesTruncateTowardZero) {
    const yuv_rgb_converter& c = rgb32();
    // Spot values worked by hand: int(1.772 * -128) = int(-226.816) = -226 and so on.
    EXPECT_EQ(c.cb_to_blue(0), -226);
    EXPECT_EQ(c.cb_to_blue(255), 225);
    EXPECT_EQ(c.cb_to_green(0), -44);
    EXPECT_EQ(c.cr_to_green(255), 90);
    EXPECT_EQ(c.cr_to_red(0), -179);
    EXPECT_EQ(c.cr_to_red(128), 0);
    // One step either side of neutral separates truncation from flooring: 1.772 gives 1 both ways,
    // but -1.772 gives -1 here where flooring would give -2.
    EXPECT_EQ(c.cb_to_blue(129), 1);
    EXPECT_EQ(c.cb_to_blue(127), -1);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.cb_to_blue(i), static_cast<int>(1.772 * (i - 128)));
        EXPECT_EQ(c.cb_to_green(i), static_cast<int>(0.34414 * (i - 128)));
        EXPECT_EQ(c.cr_to_green(i), static_cast<int>(0.71414 * (i - 128)));
        EXPECT_EQ(c.cr_to_red(i), static_cast<int>(1.402 * (i - 128)));
    }
}

TEST(YuvRgbConverter, LayoutsAndBytesPerPixel) {
    EXPECT_EQ(rgb32().layout(), yuv_rgb_converter::rgb32);
    EXPECT_EQ(rgb32().bytes_per_pixel(), 4);
    EXPECT_EQ(rgb565().layout(), yuv_rgb_converter::rgb565);
    EXPECT_EQ(rgb565().bytes_per_pixel(), 2);
    EXPECT_EQ(yuv_rgb_converter::for_bitmap_format(BITMAP_FORMAT_RGB32_B), &rgb32());
    EXPECT_EQ(yuv_rgb_converter::for_bitmap_format(BITMAP_FORMAT_RGB32_C), &rgb32());
    EXPECT_EQ(yuv_rgb_converter::for_bitmap_format(BITMAP_FORMAT_NONE), nullptr);
    // A value cast to the enum that has no converter must give null, just as the NONE format does.
    EXPECT_EQ(yuv_rgb_converter::for_bitmap_format(static_cast<EBitmapFormat>(5)), nullptr);
    EXPECT_EQ(yuv_rgb_converter(yuv_rgb_converter::rgb555).bytes_per_pixel(), 2);
    EXPECT_EQ(yuv_rgb_converter(yuv_rgb_converter::rgb24).bytes_per_pixel(), 3);
    // A layout number that matches no known layout still constructs, and reports 0 bytes per
    // pixel.
    EXPECT_EQ(yuv_rgb_converter(0).bytes_per_pixel(), 0);
}

// Every pixel value agrees with the conversion written out from its definition.
TEST(YuvRgbConverter, PixelsMatchTheDefinitionAcrossTheCube) {
    // Steps of 3 and 5 both divide 255, so the loops reach 0 and 255 on each axis while trying 86
    // * 52 * 52 = 232,544 triples instead of about 16.8 million.
    for (int y = 0; y < 256; y += 3)
        for (int u = 0; u < 256; u += 5)
            for (int v = 0; v < 256; v += 5) {
                ASSERT_EQ(rgb32().pixel(y, u, v), test::reference_rgb32(y, u, v))
                    << y << "," << u << "," << v;
                ASSERT_EQ(rgb565().pixel(y, u, v), test::reference_rgb565(y, u, v))
                    << y << "," << u << "," << v;
            }
}

// One flat colour with its expected packed pixel in each format. The name doubles as the test's
// suffix, so it must be unique and hold only letters, digits and underscores.
struct colour_case {
    const char* name;
    int y, u, v;
    uint32_t rgb32;
    uint16_t rgb565;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of a dump of its bytes.
void PrintTo(const colour_case& k, std::ostream* os) {
    *os << k.name;
}

class YuvRgbConverterColours : public ::testing::TestWithParam<colour_case> {};

TEST_P(YuvRgbConverterColours, FourByTwoPictureInBothFormats) {
    const colour_case& k = GetParam();
    // The picture is one flat colour, so the 4x2 luma block and its two chroma samples give eight
    // equal pixels, and a wrong pixel index shows as marker bytes.
    planes_t p(4, 2, 4, 2, 2);
    p.fill([&](int, int) { return k.y; }, [&](int, int) { return k.u; },
           [&](int, int) { return k.v; });
    yuv_t pic;
    p.refer(pic);

    std::vector<uint8_t> out32(4 * 4 * 2, 0xAB), out16(4 * 2 * 2, 0xAB);
    pic.yuv2rgb(out32.data(), 16, BITMAP_FORMAT_RGB32, false);
    pic.yuv2rgb(out16.data(), 8, BITMAP_FORMAT_RGB565, false);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(load_u32(&out32[i * 4]), k.rgb32) << i;
        EXPECT_EQ(load_u16(&out16[i * 2]), k.rgb565) << i;
    }
    // Memory order of a 32-bit pixel: blue, green, red, 0.
    EXPECT_EQ(out32[0], k.rgb32 & 0xFF);
    // Red is the third byte because the pixel is stored low byte first; the top byte has to be
    // written as 0, replacing the 0xAB marker.
    EXPECT_EQ(out32[2], (k.rgb32 >> 16) & 0xFF);
    EXPECT_EQ(out32[3], 0);
}

// In saturated_red U is 44 below neutral and V 127 above. Red is 82 + 178 = 260, clamped to 255;
// green is 82 + 15 - 90 = 7; blue is 82 - 77 = 5, giving 0xFF0705. Packing to 5-6-5 keeps the top
// bits only: green 7 & 0xFC = 4 is shifted to 0x20 and blue 5 >> 3 is 0, giving 0xF820.
INSTANTIATE_TEST_SUITE_P(
    Colours, YuvRgbConverterColours,
    ::testing::Values(colour_case{"grey", 128, 128, 128, 0x808080, 0x8410},
                      // Y = 255, V = 255: red saturates; green 255 - 90, blue unchanged.
                      colour_case{"bright_v", 255, 128, 255, 0xFFA5FF, 0xFD3F},
                      // A saturated red: red clamps high, green and blue stay near 0.
                      colour_case{"saturated_red", 82, 84, 255, 0xFF0705, 0xF820},
                      // Green and blue clamp at 0.
                      colour_case{"clamped_low", 20, 0, 255, 0xC60000, 0xC000},
                      colour_case{"black", 0, 128, 128, 0x000000, 0x0000},
                      colour_case{"white", 255, 128, 128, 0xFFFFFF, 0xFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

// Pixels are converted in 2x2 blocks that share one chroma pair, so a 5x3 picture yields 4x2
// written pixels. Callers with odd sizes keep whatever the destination held in the last column and
// row.
TEST(YuvRgbConverter, OddSizeLeavesLastColumnAndRowUnwritten) {
    planes_t p(5, 3, 5, 3, 3);
    p.fill([](int, int) { return 128; }, [](int, int) { return 128; },
           [](int, int) { return 128; });
    yuv_t pic;
    p.refer(pic);
    // Three rows of five 4-byte pixels, which matches the pitch of 20 with no padding.
    std::vector<uint8_t> out(5 * 4 * 3, 0xAB);
    pic.yuv2rgb(out.data(), 20, BITMAP_FORMAT_RGB32, false);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) {
            const uint32_t px = load_u32(&out[r * 20 + c * 4]);
            if (r < 2 && c < 4)
                EXPECT_EQ(px, 0x808080u) << r << "," << c;
            else
                EXPECT_EQ(px, 0xABABABABu) << r << "," << c;
        }
}

// The V plane is read with its own stride: a V plane whose rows are longer than the U plane's
// still lands on the right chroma rows.
TEST(YuvRgbConverter, VPlaneUsesItsOwnStride) {
    // U rows are 4 bytes apart and V rows 12. Stepping V by U's stride would read the padding
    // after V's first row instead of its second row, and the colours would differ.
    planes_t p(8, 8, 8, 4, 12);
    p.fill([](int r, int c) { return static_cast<uint8_t>(40 + r * 20 + c * 3); },
           [](int r, int c) { return static_cast<uint8_t>(90 + r * 10 + c); },
           [](int r, int c) { return static_cast<uint8_t>(200 - r * 25 - c * 5); });
    yuv_t pic;
    p.refer(pic);
    std::vector<uint8_t> out(8 * 8 * 4);
    pic.yuv2rgb(out.data(), 32, BITMAP_FORMAT_RGB32, false);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(load_u32(&out[r * 32 + c * 4]),
                      test::reference_rgb32(p.Y(r, c), p.U(r, c), p.V(r, c)))
                << r << "," << c;
}

// A 641-pixel-wide picture: rows of 2564 bytes (32 bits) and 1284 bytes (RGB565, padded to 4).
TEST(YuvRgbConverter, WideRowsWithPaddedPitch) {
    // The three strides differ and exceed the picture's needs, so mixing them up or deriving one
    // from the width gives wrong pixels. The RGB565 pitch is 641 * 2 = 1282 rounded up to 1284.
    planes_t p(641, 4, 672, 336, 352);
    p.fill([](int r, int c) { return static_cast<uint8_t>((c * 7 + r * 31) & 0xFF); },
           [](int r, int c) { return static_cast<uint8_t>((c * 3 + r * 50) & 0xFF); },
           [](int r, int c) { return static_cast<uint8_t>(255 - ((c * 5 + r * 17) & 0xFF)); });
    yuv_t pic;
    p.refer(pic);
    std::vector<uint8_t> out32(2564 * 4, 0xAB), out16(1284 * 4, 0xAB);
    pic.yuv2rgb(out32.data(), 2564, BITMAP_FORMAT_RGB32, false);
    pic.yuv2rgb(out16.data(), 1284, BITMAP_FORMAT_RGB565, false);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 640; ++c) {
            ASSERT_EQ(load_u32(&out32[r * 2564 + c * 4]),
                      test::reference_rgb32(p.Y(r, c), p.U(r, c), p.V(r, c)))
                << r << "," << c;
            ASSERT_EQ(load_u16(&out16[r * 1284 + c * 2]),
                      test::reference_rgb565(p.Y(r, c), p.U(r, c), p.V(r, c)))
                << r << "," << c;
        }
        EXPECT_EQ(load_u32(&out32[r * 2564 + 640 * 4]), 0xABABABABu);  // odd last column
        // These four bytes are the unwritten 641st pixel (2 bytes) and the row's padding (2
        // bytes).
        EXPECT_EQ(load_u32(&out16[r * 1284 + 640 * 2]), 0xABABABABu);
    }
}

// Source pixel (r, c) lands in row c, column height - 1 - r. The top row therefore becomes the
// right-hand column: source (0, 3), luma 70, goes to byte 3 * 8 + 1 * 4 = 28.
TEST(YuvRgbConverter, TransposedTurnsAQuarterClockwise) {
    planes_t p(4, 2, 4, 2, 2);
    // Each pixel gets its own luma, from 10 to 170, and neutral chroma makes it a grey, so a
    // misplaced pixel is told apart from a correct one.
    p.fill([](int r, int c) { return static_cast<uint8_t>(10 + r * 100 + c * 20); },
           [](int, int) { return 128; }, [](int, int) { return 128; });
    yuv_t pic;
    p.refer(pic);
    // The turned picture is 2 pixels wide and 4 rows tall.
    std::vector<uint8_t> out(2 * 4 * 4, 0);
    pic.yuv2rgb(out.data(), 8, BITMAP_FORMAT_RGB32, true);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint32_t grey = p.Y(r, c);
            EXPECT_EQ(load_u32(&out[c * 8 + (1 - r) * 4]), grey << 16 | grey << 8 | grey)
                << r << "," << c;
        }
}

// Uses the saturated red of the colour cases (red 255, green 7, blue 5). bitmap formats are not
// involved: both layouts are constructed directly and called through a planes view.
TEST(YuvRgbConverter, TwentyFourBitLayoutWritesLowByteFirst) {
    const yuv_rgb_converter c24(yuv_rgb_converter::rgb24);
    planes_t p(2, 2, 2, 1, 1);
    p.fill([](int, int) { return 82; }, [](int, int) { return 84; }, [](int, int) { return 255; });
    std::vector<uint8_t> out(2 * 3 * 2, 0xAB);
    yuv_planes_view view{2, 2, p.y.data(), p.u.data(), p.v.data(), 2, 1, 1};
    c24.convert(view, out.data(), 6, false);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i * 3 + 0], 0x05);  // blue
        EXPECT_EQ(out[i * 3 + 1], 0x07);  // green
        EXPECT_EQ(out[i * 3 + 2], 0xFF);  // red
    }
    const yuv_rgb_converter c555(yuv_rgb_converter::rgb555);
    // Five bits per channel: red 255 >> 3 = 31, shifted left by 10, is 0x7C00, while green 7 and
    // blue 5 both drop to 0.
    EXPECT_EQ(c555.pixel(82, 84, 255), 0x7C00u);
    EXPECT_EQ(c555.pixel(255, 128, 128), 0x7FFFu);
}

TEST(YuvRgbConverter, MissingPlanesOrDestinationWriteNothing) {
    planes_t p(2, 2, 2, 1, 1);
    std::vector<uint8_t> out(16, 0xAB);
    // One missing plane is enough to stop the conversion before it writes, even though Y and U are
    // present.
    yuv_planes_view no_v{2, 2, p.y.data(), p.u.data(), nullptr, 2, 1, 1};
    rgb32().convert(no_v, out.data(), 8, false);
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xAB));
    yuv_planes_view ok{2, 2, p.y.data(), p.u.data(), p.v.data(), 2, 1, 1};
    rgb32().convert(ok, nullptr, 8, false);  // must not crash
    yuv_t pic;
    pic.yuv2rgb(out.data(), 8, BITMAP_FORMAT_RGB32, false);  // clear picture
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xAB));
}

// ---- The vector kernels against the tables, byte for byte over the whole destination.

using kernel_t = yuv_rgb_converter::kernel_t;

// Lists the kernels this machine can run. The list may be empty, in which case the tests that use
// it skip themselves instead of passing without a comparison.
std::vector<kernel_t> vector_kernels() {
    std::vector<kernel_t> out;
    for (kernel_t k : {kernel_t::sse2, kernel_t::avx2})
        if (yuv_rgb_converter::kernel_available(k)) out.push_back(k);
    return out;
}

// The pads are extra bytes per row on top of the smallest stride: the width for Y, half the width
// rounded up for U and V, and width times pixel size for the destination.
struct geometry_t {
    int width, height, y_pad, u_pad, v_pad, dst_pad;
};

// Converts with the tables and with `kernel` into destinations pre-filled with a marker, so bytes
// either side of a row (padding, odd last column, odd last row) must match as well.
void expect_same_as_tables(const yuv_rgb_converter& conv, kernel_t kernel, const planes_t& p,
                           int dst_pad) {
    const int bpp = conv.bytes_per_pixel();
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(p.width) * bpp + dst_pad;
    // The 64 bytes past the last row keep the marker, so a kernel that stores a full vector beyond
    // the end is caught by the comparison.
    const size_t size = static_cast<size_t>(pitch) * p.height + 64;
    std::vector<uint8_t> want(size, 0xAB), got(size, 0xAB);
    const yuv_planes_view view{p.width,    p.height,   p.y.data(), p.u.data(),
                               p.v.data(), p.y_stride, p.u_stride, p.v_stride};
    conv.convert(view, want.data(), pitch, false, kernel_t::tables);
    conv.convert(view, got.data(), pitch, false, kernel);
    // Finds the first differing byte so that the message can name it with its row; dividing the
    // offset by the pitch gives the row.
    const auto diff = std::mismatch(want.begin(), want.end(), got.begin());
    ASSERT_TRUE(diff.first == want.end())
        << "first difference at byte " << (diff.first - want.begin()) << " (row "
        << (diff.first - want.begin()) / pitch << ")";
}

TEST(YuvRgbConverter, VectorKernelsMatchTheTablesOnRandomPicturesOfEveryEdge) {
    const auto kernels = vector_kernels();
    if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this machine";
    // Widths around the 16- and 32-pixel steps, odd sizes, odd and even padding of every plane.
    const geometry_t cases[] = {
        {1, 1, 0, 0, 0, 0},      {2, 2, 0, 0, 0, 0},       {3, 3, 1, 1, 1, 3},
        {15, 2, 0, 0, 0, 0},     {16, 2, 0, 0, 0, 0},      {17, 3, 3, 1, 2, 1},
        {31, 5, 1, 0, 0, 2},     {32, 4, 0, 0, 0, 0},      {33, 7, 15, 8, 8, 4},
        {47, 3, 2, 3, 4, 6},     {63, 9, 1, 7, 3, 1},      {64, 2, 64, 32, 32, 0},
        {65, 3, 0, 0, 0, 0},     {66, 4, 2, 1, 1, 8},      {130, 6, 5, 3, 9, 0},
        {641, 5, 31, 16, 48, 7}, {1280, 8, 64, 32, 32, 0}, {1281, 3, 0, 0, 0, 0},
    };
    // The fixed seed makes a failure repeatable. Each picture draws on from where the last
    // stopped, so changing the case list changes the data of the cases after it.
    std::mt19937 rng(20261213);
    auto any = [&](int, int) { return static_cast<uint8_t>(rng()); };
    for (const geometry_t& g : cases) {
        // Chroma rows need (width + 1) / 2 bytes, one more than width / 2 for odd widths; the 0x5A
        // filler marks the padding that fill() leaves alone.
        planes_t p(g.width, g.height, g.width + g.y_pad, (g.width + 1) / 2 + g.u_pad,
                   (g.width + 1) / 2 + g.v_pad, 0x5A);
        p.fill(any, any, any);
        for (kernel_t k : kernels)
            for (const yuv_rgb_converter* conv : {&rgb32(), &rgb565()}) {
                SCOPED_TRACE(std::to_string(g.width) + "x" + std::to_string(g.height) + " kernel " +
                             std::to_string(static_cast<int>(k)) + " layout " +
                             std::to_string(conv->layout()));
                expect_same_as_tables(*conv, k, p, g.dst_pad);
            }
    }
}

// Every (U, V) pair once, each with luma at both ends and in between, so every clamp is reached.
TEST(YuvRgbConverter, VectorKernelsMatchTheTablesForEveryChromaPair) {
    const auto kernels = vector_kernels();
    if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this machine";
    // 512 / 2 = 256 chroma rows and columns, with U equal to the row and V to the column, so the
    // 65,536 pairs each own one 2x2 block.
    planes_t p(512, 512, 512, 256, 256);
    // The first row of each block holds luma 0 and 255, the second row two values in between.
    p.fill(
        [](int r, int c) {
            // Luma 0 pushes channels below 0 and luma 255 pushes them above 255 for the stronger
            // chroma values, which reaches both clamps.
            if (r % 2 == 0) return static_cast<uint8_t>(c % 2 == 0 ? 0 : 255);
            return static_cast<uint8_t>((r * 509 + c * 251) % 256);
        },
        [](int r, int) { return static_cast<uint8_t>(r); },
        [](int, int c) { return static_cast<uint8_t>(c); });
    for (kernel_t k : kernels)
        for (const yuv_rgb_converter* conv : {&rgb32(), &rgb565()}) {
            SCOPED_TRACE(static_cast<int>(k));
            expect_same_as_tables(*conv, k, p, 0);
        }
}

// A converter for another layout never takes a vector kernel: its output is the tables'.
TEST(YuvRgbConverter, OtherLayoutsKeepTheTablesWhateverTheKernel) {
    // Width 34 is one 32-pixel step plus a remaining pair, wide enough that a vector kernel would
    // have work to do if it were chosen.
    planes_t p(34, 2, 34, 17, 17);
    std::mt19937 rng(7);
    auto any = [&](int, int) { return static_cast<uint8_t>(rng()); };
    p.fill(any, any, any);
    // Kernels are requested here without asking whether they are available, which relies on these
    // layouts staying on the tables.
    for (kernel_t k : {kernel_t::sse2, kernel_t::avx2})
        for (int layout : {yuv_rgb_converter::rgb555, yuv_rgb_converter::rgb24}) {
            const yuv_rgb_converter conv(layout);
            expect_same_as_tables(conv, k, p, 0);
        }
}

}  // namespace
}  // namespace kx
