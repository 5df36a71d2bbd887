/*
 * Exercises the picture and bitmap classes through their handles and interface tables rather than
 * as plain C++ objects. The first tests check the tables that registration leaves behind; the
 * later ones take objects from bio_new through allocation, referring, cloning and conversion to
 * reset. Live objects are counted per type by type_counter_t, outside any single test, so a test
 * that checks a count relies on earlier ones having released their objects and resets its own
 * handles before the final count.
 */
#include "media/picture_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/bitmap.h"
#include "media/bitmap_handle.h"
#include "media/picture_bitmap.h"
#include "media/yuv.h"
#include "media/yuv_handle.h"
#include "picture_test_support.h"

namespace kx {
namespace {

// Head, then the object table right after the head's last slot, linked owner/next.
template <class Handle, class Intf>
void expect_class_tables(const char* uid) {
    Intf* head = Handle::vtbl();
    // A failed ASSERT returns from this helper only, so the calling test still goes on to its next
    // check. It has to stand before the reads through head.
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->uid, uid);
    EXPECT_EQ(head->owner, head);
    bio_object_table_t* object = Handle::object_table();
    ASSERT_EQ(reinterpret_cast<char*>(object), reinterpret_cast<char*>(head) + sizeof(Intf));
    EXPECT_EQ(head->next, object);
    EXPECT_STREQ(object->uid, "uid.lanterix.object");
    EXPECT_EQ(object->owner, head);
    EXPECT_EQ(object->next, nullptr);
    EXPECT_NE(object->create, nullptr);
}

TEST(PictureModule, RegistersBothClassesAtLoad) {
    expect_class_tables<yuv_r, yuv_intf_t>("uid.impl.bitmap.yuv");
    expect_class_tables<bitmap_r, bitmap_intf_t>("uid.impl.bitmap.rgb");
    // The slot counts of the published interfaces.
    EXPECT_EQ((sizeof(yuv_intf_t) - sizeof(bio_interface_t)) / sizeof(void*), 15u);
    // Taking off the common header leaves the slots, and dividing by the pointer size counts them,
    // so adding a slot to an interface changes the number expected here.
    EXPECT_EQ((sizeof(bitmap_intf_t) - sizeof(bio_interface_t)) / sizeof(void*), 14u);
}

TEST(PictureModule, RegisteringAgainChangesNothing) {
    yuv_intf_t* yuv = yuv_r::vtbl();
    bitmap_intf_t* bmp = bitmap_r::vtbl();
    // Both calls come after the registration at load. The table addresses and the owner/next chain
    // must come out unchanged, so a second linking would show as a different next pointer.
    bio_register_bitmap();
    bio_register_bitmap();
    EXPECT_EQ(yuv_r::vtbl(), yuv);
    EXPECT_EQ(bitmap_r::vtbl(), bmp);
    EXPECT_EQ(yuv->next, yuv_r::object_table());
    EXPECT_EQ(yuv_r::object_table()->next, nullptr);
    EXPECT_EQ(bio_pending_lookups_count("uid.impl.bitmap.yuv"), 0);
}

TEST(PictureModule, PictureThroughItsHandle) {
    yuv_r pic(bio_new);
    ASSERT_TRUE(pic.valid());
    EXPECT_EQ(type_counter_t<yuv_t>::count(), 1);
    EXPECT_EQ(pic.width(), 0);  // a new object is clear
    ASSERT_TRUE(pic.alloc_pic(4, 2, 8, 4));
    EXPECT_EQ(pic.width(), 4);
    EXPECT_EQ(pic.height(), 2);
    EXPECT_EQ(pic.ystripe(), 8);
    EXPECT_EQ(pic.ustripe(), 4);
    EXPECT_EQ(pic.vstripe(), 4);
    // The planes share one block: Y takes 8 * 2 = 16 bytes, then U and V take (4 * 2) >> 1 = 4
    // bytes each.
    EXPECT_EQ(pic.udata(), pic.ydata() + 16);
    EXPECT_EQ(pic.vdata(), pic.udata() + 4);
    std::memset(pic.ydata(), 128, 16);
    // Eight bytes from udata() cover both chroma planes, because V starts where U's 4 bytes end.
    std::memset(pic.udata(), 128, 8);

    yuv_r ref(bio_new), sub(bio_new), copy(bio_new);
    ref.refer_image(pic);
    EXPECT_EQ(ref.ydata(), pic.ydata());
    sub.refer_sub_image(pic, 2, 0, 2, 2);
    EXPECT_EQ(sub.ydata(), pic.ydata() + 2);
    EXPECT_EQ(sub.width(), 2);
    ASSERT_TRUE(copy.clone(pic));
    EXPECT_NE(copy.ydata(), pic.ydata());

    // Two rows of four 32-bit pixels at a pitch of 16 bytes fill the eight words exactly. Neutral
    // chroma (128) leaves each channel equal to the luma, 0x80.
    uint32_t out[8] = {};
    copy.yuv2rgb(reinterpret_cast<uint8_t*>(out), 16, BITMAP_FORMAT_RGB32, false);
    for (uint32_t px : out) EXPECT_EQ(px, 0x808080u);

    // The picture's planes stay with whoever refers to them.
    EXPECT_EQ(pic.reset(), 0);
    EXPECT_EQ(ref.ydata()[15], 128);
    ref.refer_image(yuv_r());  // an empty other clears
    EXPECT_EQ(ref.ydata(), nullptr);
    sub.clear();
    EXPECT_EQ(sub.width(), 0);
    ref.reset();
    sub.reset();
    copy.reset();
    EXPECT_EQ(type_counter_t<yuv_t>::count(), 0);
}

TEST(PictureModule, EmptyHandlesAnswerWithoutAnObject) {
    yuv_r pic;
    // Without an object the sizes read -1, which tells an empty handle from a clear picture, whose
    // width is 0.
    EXPECT_EQ(pic.width(), -1);
    EXPECT_EQ(pic.vstripe(), -1);
    EXPECT_EQ(pic.ydata(), nullptr);
    EXPECT_FALSE(pic.alloc_pic(2, 2, 2, 1));
    bitmap_r bmp;
    EXPECT_FALSE(bmp.valid());
    EXPECT_EQ(bmp.width(), -1);
    EXPECT_EQ(bmp.format(), BITMAP_FORMAT_NONE);
    EXPECT_EQ(bmp.info_header(), nullptr);
}

TEST(PictureModule, BitmapThroughItsHandle) {
    bitmap_r bmp(bio_new);
    ASSERT_TRUE(bmp);           // the handle holds an object ...
    EXPECT_FALSE(bmp.valid());  // ... whose file image is still empty
    EXPECT_FALSE(bmp.init(2, 2, BITMAP_FORMAT_RGB32, true));
    KX_BITMAPINFOHEADER_EX hd{};
    hd.size = 40;
    hd.width = 2;
    // A negative height marks rows stored top first. height() still reports 2, and scanline 1 is
    // the second group of 8 source bytes, the one starting with 7.
    hd.height = -2;
    hd.planes = 1;
    hd.bit_count = 32;
    hd.image_size = 16;
    const uint8_t px[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    bmp.decode_from(&hd, px, 16);
    ASSERT_TRUE(bmp.valid());
    EXPECT_EQ(bmp.width(), 2);
    EXPECT_EQ(bmp.height(), 2);
    EXPECT_EQ(bmp.format(), BITMAP_FORMAT_RGB32);
    EXPECT_EQ(bmp.scanline_width(), 8);
    EXPECT_TRUE(bmp.is_updown_bitmap());
    uint32_t size = 0;
    EXPECT_EQ(bmp.file_image_data(&size)[0], 'B');
    // 14 bytes of file header, 40 of info header and 16 of pixels make 70.
    EXPECT_EQ(size, 70u);
    EXPECT_EQ(bmp.image_data(&size)[4], 4);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(test::value_of(bmp.info_header()->width), 2);
    EXPECT_EQ(bmp.scanline_data(1)[0], 7);

    bitmap_r copy(bio_new);
    copy.clone(bmp);
    EXPECT_TRUE(copy.valid());
    bmp.clear();
    EXPECT_FALSE(bmp.valid());
    EXPECT_EQ(copy.scanline_data(0)[0], 1);
    bmp.reset();
    copy.reset();
    EXPECT_EQ(type_counter_t<bitmap_t>::count(), 0);
}

TEST(PictureModule, PictureToBitmapThroughHandles) {
    test::planes_t p(6, 4, 8, 4, 4);
    p.fill([](int, int) { return 128; }, [](int, int) { return 128; },
           [](int, int) { return 128; });
    yuv_r pic(bio_new);
    pic.refer_data(6, 4, 8, 4, 4, p.y.data(), p.u.data(), p.v.data());

    bitmap_r bmp;
    ASSERT_EQ(picture_to_bitmap(pic, BITMAP_FORMAT_RGB565, bmp), picture_bitmap_ok);
    ASSERT_TRUE(bmp);
    ASSERT_TRUE(bmp.valid());
    EXPECT_EQ(bmp.format(), BITMAP_FORMAT_RGB565);
    EXPECT_EQ(bmp.scanline_width(), 12);
    // Byte 10 of the 12-byte last row is its sixth and last pixel. Grey 128 packs to 0x8000 |
    // 0x0400 | 0x0010 = 0x8410.
    EXPECT_EQ(test::load_u16(bmp.scanline_data(3) + 10), 0x8410);
    EXPECT_EQ(type_counter_t<bitmap_t>::count(), 1);

    bitmap_r none;
    EXPECT_EQ(picture_to_bitmap(pic, BITMAP_FORMAT_NONE, none), picture_bitmap_bad_argument);
    EXPECT_EQ(picture_to_bitmap(yuv_r(), BITMAP_FORMAT_RGB32, none), picture_bitmap_bad_argument);
    yuv_r empty(bio_new);
    EXPECT_EQ(picture_to_bitmap(empty, BITMAP_FORMAT_RGB32, none), picture_bitmap_bad_argument);
    EXPECT_FALSE(none);
    EXPECT_EQ(type_counter_t<bitmap_t>::count(), 1);  // the failures made none

    bmp.reset();
    pic.reset();
    empty.reset();
    EXPECT_EQ(type_counter_t<bitmap_t>::count(), 0);
    EXPECT_EQ(type_counter_t<yuv_t>::count(), 0);
}

}  // namespace
}  // namespace kx
