/*
 * Saves one picture as a bitmap file. The overload for a picture handle wraps it in a view and
 * passes it to the general one, which computes the layout, converts the pixels in memory and then
 * writes headers and pixels. The path is opened only after the conversion, so a refused picture or
 * a failed allocation does not touch it.
 */
#include "media/local_capture.h"

#include <filesystem>
#include <memory>
#include <new>

#include "media/bmp_writer.h"
#include "media/file_stream.h"
#include "media/kxv_format.h"

namespace {

// A picture handle seen as what the snapshot needs.
class yuv_handle_picture_t : public capture_picture_t {
public:
    explicit yuv_handle_picture_t(const yuv_r& picture) : picture_(picture) {}
    int32_t width() const override { return picture_.width(); }
    int32_t height() const override { return picture_.height(); }
    void yuv2rgb(void* destination, int32_t pitch, int32_t format, bool transposed) const override {
        picture_.yuv2rgb(static_cast<uint8_t*>(destination), pitch, EBitmapFormat(format),
                         transposed);
    }

private:
    // Held by reference, so the view must not outlive the picture; capture keeps it only for one
    // call.
    const yuv_r& picture_;
};

}  // namespace

int32_t local_capture_t::capture(const char* path, const yuv_r* picture, EBitmapFormat format) {
    if (!picture || !picture->valid()) return kxv::k_err_argument;
    yuv_handle_picture_t view(*picture);
    return capture(path, &view, int32_t(format));
}

int32_t local_capture_t::capture(const char* path, const capture_picture_t* picture,
                                 int32_t format) {
    if (!path || !*path || !picture) return kxv::k_err_argument;
    const int32_t width = picture->width();
    const int32_t height = picture->height();
    bmp::layout_t layout{};
    if (!bmp::make_layout(width, height, format, layout)) return kxv::k_err_argument;

    // The trailing () zeroes the buffer, so bytes the conversion leaves unwritten reach the file
    // as 0.
    std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[layout.image_size]());
    if (!image) return kxv::k_err_argument;
    picture->yuv2rgb(image.get(), int32_t(layout.row_size), format, false);

    unsigned char headers[bmp::k_file_header_size + bmp::k_info_header_size + bmp::k_masks_size];
    bmp::write_headers(layout, width, height, headers);

    utility::CFileWriter file;
    if (!file.open(path)) return kxv::k_err_create;
    // Only the first pixel_offset bytes of the header buffer are written, and the first failure
    // skips the remaining steps.
    bool ok = file.write(headers, layout.pixel_offset) &&
              file.write(image.get(), layout.image_size) && file.flush_ok();
    // Closed before the removal below, since some platforms refuse to delete an open file.
    file.close();
    if (!ok || file.fail()) {
        // Drop the partial picture, but only an ordinary file: a device stays.
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
        return kxv::k_err_write;
    }
    return 0;
}
