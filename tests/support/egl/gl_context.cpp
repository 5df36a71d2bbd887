/*
 * Builds an off-screen OpenGL ES 2 context in stages: shared display, config, context, optional
 * surface, then GL objects. Each handle is stored in impl_t as soon as it exists, so a stage that
 * fails simply returns and impl_t's destructor releases what was made before it. The display is
 * the one piece of state shared between contexts. Drawing and reading back act on whichever
 * context is current on the calling thread, so a caller juggling several must switch with
 * make_current first.
 */
#include "gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstring>
#include <mutex>

namespace kx {
namespace {

// The surfaceless display, initialised on first use and kept for the life of the process: the
// driver stays loaded, so contexts made later start quickly.
class egl_display_t {
public:
    // The mutex makes first use from several threads initialise the display once. A failed attempt
    // stores nothing, so the next call tries again; `error` is written only when an attempt fails.
    static std::shared_ptr<egl_display_t> acquire(std::string& error) {
        static std::mutex lock;
        static std::shared_ptr<egl_display_t> display;
        std::lock_guard<std::mutex> guard(lock);
        if (!display) {
            EGLDisplay d = open_display(error);
            if (d != EGL_NO_DISPLAY) display.reset(new egl_display_t(d));
        }
        return display;
    }

    EGLDisplay get() const { return display_; }

private:
    explicit egl_display_t(EGLDisplay d) : display_(d) {}

    static EGLDisplay open_display(std::string& error) {
        // Asking with EGL_NO_DISPLAY lists the client extensions, known before a display exists.
        // The answer is null where EGL has no such list, hence the null test ahead of strstr.
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (client == nullptr || std::strstr(client, "EGL_MESA_platform_surfaceless") == nullptr) {
            error = "EGL has no surfaceless platform";
            return EGL_NO_DISPLAY;
        }
        auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (get_display == nullptr) {
            error = "eglGetPlatformDisplayEXT is missing";
            return EGL_NO_DISPLAY;
        }
        EGLDisplay d = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (d == EGL_NO_DISPLAY || eglInitialize(d, &major, &minor) != EGL_TRUE) {
            error = "cannot initialise the surfaceless EGL display";
            return EGL_NO_DISPLAY;
        }
        return d;
    }

    EGLDisplay display_;
};

// For the framebuffer target the surface mask is 0, which rules out no config, and no depth is
// requested because make_framebuffer brings its own depth buffer. The sizes are minimums, not
// exact matches.
bool choose_config(EGLDisplay d, bool pbuffer, EGLConfig& out) {
    const EGLint attribs[] = {EGL_SURFACE_TYPE,
                              pbuffer ? EGL_PBUFFER_BIT : 0,
                              EGL_RENDERABLE_TYPE,
                              EGL_OPENGL_ES2_BIT,
                              EGL_RED_SIZE,
                              8,
                              EGL_GREEN_SIZE,
                              8,
                              EGL_BLUE_SIZE,
                              8,
                              EGL_ALPHA_SIZE,
                              8,
                              EGL_DEPTH_SIZE,
                              pbuffer ? 16 : 0,
                              EGL_NONE};
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, so the count has to be checked before
    // `out` is used.
    return eglChooseConfig(d, attribs, &out, 1, &count) == EGL_TRUE && count > 0;
}

}  // namespace

struct gl_context_t::impl_t {
    std::shared_ptr<egl_display_t> display;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    // Framebuffer target only.
    GLuint framebuffer = 0;
    GLuint colour = 0;
    GLuint depth = 0;

    // Needs the context current. It leaves the framebuffer bound, so drawing that follows lands in
    // it without further setup.
    bool make_framebuffer(int w, int h) {
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The default minifying filter expects mipmaps, and this texture has a single level;
        // without a plain filter it could not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        // Without a surface the first viewport is empty; cover the framebuffer as a surface would.
        glViewport(0, 0, w, h);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    // The context is the first handle create() makes, so without one there is nothing to release.
    // GL names can be deleted only while their context is current, so destroying a framebuffer
    // target replaces whatever context the thread had, then leaves it with none.
    ~impl_t() {
        if (context == EGL_NO_CONTEXT) return;
        EGLDisplay d = display->get();
        if (framebuffer != 0 && eglMakeCurrent(d, surface, surface, context) == EGL_TRUE) {
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteTextures(1, &colour);
            glDeleteRenderbuffers(1, &depth);
        }
        // A context that is still current is only marked for destruction, so it is released from
        // this thread first.
        if (eglGetCurrentContext() == context)
            eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (surface != EGL_NO_SURFACE) eglDestroySurface(d, surface);
        eglDestroyContext(d, context);
    }
};

std::unique_ptr<gl_context_t> gl_context_t::create(int width, int height, target_t prefer,
                                                   std::string* error) {
    std::string why;
    // A reason left in `why` by the display wins over the general one passed in; later stages
    // leave `why` empty, so theirs is reported.
    auto fail = [&](const char* reason) -> std::unique_ptr<gl_context_t> {
        if (error != nullptr) *error = why.empty() ? reason : why;
        return nullptr;
    };
    if (width <= 0 || height <= 0) return fail("the surface needs a positive size");

    auto impl = std::make_unique<impl_t>();
    impl->display = egl_display_t::acquire(why);
    if (!impl->display) return fail("no display");
    EGLDisplay d = impl->display->get();
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return fail("cannot bind OpenGL ES");

    EGLConfig config = nullptr;
    target_t target = prefer;
    // Only a missing config triggers the fallback: the changed target makes the next test choose
    // again with the looser attributes. A pbuffer that fails to be created later is an error, not
    // a reason to fall back.
    if (target == target_t::pbuffer && !choose_config(d, true, config))
        target = target_t::framebuffer;
    if (target == target_t::framebuffer && !choose_config(d, false, config))
        return fail("no OpenGL ES 2 config");

    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    impl->context = eglCreateContext(d, config, EGL_NO_CONTEXT, context_attribs);
    if (impl->context == EGL_NO_CONTEXT) return fail("cannot create an OpenGL ES 2 context");

    if (target == target_t::pbuffer) {
        const EGLint surface_attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        impl->surface = eglCreatePbufferSurface(d, config, surface_attribs);
        if (impl->surface == EGL_NO_SURFACE) return fail("cannot create the pbuffer");
    }
    // For the framebuffer target both surfaces are EGL_NO_SURFACE, so the driver must accept a
    // context without one. This has to come before make_framebuffer, whose GL calls need a current
    // context; on success the new context stays current for the caller.
    if (eglMakeCurrent(d, impl->surface, impl->surface, impl->context) != EGL_TRUE)
        return fail("cannot make the context current");
    if (target == target_t::framebuffer && !impl->make_framebuffer(width, height))
        return fail("incomplete framebuffer");

    std::unique_ptr<gl_context_t> ctx(new gl_context_t());
    ctx->impl_ = std::move(impl);
    ctx->width_ = width;
    ctx->height_ = height;
    ctx->target_ = target;
    return ctx;
}

// Defined here because deleting impl_ needs the complete impl_t, which the header only declares.
gl_context_t::~gl_context_t() = default;

bool gl_context_t::make_current() {
    EGLDisplay d = impl_->display->get();
    if (eglMakeCurrent(d, impl_->surface, impl_->surface, impl_->context) != EGL_TRUE) return false;
    // Undoes any other framebuffer binding made in this context; the viewport is left as it was.
    if (impl_->framebuffer != 0) glBindFramebuffer(GL_FRAMEBUFFER, impl_->framebuffer);
    return true;
}

void gl_context_t::done_current() {
    eglMakeCurrent(impl_->display->get(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

std::string gl_context_t::renderer() const {
    const GLubyte* name = glGetString(GL_RENDERER);
    // glGetString gives null without a current context, which becomes an empty string.
    return name ? reinterpret_cast<const char*>(name) : std::string();
}

std::vector<uint8_t> gl_context_t::read_rgba() const {
    const size_t row = static_cast<size_t>(width_) * 4;
    std::vector<uint8_t> bottom_up(row * static_cast<size_t>(height_));
    // Rows of four-byte pixels never need padding at this alignment. With 8 left set by a caller,
    // a 33-pixel row of 132 bytes would be padded to 136 and the read would run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    // GL counts rows from the bottom; callers think of the picture's first row as the top.
    std::vector<uint8_t> top_down(bottom_up.size());
    // With 17 rows, row 0 of the result comes from row 16 of the read, and row 8 stays in the
    // middle.
    for (int r = 0; r < height_; ++r)
        std::memcpy(top_down.data() + static_cast<size_t>(r) * row,
                    bottom_up.data() + static_cast<size_t>(height_ - 1 - r) * row, row);
    return top_down;
}

}  // namespace kx
