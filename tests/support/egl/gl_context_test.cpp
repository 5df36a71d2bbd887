#include "gl_context.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace kx {

void PrintTo(gl_context_t::target_t t, std::ostream* os) {
    *os << (t == gl_context_t::target_t::pbuffer ? "pbuffer" : "framebuffer");
}

namespace {

// Mesa's software rasteriser draws on the calling thread: tests stay light on small machines,
// and the thread sanitizer never sees the driver's own (uninstrumented) worker threads.
const bool single_threaded_gl = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();

using target_t = gl_context_t::target_t;

// Clears the top half red and the bottom half blue; read_rgba gives the top row first.
void draw_halves(const gl_context_t& ctx) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.f, 0.f, 1.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, ctx.height() / 2, ctx.width(), ctx.height() - ctx.height() / 2);
    glClearColor(1.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

void expect_halves(const gl_context_t& ctx) {
    const auto rgba = ctx.read_rgba();
    ASSERT_EQ(rgba.size(), static_cast<size_t>(ctx.width()) * ctx.height() * 4);
    const size_t row = static_cast<size_t>(ctx.width()) * 4;
    const uint8_t* top = rgba.data();
    const uint8_t* bottom = rgba.data() + (ctx.height() - 1) * row;
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[2], 0);
    EXPECT_EQ(bottom[0], 0);
    EXPECT_EQ(bottom[2], 255);
    EXPECT_EQ(top[3], 255);
}

class GlContextTargets : public ::testing::TestWithParam<target_t> {};

TEST_P(GlContextTargets, DrawsAndReadsBackTopRowFirst) {
    std::string error;
    auto ctx = gl_context_t::create(33, 17, GetParam(), &error);
    ASSERT_TRUE(ctx) << error;
    EXPECT_EQ(ctx->target(), GetParam());
    EXPECT_EQ(ctx->width(), 33);
    EXPECT_EQ(ctx->height(), 17);
    EXPECT_FALSE(ctx->renderer().empty());
    draw_halves(*ctx);
    expect_halves(*ctx);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 33);
    EXPECT_EQ(viewport[3], 17);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Targets, GlContextTargets,
                         ::testing::Values(target_t::pbuffer, target_t::framebuffer),
                         [](const auto& info) {
                             return info.param == target_t::pbuffer ? "pbuffer" : "framebuffer";
                         });

TEST(GlContext, RefusesAnEmptySurface) {
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-1, 4}}) {
        std::string error;
        EXPECT_FALSE(gl_context_t::create(w, h, target_t::pbuffer, &error));
        EXPECT_FALSE(error.empty());
    }
}

// Two contexts share the display; each keeps its own pixels, and the display stays usable
// after one of them is gone.
TEST(GlContext, TwoContextsAndSwitchingBetweenThem) {
    auto a = gl_context_t::create(8, 8);
    auto b = gl_context_t::create(8, 8, target_t::framebuffer);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->make_current());
    glClearColor(0.f, 1.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(b->make_current());
    draw_halves(*b);
    ASSERT_TRUE(a->make_current());
    EXPECT_EQ(a->read_rgba()[1], 255);
    ASSERT_TRUE(b->make_current());
    expect_halves(*b);
    a.reset();
    ASSERT_TRUE(b->make_current());
    expect_halves(*b);
    b.reset();
    auto c = gl_context_t::create(4, 4);
    ASSERT_TRUE(c);
    draw_halves(*c);
    expect_halves(*c);
}

// A context moves between threads: released on one, made current on another.
TEST(GlContext, UsableFromAnotherThread) {
    auto ctx = gl_context_t::create(8, 8);
    ASSERT_TRUE(ctx);
    ctx->done_current();
    bool ok = false;
    std::thread worker([&] {
        if (!ctx->make_current()) return;
        draw_halves(*ctx);
        const auto rgba = ctx->read_rgba();
        ok = rgba[0] == 255 && rgba[rgba.size() - 2] == 255;
        ctx->done_current();
    });
    worker.join();
    EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace kx
