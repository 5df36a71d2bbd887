#pragma once
// The pictures the simulated service serves of its own: a small plain picture for any name, a
// store's front for the stores' pictures, and a hostile picture whose header declares a size far
// beyond what it holds (what a broken or malicious server could send).
#include <cstdint>
#include <string>

namespace kx::sim {

// A 4 x 4 orange PNG.
std::string plain_png();
// A 240 x 120 PNG of a store's front (an awning over a door and two windows).
std::string store_front_png();
// The plain PNG with its header saying `width` x `height` pixels.
std::string png_declaring(uint32_t width, uint32_t height);

}  // namespace kx::sim
