#pragma once
// The sounds the app ships: the alarm sounds' names and lengths, and the app's other short
// sounds. The generator synthesises each one and the tests check the shipped files against
// these figures.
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

// The live pages' photo sound, "snapshot.caf" in the bundle: a shutter's two clicks as 16-bit
// little-endian linear PCM at kSampleRate in a CAF file.
inline constexpr int kSnapshotMilliseconds = 200;
// The sound-wave set-up's introduction, "wifiaddDev.mp3" in the bundle: three rising chimes.
inline constexpr int kWifiIntroMilliseconds = 1200;

}  // namespace alarm_sounds
