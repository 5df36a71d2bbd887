#pragma once
// Writes a decoded picture as a 32-bit BMP file through the picture calls.
#include <string>

namespace demo {

// 0, or the failing call's code (-1 when the file cannot be written).
int write_snapshot(void* picture, const std::string& path);

}  // namespace demo
