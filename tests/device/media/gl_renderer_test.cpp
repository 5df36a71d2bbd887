#include "media/gl_renderer.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gl_context.h"
#include "picture_test_support.h"
#include "runtime/log.h"

// Counts program links and texture parameter calls: the test binary is linked with
// --wrap=glLinkProgram and --wrap=glTexParameteri.
extern "C" {
void __real_glLinkProgram(GLuint program);
static int link_count = 0;
void __wrap_glLinkProgram(GLuint program) {
    ++link_count;
    __real_glLinkProgram(program);
}
void __real_glTexParameteri(GLenum target, GLenum name, GLint value);
static int tex_parameter_count = 0;
void __wrap_glTexParameteri(GLenum target, GLenum name, GLint value) {
    ++tex_parameter_count;
    __real_glTexParameteri(target, name, value);
}
}

namespace kx {
namespace {

// Mesa's software rasteriser draws on the calling thread: tests stay light on small machines,
// and the thread sanitizer never sees the driver's own (uninstrumented) worker threads.
const bool single_threaded_gl = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();

using test::planes_t;

// What the renderer should show at pixel (x, y) of a view_w x view_h viewport (y from the top):
// GL's bilinear sampling of each plane at the crop the renderer sets, through the shader's
// colour matrix, rounded to 8 bits.
std::array<int, 3> expected_rgb(const planes_t& p, int view_w, int view_h, int x, int y) {
    const double tcx = (x + 0.5) / view_w, tcy = (y + 0.5) / view_h;
    auto sample = [](const std::vector<uint8_t>& data, int stride, int rows, double s, double t) {
        auto texel = [&](int i, int j) {
            i = std::clamp(i, 0, stride - 1);
            j = std::clamp(j, 0, rows - 1);
            return data[static_cast<size_t>(j) * stride + i] / 255.0;
        };
        const double fs = s - 0.5, ft = t - 0.5;
        const int i0 = static_cast<int>(std::floor(fs)), j0 = static_cast<int>(std::floor(ft));
        const double a = fs - i0, b = ft - j0;
        return (1 - a) * (1 - b) * texel(i0, j0) + a * (1 - b) * texel(i0 + 1, j0) +
               (1 - a) * b * texel(i0, j0 + 1) + a * b * texel(i0 + 1, j0 + 1);
    };
    const int w = p.width, h = p.height;
    const double luma = sample(p.y, p.y_stride, h, std::min(tcx * w, w - 0.5), tcy * h);
    auto chroma = [&](const std::vector<uint8_t>& data, int stride) {
        const int columns = std::min((w + 1) / 2, stride);
        return sample(data, stride, h / 2, std::min(tcx * w / 2.0, columns - 0.5),
                      tcy * (h / 2.0)) -
               0.5;
    };
    const double u = chroma(p.u, p.u_stride), v = chroma(p.v, p.v_stride);
    auto to8 = [](double c) {
        return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
    };
    return {to8(luma + 1.13983 * v), to8(luma - 0.39465 * u - 0.58060 * v),
            to8(luma + 2.03211 * u)};
}

planes_t test_picture(int w, int h, int ys, int us, int vs) {
    // Padding holds extreme values, so a visible padding column would stand out.
    planes_t p(w, h, ys, us, vs, 0xFF);
    p.fill([&](int r, int c) { return static_cast<uint8_t>(16 + (c * 200 / w + r * 30 / h)); },
           [&](int r, int c) { return static_cast<uint8_t>(r * 4 < h ? 60 : 190 - c); },
           [&](int r, int c) { return static_cast<uint8_t>(c * 4 < w ? 200 : 90 + r); });
    return p;
}

class GlRenderer : public ::testing::Test {
protected:
    void open_view(int w, int h) {
        std::string error;
        context_ = gl_context_t::create(w, h, gl_context_t::target_t::pbuffer, &error);
        ASSERT_TRUE(context_) << error;
        gl_renderer_init();
        gl_renderer_set_viewport(w, h);
    }

    void TearDown() override {
        if (context_) gl_renderer_release();
    }

    bool show(const planes_t& p) {
        return gl_renderer_set_frame(p.y.data(), p.u.data(), p.v.data(), p.y_stride, p.u_stride,
                                     p.v_stride, p.width, p.height);
    }

    // Shows the picture, draws it and checks what was drawn.
    void draw_and_check(const planes_t& p) {
        ASSERT_TRUE(show(p));
        ASSERT_TRUE(gl_renderer_draw());
        expect_matches(p, context_->read_rgba());
    }

    // Every pixel within +-2 of what the shader's formula gives.
    void expect_matches(const planes_t& p, const std::vector<uint8_t>& rgba) {
        const int vw = context_->width(), vh = context_->height();
        int bad = 0;
        for (int y = 0; y < vh; ++y)
            for (int x = 0; x < vw; ++x) {
                const auto want = expected_rgb(p, vw, vh, x, y);
                const uint8_t* got = &rgba[(static_cast<size_t>(y) * vw + x) * 4];
                for (int ch = 0; ch < 3; ++ch)
                    if (std::abs(got[ch] - want[ch]) > 2 && bad++ < 10)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": got "
                                      << int(got[ch]) << ", want " << want[ch];
                if (got[3] != 255 && bad++ < 10) ADD_FAILURE() << "alpha at " << x << "," << y;
            }
        EXPECT_EQ(bad, 0);
    }

    std::unique_ptr<gl_context_t> context_;
};

TEST_F(GlRenderer, DrawBeforeAnyFramePrintsAndDrawsNothing) {
    open_view(16, 8);
    glClearColor(0.f, 1.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    {
        kx::log_capture log;
        EXPECT_FALSE(gl_renderer_draw());
        EXPECT_EQ(log.text(), "YUV data unavailable.\n");
    }
    const auto rgba = context_->read_rgba();
    for (size_t i = 0; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i + 1], 255) << i;
}

// A picture with padded strides (each plane its own) fills the viewport exactly: every pixel
// is within +-2 of the shader's formula and no padding shows, on the first draw and after.
TEST_F(GlRenderer, KnownPictureMatchesTheShaderFormulaOnEveryDraw) {
    open_view(64, 32);
    const planes_t p = test_picture(64, 32, 80, 40, 48);
    ASSERT_TRUE(show(p));
    std::vector<uint8_t> first;
    for (int draw = 0; draw < 3; ++draw) {
        SCOPED_TRACE(draw);
        {
            kx::log_capture log;
            ASSERT_TRUE(gl_renderer_draw());
            EXPECT_EQ(log.text(), "");  // no GL errors
        }
        const auto rgba = context_->read_rgba();
        expect_matches(p, rgba);
        if (draw == 0)
            first = rgba;
        else
            EXPECT_EQ(rgba, first) << "the crop moved between draws";
    }
}

TEST_F(GlRenderer, ProgramIsLinkedOnce) {
    link_count = 0;
    open_view(16, 8);
    EXPECT_EQ(link_count, 1);
    const planes_t p = test_picture(16, 8, 32, 16, 16);
    ASSERT_TRUE(show(p));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(gl_renderer_draw());
    EXPECT_EQ(link_count, 1);
}

// Sampling parameters are set when the textures are made, never again per draw.
TEST_F(GlRenderer, TextureParametersAreSetOnce) {
    tex_parameter_count = 0;
    open_view(16, 8);
    const int at_init = tex_parameter_count;
    EXPECT_EQ(at_init, 12);  // filters and wraps of three textures
    const planes_t p = test_picture(16, 8, 32, 16, 16);
    ASSERT_TRUE(show(p));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(gl_renderer_draw());
    EXPECT_EQ(tex_parameter_count, at_init);
    expect_matches(p, context_->read_rgba());
}

// A referred picture is drawn from the caller's planes as they are at the draw; copying again
// afterwards keeps a picture the caller may then change.
TEST_F(GlRenderer, ReferredPlanesAreDrawnWithoutACopy) {
    open_view(32, 16);
    planes_t p = test_picture(32, 16, 40, 24, 16);
    ASSERT_TRUE(gl_renderer_refer_frame(p.y.data(), p.u.data(), p.v.data(), p.y_stride, p.u_stride,
                                        p.v_stride, p.width, p.height));
    for (auto& s : p.y) s = static_cast<uint8_t>(255 - s);  // after the refer, before the draw
    ASSERT_TRUE(gl_renderer_draw());
    expect_matches(p, context_->read_rgba());

    const planes_t shown = p;
    ASSERT_TRUE(show(p));
    for (auto& s : p.y) s = 0;
    ASSERT_TRUE(gl_renderer_draw());
    expect_matches(shown, context_->read_rgba());
    EXPECT_FALSE(gl_renderer_refer_frame(nullptr, p.u.data(), p.v.data(), 40, 24, 16, 32, 16));
}

// Stretched over a larger view, the picture's last column reaches the right edge and the
// stride padding (white luma, extreme chroma) never bleeds in.
TEST_F(GlRenderer, ScaledViewNeverShowsThePadding) {
    open_view(150, 70);
    const planes_t p = test_picture(64, 32, 96, 64, 40);
    draw_and_check(p);
}

// Strides that are not multiples of 4: each plane is uploaded with an unpack alignment that
// fits its stride, so rows do not shear.
TEST_F(GlRenderer, OddStridesUseAFittingUnpackAlignment) {
    open_view(6, 4);
    planes_t p(6, 4, 7, 3, 5, 0xFF);
    p.fill([](int r, int c) { return static_cast<uint8_t>(30 + r * 50 + c * 5); },
           [](int r, int) { return static_cast<uint8_t>(r == 0 ? 70 : 180); },
           [](int r, int) { return static_cast<uint8_t>(r == 0 ? 160 : 100); });
    draw_and_check(p);
}

TEST_F(GlRenderer, OddWidthAndHeight) {
    open_view(7, 5);
    const planes_t p = test_picture(7, 5, 9, 4, 6);
    draw_and_check(p);
}

// The buffers follow the picture: a new picture of the same layout replaces the old one's
// contents, a change of any stride takes a new layout.
TEST_F(GlRenderer, NewPicturesAndNewStrides) {
    open_view(32, 16);
    planes_t a = test_picture(32, 16, 32, 16, 16);
    draw_and_check(a);

    planes_t b = a;
    for (auto& s : b.y) s = static_cast<uint8_t>(255 - s);
    draw_and_check(b);

    const planes_t c = test_picture(32, 16, 32, 16, 24);  // only the V stride changes
    draw_and_check(c);
}

TEST_F(GlRenderer, BadFramesAreRefusedAndThePreviousPictureStays) {
    open_view(16, 8);
    const planes_t p = test_picture(16, 8, 16, 8, 8);
    ASSERT_TRUE(show(p));
    const uint8_t* y = p.y.data();
    const uint8_t* u = p.u.data();
    const uint8_t* v = p.v.data();
    EXPECT_FALSE(gl_renderer_set_frame(nullptr, u, v, 16, 8, 8, 16, 8));
    EXPECT_FALSE(gl_renderer_set_frame(y, u, nullptr, 16, 8, 8, 16, 8));
    EXPECT_FALSE(gl_renderer_set_frame(y, u, v, 15, 8, 8, 16, 8));  // stride shorter than a row
    EXPECT_FALSE(gl_renderer_set_frame(y, u, v, 16, 7, 8, 16, 8));
    EXPECT_FALSE(gl_renderer_set_frame(y, u, v, 16, 8, 8, 1, 8));  // too small for 4:2:0
    EXPECT_FALSE(gl_renderer_set_frame(y, u, v, 16, 8, 8, 16, -8));
    EXPECT_FALSE(gl_renderer_set_frame(y, u, v, 0x40000000, 8, 8, 16, 8));  // past 2 GiB
    ASSERT_TRUE(gl_renderer_draw());
    expect_matches(p, context_->read_rgba());
}

TEST_F(GlRenderer, GlErrorsArePrintedWithTheCall) {
    open_view(16, 8);
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // A Y stride wider than any texture: the upload fails and says so.
    const int stride = max_size + 2;
    std::vector<uint8_t> y(static_cast<size_t>(stride) * 2, 100), u(8, 128), v(8, 128);
    ASSERT_TRUE(gl_renderer_set_frame(y.data(), u.data(), v.data(), stride, 4, 4, 8, 2));
    kx::log_capture log;
    gl_renderer_draw();
    const std::string out = log.text();
    EXPECT_NE(out.find("error::after glTexImage2D() glError (0x501)\n"), std::string::npos) << out;
}

TEST_F(GlRenderer, DrawsIntoAFramebufferTargetToo) {
    std::string error;
    context_ = gl_context_t::create(24, 12, gl_context_t::target_t::framebuffer, &error);
    ASSERT_TRUE(context_) << error;
    ASSERT_EQ(context_->target(), gl_context_t::target_t::framebuffer);
    gl_renderer_init();
    gl_renderer_set_viewport(24, 12);
    const planes_t p = test_picture(24, 12, 32, 16, 16);
    draw_and_check(p);
}

}  // namespace
}  // namespace kx
