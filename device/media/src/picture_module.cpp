// Publishes bitmap_t and yuv_t in the interface registry.
#include "media/picture_module.h"

#include "media/bitmap.h"
#include "media/bitmap_handle.h"
#include "media/yuv.h"
#include "media/yuv_handle.h"

namespace {

// Turns member calls on T into plain functions that fit the slots of yuv_intf_t. There is no guard
// around the calls, unlike the recording modules: the functions are noexcept, so an exception
// leaving T would end the program through std::terminate.
template <class T>
struct _bio_binder_yuv_ {
    // Unchecked cast that every function here goes through, for the object and for the other
    // picture alike. Both must be a T; an object of another class behind the same interface would
    // be misread.
    static T& self(void* p) { return *static_cast<T*>(p); }
    static void clear(void* p) noexcept { self(p).clear(); }
    static int32_t width(void* p) noexcept { return self(p).width(); }
    static int32_t height(void* p) noexcept { return self(p).height(); }
    static int32_t ystripe(void* p) noexcept { return self(p).ystripe(); }
    static int32_t ustripe(void* p) noexcept { return self(p).ustripe(); }
    static int32_t vstripe(void* p) noexcept { return self(p).vstripe(); }
    static uint8_t* ydata(void* p) noexcept { return self(p).ydata(); }
    static uint8_t* udata(void* p) noexcept { return self(p).udata(); }
    static uint8_t* vdata(void* p) noexcept { return self(p).vdata(); }
    // Takes one stride for both chroma planes, whereas refer_data takes the u and v strides
    // separately.
    static bool alloc_pic(void* p, int32_t w, int32_t h, int32_t ys, int32_t uvs) noexcept {
        return self(p).alloc_pic(w, h, ys, uvs);
    }
    // The strides come before the plane pointers, each group in y, u, v order. All of them are
    // passed on unchecked.
    static void refer_data(void* p, int32_t w, int32_t h, int32_t ys, int32_t us, int32_t vs,
                           uint8_t* y, uint8_t* u, uint8_t* v) noexcept {
        self(p).refer_data(w, h, ys, us, vs, y, u, v);
    }
    // A missing other picture reads as a clear one.
    static void refer_image(void* p, void* other) noexcept {
        if (other)
            self(p).refer_image(self(other));
        else
            self(p).clear();
    }
    // With no other picture the rectangle is ignored and the target is cleared, the same rule as
    // in refer_image.
    static void refer_sub_image(void* p, void* other, int32_t x, int32_t y, int32_t w,
                                int32_t h) noexcept {
        if (other)
            self(p).refer_sub_image(self(other), x, y, w, h);
        else
            self(p).clear();
    }
    // A missing source clears the target and returns false, so the previous picture does not
    // survive the failed call.
    static bool clone(void* p, void* other) noexcept {
        if (other) return self(p).clone(self(other));
        self(p).clear();
        return false;
    }
    static void yuv2rgb(void* p, uint8_t* dst, int32_t pitch, EBitmapFormat format,
                        bool transposed) noexcept {
        self(p).yuv2rgb(dst, pitch, format, transposed);
    }
};

// The same scheme for bitmap_intf_t: stateless functions that cast and forward, with p and other
// both required to be T objects.
template <class T>
struct _bio_binder_bitmap_ {
    static T& self(void* p) { return *static_cast<T*>(p); }
    static bool init(void* p, int32_t w, int32_t h, EBitmapFormat f, bool top_down) noexcept {
        return self(p).init(w, h, f, top_down);
    }
    static void clear(void* p) noexcept { self(p).clear(); }
    // Returns nothing, unlike the picture clone above, so a missing source shows only in the
    // cleared target.
    static void clone(void* p, void* other) noexcept {
        if (other)
            self(p).clone(self(other));
        else
            self(p).clear();
    }
    static bool valid(void* p) noexcept { return self(p).valid(); }
    static int32_t width(void* p) noexcept { return self(p).width(); }
    static int32_t height(void* p) noexcept { return self(p).height(); }
    static EBitmapFormat format(void* p) noexcept { return self(p).format(); }
    static int32_t scanline_width(void* p) noexcept { return self(p).scanline_width(); }
    static bool is_updown_bitmap(void* p) noexcept { return self(p).is_updown_bitmap(); }
    // size is handed on as it came, null included, so bitmap_t decides whether it may be left out.
    static uint8_t* file_image_data(void* p, uint32_t* size) noexcept {
        return self(p).file_image_data(size);
    }
    static uint8_t* image_data(void* p, uint32_t* size) noexcept {
        return self(p).image_data(size);
    }
    // The returned pointer is not const, so the caller receives write access to the header.
    static KX_BITMAPINFOHEADER_EX* info_header(void* p) noexcept { return self(p).info_header(); }
    static uint8_t* scanline_data(void* p, int32_t row) noexcept {
        return self(p).scanline_data(row);
    }
    static void decode_from(void* p, const KX_BITMAPINFOHEADER_EX* header, const void* pixels,
                            uint32_t size) noexcept {
        self(p).decode_from(header, pixels, size);
    }
};

// Both tables have static storage duration because bio_publish_class receives them by reference
// and the lambdas below fill them.
bio_class_tables_tt<bitmap_intf_t> g_bitmap_tables;
bio_class_tables_tt<yuv_intf_t> g_yuv_tables;

}  // namespace

// Publishes both picture classes despite its name: bitmap_t first, then yuv_t.
void bio_register_bitmap() {
    using kx::bitmap_t;
    using kx::yuv_t;
    bio_publish_class<bitmap_t>(g_bitmap_tables, bitmap_uid, [](bitmap_intf_t& t) {
        using b = _bio_binder_bitmap_<bitmap_t>;
        // Taking these addresses instantiates the binder for bitmap_t, so a changed method
        // signature in the class or the interface shows up as a compile error here.
        t.init = &b::init;
        t.clear = &b::clear;
        t.clone = &b::clone;
        t.valid = &b::valid;
        t.width = &b::width;
        t.height = &b::height;
        t.format = &b::format;
        t.scanline_width = &b::scanline_width;
        t.is_updown_bitmap = &b::is_updown_bitmap;
        t.file_image_data = &b::file_image_data;
        t.image_data = &b::image_data;
        t.info_header = &b::info_header;
        t.scanline_data = &b::scanline_data;
        t.decode_from = &b::decode_from;
    });
    bio_publish_class<yuv_t>(g_yuv_tables, yuv_uid, [](yuv_intf_t& t) {
        using b = _bio_binder_yuv_<yuv_t>;
        // A new method needs three matching edits: the interface field, the binder function and a
        // line here.
        t.clear = &b::clear;
        t.width = &b::width;
        t.height = &b::height;
        t.ystripe = &b::ystripe;
        t.ustripe = &b::ustripe;
        t.vstripe = &b::vstripe;
        t.ydata = &b::ydata;
        t.udata = &b::udata;
        t.vdata = &b::vdata;
        t.alloc_pic = &b::alloc_pic;
        t.refer_data = &b::refer_data;
        t.refer_image = &b::refer_image;
        t.refer_sub_image = &b::refer_sub_image;
        t.clone = &b::clone;
        t.yuv2rgb = &b::yuv2rgb;
    });
}

// One registration line is enough for both classes, because the function it names publishes yuv_t
// as well.
BIO_STATIC_REGISTER(bio_bitmap_module, bio_register_bitmap)
