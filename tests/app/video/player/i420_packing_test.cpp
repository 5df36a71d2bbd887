// Packing a decoded picture into the live view's I420 layout: rows are read `stride` apart, the
// chroma planes are half the size rounded down, the V plane sits where the view reads it, and
// pictures the view cannot show give nothing.
#include "video/i420_packing.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kx::app;

namespace {

// A picture of `w` x `h` whose rows are `pad` bytes longer than their content: every content
// byte tells its plane, row and column; padding is 0xEE.
struct Strided {
    int w, h, pad;
    std::vector<uint8_t> y, u, v;
    Strided(int width, int height, int padding) : w(width), h(height), pad(padding) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;  // what a decoder gives for odd sizes
        y.assign(size_t((w + pad) * h), 0xEE);
        u.assign(size_t((cw + pad) * ch), 0xEE);
        v.assign(size_t((cw + pad) * ch), 0xEE);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) y[size_t(r * (w + pad) + c)] = uint8_t((r * 3 + c) % 200);
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c) {
                u[size_t(r * (cw + pad) + c)] = uint8_t(10 + (r + c) % 50);
                v[size_t(r * (cw + pad) + c)] = uint8_t(100 + (r * 2 + c) % 50);
            }
    }
    KXYuvPlanes planes() const {
        const int cw = (w + 1) / 2;
        return {w, h, w + pad, cw + pad, cw + pad, y.data(), u.data(), v.data()};
    }
};

struct Size {
    int w, h, pad;
};

class I420Packing : public ::testing::TestWithParam<Size> {};

}  // namespace

TEST_P(I420Packing, HonoursStridesAndPutsEachPlaneWhereTheViewReadsIt) {
    const Size s = GetParam();
    const Strided picture(s.w, s.h, s.pad);
    std::vector<uint8_t> out;
    const qint64 size = packI420(picture.planes(), out);
    ASSERT_EQ(size, qint64(s.w) * s.h * 5 / 4 + qint64(s.w / 2) * (s.h / 2));
    ASSERT_GE(qint64(out.size()), size);
    for (int r = 0; r < s.h; ++r)
        for (int c = 0; c < s.w; ++c)
            ASSERT_EQ(out[size_t(r * s.w + c)], uint8_t((r * 3 + c) % 200)) << r << "," << c;
    const int cw = s.w / 2, ch = s.h / 2;
    const size_t uAt = size_t(s.w) * s.h, vAt = size_t(s.w) * s.h * 5 / 4;
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            ASSERT_EQ(out[uAt + size_t(r * cw + c)], uint8_t(10 + (r + c) % 50));
            ASSERT_EQ(out[vAt + size_t(r * cw + c)], uint8_t(100 + (r * 2 + c) % 50));
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, I420Packing,
                         ::testing::Values(Size{640, 360, 0}, Size{640, 360, 64}, Size{33, 17, 15},
                                           Size{1281, 721, 31}, Size{2, 2, 0}, Size{3, 3, 1}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                             return std::to_string(info.param.w) + "x" +
                                    std::to_string(info.param.h) + "pad" +
                                    std::to_string(info.param.pad);
                         });

TEST(I420PackingEdges, RefusesWhatTheViewCannotShowAndReusesItsBuffer) {
    const Strided picture(64, 48, 0);
    std::vector<uint8_t> out;
    KXYuvPlanes p = picture.planes();
    p.y = nullptr;
    EXPECT_EQ(packI420(p, out), 0) << "no Y plane";
    p = picture.planes();
    p.yStride = 63;
    EXPECT_EQ(packI420(p, out), 0) << "a stride shorter than its row";
    p = picture.planes();
    p.width = 0;
    EXPECT_EQ(packI420(p, out), 0);
    p.width = 20000;
    EXPECT_EQ(packI420(p, out), 0);

    p = picture.planes();
    p.u = nullptr;  // a missing chroma plane is left out: zero bytes there
    ASSERT_GT(packI420(p, out), 0);
    EXPECT_EQ(out[64 * 48], 0);
    EXPECT_EQ(out[64 * 48 * 5 / 4], uint8_t(100));

    p = picture.planes();
    ASSERT_GT(packI420(p, out), 0);
    const uint8_t* storage = out.data();
    ASSERT_GT(packI420(p, out), 0);
    EXPECT_EQ(out.data(), storage) << "no allocation per picture of the same size";

    p.height = 1;  // one row: no chroma rows to copy
    EXPECT_GT(packI420(p, out), 0);
}

// Pictures as large as cameras send are packed; larger ones, which no camera sends, give nothing
// and make no buffer (`kMostCameraPictureSide`, `kMostCameraPictureMacroblocks`).
TEST(I420PackingEdges, APictureLargerThanACameraSendsIsRefusedBeforeAnyBuffer) {
    struct Case {
        int w, h;
        bool shown;
    };
    const Case cases[] = {
        {3840, 2160, true},                          // 4K
        {4096, 2304, true},                          // 36,864 macroblocks
        {8192, 1152, true},                          // the longest side, 36,864 macroblocks
        {8193, 16, false},                           // a side past 8,192
        {16, 8200, false},     {4112, 2304, false},  // 37,008 macroblocks
        {4096, 2305, false},                         // a row of macroblocks more
        {16384, 16384, false},
    };
    ASSERT_EQ(kMostCameraPictureSide, 8192);
    ASSERT_EQ(kMostCameraPictureMacroblocks, 36864);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(i420BufferSize(c.w, c.h) > 0, c.shown);
        // Planes that claim the size: only their first row is there, which a refused picture
        // never reads past.
        std::vector<uint8_t> row(size_t(c.w), 7);
        const KXYuvPlanes planes{c.w, c.h, c.w, 0, 0, row.data(), nullptr, nullptr};
        std::vector<uint8_t> out;
        if (!c.shown) {
            EXPECT_EQ(packI420(planes, out), 0);
            EXPECT_TRUE(out.empty()) << "no buffer for a picture no camera sends";
        }
    }
}
