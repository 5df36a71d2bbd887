#pragma once
// A planar YUV 4:2:0 picture: either planes it owns (alloc_pic, clone) or planes owned by someone
// else that it refers to (a decoder's output, a rectangle of another picture).
#include <cstdint>
#include <memory>

#include "api/picture_records.h"
#include "media/yuv_rgb_converter.h"
#include "runtime/object.h"

namespace kx {

// Reference counted (bio_base_t): made through its object table, or on the stack by the
// device side's own code.
class yuv_t : public bio_base_t<yuv_t> {
public:
    // The picture record: sizes, bytes per row of each plane and the plane pointers.
    struct picture_t {
        int32_t width = 0;
        int32_t height = 0;
        int32_t y_stride = 0;
        int32_t u_stride = 0;
        int32_t v_stride = 0;
        uint8_t* y = nullptr;
        uint8_t* u = nullptr;
        uint8_t* v = nullptr;
    };

    yuv_t() = default;
    virtual ~yuv_t() = default;
    yuv_t(const yuv_t&) = delete;
    yuv_t& operator=(const yuv_t&) = delete;

    // Frees the owned planes (or lets go of the referred ones) and zeroes the record.
    void clear();

    int32_t width() const { return pic_.width; }
    int32_t height() const { return pic_.height; }
    int32_t ystripe() const { return pic_.y_stride; }
    int32_t ustripe() const { return pic_.u_stride; }
    int32_t vstripe() const { return pic_.v_stride; }
    uint8_t* ydata() const { return pic_.y; }
    uint8_t* udata() const { return pic_.u; }
    uint8_t* vdata() const { return pic_.v; }
    const picture_t& picture() const { return pic_; }

    // Allocates one block for the three planes: Y (y_stride * h), then U and V
    // ((uv_stride * h) / 2 each). False for negative sizes, strides shorter than a row, a block
    // beyond 2 GiB or a failed allocation; the picture is then clear.
    bool alloc_pic(int32_t w, int32_t h, int32_t y_stride, int32_t uv_stride);

    // Refers to planes owned by the caller, which keeps them valid while the picture uses them.
    void refer_data(int32_t w, int32_t h, int32_t y_stride, int32_t u_stride, int32_t v_stride,
                    uint8_t* y, uint8_t* u, uint8_t* v);
    // The same, holding `keeper` (for instance a decoded frame) until the picture is cleared, so
    // the planes outlive the decoder's next picture.
    void refer_shared(int32_t w, int32_t h, int32_t y_stride, int32_t u_stride, int32_t v_stride,
                      uint8_t* y, uint8_t* u, uint8_t* v, std::shared_ptr<const void> keeper);

    // Refers to the other picture's planes (sharing what keeps them alive, if anything does).
    void refer_image(const yuv_t& other);
    // Refers to a rectangle of the other picture; x and w are made even and the rectangle is
    // clipped to the picture.
    void refer_sub_image(const yuv_t& other, int32_t x, int32_t y, int32_t w, int32_t h);

    // Makes an owned copy of the other picture with its width, height, Y stride and U stride.
    bool clone(const yuv_t& other);

    // Converts into packed RGB (see yuv_rgb_converter); nothing for a format outside 1 to 4.
    void yuv2rgb(uint8_t* dst, int32_t pitch, EBitmapFormat format, bool transposed) const;

    yuv_planes_view planes() const;
    bool owns_planes() const { return owns_planes_; }

private:
    void refer(picture_t pic, std::shared_ptr<const void> keeper);

    picture_t pic_;
    // Keeps the planes alive: the picture's own block (owns_planes_) or what another owner lent
    // it. Pictures that refer to an owned block share it, so they never outlive their planes.
    std::shared_ptr<const void> keeper_;
    bool owns_planes_ = false;
};

}  // namespace kx
