#pragma once
// The alarm sounds the app ships: names and lengths. The generator synthesises each one and the
// tests check the shipped files against this table.
#include <array>

namespace alarm_sounds {

struct Sound {
    const char* name;
    int milliseconds;
};

inline constexpr int kSampleRate = 22050;
inline constexpr int kBitRate = 48000;

inline constexpr std::array<Sound, 4> kSounds{{
    {"Siren", 1500},   // a tone swept up and down twice a second
    {"Chirp", 800},    // four rising chirps
    {"Beacon", 1200},  // 880 Hz beeps, 150 ms on and off
    {"Bell", 1000},    // a struck bell dying away
}};

// The scanner's beep, "beep.wav" in the bundle: 16-bit PCM at kSampleRate.
inline constexpr int kBeepMilliseconds = 150;
inline constexpr int kBeepFrequency = 1000;

}  // namespace alarm_sounds
