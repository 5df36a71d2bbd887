/*
 * Draws planar YUV 4:2:0 pictures with OpenGL ES 2, using one luminance texture per plane.
 * gl_renderer_init builds the program and textures, gl_renderer_set_frame or
 * gl_renderer_refer_frame holds a picture, and gl_renderer_draw uploads the held planes and draws
 * them over the viewport, until gl_renderer_release frees everything. These functions share one
 * process-wide state without a lock, so the caller must keep them from overlapping. Init, draw and
 * release need the same GL context to be current.
 */
#include "media/gl_renderer.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "gl_renderer_shaders.h"
#include "runtime/log.h"

namespace {

// Attribute slots, bound before the one link so that every draw sees the same layout.
constexpr GLuint attr_tex_coord = 0;
constexpr GLuint attr_position = 1;

constexpr int plane_count = 3;  // Y, U, V

// One plane of the held picture. Its texture is stride by rows, row padding included, so tex_width
// is compared with the stride and not with the picture width. pixels points either into buffer or
// at memory the caller owns.
struct plane_t {
    int stride = 0;
    int rows = 0;
    std::unique_ptr<uint8_t[]> buffer;
    // What the next draw uploads: the buffer, or the caller's own plane (gl_renderer_refer_frame).
    const uint8_t* pixels = nullptr;
    // Size of the texture image last uploaded, so an unchanged size only replaces the pixels.
    int tex_width = 0;
    int tex_height = 0;
};

// Zero names and -1 locations stand for things not made; GL ignores the deletion of texture 0 and
// writes to uniform location -1.
struct renderer_state_t {
    GLuint program = 0;
    GLuint textures[plane_count] = {};
    GLint sampler[plane_count] = {-1, -1, -1};
    GLint crop[plane_count] = {-1, -1, -1};
    int width = 0;
    int height = 0;
    plane_t planes[plane_count];
};

// The renderer's process-wide state.
renderer_state_t& state() {
    static renderer_state_t s;
    return s;
}

// glGetError yields one recorded error per call, so the loop drains them all; one left behind
// would be blamed on a later operation.
void check_gl(const char* op) {
    for (GLenum err = glGetError(); err != GL_NO_ERROR; err = glGetError())
        kx::log(kx::log_level::error, "error::after %s() glError (0x%x)\n", op, err);
}

std::string info_log(GLuint object, bool is_program) {
    GLint length = 0;
    if (is_program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return {};
    std::string log(static_cast<size_t>(length), '\0');
    if (is_program)
        glGetProgramInfoLog(object, length, nullptr, log.data());
    else
        glGetShaderInfoLog(object, length, nullptr, log.data());
    // The length GL reports includes the closing zero, so the string is cut there.
    log.resize(std::strlen(log.c_str()));
    return log;
}

// Returns 0 on failure, and build_program then makes no program. The compiler's message is logged
// before the shader is deleted, since the log goes with it.
GLuint compile_shader(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    if (shader == 0) return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        kx::log(kx::log_level::error, "error::Could not compile shader %d:\n%s\n",
                static_cast<int>(kind), info_log(shader, false).c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Returns 0 if a shader or the link fails, and gl_renderer_draw then refuses to draw. A shader
// that did compile is still deleted when the other did not.
GLuint build_program() {
    GLuint vs = compile_shader(GL_VERTEX_SHADER, kx::gl_shaders::vertex);
    GLuint fs = compile_shader(GL_FRAGMENT_SHADER, kx::gl_shaders::fragment);
    GLuint program = (vs != 0 && fs != 0) ? glCreateProgram() : 0;
    if (program != 0) {
        glAttachShader(program, vs);
        check_gl("glAttachShader");
        glAttachShader(program, fs);
        check_gl("glAttachShader");
        glBindAttribLocation(program, attr_position, "vPosition");
        glBindAttribLocation(program, attr_tex_coord, "a_texCoord");
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            kx::log(kx::log_level::error, "error::Could not link program:\n%s\n",
                    info_log(program, true).c_str());
            glDeleteProgram(program);
            program = 0;
        }
    }
    // A linked program keeps what it needs; the shader objects are not used again.
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    return program;
}

// The largest unpack alignment that divides the stride, so every row starts where GL expects it.
GLint unpack_alignment_for(int stride) {
    // A stride of 636 gives 4 and 638 gives 2. With an alignment of 4, GL would step 640 bytes per
    // row through a plane of stride 638 and skew the picture.
    if (stride % 8 == 0) return 8;
    if (stride % 4 == 0) return 4;
    if (stride % 2 == 0) return 2;
    return 1;
}

// Loads one plane into its texture unit. Core GLES2 has no setting for the source row length, so
// the whole stride is uploaded, padding too, and set_crop later relates the picture to that wider
// texture.
void upload_plane(plane_t& p, GLuint texture, int unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    check_gl("glActiveTexture");
    glBindTexture(GL_TEXTURE_2D, texture);
    check_gl("glBindTexture");
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment_for(p.stride));
    check_gl("glPixelStorei");
    // An unchanged size overwrites the existing image without a new allocation. Accepted frames
    // have strides and rows of at least 1, so the zero size set by gl_renderer_init sends the
    // first upload to glTexImage2D.
    if (p.tex_width == p.stride && p.tex_height == p.rows) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.stride, p.rows, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                        p.pixels);
        check_gl("glTexSubImage2D");
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, p.stride, p.rows, 0, GL_LUMINANCE,
                     GL_UNSIGNED_BYTE, p.pixels);
        check_gl("glTexImage2D");
        p.tex_width = p.stride;
        p.tex_height = p.rows;
    }
}

// Sampling state belongs to the texture object: set once when the textures are made.
void set_texture_parameters(GLuint texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    check_gl("glBindTexture");
    // The default minifying filter needs mipmaps, which are not made here; without this the
    // texture would be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    check_gl("glTexParameteri");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    check_gl("glTexParameteri");
    // GLES2 accepts textures whose sides are not powers of two only when both directions clamp to
    // the edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    check_gl("glTexParameteri");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    check_gl("glTexParameteri");
}

// Maps the picture onto a plane's texture: `picture_columns` and `picture_rows` of the plane's
// samples span the picture (half the luma size for chroma); `plane_columns` of them exist.
void set_crop(GLint location, const plane_t& p, double picture_columns, int plane_columns,
              double picture_rows) {
    // Luma 640 wide in a stride of 768 gives an x_scale of 0.8333 and a last_centre of 639.5 / 768
    // = 0.8327. Linear filtering beyond that centre would blend in the padding column next to it.
    const double x_scale = picture_columns / p.stride;
    const double last_centre = (plane_columns - 0.5) / p.stride;
    const double y_scale = picture_rows / p.rows;
    glUniform3f(location, static_cast<GLfloat>(x_scale), static_cast<GLfloat>(last_centre),
                static_cast<GLfloat>(y_scale));
    check_gl("glUniform3f");
}

// Checks what the later steps rely on: each stride covers its plane's columns, which also rules
// out negative strides, and both sides are at least 2 so that chroma has a row and a column.
bool frame_is_usable(const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                     int u_stride, int v_stride, int width, int height) {
    if (y == nullptr || u == nullptr || v == nullptr) return false;
    if (width < 2 || height < 2) return false;
    const int half = width / 2;
    if (y_stride < width || u_stride < half || v_stride < half) return false;
    // Summed in 64 bits: a luma stride of 65536 over 32768 rows is already 2147483648 bytes, one
    // more than int32_t holds.
    const int64_t bytes =
        int64_t{y_stride} * height + (int64_t{u_stride} + v_stride) * (height / 2);
    return bytes <= std::numeric_limits<int32_t>::max();
}

}  // namespace

void gl_renderer_init() {
    renderer_state_t& s = state();
    s.program = build_program();
    glUseProgram(s.program);
    check_gl("glUseProgram");
    static const char* const sampler_names[plane_count] = {"SamplerY", "SamplerU", "SamplerV"};
    static const char* const crop_names[plane_count] = {"CropY", "CropU", "CropV"};
    for (int i = 0; i < plane_count; ++i) {
        // A failed build leaves the locations at -1; the textures are still made, but
        // gl_renderer_draw returns false.
        s.sampler[i] = s.program ? glGetUniformLocation(s.program, sampler_names[i]) : -1;
        s.crop[i] = s.program ? glGetUniformLocation(s.program, crop_names[i]) : -1;
    }
    glGenTextures(plane_count, s.textures);
    check_gl("glGenTextures");
    for (GLuint texture : s.textures) set_texture_parameters(texture);
    // New textures have no image yet: the next draw defines each one.
    for (plane_t& p : s.planes) p.tex_width = p.tex_height = 0;
}

void gl_renderer_set_viewport(int width, int height) {
    glViewport(0, 0, width, height);
    check_gl("glViewport");
}

namespace {

// Holds a picture for the next draw: a copy in the renderer's buffers, or the caller's planes.
bool hold_frame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride, int u_stride,
                int v_stride, int width, int height, bool copy) {
    // A refused frame leaves the one held before untouched, so the next draw shows that one again.
    if (!frame_is_usable(y, u, v, y_stride, u_stride, v_stride, width, height)) return false;
    renderer_state_t& s = state();
    const int strides[plane_count] = {y_stride, u_stride, v_stride};
    bool changed = s.width != width || s.height != height;
    for (int i = 0; i < plane_count; ++i) changed = changed || s.planes[i].stride != strides[i];
    // A new size or stride drops all three buffers, so the copy below allocates to fit; frames of
    // the same shape reuse them. For 640x480 with tight strides these are 307200, 76800 and 76800
    // bytes.
    if (changed) {
        s.width = width;
        s.height = height;
        for (int i = 0; i < plane_count; ++i) {
            s.planes[i].stride = strides[i];
            s.planes[i].rows = i == 0 ? height : height / 2;
            s.planes[i].buffer.reset();
        }
    }
    const uint8_t* const sources[plane_count] = {y, u, v};
    for (int i = 0; i < plane_count; ++i) {
        plane_t& p = s.planes[i];
        if (!copy) {
            // A copy from an earlier gl_renderer_set_frame is no longer needed; the next one
            // allocates again.
            p.buffer.reset();
            p.pixels = sources[i];
            continue;
        }
        const size_t bytes = static_cast<size_t>(p.stride) * static_cast<size_t>(p.rows);
        // If the allocation fails, pixels becomes null and gl_renderer_draw reports that there is
        // no data.
        if (!p.buffer) p.buffer.reset(new (std::nothrow) uint8_t[bytes]);
        if (p.buffer) std::memcpy(p.buffer.get(), sources[i], bytes);
        p.pixels = p.buffer.get();
    }
    return true;
}

}  // namespace

// The planes are copied, so the caller may reuse its memory as soon as this returns.
bool gl_renderer_set_frame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                           int u_stride, int v_stride, int width, int height) {
    return hold_frame(y, u, v, y_stride, u_stride, v_stride, width, height, true);
}

// Saves the copy, but each draw reads the caller's planes again, so they must stay valid and
// unchanged until another frame is accepted or the renderer is released.
bool gl_renderer_refer_frame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                             int u_stride, int v_stride, int width, int height) {
    return hold_frame(y, u, v, y_stride, u_stride, v_stride, width, height, false);
}

bool gl_renderer_draw() {
    renderer_state_t& s = state();
    bool ready = s.width > 0 && s.height > 0;
    for (const plane_t& p : s.planes) ready = ready && p.pixels != nullptr;
    if (!ready) {
        kx::log(kx::log_level::warning, "YUV data unavailable.\n");
        std::fflush(stdout);
        return false;
    }
    if (s.program == 0) return false;

    // Plane i goes to texture unit i, the number its sampler uniform receives below.
    for (int i = 0; i < plane_count; ++i) upload_plane(s.planes[i], s.textures[i], i);

    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    check_gl("glClearColor");
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    check_gl("glClear");
    glUseProgram(s.program);
    check_gl("glUseProgram");

    for (int i = 0; i < plane_count; ++i) {
        glUniform1i(s.sampler[i], i);
        check_gl("glUniform1i");
    }
    // An odd width's last chroma column covers one luma column, when the stride holds it.
    const int chroma_columns = (s.width + 1) / 2;
    set_crop(s.crop[0], s.planes[0], s.width, s.width, s.height);
    for (int i = 1; i < plane_count; ++i) {
        const plane_t& p = s.planes[i];
        // A width of 641 spans 320.5 chroma columns, of which 321 exist if the stride holds them;
        // with a stride of 320 only 320 count.
        set_crop(s.crop[i], p, s.width / 2.0, std::min(chroma_columns, p.stride), s.height / 2.0);
    }

    // A strip over the whole viewport; texture coordinates run over the picture, its first row
    // (t = 0) at the top.
    static const GLfloat positions[] = {-1.f, -1.f, 1.f, -1.f, -1.f, 1.f, 1.f, 1.f};
    // The first corner, bottom left at (-1, -1), takes (0, 1), the picture's last row; without
    // this flip the picture would stand upside down.
    static const GLfloat tex_coords[] = {0.f, 1.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f};
    // Both arrays lie in client memory; with a buffer bound, GL would take the pointers as offsets
    // into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    check_gl("glBindBuffer");
    glVertexAttribPointer(attr_position, 2, GL_FLOAT, GL_FALSE, 0, positions);
    check_gl("glVertexAttribPointer");
    glEnableVertexAttribArray(attr_position);
    check_gl("glEnableVertexAttribArray");
    glVertexAttribPointer(attr_tex_coord, 2, GL_FLOAT, GL_FALSE, 0, tex_coords);
    check_gl("glVertexAttribPointer");
    glEnableVertexAttribArray(attr_tex_coord);
    check_gl("glEnableVertexAttribArray");
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    check_gl("glDrawArrays");
    // Waits until the drawing is complete. No buffer swap happens here, so presenting the result
    // is up to the caller.
    glFinish();
    check_gl("glFinish");
    glDisableVertexAttribArray(attr_position);
    check_gl("glDisableVertexAttribArray");
    glDisableVertexAttribArray(attr_tex_coord);
    check_gl("glDisableVertexAttribArray");
    return true;
}

void gl_renderer_release() {
    renderer_state_t& s = state();
    if (s.program != 0) glDeleteProgram(s.program);
    glDeleteTextures(plane_count, s.textures);
    // The fresh state frees the plane buffers and forgets any referred planes. Drawing again needs
    // gl_renderer_init and a new frame.
    s = renderer_state_t{};
}
