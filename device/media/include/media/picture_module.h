#pragma once
// The pictures module: registers bitmap_t ("uid.impl.bitmap.rgb") and yuv_t
// ("uid.impl.bitmap.yuv"), each with the root object table. It runs while the program loads and
// again from start-up; a second run changes nothing.
void bio_register_bitmap();
