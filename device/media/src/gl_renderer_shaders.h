#pragma once
// The renderer's shaders. The colour matrix is the classic one: R = y + 1.13983 v,
// G = y - 0.39465 u - 0.58060 v, B = y + 2.03211 u. Each plane is sampled through its own crop:
// x scales the picture's width onto the plane's stride-wide texture, y caps the coordinate at
// the centre of the plane's last picture column, so a stride's padding is never sampled, and z
// scales the picture's height onto the plane's rows (an odd height leaves chroma a half row
// short).
namespace kx::gl_shaders {

inline constexpr char vertex[] = R"(attribute vec4 vPosition;
attribute vec2 a_texCoord;
varying vec2 tc;
void main() {
    gl_Position = vPosition;
    tc = a_texCoord;
}
)";

inline constexpr char fragment[] = R"(#ifdef GL_FRAGMENT_PRECISION_HIGH
varying highp vec2 tc;
uniform highp vec3 CropY;
uniform highp vec3 CropU;
uniform highp vec3 CropV;
#else
varying mediump vec2 tc;
uniform mediump vec3 CropY;
uniform mediump vec3 CropU;
uniform mediump vec3 CropV;
#endif
uniform sampler2D SamplerY;
uniform sampler2D SamplerU;
uniform sampler2D SamplerV;
void main() {
    mediump vec3 yuv;
    lowp vec3 rgb;
    yuv.x = texture2D(SamplerY, vec2(min(tc.x * CropY.x, CropY.y), tc.y * CropY.z)).r;
    yuv.y = texture2D(SamplerU, vec2(min(tc.x * CropU.x, CropU.y), tc.y * CropU.z)).r - 0.5;
    yuv.z = texture2D(SamplerV, vec2(min(tc.x * CropV.x, CropV.y), tc.y * CropV.z)).r - 0.5;
    rgb = mat3(1.0, 1.0, 1.0,
               0.0, -0.39465, 2.03211,
               1.13983, -0.58060, 0.0) * yuv;
    gl_FragColor = vec4(rgb, 1.0);
}
)";

}  // namespace kx::gl_shaders
