// YUV 4:2:0 to 32-bit and RGB565 conversion of a 720p picture beside libyuv and libswscale, the
// whole picture-to-bitmap path, and the GL renderer's draw of a 720p frame beside a bare GL
// upload-and-draw of the same planes.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <vector>

#include "media/bitmap.h"
#include "media/gl_renderer.h"
#include "media/picture_bitmap.h"
#include "media/yuv.h"
#include "platform/gl_context.h"

namespace {

constexpr int width = 1280, height = 720;
constexpr int y_stride = 1280 + 64, uv_stride = 640 + 32;  // padded like a decoder's planes

struct frame_t {
    std::vector<uint8_t> y, u, v;
    kx::yuv_t picture;

    frame_t()
        : y(static_cast<size_t>(y_stride) * height),
          u(static_cast<size_t>(uv_stride) * height / 2),
          v(static_cast<size_t>(uv_stride) * height / 2) {
        uint32_t seed = 12345;
        auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16); };
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                y[static_cast<size_t>(r) * y_stride + c] = static_cast<uint8_t>((r + c) / 8 + (next() & 15));
        for (auto* p : {&u, &v})
            for (auto& s : *p) s = static_cast<uint8_t>(96 + (next() & 63));
        picture.refer_data(width, height, y_stride, uv_stride, uv_stride, y.data(), u.data(), v.data());
    }
};

frame_t& frame() {
    static frame_t f;
    return f;
}

void set_pixels(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
}

// The table-driven conversion of this system, for a bitmap format.
void BM_Kx(benchmark::State& state, EBitmapFormat format, int bytes_per_pixel) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * bytes_per_pixel);
    for (auto _ : state) {
        frame().picture.yuv2rgb(out.data(), width * bytes_per_pixel, format, false);
        benchmark::DoNotOptimize(out.data());
    }
    set_pixels(state);
}

using libyuv_convert_fn = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int,
                                  uint8_t*, int, int, int);

void BM_Libyuv(benchmark::State& state, libyuv_convert_fn convert, int bytes_per_pixel) {
    frame_t& f = frame();
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * bytes_per_pixel);
    for (auto _ : state) {
        convert(f.y.data(), y_stride, f.u.data(), uv_stride, f.v.data(), uv_stride, out.data(),
                width * bytes_per_pixel, width, height);
        benchmark::DoNotOptimize(out.data());
    }
    set_pixels(state);
}

void BM_Swscale(benchmark::State& state, AVPixelFormat format, int bytes_per_pixel) {
    frame_t& f = frame();
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, format,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws == nullptr) return state.SkipWithError("no swscale context");
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * bytes_per_pixel);
    const uint8_t* src[3] = {f.y.data(), f.u.data(), f.v.data()};
    const int src_stride[3] = {y_stride, uv_stride, uv_stride};
    uint8_t* dst[1] = {out.data()};
    const int dst_stride[1] = {width * bytes_per_pixel};
    for (auto _ : state) {
        sws_scale(sws, src, src_stride, 0, height, dst, dst_stride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
    set_pixels(state);
}

// The snapshot path: a zeroed pixel buffer, the conversion, the bitmap's own file image.
void BM_PictureToBitmap_Kx(benchmark::State& state) {
    for (auto _ : state) {
        kx::bitmap_t bmp;
        if (kx::picture_to_bitmap(frame().picture, BITMAP_FORMAT_RGB32, bmp) != 0)
            return state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(bmp.image_data(nullptr));
    }
    set_pixels(state);
}

// ---- GL: one 720p frame per iteration, finished (glFinish) before the next.

std::unique_ptr<kx::gl_context_t>& gl_view() {
    static std::unique_ptr<kx::gl_context_t> ctx = kx::gl_context_t::create(width, height);
    return ctx;
}

void BM_GlDraw720p_Renderer(benchmark::State& state) {
    auto& ctx = gl_view();
    if (!ctx || !ctx->make_current()) return state.SkipWithError("no GL context");
    frame_t& f = frame();
    gl_renderer_init();
    gl_renderer_set_viewport(width, height);
    for (auto _ : state) {
        gl_renderer_set_frame(f.y.data(), f.u.data(), f.v.data(), y_stride, uv_stride, uv_stride,
                              width, height);
        gl_renderer_draw();
    }
    gl_renderer_release();
    state.SetItemsProcessed(state.iterations());
}

// The least a GLES2 YUV draw must do: replace three luminance textures and draw one quad.
GLuint bare_program() {
    static const char* vs =
        "attribute vec4 p; attribute vec2 t; varying vec2 tc;"
        "void main() { gl_Position = p; tc = t; }";
    static const char* fs =
        "precision mediump float; varying vec2 tc;"
        "uniform sampler2D Y; uniform sampler2D U; uniform sampler2D V;"
        "void main() { float y = texture2D(Y, tc).r; float u = texture2D(U, tc).r - 0.5;"
        "float v = texture2D(V, tc).r - 0.5;"
        "gl_FragColor = vec4(y + 1.13983 * v, y - 0.39465 * u - 0.58060 * v, y + 2.03211 * u, 1.0); }";
    auto shader = [](GLenum kind, const char* src) {
        GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &src, nullptr);
        glCompileShader(s);
        return s;
    };
    GLuint prog = glCreateProgram();
    glAttachShader(prog, shader(GL_VERTEX_SHADER, vs));
    glAttachShader(prog, shader(GL_FRAGMENT_SHADER, fs));
    glBindAttribLocation(prog, 0, "p");
    glBindAttribLocation(prog, 1, "t");
    glLinkProgram(prog);
    return prog;
}

void BM_GlDraw720p_BareGl(benchmark::State& state) {
    auto& ctx = gl_view();
    if (!ctx || !ctx->make_current()) return state.SkipWithError("no GL context");
    frame_t& f = frame();
    GLuint prog = bare_program();
    glUseProgram(prog);
    GLuint tex[3];
    glGenTextures(3, tex);
    const uint8_t* planes[3] = {f.y.data(), f.u.data(), f.v.data()};
    const int widths[3] = {y_stride, uv_stride, uv_stride};
    const int rows[3] = {height, height / 2, height / 2};
    const char* names[3] = {"Y", "U", "V"};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, tex[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, widths[i], rows[i], 0, GL_LUMINANCE,
                     GL_UNSIGNED_BYTE, planes[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glUniform1i(glGetUniformLocation(prog, names[i]), i);
    }
    const GLfloat crop = static_cast<GLfloat>(width) / y_stride;
    const GLfloat pos[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    const GLfloat tc[] = {0, 1, crop, 1, 0, 0, crop, 0};
    glViewport(0, 0, width, height);
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, widths[i], rows[i], GL_LUMINANCE,
                            GL_UNSIGNED_BYTE, planes[i]);
        }
        glClear(GL_COLOR_BUFFER_BIT);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, pos);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, tc);
        glEnableVertexAttribArray(1);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
    }
    glDeleteTextures(3, tex);
    glDeleteProgram(prog);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// 32 bits per pixel: bytes blue, green, red, 0 in all three (libyuv's ARGB, FFmpeg's BGR0).
BENCHMARK_CAPTURE(BM_Kx, rgb32, BITMAP_FORMAT_RGB32, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Libyuv, rgb32, &libyuv::I420ToARGB, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Swscale, rgb32, AV_PIX_FMT_BGR0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Kx, rgb565, BITMAP_FORMAT_RGB565, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Libyuv, rgb565, &libyuv::I420ToRGB565, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Swscale, rgb565, AV_PIX_FMT_RGB565LE, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureToBitmap_Kx)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlDraw720p_Renderer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlDraw720p_BareGl)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
