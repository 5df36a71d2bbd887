#pragma once
// The sound-wave modem's packet encoder: a short text (a Wi-Fi network name and password for a
// new camera) as 16-bit PCM at 8000 Hz that the phone's speaker plays to a listening camera.
//
// The text goes into a staging area (its 16-bit length, its check byte, the text, then a filler
// of (i x 49) mod 256), which is cut into packets of 17 bytes (an index and 16 staging bytes).
// Each packet is 3200 samples: a rising tone sweep (the chirp) that lets the listener find the
// packet, with 160 phase-keyed bits (0x72, a check byte, the 17 bytes, the check byte inverted)
// laid over its first 2560 samples at 16 samples per bit on a 2000 Hz carrier.
//
// The packet count is taken from (length + 3) mod 256, so a text of 253 bytes or more would lose
// its end (or, at 253, yield no packet at all): such texts are refused. The sound carries the
// Wi-Fi password: nothing here logs packet bits or bytes.
//
// The decoder is the listener's side: it finds each packet's chirp in received sound, reads its
// bits, checks both check bytes and gives the text back.
#include <QByteArray>
#include <cstdint>
#include <optional>
#include <span>

namespace kx::app {

inline constexpr int kFskSampleRate = 8000;
inline constexpr int kFskSamplesPerPacket = 3200;
inline constexpr int kFskSamplesPerBit = 16;
inline constexpr int kFskBitsPerPacket = 160;
inline constexpr int kFskPacketBytes = 17;
inline constexpr int kFskChirpSweepSamples = 2968;
// The longest text whose packet count is not cut short by the length's wrap-around.
inline constexpr int kFskMaxTextLength = 252;

// CRC-8/MAXIM: polynomial 0x31 reflected (0x8C), initial 0, no final XOR, one table lookup a
// byte. "123456789" gives 0xA1.
uint8_t crc8Maxim(const uint8_t* bytes, std::size_t length);
inline uint8_t crc8Maxim(const QByteArray& bytes) {
    return crc8Maxim(reinterpret_cast<const uint8_t*>(bytes.constData()),
                     std::size_t(bytes.size()));
}

// The 16 carrier values (0, 15000, 0, -14999 repeated) and the 3200-sample chirp (2968 sweep
// samples, then zeros); computed once.
std::span<const int16_t, 16> fskCarrier();
std::span<const int16_t, kFskSamplesPerPacket> fskChirp();

// Samples needed for a text of `length` bytes; nothing when the text is refused (longer than
// kFskMaxTextLength).
std::optional<int> fskSamplesNeeded(int length);

// Encodes `text` into `output`: the number of samples written; minus the number needed when
// `output` is too small (nothing written: a size query with an empty span); 0 when the text is
// refused.
int fskEncode(const QByteArray& text, std::span<int16_t> output);

// One packet's 3200 samples from its 17 bytes.
void fskModulatePacket(const uint8_t (&packet)[kFskPacketBytes],
                       std::span<int16_t, kFskSamplesPerPacket> output);

// The packet's 160 bits, most significant first, as the modulator lays them (for the listener
// and the tests).
void fskPacketBits(const uint8_t (&packet)[kFskPacketBytes], bool (&bits)[kFskBitsPerPacket]);

// The listener: the text in `sound` (8000 Hz, 16-bit), found however much silence or other sound
// lies before and between the packets; nothing when no whole text with good check bytes is in it.
std::optional<QByteArray> fskDecode(std::span<const int16_t> sound);

}  // namespace kx::app
