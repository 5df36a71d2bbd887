#pragma once
// The pictures the simulated service serves of its own: a small plain picture for any name, a
// store's front for the stores' pictures, a camera's view for the alarms' pictures, and hostile
// pictures whose header declares a size far
// beyond what they hold (what a broken or malicious server or a peer could send).
#include <cstdint>
#include <string>

namespace kx::sim {

// A 4 x 4 orange PNG.
std::string plain_png();
// A 240 x 120 PNG of a store's front (an awning over a door and two windows).
std::string store_front_png();
// A 320 x 180 PNG of what a camera saw when it raised an alarm: a shop floor with shelves and a
// door, a person in the door, and the red frame the camera drew around what moved.
std::string alarm_snapshot_png();
// The plain PNG with its header saying `width` x `height` pixels.
std::string png_declaring(uint32_t width, uint32_t height);
// A thumbnail's small JPEG (630 bytes) whose frame says `width` x `height` pixels: it decodes
// (the decoder fills what the data does not cover) at whatever size is asked of it.
std::string jpeg_declaring(uint16_t width, uint16_t height);

}  // namespace kx::sim
