#include "media/yuv.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace kx {
namespace {

// Every size of a picture must fit the 32-bit sizes that pictures and bitmaps carry.
constexpr int64_t max_block_bytes = std::numeric_limits<int32_t>::max();

struct plane_layout {
    int64_t y_bytes = 0;
    int64_t uv_bytes = 0;  // each chroma plane
    int64_t total() const { return y_bytes + 2 * uv_bytes; }
};

// Sizes of the owned block, or nothing when they are negative, too short or too large.
bool layout_for(int32_t w, int32_t h, int32_t y_stride, int32_t uv_stride, plane_layout& out) {
    if (w < 0 || h < 0 || y_stride < w || uv_stride < w / 2) return false;
    out.y_bytes = int64_t{y_stride} * h;
    out.uv_bytes = (int64_t{uv_stride} * h) >> 1;
    return out.total() <= max_block_bytes;
}

// Null without memory (for the planes or for the shared count).
std::shared_ptr<uint8_t[]> allocate(int64_t bytes) noexcept {
    try {
        return std::shared_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(bytes)]);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void yuv_t::clear() {
    pic_ = picture_t{};
    keeper_.reset();
    owns_planes_ = false;
}

bool yuv_t::alloc_pic(int32_t w, int32_t h, int32_t y_stride, int32_t uv_stride) {
    clear();
    plane_layout lay;
    if (!layout_for(w, h, y_stride, uv_stride, lay)) return false;
    auto block = allocate(lay.total());
    if (!block) return false;
    pic_ = {w,
            h,
            y_stride,
            uv_stride,
            uv_stride,
            block.get(),
            block.get() + lay.y_bytes,
            block.get() + lay.y_bytes + lay.uv_bytes};
    keeper_ = std::move(block);
    owns_planes_ = true;
    return true;
}

void yuv_t::refer(picture_t pic, std::shared_ptr<const void> keeper) {
    // Take the keeper before clearing: the source may be this very picture.
    clear();
    pic_ = pic;
    keeper_ = std::move(keeper);
}

void yuv_t::refer_data(int32_t w, int32_t h, int32_t y_stride, int32_t u_stride, int32_t v_stride,
                       uint8_t* y, uint8_t* u, uint8_t* v) {
    refer({w, h, y_stride, u_stride, v_stride, y, u, v}, nullptr);
}

void yuv_t::refer_shared(int32_t w, int32_t h, int32_t y_stride, int32_t u_stride, int32_t v_stride,
                         uint8_t* y, uint8_t* u, uint8_t* v, std::shared_ptr<const void> keeper) {
    refer({w, h, y_stride, u_stride, v_stride, y, u, v}, std::move(keeper));
}

void yuv_t::refer_image(const yuv_t& other) {
    refer(other.pic_, other.keeper_);
}

void yuv_t::refer_sub_image(const yuv_t& other, int32_t x, int32_t y, int32_t w, int32_t h) {
    const picture_t& o = other.pic_;
    // 64-bit throughout: x + w and y + h may pass the 32-bit range.
    int64_t sx = x, sy = y, sw = w, sh = h;
    if (sx >= o.width) sx = int64_t{o.width} - 1;
    if (sy >= o.height) sy = int64_t{o.height} - 1;
    if (sx % 2 != 0) sx -= 1;
    sx = std::max<int64_t>(sx, 0);
    sy = std::max<int64_t>(sy, 0);
    if (sx + sw > o.width) sw = o.width - sx;
    if (sy + sh > o.height) sh = o.height - sy;
    if (sw % 2 != 0) sw -= 1;
    sw = std::max<int64_t>(sw, 0);
    sh = std::max<int64_t>(sh, 0);

    picture_t sub{static_cast<int32_t>(sw),
                  static_cast<int32_t>(sh),
                  o.y_stride,
                  o.u_stride,
                  o.v_stride,
                  nullptr,
                  nullptr,
                  nullptr};
    if (o.y != nullptr) sub.y = o.y + sy * o.y_stride + sx;
    if (o.u != nullptr) sub.u = o.u + (sy / 2) * o.u_stride + sx / 2;
    if (o.v != nullptr) sub.v = o.v + (sy / 2) * o.v_stride + sx / 2;
    refer(sub, other.keeper_);
}

bool yuv_t::clone(const yuv_t& other) {
    const picture_t& o = other.pic_;
    plane_layout lay;
    if (!layout_for(o.width, o.height, o.y_stride, o.u_stride, lay)) {
        clear();
        return false;
    }
    if (lay.total() > 0 && (o.y == nullptr || o.u == nullptr || o.v == nullptr)) {
        clear();
        return false;
    }
    // Copy into a new block before letting go of the old planes: other may be this picture.
    auto block = allocate(lay.total());
    if (!block) {
        clear();
        return false;
    }
    uint8_t* y = block.get();
    uint8_t* u = y + lay.y_bytes;
    uint8_t* v = u + lay.uv_bytes;
    if (lay.y_bytes > 0) std::memcpy(y, o.y, static_cast<size_t>(lay.y_bytes));
    if (lay.uv_bytes > 0) std::memcpy(u, o.u, static_cast<size_t>(lay.uv_bytes));
    if (o.v_stride == o.u_stride) {
        if (lay.uv_bytes > 0) std::memcpy(v, o.v, static_cast<size_t>(lay.uv_bytes));
    } else {
        // The V plane has its own stride: copy it row by row into the U stride of the copy.
        std::memset(v, 0, static_cast<size_t>(lay.uv_bytes));
        const int64_t row = std::min<int64_t>(std::max(o.v_stride, 0), o.u_stride);
        for (int64_t r = 0; r < o.height / 2; ++r)
            std::memcpy(v + r * o.u_stride, o.v + r * o.v_stride, static_cast<size_t>(row));
    }
    clear();
    pic_ = {o.width, o.height, o.y_stride, o.u_stride, o.u_stride, y, u, v};
    keeper_ = std::move(block);
    owns_planes_ = true;
    return true;
}

yuv_planes_view yuv_t::planes() const {
    return {pic_.width, pic_.height,   pic_.y,        pic_.u,
            pic_.v,     pic_.y_stride, pic_.u_stride, pic_.v_stride};
}

void yuv_t::yuv2rgb(uint8_t* dst, int32_t pitch, EBitmapFormat format, bool transposed) const {
    const yuv_rgb_converter* conv = yuv_rgb_converter::for_bitmap_format(format);
    if (conv == nullptr) return;
    conv->convert(planes(), dst, pitch, transposed);
}

}  // namespace kx
