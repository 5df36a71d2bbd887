#pragma once
// A headless OpenGL ES 2 context in place of the phone's GL view: Mesa's EGL on its surfaceless
// platform, drawing into an off-screen pbuffer (or, where no pbuffer config exists, a framebuffer
// object). It gives the renderer a current context and lets tests read the pixels back.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class gl_context_t {
public:
    enum class target_t { pbuffer, framebuffer };

    // A context drawing into width x height pixels of RGBA8 with a 16-bit depth buffer. `prefer`
    // picks the drawing target; a pbuffer falls back to a framebuffer object when the display has
    // no pbuffer config. Null on failure, with the reason in `error` when given.
    static std::unique_ptr<gl_context_t> create(int width, int height,
                                                target_t prefer = target_t::pbuffer,
                                                std::string* error = nullptr);
    ~gl_context_t();
    gl_context_t(const gl_context_t&) = delete;
    gl_context_t& operator=(const gl_context_t&) = delete;

    // Makes the context current on the calling thread (and binds its framebuffer object).
    bool make_current();
    // Leaves the calling thread without a current context.
    void done_current();

    int width() const { return width_; }
    int height() const { return height_; }
    target_t target() const { return target_; }
    // GL_RENDERER of the context (needs it current).
    std::string renderer() const;

    // The drawn pixels as RGBA bytes, top row first (needs the context current).
    std::vector<uint8_t> read_rgba() const;

    struct impl_t;

private:
    gl_context_t() = default;

    std::unique_ptr<impl_t> impl_;
    int width_ = 0;
    int height_ = 0;
    target_t target_ = target_t::pbuffer;
};

}  // namespace kx
