#pragma once
// Draws YUV 4:2:0 pictures into the current OpenGL ES 2 context, converting to RGB in a fragment
// shader. Process-wide state; the four calls must not run at the same time, and each needs the
// context that gl_renderer_init ran in to be current on the calling thread.
#include <cstdint>

// Builds the shader program (linked once, here) and the three plane textures. A later call (a new
// view with its own context) replaces the program and textures that draws use.
void gl_renderer_init();

// Sets the viewport to (0, 0, width, height).
void gl_renderer_set_viewport(int width, int height);

// Copies a picture into the renderer. The buffers are kept while the size and the strides stay
// the same. False, keeping the previous picture, for missing planes, a picture smaller than
// 2 x 2, strides shorter than a row, or planes past 2 GiB.
bool gl_renderer_set_frame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                           int u_stride, int v_stride, int width, int height);

// The same without the copy, for a caller whose picture outlives the draw: the renderer keeps the
// plane pointers, which must stay valid until the next set, refer or release.
bool gl_renderer_refer_frame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                             int u_stride, int v_stride, int width, int height);
// Uploads the held picture and draws it over the whole viewport, first row at the top, with
// exactly the picture's columns visible (never a stride's padding). Prints
// "YUV data unavailable." and draws nothing before the first picture. True when it drew.
bool gl_renderer_draw();

// Frees the buffers, and the program and textures in the current context.
void gl_renderer_release();
