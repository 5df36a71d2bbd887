// YUV 4:2:0 to 32-bit and RGB565 conversion of a 720p picture beside libyuv and libswscale (each
// kernel, checked against the tables), the whole picture-to-bitmap path, and the GL renderer's
// draw of a 720p frame beside a bare GL upload-and-draw of the same planes; every row interleaved
// with its reference.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gl_context.h"
#include "interleaved.h"
#include "media/bitmap.h"
#include "media/gl_renderer.h"
#include "media/picture_bitmap.h"
#include "media/yuv.h"

namespace {

constexpr int width = 1280, height = 720;
// Both strides are multiples of 8 (1344 and 672), which the 8-byte unpack alignment of the GL
// reference relies on. Chroma keeps the same proportion of padding as luma, 640/672 = 1280/1344,
// so one crop factor fits all three textures.
constexpr int y_stride = 1280 + 64, uv_stride = 640 + 32;  // padded like a decoder's planes

// The vectors own the samples and picture is handed pointers into them, so they must not be
// resized once the constructor has run. They are declared before picture and so are destroyed
// after it.
struct frame_t {
    std::vector<uint8_t> y, u, v;
    kx::yuv_t picture;

    frame_t()
        : y(static_cast<size_t>(y_stride) * height),
          u(static_cast<size_t>(uv_stride) * height / 2),
          v(static_cast<size_t>(uv_stride) * height / 2) {
        // The fixed seed gives the same picture in every run, so times and the byte comparison
        // with the tables are repeatable. Unsigned overflow simply wraps.
        uint32_t seed = 12345;
        // Takes bits 16 to 23 of the state, because the low bits of such a generator repeat after
        // very short periods.
        auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16); };
        // Only the visible 1280 columns are filled; the 64 padding bytes of each row stay 0. The
        // ramp runs from 0 to (719 + 1279) / 8 = 249 and the noise adds up to 15, so near the
        // bottom right corner the sum can pass 255 and wrap, 264 becoming 8.
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                y[static_cast<size_t>(r) * y_stride + c] =
                    static_cast<uint8_t>((r + c) / 8 + (next() & 15));
        // Chroma lies between 96 and 159, around the neutral 128, and here the padding is filled
        // too.
        for (auto* p : {&u, &v})
            for (auto& s : *p) s = static_cast<uint8_t>(96 + (next() & 63));
        picture.refer_data(width, height, y_stride, uv_stride, uv_stride, y.data(), u.data(),
                           v.data());
    }
};

// Built on the first call and then shared by every row, so all conversions and draws read the same
// samples.
frame_t& frame() {
    static frame_t f;
    return f;
}

void set_pixels(benchmark::State& state) {
    // An item is a pixel, 921,600 for each iteration.
    state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
}

using kernel_t = kx::yuv_rgb_converter::kernel_t;
using libyuv_convert_fn = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int,
                                  uint8_t*, int, int, int);

// Our conversion with a given kernel (the program's own choice unless the row names one).
struct kx_convert_t {
    EBitmapFormat format;
    int bytes_per_pixel;
    kernel_t kernel;
    // Rows are packed without padding, 5120 bytes each at 4 bytes per pixel and 2560 at 2. The
    // buffer is reused by each call, so after a run it holds the last output, which same_as_tables
    // compares.
    std::vector<uint8_t> out;

    kx_convert_t(EBitmapFormat f, int bpp, kernel_t k)
        : format(f),
          bytes_per_pixel(bpp),
          kernel(k),
          out(static_cast<size_t>(width) * height * bpp) {}
    void operator()() {
        kx::yuv_rgb_converter::for_bitmap_format(format)->convert(
            frame().picture.planes(), out.data(), width * bytes_per_pixel, false, kernel);
        benchmark::DoNotOptimize(out.data());
    }
};

struct libyuv_convert_t {
    // One signature fits both I420ToARGB and I420ToRGB565, so the benchmark's reference is chosen
    // by a function pointer alone.
    libyuv_convert_fn convert;
    int bytes_per_pixel;
    std::vector<uint8_t> out;

    libyuv_convert_t(libyuv_convert_fn fn, int bpp)
        : convert(fn), bytes_per_pixel(bpp), out(static_cast<size_t>(width) * height * bpp) {}
    void operator()() {
        frame_t& f = frame();
        convert(f.y.data(), y_stride, f.u.data(), uv_stride, f.v.data(), uv_stride, out.data(),
                width * bytes_per_pixel, width, height);
        benchmark::DoNotOptimize(out.data());
    }
};

struct swscale_convert_t {
    // Owned here and null when libswscale could not make a context; the benchmark must check it
    // before the first call.
    SwsContext* sws = nullptr;
    int bytes_per_pixel;
    std::vector<uint8_t> out;

    swscale_convert_t(AVPixelFormat format, int bpp)
        : sws(sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, format, SWS_BILINEAR,
                             nullptr, nullptr, nullptr)),
          bytes_per_pixel(bpp),
          out(static_cast<size_t>(width) * height * bpp) {}
    ~swscale_convert_t() { sws_freeContext(sws); }
    // A copy would free the same context a second time.
    swscale_convert_t(const swscale_convert_t&) = delete;
    swscale_convert_t& operator=(const swscale_convert_t&) = delete;
    void operator()() {
        frame_t& f = frame();
        const uint8_t* src[3] = {f.y.data(), f.u.data(), f.v.data()};
        const int src_stride[3] = {y_stride, uv_stride, uv_stride};
        uint8_t* dst[1] = {out.data()};
        const int dst_stride[1] = {width * bytes_per_pixel};
        // The slice starts at row 0 and is height rows long, so one call converts the whole
        // picture.
        sws_scale(sws, src, src_stride, 0, height, dst, dst_stride);
        benchmark::DoNotOptimize(out.data());
    }
};

// Each kernel's output must be the tables' before its time means anything.
bool same_as_tables(benchmark::State& state, const kx_convert_t& ours) {
    kx_convert_t tables(ours.format, ours.bytes_per_pixel, kernel_t::tables);
    tables();
    if (tables.out == ours.out) return true;
    state.SkipWithError("output differs from the tables");
    return false;
}

// range(0): 0 the program's own kernel choice, 1 tables, 2 SSE2, 3 AVX2.
kernel_t kernel_of(benchmark::State& state) {
    switch (state.range(0)) {
        case 1:
            return kernel_t::tables;
        case 2:
            return kernel_t::sse2;
        case 3:
            return kernel_t::avx2;
        default:
            return kx::yuv_rgb_converter::best_kernel();
    }
}

void BM_Convert720p_vs_Libyuv(benchmark::State& state, EBitmapFormat format, int bpp,
                              libyuv_convert_fn reference) {
    const kernel_t kernel = kernel_of(state);
    // Checked before anything runs, since executing instructions the CPU lacks would end the whole
    // program instead of skipping one row.
    if (!kx::yuv_rgb_converter::kernel_available(kernel))
        return state.SkipWithError("kernel not available here");
    kx_convert_t ours(format, bpp, kernel);
    libyuv_convert_t ref(reference, bpp);
    // std::ref keeps the calls on this very object, so ours.out holds the output that is checked
    // next.
    kx::bench::interleaved(state, std::ref(ours), std::ref(ref));
    if (!same_as_tables(state, ours)) return;
    set_pixels(state);
}

void BM_Convert720p_vs_Swscale(benchmark::State& state, EBitmapFormat format, int bpp,
                               AVPixelFormat reference) {
    const kernel_t kernel = kernel_of(state);
    if (!kx::yuv_rgb_converter::kernel_available(kernel))
        return state.SkipWithError("kernel not available here");
    kx_convert_t ours(format, bpp, kernel);
    swscale_convert_t ref(reference, bpp);
    if (ref.sws == nullptr) return state.SkipWithError("no swscale context");
    kx::bench::interleaved(state, std::ref(ours), std::ref(ref));
    if (!same_as_tables(state, ours)) return;
    set_pixels(state);
}

// The snapshot path (a pixel buffer, the conversion, the bitmap's own file image) beside libyuv
// converting into a new buffer of the same size.
void BM_PictureToBitmap_vs_Libyuv(benchmark::State& state) {
    bool ok = true;
    auto ours = [&] {
        kx::bitmap_t bmp;
        // Once a conversion has failed, ok stays false and the short circuit skips all later ones;
        // the failure is reported after the loop.
        ok = ok && kx::picture_to_bitmap(frame().picture, BITMAP_FORMAT_RGB32, bmp) == 0;
        benchmark::DoNotOptimize(bmp.image_data(nullptr));
    };
    auto ref = [] {
        frame_t& f = frame();
        // Allocated anew on each call, as the bitmap on the other side is, and the vector also
        // zeroes its 3,686,400 bytes before libyuv fills them.
        std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
        libyuv::I420ToARGB(f.y.data(), y_stride, f.u.data(), uv_stride, f.v.data(), uv_stride,
                           out.data(), width * 4, width, height);
        benchmark::DoNotOptimize(out.data());
    };
    kx::bench::interleaved(state, ours, ref);
    if (!ok) return state.SkipWithError("conversion failed");
    set_pixels(state);
}

// ---- GL: one 720p frame per iteration, finished (glFinish) before the next.

std::unique_ptr<kx::gl_context_t>& gl_view() {
    // Creation is tried once; if it yields null, later calls return the same null, so callers must
    // test the pointer.
    static std::unique_ptr<kx::gl_context_t> ctx = kx::gl_context_t::create(width, height);
    return ctx;
}

// The least a GLES2 YUV draw must do: replace three luminance textures and draw one quad.
GLuint bare_program() {
    static const char* vs =
        "attribute vec4 p; attribute vec2 t; varying vec2 tc;"
        "void main() { gl_Position = p; tc = t; }";
    // A luminance texture delivers its sample in r. Chroma is shifted by 0.5 to be signed; with
    // both at 0 the three colour channels all equal y, which is grey.
    static const char* fs =
        "precision mediump float; varying vec2 tc;"
        "uniform sampler2D Y; uniform sampler2D U; uniform sampler2D V;"
        "void main() { float y = texture2D(Y, tc).r; float u = texture2D(U, tc).r - 0.5;"
        "float v = texture2D(V, tc).r - 0.5;"
        "gl_FragColor = vec4(y + 1.13983 * v, y - 0.39465 * u - 0.58060 * v, y + 2.03211 * u, "
        "1.0); }";
    auto shader = [](GLenum kind, const char* src) {
        GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &src, nullptr);
        glCompileShader(s);
        return s;
    };
    GLuint prog = glCreateProgram();
    glAttachShader(prog, shader(GL_VERTEX_SHADER, vs));
    glAttachShader(prog, shader(GL_FRAGMENT_SHADER, fs));
    // Attribute locations take effect only at the next link, so they are bound before
    // glLinkProgram. The draw relies on 0 for positions and 1 for texture coordinates.
    glBindAttribLocation(prog, 0, "p");
    glBindAttribLocation(prog, 1, "t");
    glLinkProgram(prog);
    return prog;
}

// Needs a current GL context when it is built, called and destroyed, because each of these issues
// GL calls.
struct bare_gl_t {
    GLuint prog = 0;
    GLuint tex[3] = {};

    bare_gl_t() {
        frame_t& f = frame();
        prog = bare_program();
        glGenTextures(3, tex);
        const uint8_t* planes[3] = {f.y.data(), f.u.data(), f.v.data()};
        for (int i = 0; i < 3; ++i) {
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            // Allocates the storage that later draws only refill. The texture is as wide as the
            // stride, padding included, because plain GLES2 cannot skip bytes at the end of a row.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, widths[i], rows[i], 0, GL_LUMINANCE,
                         GL_UNSIGNED_BYTE, planes[i]);
            // The default minifying filter wants mipmaps, which are never made here, and GLES2
            // samples textures whose sides are not powers of two, such as 1344 by 720, only with
            // clamped edges. Without these settings the textures would be incomplete and read as
            // black.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
    }
    ~bare_gl_t() {
        glDeleteTextures(3, tex);
        glDeleteProgram(prog);
    }
    bare_gl_t(const bare_gl_t&) = delete;
    bare_gl_t& operator=(const bare_gl_t&) = delete;

    static constexpr int widths[3] = {y_stride, uv_stride, uv_stride};
    static constexpr int rows[3] = {height, height / 2, height / 2};

    void operator()() {
        frame_t& f = frame();
        const uint8_t* planes[3] = {f.y.data(), f.u.data(), f.v.data()};
        const char* names[3] = {"Y", "U", "V"};
        glUseProgram(prog);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        for (int i = 0; i < 3; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, widths[i], rows[i], GL_LUMINANCE,
                            GL_UNSIGNED_BYTE, planes[i]);
            // Points the sampler at texture unit i. The value goes to the program in use, so
            // glUseProgram has to come first.
            glUniform1i(glGetUniformLocation(prog, names[i]), i);
        }
        // 1280 / 1344 is about 0.952, so the quad samples only the visible part of each row and
        // leaves out the padding.
        const GLfloat crop = static_cast<GLfloat>(width) / y_stride;
        const GLfloat pos[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        // The first uploaded row, the top of the picture, lies at t = 0, so the lower corners of
        // the quad take t = 1 to show it upright.
        const GLfloat tc[] = {0, 1, crop, 1, 0, 0, crop, 0};
        glViewport(0, 0, width, height);
        glClear(GL_COLOR_BUFFER_BIT);
        // pos and tc are read from client memory when glDrawArrays runs, so they must live until
        // then, and no buffer may be bound to GL_ARRAY_BUFFER, or the pointers would count as
        // offsets into it.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, pos);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, tc);
        glEnableVertexAttribArray(1);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
    }
};

// One 720p frame per call, finished (glFinish) before the next; the renderer's draw beside the
// bare upload-and-draw of the same planes, in wall time.
// Argument: 0 the renderer copies the planes (gl_renderer_set_frame), 1 it refers to them.
void BM_GlDraw720p_vs_BareGl(benchmark::State& state) {
    auto& ctx = gl_view();
    // The context must be current before the renderer is set up and bare creates its textures.
    // Returning here leaves nothing to release.
    if (!ctx || !ctx->make_current()) return state.SkipWithError("no GL context");
    frame_t& f = frame();
    gl_renderer_init();
    gl_renderer_set_viewport(width, height);
    bare_gl_t bare;
    // Both functions take the same arguments, so one pointer serves either mode. When the renderer
    // only refers to the planes, they stay valid because frame() is static.
    const auto hold = state.range(0) == 0 ? &gl_renderer_set_frame : &gl_renderer_refer_frame;
    auto ours = [&] {
        hold(f.y.data(), f.u.data(), f.v.data(), y_stride, uv_stride, uv_stride, width, height);
        gl_renderer_draw();
        glFinish();
    };
    // Wall time is used because waiting in glFinish for the GPU need not show up as CPU time of
    // this thread.
    kx::bench::interleaved(state, ours, std::ref(bare), kx::bench::ratio_clock::wall);
    gl_renderer_release();
    // Items are whole frames here, not pixels as in the conversion rows.
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// 32 bits per pixel: bytes blue, green, red, 0 in all three (libyuv's ARGB, FFmpeg's BGR0).
// Argument: 0 the program's kernel choice, 1 the tables, 2 SSE2, 3 AVX2.
BENCHMARK_CAPTURE(BM_Convert720p_vs_Libyuv, rgb32, BITMAP_FORMAT_RGB32, 4, &libyuv::I420ToARGB)
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// The 2 is the bytes per pixel that size the buffers and row strides of both sides, so it has to
// agree with both format arguments.
BENCHMARK_CAPTURE(BM_Convert720p_vs_Swscale, rgb565, BITMAP_FORMAT_RGB565, 2, AV_PIX_FMT_RGB565LE)
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// Only the program's own kernel choice runs here, as the row above already takes each RGB565
// kernel through the comparison with the tables.
BENCHMARK_CAPTURE(BM_Convert720p_vs_Libyuv, rgb565, BITMAP_FORMAT_RGB565, 2, &libyuv::I420ToRGB565)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureToBitmap_vs_Libyuv)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlDraw720p_vs_BareGl)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
