/*
 * Checks the planar picture type: how it lays out planes it allocates, how it refers to planes
 * held elsewhere, and how sub-images and clones are derived. The recurring question is who owns
 * the memory, so the tests compare plane addresses, look at owns_planes() and release the source
 * before reading through what was derived from it. Calls that fail must leave the picture fully
 * clear, and expect_clear is the shared definition of that state.
 */
#include "media/yuv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "picture_test_support.h"

namespace kx {
namespace {

using test::planes_t;

// Uses EXPECT throughout, so one run reports each field that was left behind rather than stopping
// at the first.
void expect_clear(const yuv_t& pic) {
    EXPECT_EQ(pic.width(), 0);
    EXPECT_EQ(pic.height(), 0);
    EXPECT_EQ(pic.ystripe(), 0);
    EXPECT_EQ(pic.ustripe(), 0);
    EXPECT_EQ(pic.vstripe(), 0);
    EXPECT_EQ(pic.ydata(), nullptr);
    EXPECT_EQ(pic.udata(), nullptr);
    EXPECT_EQ(pic.vdata(), nullptr);
    EXPECT_FALSE(pic.owns_planes());
}

TEST(Yuv, NewPictureIsClear) {
    yuv_t pic;
    expect_clear(pic);
}

TEST(Yuv, AllocPicLaysThePlanesOutInOneBlock) {
    yuv_t pic;
    ASSERT_TRUE(pic.alloc_pic(6, 5, 8, 4));
    EXPECT_EQ(pic.width(), 6);
    EXPECT_EQ(pic.height(), 5);
    EXPECT_EQ(pic.ystripe(), 8);
    EXPECT_EQ(pic.ustripe(), 4);
    EXPECT_EQ(pic.vstripe(), 4);
    EXPECT_TRUE(pic.owns_planes());
    // Y is 8 * 5 bytes; U and V are (4 * 5) >> 1 = 10 bytes each.
    EXPECT_EQ(pic.udata(), pic.ydata() + 40);
    EXPECT_EQ(pic.vdata(), pic.udata() + 10);
    std::memset(pic.ydata(), 1, 40 + 20);  // the whole block is writable (ASan checks)
    pic.clear();
    expect_clear(pic);
}

// A width, height, Y stride and shared chroma stride that alloc_pic must refuse.
struct alloc_case {
    const char* name;
    int32_t w, h, ys, uvs;
};

void PrintTo(const alloc_case& k, std::ostream* os) {
    *os << k.name;
}

class YuvAllocRejects : public ::testing::TestWithParam<alloc_case> {};

TEST_P(YuvAllocRejects, LeavesThePictureClear) {
    const alloc_case& k = GetParam();
    yuv_t pic;
    // Starts from a successful allocation, so the failing call must also drop the planes and sizes
    // the picture already had.
    ASSERT_TRUE(pic.alloc_pic(4, 4, 4, 2));
    EXPECT_FALSE(pic.alloc_pic(k.w, k.h, k.ys, k.uvs));
    expect_clear(pic);
}

// The width-8 cases miss their smallest strides, 8 for Y and 4 for chroma. 46341 * 46341 =
// 2,147,488,281 is just past the largest signed 32-bit value, 2,147,483,647, while 65536 * 65536 =
// 2^32 would wrap to 0 in 32 bits and look like a tiny request.
INSTANTIATE_TEST_SUITE_P(
    Cases, YuvAllocRejects,
    ::testing::Values(alloc_case{"negative_width", -2, 4, 4, 2},
                      alloc_case{"negative_height", 4, -4, 4, 2},
                      alloc_case{"short_y_stride", 8, 4, 6, 4},
                      alloc_case{"short_uv_stride", 8, 4, 8, 3},
                      // 65536 * 65536 overflows 32 bits; the block would pass 2 GiB.
                      alloc_case{"overflowing_size", 65536, 65536, 65536, 32768},
                      alloc_case{"past_two_gib", 46341, 46341, 46341, 23171}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Yuv, ReferDataPointsAtTheCallersPlanes) {
    planes_t p(6, 4, 8, 4, 5);
    yuv_t pic;
    // Owned planes come first, so that referring to outside ones has something to replace.
    ASSERT_TRUE(pic.alloc_pic(2, 2, 2, 1));
    p.refer(pic);
    EXPECT_FALSE(pic.owns_planes());
    EXPECT_EQ(pic.width(), 6);
    EXPECT_EQ(pic.vstripe(), 5);
    EXPECT_EQ(pic.ydata(), p.y.data());
    EXPECT_EQ(pic.udata(), p.u.data());
    EXPECT_EQ(pic.vdata(), p.v.data());
}

TEST(Yuv, ReferSharedKeepsTheOwnerAliveUntilCleared) {
    // Ten bytes: Y in the first 8, U at offset 8 and V at offset 9. The weak pointer watches the
    // buffer without keeping it alive.
    auto frame = std::make_shared<std::vector<uint8_t>>(4 * 2 + 2 * 1, 7);
    std::weak_ptr<std::vector<uint8_t>> watch = frame;
    yuv_t pic;
    uint8_t* base = frame->data();
    pic.refer_shared(4, 2, 4, 1, 1, base, base + 8, base + 9, frame);
    // Gives up the test's own reference, which leaves the picture as the only holder.
    frame.reset();
    EXPECT_FALSE(watch.expired());
    yuv_t copy;
    copy.refer_image(pic);
    pic.clear();
    EXPECT_FALSE(watch.expired());  // the copy still refers to it
    EXPECT_EQ(copy.ydata()[3], 7);
    copy.clear();
    EXPECT_TRUE(watch.expired());
}

// A picture that refers to an owned picture stays valid when the owner goes first.
TEST(Yuv, ReferImageOfAnOwnedPictureOutlivesTheOwner) {
    // Held by pointer so that the owner can be destroyed while the referring picture is still in
    // scope.
    auto owner = std::make_unique<yuv_t>();
    ASSERT_TRUE(owner->alloc_pic(4, 2, 4, 2));
    std::memset(owner->ydata(), 0x5A, 8);
    yuv_t ref;
    ref.refer_image(*owner);
    EXPECT_EQ(ref.ydata(), owner->ydata());
    EXPECT_FALSE(ref.owns_planes());
    owner.reset();
    EXPECT_EQ(ref.ydata()[7], 0x5A);
}

TEST(Yuv, ReferImageOfItselfKeepsThePlanes) {
    yuv_t pic;
    ASSERT_TRUE(pic.alloc_pic(4, 2, 4, 2));
    std::memset(pic.ydata(), 0x33, 8);
    // Source and target are the same object, so clearing the target before reading the source
    // would lose the planes.
    pic.refer_image(pic);
    EXPECT_EQ(pic.width(), 4);
    ASSERT_NE(pic.ydata(), nullptr);
    EXPECT_EQ(pic.ydata()[0], 0x33);
}

// The requested rectangle, then the one expected after clipping and evening.
struct sub_case {
    const char* name;
    int32_t x, y, w, h;
    int32_t want_x, want_y, want_w, want_h;
};

void PrintTo(const sub_case& k, std::ostream* os) {
    *os << k.name;
}

class YuvSubImage : public ::testing::TestWithParam<sub_case> {};

TEST_P(YuvSubImage, ClipsAndEvensTheRectangle) {
    const sub_case& k = GetParam();
    // A 16x10 picture with three different strides, so an offset computed with the wrong one lands
    // on a different address.
    planes_t p(16, 10, 20, 12, 14);
    yuv_t whole, sub;
    p.refer(whole);
    sub.refer_sub_image(whole, k.x, k.y, k.w, k.h);
    EXPECT_EQ(sub.width(), k.want_w);
    EXPECT_EQ(sub.height(), k.want_h);
    EXPECT_EQ(sub.ystripe(), 20);
    EXPECT_EQ(sub.ustripe(), 12);
    EXPECT_EQ(sub.vstripe(), 14);
    // Offsets are row times stride plus column, halved for chroma. For the origin (10, 6) that is
    // 6 * 20 + 10 = 130 in Y, 3 * 12 + 5 = 41 in U and 3 * 14 + 5 = 47 in V.
    EXPECT_EQ(sub.ydata(), p.y.data() + k.want_y * 20 + k.want_x);
    EXPECT_EQ(sub.udata(), p.u.data() + (k.want_y / 2) * 12 + k.want_x / 2);
    EXPECT_EQ(sub.vdata(), p.v.data() + (k.want_y / 2) * 14 + k.want_x / 2);
}

// An origin is first held inside the picture: x = 40 becomes 15, is lowered to the even 14, and
// leaves a width of 2. Only x and width are made even; y = 1 and a height of 3 stay, and y = 30
// becomes row 9 with one row left. A negative origin moves to 0 without shrinking the size, and a
// negative size becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, YuvSubImage,
    ::testing::Values(sub_case{"inside", 2, 2, 6, 4, 2, 2, 6, 4},
                      sub_case{"odd_x_lowered", 3, 1, 6, 4, 2, 1, 6, 4},
                      sub_case{"odd_w_lowered", 2, 0, 5, 3, 2, 0, 4, 3},
                      sub_case{"clipped_right_and_bottom", 10, 6, 20, 20, 10, 6, 6, 4},
                      sub_case{"x_past_width", 40, 0, 4, 4, 14, 0, 2, 4},
                      sub_case{"y_past_height", 0, 30, 4, 4, 0, 9, 4, 1},
                      sub_case{"negative_origin", -5, -3, 4, 4, 0, 0, 4, 4},
                      sub_case{"negative_size", 2, 2, -4, -4, 2, 2, 0, 0},
                      // x + w and y + h beyond 32 bits must still clip.
                      sub_case{"huge_size", 2, 2, 0x7FFFFFFF, 0x7FFFFFFF, 2, 2, 14, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Yuv, CloneCopiesIntoOwnedPlanes) {
    planes_t p(6, 4, 8, 4, 4);
    p.fill([](int r, int c) { return static_cast<uint8_t>(r * 10 + c); },
           [](int r, int c) { return static_cast<uint8_t>(100 + r * 10 + c); },
           [](int r, int c) { return static_cast<uint8_t>(200 + r * 10 + c); });
    yuv_t src, copy;
    p.refer(src);
    ASSERT_TRUE(copy.clone(src));
    EXPECT_TRUE(copy.owns_planes());
    EXPECT_EQ(copy.width(), 6);
    EXPECT_EQ(copy.ystripe(), 8);
    EXPECT_EQ(copy.vstripe(), 4);
    EXPECT_NE(copy.ydata(), p.y.data());
    // Compares whole strides, padding included: 8 * 4 bytes of luma, and 4 * 2 bytes for each
    // chroma plane.
    EXPECT_EQ(0, std::memcmp(copy.ydata(), p.y.data(), 8 * 4));
    EXPECT_EQ(0, std::memcmp(copy.udata(), p.u.data(), 8));
    EXPECT_EQ(0, std::memcmp(copy.vdata(), p.v.data(), 8));
    // Overwriting the source proves the copy has its own bytes; row 1, column 3 must still read 1
    // * 10 + 3 = 13.
    std::fill(p.y.begin(), p.y.end(), 0);
    EXPECT_EQ(copy.ydata()[8 + 3], 13);
}

TEST(Yuv, CloneReadsTheVPlaneWithItsOwnStride) {
    planes_t p(8, 4, 8, 4, 10);
    p.fill([](int, int) { return 1; }, [](int r, int c) { return static_cast<uint8_t>(r * 4 + c); },
           [](int r, int c) { return static_cast<uint8_t>(50 + r * 4 + c); });
    yuv_t src, copy;
    p.refer(src);
    ASSERT_TRUE(copy.clone(src));
    // The copy stores V with U's stride. Source rows start 10 bytes apart and land 4 apart, so V
    // has to be copied row by row and not as one block.
    EXPECT_EQ(copy.vstripe(), 4);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(copy.vdata()[r * 4 + c], 50 + r * 4 + c) << r << c;
}

TEST(Yuv, CloneOfItselfTakesOwnership) {
    planes_t p(4, 2, 4, 2, 2, 9);
    yuv_t pic;
    p.refer(pic);
    // The picture is both source and target, so its old plane pointers must stay usable until the
    // bytes are copied. The value 9 is the filler the planes were built with.
    ASSERT_TRUE(pic.clone(pic));
    EXPECT_TRUE(pic.owns_planes());
    EXPECT_NE(pic.ydata(), p.y.data());
    EXPECT_EQ(pic.ydata()[5], 9);
}

TEST(Yuv, CloneOfAPictureWithoutPlanesFails) {
    yuv_t empty_planes, copy;
    // The sizes and strides are valid and only the planes are missing, so it is the null pointers
    // that must make clone fail.
    empty_planes.refer_data(4, 2, 4, 2, 2, nullptr, nullptr, nullptr);
    EXPECT_FALSE(copy.clone(empty_planes));
    expect_clear(copy);
}

}  // namespace
}  // namespace kx
