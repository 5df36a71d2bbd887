#pragma once
// Packs a decoded picture's planes (rows `stride` bytes apart) into one contiguous I420 buffer
// in the layout the live view reads: the Y plane (width x height) at 0, the U plane (width/2 x
// height/2, rounded down) at width x height, the V plane at width x height x 5/4. For even sizes
// the planes follow each other; for odd ones the view's own offsets are kept.
#include <cstdint>
#include <vector>

#include "core/device_gateway_live.h"

namespace kx::app {

// The largest picture a camera sends: H.264's level 5.2, the highest any camera or recorder
// streams at, holds at most 36,864 macroblocks of 16 x 16 a picture (4096 x 2304; 3840 x 2160
// is 32,400), a side of at most 8,192. A picture the device side hands over beyond these (a
// decoder led on by a stream that declares any size) is no camera's, and is not shown: no
// buffer of hundreds of megabytes is made for it.
inline constexpr int kMostCameraPictureSide = 8192;
inline constexpr qint64 kMostCameraPictureMacroblocks = 36864;

// The bytes the live view needs for a picture of this size (0 for a size it cannot show, or
// larger than a camera sends).
qint64 i420BufferSize(int width, int height);

// Writes the picture into `out` (grown when needed, never shrunk) and answers the bytes used;
// 0 for a picture without a Y plane, larger than a camera sends, or with a stride shorter than
// its row.
// A missing chroma plane is left out (its bytes zero); chroma is copied only from a height of 2.
qint64 packI420(const KXYuvPlanes& picture, std::vector<uint8_t>& out);

}  // namespace kx::app
