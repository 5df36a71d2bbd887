#pragma once
// The sound-wave modem's multi-tone speaker: a text becomes a queue of items (start marker, a
// header of four 2-bit symbols giving the mode and duration index, the sync byte 0xAA, the
// length, an optional check byte, the text's bytes, end marker), each rendered as tone symbols of
// the configured mode; the bytes after the sync byte may pass a rate-1/2 convolutional code
// first. The sound is rendered on the first read after a frame was queued and can be read again
// from its start after a rewind.
//
// Configuration word: bits 0-3 mode (1..8), 4-7 duration index (0, 40, 50, 80, 100, 125 ms),
// 8-11 rate index (0, 8000, 16000, 32000, 44100 Hz; bit 8 also asks for the check byte), bit 12
// the convolutional code. The set-up screen plays at 8000 Hz: `kSpeakerSetupConfig`.
#include <QByteArray>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kx::app {

// Mode 1, 40 ms symbols, 8000 Hz with the check byte, coded.
inline constexpr uint32_t kSpeakerSetupConfig = 0x1 | (1u << 4) | (1u << 8) | (1u << 12);

inline constexpr int kSpeakerItemCapacity = 512;
inline constexpr uint16_t kSpeakerStartItem = 0x100;
inline constexpr uint16_t kSpeakerHeaderItem = 0x200;
inline constexpr uint16_t kSpeakerEndItem = 0x400;
inline constexpr uint8_t kSpeakerSyncByte = 0xAA;

// Rate 1/2, constraint length 3, generators 7 and 5 (octal), state from 0: the low `bits` of
// `value` coded most significant first, two output bits per input bit appended at the low end
// (the generator-7 bit, then the generator-5 bit). 0x80 gives 0xEC00.
uint16_t convEncode(int bits, uint8_t value);

// Tone frequencies: data tones 2030 + 200 k (k = 0..15), markers 1030 (start) and 1230 (end).
int speakerDataTone(int k);
inline constexpr int kSpeakerStartTone = 1030;
inline constexpr int kSpeakerEndTone = 1230;

// Samples per symbol of a configuration: rate x duration / 1000; 0 for an unknown index.
int speakerSampleRate(uint32_t config);
int speakerSamplesPerSymbol(uint32_t config);
// Bits one symbol of `mode` carries (2, 4, 2, 4, 4, 8, 8, 16 for modes 1..8); 0 for another mode.
int speakerBitsPerSymbol(int mode);

class KXAudioSpeaker {
public:
    // A mode outside 1..8 is refused: `isValid` is false and nothing is queued or rendered.
    explicit KXAudioSpeaker(uint32_t config);

    bool isValid() const { return valid_; }
    uint32_t config() const { return config_; }

    // Items a frame of a `length`-byte text takes.
    int frameItems(int length) const;
    // Queues one frame for `text` after the items already queued and drops the sound rendered
    // before. False, and nothing queued, when the frame does not fit in what is left of the 512
    // items (or the text is longer than its one-byte length can say).
    bool setData(const QByteArray& text);
    // Renders on first use, then copies up to `output.size()` samples; the number copied, 0 at
    // the end.
    int read(std::span<int16_t> output);
    // Reading starts again from the first sample of the sound (kept).
    void rewind();

    std::span<const uint16_t> items() const { return {items_.data(), std::size_t(itemCount_)}; }
    // The rendered sound (empty until the first read).
    std::span<const int16_t> pcm() const { return pcm_; }

private:
    void render();

    uint32_t config_;
    bool valid_;
    std::array<uint16_t, kSpeakerItemCapacity> items_{};
    int itemCount_ = 0;
    int itemPos_ = 0;
    std::vector<int16_t> pcm_;
    bool rendered_ = false;
    std::size_t readPos_ = 0;
};

// The listener's side, for a sound rendered at `config` and read from its first sample: the text
// of each frame, its check byte and code verified; nothing when a frame is damaged.
std::optional<QByteArray> speakerDecode(uint32_t config, std::span<const int16_t> sound);

}  // namespace kx::app
