// BMP snapshots and the file streams under them.
#include "media/local_capture.h"

#include "kxv_test_support.h"
#include "media/bmp_writer.h"
#include "media/file_stream.h"
#include "media/yuv_handle.h"

using namespace kxv_test;

namespace {

// A picture whose conversion writes each pixel's row and column, so placement can be checked.
class marked_picture : public capture_picture_t {
public:
    marked_picture(int32_t w, int32_t h) : w_(w), h_(h) {}
    int32_t width() const override { return w_; }
    int32_t height() const override { return h_; }
    // Writes only the first byte of each pixel, 0x10 * (row + 1) + column, so row 1, column 1
    // becomes 0x21. Rows are placed by the caller's pitch, not by width times pixel size; a
    // picture stored with the wrong row length or upside down then shows wrong markers.
    void yuv2rgb(void* destination, int32_t pitch, int32_t format, bool transposed) const override {
        EXPECT_FALSE(transposed);
        const int bpp = format == 4 ? 2 : 4;
        auto* out = static_cast<unsigned char*>(destination);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) out[y * pitch + x * bpp] = uint8_t(0x10 * (y + 1) + x);
        last_pitch = pitch;
    }
    // Mutable because yuv2rgb() is const; it keeps the pitch of the latest conversion for the test
    // to compare with the expected row size.
    mutable int32_t last_pitch = 0;

private:
    int32_t w_, h_;
};

}  // namespace

// Expected sizes for the 3 x 2 picture. A row is width times pixel size rounded up to a multiple
// of 4: 3 * 2 = 6 becomes 8 for format 4, while 3 * 4 = 12 stays. image is two rows, and file is
// offset plus image, such as 66 + 16 = 82.
struct bmp_case {
    int32_t format;
    uint32_t row, image, file, offset, bits, compression;
};

class capture_formats : public ::testing::TestWithParam<bmp_case> {};

TEST_P(capture_formats, ThreeByTwoPicture) {
    const bmp_case& c = GetParam();
    scratch_dir dir;
    const std::string path = dir.file("snap.bmp");
    marked_picture pic(3, 2);
    ASSERT_EQ(local_capture_t::capture(path.c_str(), &pic, c.format), 0);
    EXPECT_EQ(uint32_t(pic.last_pitch), c.row);
    bytes_t b = read_file(path);
    // An assertion rather than an expectation, because the fixed offsets read below need the full
    // length.
    ASSERT_EQ(b.size(), c.file);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(kxv::load_u32(&b[2]), c.file);
    EXPECT_EQ(kxv::load_u32(&b[6]), 0u);
    EXPECT_EQ(kxv::load_u32(&b[10]), c.offset);
    EXPECT_EQ(kxv::load_u32(&b[14]), 40u);
    EXPECT_EQ(int32_t(kxv::load_u32(&b[18])), 3);
    EXPECT_EQ(int32_t(kxv::load_u32(&b[22])), -2);  // rows top-down
    EXPECT_EQ(b[26] | b[27] << 8, 1);
    EXPECT_EQ(uint32_t(b[28] | b[29] << 8), c.bits);
    EXPECT_EQ(kxv::load_u32(&b[30]), c.compression);
    EXPECT_EQ(kxv::load_u32(&b[34]), c.image);
    // The rest of the 40-byte information header, which starts at byte 14 and ends before 54,
    // stays zero.
    for (int i = 38; i < 54; ++i) EXPECT_EQ(b[i], 0) << i;
    // Compression 3 stores three 32-bit colour masks between the header and the pixels, which
    // moves the pixel offset from 54 to 66.
    if (c.format == 4) {
        EXPECT_EQ(kxv::load_u32(&b[54]), 0xF800u);
        EXPECT_EQ(kxv::load_u32(&b[58]), 0x07E0u);
        EXPECT_EQ(kxv::load_u32(&b[62]), 0x001Fu);
    }
    const int bpp = c.format == 4 ? 2 : 4;
    EXPECT_EQ(b[c.offset + 0], 0x10);                // top row, first pixel
    EXPECT_EQ(b[c.offset + 2 * bpp], 0x12);          // top row, third pixel
    EXPECT_EQ(b[c.offset + c.row + 1 * bpp], 0x21);  // second row, second pixel
}

INSTANTIATE_TEST_SUITE_P(
    formats, capture_formats,
    ::testing::Values(bmp_case{1, 12, 24, 78, 54, 32, 0}, bmp_case{2, 12, 24, 78, 54, 32, 0},
                      bmp_case{3, 12, 24, 78, 54, 32, 0}, bmp_case{4, 8, 16, 82, 66, 16, 3}),
    [](const auto& info) { return "format_" + std::to_string(info.param.format); });

TEST(local_capture, RefusedArgumentsCreateNoFile) {
    scratch_dir dir;
    const std::string path = dir.file("none.bmp");
    marked_picture pic(3, 2), empty(0, 2), negative(-1, -1);
    EXPECT_EQ(local_capture_t::capture(path.c_str(), &pic, 0), 0x40b00002);
    EXPECT_EQ(local_capture_t::capture(path.c_str(), &pic, 5), 0x40b00002);
    EXPECT_EQ(local_capture_t::capture(nullptr, &pic, 1), 0x40b00002);
    EXPECT_EQ(local_capture_t::capture(path.c_str(), nullptr, 1), 0x40b00002);
    EXPECT_EQ(local_capture_t::capture(path.c_str(), &empty, 1), 0x40b00002);
    EXPECT_EQ(local_capture_t::capture(path.c_str(), &negative, 1), 0x40b00002);
    // Checked once after all the calls, so a file left by any one of them fails the test.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Four bytes a pixel give 40000 * 40000 * 4 = 6.4 billion bytes. Asking for the layout alone
    // tests the limit without a picture of that size.
    bmp::layout_t l{};
    EXPECT_FALSE(bmp::make_layout(40000, 40000, 1, l));  // beyond 2 GiB
}

// A real decoded picture through its handle and the published table: a 4 x 2 gray picture
// (Y = U = V = 128) is 0x808080 in 32 bits and 0x8410 in RGB565, rows top-down.
TEST(local_capture, GrayPictureThroughTheTable) {
    scratch_dir dir;
    yuv_r pic(bio_new);
    ASSERT_TRUE(pic.valid());
    ASSERT_TRUE(pic.alloc_pic(4, 2, 4, 2));
    // Eight luma bytes cover 4 x 2 pixels; each chroma plane is halved both ways to 2 x 1, hence
    // two bytes.
    std::memset(pic.ydata(), 128, 8);
    std::memset(pic.udata(), 128, 2);
    std::memset(pic.vdata(), 128, 2);
    bio_interface_t* slot = nullptr;
    auto* table =
        static_cast<local_capture_intf_t*>(bio_lookup_interface(k_local_capture_uid, &slot));
    ASSERT_NE(table, nullptr);
    const std::string rgb32 = dir.file("gray32.bmp"), rgb565 = dir.file("gray565.bmp");
    ASSERT_EQ(table->capture(nullptr, rgb32.c_str(), &pic, BITMAP_FORMAT_RGB32), 0);
    ASSERT_EQ(table->capture(nullptr, rgb565.c_str(), &pic, BITMAP_FORMAT_RGB565), 0);
    bytes_t a = read_file(rgb32), b = read_file(rgb565);
    ASSERT_EQ(a.size(), 54u + 32);
    ASSERT_EQ(b.size(), 66u + 16);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(kxv::load_u32(&a[54 + 4 * i]), 0x808080u) << i;
        // 128 keeps its top 5, 6 and 5 bits as 16, 32 and 16: 0x8000 + 0x0400 + 0x0010 = 0x8410.
        EXPECT_EQ(b[66 + 2 * i] | b[67 + 2 * i] << 8, 0x8410) << i;
    }
    yuv_r empty;
    EXPECT_EQ(local_capture_t::capture(rgb32.c_str(), &empty, BITMAP_FORMAT_RGB32), 0x40b00002);
    // The null is typed as a yuv_r pointer, unlike the bare nullptr in
    // RefusedArgumentsCreateNoFile.
    EXPECT_EQ(local_capture_t::capture(rgb32.c_str(), static_cast<const yuv_r*>(nullptr),
                                       BITMAP_FORMAT_RGB32),
              0x40b00002);
    pic.reset();
}

TEST(local_capture, FileErrors) {
    KX_REQUIRE_DEV_FULL();
    marked_picture pic(3, 2);
    // A missing parent folder fails at the open, while /dev/full opens normally and fails only
    // when data is written, so the two codes tell these stages apart.
    EXPECT_EQ(local_capture_t::capture("/nonexistent-folder/a.bmp", &pic, 1), 0x40b0000b);
    EXPECT_EQ(local_capture_t::capture("/dev/full", &pic, 1), 0x40b0000c);
    EXPECT_TRUE(
        std::filesystem::is_character_file("/dev/full"));  // a failed write removes no device
}

TEST(file_stream, ReaderSizeAndReads) {
    scratch_dir dir;
    const std::string empty = dir.file("empty"), data = dir.file("data");
    write_file(empty, {});
    write_file(data, {1, 2, 3, 4, 5});
    utility::CFileReader r;
    ASSERT_TRUE(r.open(empty.c_str()));
    EXPECT_EQ(r.size(), 0u);
    // Asking for the size must leave the read position at the start.
    EXPECT_EQ(r.tellg(), 0);
    r.close();
    ASSERT_TRUE(r.open(data.c_str()));
    EXPECT_EQ(r.size(), 5u);
    unsigned char buf[8] = {};
    size_t n = 0;
    EXPECT_TRUE(r.read(buf, 2, &n));
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(r.seek(std::ios_base::end, -1));
    EXPECT_TRUE(r.read(buf, 1, &n));
    EXPECT_EQ(buf[0], 5);
    r.seek_to_start();
    // Asking for 8 of 5 bytes returns false, yet the count still reports the 5 that were read.
    EXPECT_FALSE(r.read(buf, 8, &n));  // short at the end
    EXPECT_EQ(n, 5u);
    EXPECT_FALSE(utility::CFileReader().open(dir.file("missing").c_str()));
    EXPECT_FALSE(utility::CFileReader().open(nullptr));
}

TEST(file_stream, WriterStatesAndTell) {
    scratch_dir dir;
    const std::string path = dir.file("w");
    utility::CFileWriter w;
    ASSERT_TRUE(w.open(path.c_str()));
    EXPECT_TRUE(w.write("abcdef", 6));
    EXPECT_EQ(w.tell(), 6);
    EXPECT_TRUE(w.seek(std::ios_base::beg, 2));
    // Overwrites the c at offset 2 in place; the bytes after it stay and the file keeps its six
    // bytes.
    EXPECT_TRUE(w.write("X", 1));
    EXPECT_TRUE(w.flush_ok());
    w.close();
    EXPECT_EQ(read_file(path), (bytes_t{'a', 'b', 'X', 'd', 'e', 'f'}));
    EXPECT_FALSE(w.write("z", 1));  // closed
    EXPECT_EQ(w.tell(), -1);
    // Comes after the ordinary checks because the macro leaves the test when the device is
    // missing.
    KX_REQUIRE_DEV_FULL();
    utility::CFileWriter full;
    ASSERT_TRUE(full.open("/dev/full"));
    std::vector<char> block(256 * 1024, 'x');
    // A buffered write may report success before the device refuses the data, so failure of either
    // the write or the flush is accepted.
    EXPECT_FALSE(full.write(block.data(), block.size()) && full.flush_ok());
}
