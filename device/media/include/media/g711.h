#pragma once
// ITU-T G.711 A-law and mu-law, computed per sample (no lookup tables).
#include <cstdint>

namespace kx {

uint8_t linear2alaw(int16_t sample);
int16_t alaw2linear(uint8_t code);
uint8_t linear2ulaw(int16_t sample);
int16_t ulaw2linear(uint8_t code);

}  // namespace kx
