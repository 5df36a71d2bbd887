/*
 * Turns texts into audible tone sequences and reads such a sequence back. Setting a text appends a
 * frame of items to a list: a start mark, four header items, a sync byte, the length, an optional
 * check byte, the text and an end mark. The first read renders the queued frames to samples, and
 * later reads copy them out piece by piece. One config word selects the mode, symbol duration,
 * sample rate and error coding; the decoder must be given the same word, because it walks the
 * sound symbol by symbol with sizes taken from it.
 */
#include "video/audio_speaker.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <numbers>

#include "video/audio_fsk.h"

namespace kx::app {

namespace {

constexpr int kSpeakerMarkerDurationIndex = 4;  // 100 ms
constexpr int kSpeakerToneAmplitude = 16384;

// The low four bits hold the mode, the next four the duration index, the four from bit 8 the rate
// index, and bit 12 turns on the coding. Bit 8 also switches the check byte, so rate indices 1 and
// 3 carry one and 2 and 4 do not.
int speakerMode(uint32_t config) {
    return int(config & 0xF);
}

// An index outside the table gives 0. That makes the symbol length 0, for which render() and
// speakerDecode() produce nothing.
int speakerDurationMs(int index) {
    static constexpr int durations[] = {0, 40, 50, 80, 100, 125};
    return index >= 0 && index < 6 ? durations[index] : 0;
}

int speakerRate(int index) {
    static constexpr int rates[] = {0, 8000, 16000, 32000, 44100};
    return index >= 0 && index < 5 ? rates[index] : 0;
}

int speakerDivisor(int mode) {
    // The divisor equals the greatest number of tones a mode can sound together, so their sum
    // stays within the amplitude of a single tone.
    static constexpr int divisors[] = {0, 1, 1, 2, 2, 4, 4, 8, 16};
    return mode >= 1 && mode <= 8 ? divisors[mode] : 1;
}

// Bits gathered least significant first and taken out in the same order; bits asked for that
// are not there read as 0.
class SpeakerBitQueue {
public:
    // After push(8, 0xB4), four pops of 2 bits give 0, 1, 3, 2.
    void push(int bits, uint32_t value) {
        for (int i = 0; i < bits; ++i) bits_.push_back(((value >> i) & 1) != 0);
    }
    uint32_t pop(int bits) {
        uint32_t value = 0;
        for (int i = 0; i < bits && !bits_.empty(); ++i) {
            if (bits_.front()) value |= 1u << i;
            bits_.pop_front();
        }
        return value;
    }
    bool empty() const { return bits_.empty(); }

private:
    std::deque<bool> bits_;
};

// The tones (indices into the data tones) one symbol of `mode` sounds for the bits popped.
int speakerSymbolTones(int mode, SpeakerBitQueue& queue, int (&tones)[16]) {
    // At most 16 tones are written, in mode 8, which is what the caller's array holds.
    int count = 0;
    const auto setBits = [&](uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i)
            if ((value >> i) & 1) tones[count++] = i;
    };
    switch (mode) {
        case 1:
            tones[count++] = int(queue.pop(2));
            break;
        case 2:
            tones[count++] = int(queue.pop(4));
            break;
        case 3:
            // One tone per bit: a value of 0 sounds nothing, and the silent symbol still takes its
            // time.
            setBits(queue.pop(2), 2);
            break;
        case 4:
            // Two tones at once, one from tones 0 to 3 and one from 4 to 7: the pairs 3 and 1
            // sound tones 3 and 5.
            tones[count++] = int(queue.pop(2));
            tones[count++] = int(queue.pop(2)) + 4;
            break;
        case 5:
            setBits(queue.pop(4), 4);
            break;
        case 6:
            // Four groups of three tones, where the value 3 is a silent group. The byte 0xE4 pops
            // as 0, 1, 2, 3 and sounds tones 0, 4 and 8, with nothing in the last group.
            for (int g = 0; g < 4; ++g) {
                const int v = int(queue.pop(2));
                if (v < 3) tones[count++] = 3 * g + v;
            }
            break;
        case 7:
            setBits(queue.pop(8), 8);
            break;
        case 8:
            // The queue holds one byte at a time when rendering, so the upper eight bits read as 0
            // and their tones stay silent.
            setBits(queue.pop(16), 16);
            break;
        default:
            break;
    }
    return count;
}

// One symbol: the tones sound for the first three quarters of its samples, then silence.
void speakerSynth(const int* frequencies, int count, int divisor, int rate,
                  std::span<int16_t> output) {
    // speakerToneLevel measures the same three quarters; the two fractions have to stay equal.
    const std::size_t sounding = output.size() * 3 / 4;
    const double amplitude = double(kSpeakerToneAmplitude / divisor);
    for (std::size_t j = 0; j < output.size(); ++j) {
        if (j >= sounding) {
            output[j] = 0;
            continue;
        }
        double sum = 0;
        for (int t = 0; t < count; ++t)
            sum += std::sin(2.0 * std::numbers::pi * frequencies[t] * double(j) / rate);
        output[j] = int16_t(std::clamp(std::trunc(sum * amplitude), -32768.0, 32767.0));
    }
}

// The strength of `frequency` in the sounding part of a symbol, as a fraction of a tone of
// amplitude `amplitude` (about 1 for a tone that sounds, about 0 for one that does not).
double speakerToneLevel(std::span<const int16_t> symbol, int frequency, int rate,
                        double amplitude) {
    const std::size_t n = symbol.size() * 3 / 4;
    if (n == 0 || amplitude <= 0) return 0;
    // Correlating with both cosine and sine makes the result independent of the tone's phase. A
    // tone of amplitude A sums to about n x A / 2, which the factor 2 / (n x A) below brings to 1.
    double re = 0, im = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double phase = 2.0 * std::numbers::pi * frequency * double(j) / rate;
        re += symbol[j] * std::cos(phase);
        im += symbol[j] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / (double(n) * amplitude);
}

}  // namespace

// Convolutional code, two output bits for each input bit, highest bit first. The first output bit
// mixes the input with the two bits before it, the second with the older one alone. The history
// starts at zero on each call, so each byte can be decoded by itself. The byte 0x80 gives the
// pairs 11, 10, 11 and then zeros, 0xEC00.
uint16_t convEncode(int bits, uint8_t value) {
    uint16_t word = 0;
    int previous = 0, before = 0;
    for (int i = bits - 1; i >= 0; --i) {
        const int input = (value >> i) & 1;
        word = uint16_t((word << 1) | (input ^ previous ^ before));
        word = uint16_t((word << 1) | (input ^ before));
        before = previous;
        previous = input;
    }
    return word;
}

int speakerDataTone(int k) {
    // Tones lie 200 Hz apart, from 2030 Hz for tone 0 to 5030 Hz for tone 15.
    return 2030 + 200 * k;
}

int speakerSampleRate(uint32_t config) {
    return speakerRate(int((config >> 8) & 0xF));
}

int speakerSamplesPerSymbol(uint32_t config) {
    // Integer arithmetic: 8000 Hz at 40 ms gives 320 samples, while 44100 Hz at 125 ms gives
    // 5512.5, cut to 5512.
    return speakerSampleRate(config) * speakerDurationMs(int((config >> 4) & 0xF)) / 1000;
}

int speakerBitsPerSymbol(int mode) {
    // Has to match the bits that speakerSymbolTones pops for each mode, or the decoder loses its
    // place.
    static constexpr int bits[] = {0, 2, 4, 2, 4, 4, 8, 8, 16};
    return mode >= 1 && mode <= 8 ? bits[mode] : 0;
}

KXAudioSpeaker::KXAudioSpeaker(uint32_t config)
    : config_(config), valid_(speakerMode(config) >= 1 && speakerMode(config) <= 8) {}

int KXAudioSpeaker::frameItems(int length) const {
    const int n = (config_ & (1u << 12)) ? 2 : 1;
    const int c = (config_ & (1u << 8)) ? 1 : 0;
    // The 7 are the start mark, four header items, the sync byte and the end mark. The length, the
    // check byte and the text double when coded: five characters with a check take 7 + 7 = 14
    // items plain and 21 coded.
    return 7 + n * (length + 1 + c);
}

// Appends a frame behind those already queued; a refused text changes nothing. Samples rendered
// earlier are discarded, and the next read starts again from the first queued frame.
bool KXAudioSpeaker::setData(const QByteArray& text) {
    if (!valid_ || text.size() > 255 ||
        itemCount_ + frameItems(int(text.size())) > kSpeakerItemCapacity)
        return false;
    pcm_.clear();
    pcm_.shrink_to_fit();
    rendered_ = false;
    readPos_ = 0;
    items_[std::size_t(itemCount_++)] = kSpeakerStartItem;
    SpeakerBitQueue header;
    // The header carries the mode and the duration, two bits an item from the lowest up.
    header.push(8, config_ & 0xFF);
    for (int i = 0; i < 4; ++i)
        items_[std::size_t(itemCount_++)] = uint16_t(kSpeakerHeaderItem | header.pop(2));
    // Put in directly, never coded, and the decoder reads it the same way.
    items_[std::size_t(itemCount_++)] = kSpeakerSyncByte;
    const bool coded = (config_ & (1u << 12)) != 0;
    const auto queueByte = [&](uint8_t byte) {
        if (!coded) {
            items_[std::size_t(itemCount_++)] = byte;
            return;
        }
        const uint16_t word = convEncode(8, byte);
        // Low byte first, the order in which the decoder joins the two halves.
        items_[std::size_t(itemCount_++)] = uint16_t(word & 0xFF);
        items_[std::size_t(itemCount_++)] = uint16_t(word >> 8);
    };
    queueByte(uint8_t(text.size()));
    if (config_ & (1u << 8)) queueByte(crc8Maxim(text));
    for (char byte : text) queueByte(uint8_t(byte));
    items_[std::size_t(itemCount_++)] = kSpeakerEndItem;
    itemPos_ = 0;
    return true;
}

void KXAudioSpeaker::render() {
    rendered_ = true;
    readPos_ = 0;
    const int s = speakerSamplesPerSymbol(config_);
    const int rate = speakerSampleRate(config_);
    // Room for eight symbols an item is ample: a data byte takes at most four (modes 1 and 3), and
    // a 100 ms mark lasts 2.5 of the shortest, 40 ms, symbols.
    const std::size_t capacity = std::size_t(s) * std::size_t(itemCount_ + 16) * 8;
    pcm_.assign(capacity, 0);
    if (s == 0) {
        pcm_.clear();
        return;
    }
    const int markerSamples = rate * speakerDurationMs(kSpeakerMarkerDurationIndex) / 1000;
    const int mode = speakerMode(config_);
    const int divisor = speakerDivisor(mode);
    std::size_t written = 0;
    // False when the symbol would not fit (the capacity covers every frame that can be queued).
    const auto symbol = [&](const int* frequencies, int count, int div, int samples) {
        if (written + std::size_t(samples) > pcm_.size()) return false;
        speakerSynth(frequencies, count, div, rate,
                     std::span<int16_t>(pcm_).subspan(written, std::size_t(samples)));
        written += std::size_t(samples);
        return true;
    };
    SpeakerBitQueue bits;
    const int last = std::min(itemCount_, itemPos_ + int(capacity / std::size_t(s)));
    bool room = true;
    for (; itemPos_ < last && room; ++itemPos_) {
        const uint16_t item = items_[std::size_t(itemPos_)];
        // Items below 0x100 are data bytes; marks and header items are told apart by their higher
        // bits.
        if (item < 0x100) {
            bits.push(8, item);
            // One byte can take several symbols: in mode 1 the eight bits leave in four pairs.
            while (!bits.empty() && room) {
                int tones[16];
                const int count = speakerSymbolTones(mode, bits, tones);
                int frequencies[16];
                for (int t = 0; t < count; ++t) frequencies[t] = speakerDataTone(tones[t]);
                room = symbol(frequencies, count, divisor, s);
            }
        } else if (item == kSpeakerStartItem || item == kSpeakerEndItem) {
            const int tone = item == kSpeakerStartItem ? kSpeakerStartTone : kSpeakerEndTone;
            // Marks sound a single tone at full amplitude and last 100 ms whatever the symbol
            // duration.
            room = symbol(&tone, 1, 1, markerSamples);
        } else if ((item & 0xFF00) == kSpeakerHeaderItem) {
            const int tone = speakerDataTone(item & 0x3);
            room = symbol(&tone, 1, 1, markerSamples);
        }
    }
    pcm_.resize(written);
}

// Returns how many samples were copied: fewer than asked near the end, then 0 until a rewind or a
// new text.
int KXAudioSpeaker::read(std::span<int16_t> output) {
    if (!valid_) return 0;
    if (!rendered_) render();
    const std::size_t n = std::min(output.size(), pcm_.size() - readPos_);
    std::copy_n(pcm_.begin() + std::ptrdiff_t(readPos_), n, output.begin());
    readPos_ += n;
    return int(n);
}

// The rendered samples are kept, so the next read plays the same sound again without rendering.
void KXAudioSpeaker::rewind() {
    itemPos_ = 0;
    readPos_ = 0;
}

// Reads one frame that must begin at the first sample, as there is no search for the start.
// Nothing is returned as soon as the sound runs short or a mark, the header, the sync byte or the
// check byte disagrees.
std::optional<QByteArray> speakerDecode(uint32_t config, std::span<const int16_t> sound) {
    const int mode = speakerMode(config);
    const int s = speakerSamplesPerSymbol(config);
    const int rate = speakerSampleRate(config);
    if (mode < 1 || mode > 8 || s == 0) return std::nullopt;
    const int markerSamples = rate * speakerDurationMs(kSpeakerMarkerDurationIndex) / 1000;
    const double dataAmplitude = double(kSpeakerToneAmplitude / speakerDivisor(mode));
    std::size_t at = 0;
    const auto take = [&](int samples) -> std::optional<std::span<const int16_t>> {
        if (at + std::size_t(samples) > sound.size()) return std::nullopt;
        const auto piece = sound.subspan(at, std::size_t(samples));
        at += std::size_t(samples);
        return piece;
    };
    // The strongest of `count` data tones from `first` in a 100 ms symbol.
    const auto strongest = [&](std::span<const int16_t> piece, int first, int count,
                               double amplitude) {
        int best = 0;
        // Below any real level, so the first tone is taken at once; on a tie the lower tone stays.
        double level = -1;
        for (int k = 0; k < count; ++k) {
            const double l = speakerToneLevel(piece, speakerDataTone(first + k), rate, amplitude);
            if (l > level) {
                level = l;
                best = k;
            }
        }
        return best;
    };
    const auto marker = [&](int tone) {
        const auto piece = take(markerSamples);
        return piece && speakerToneLevel(*piece, tone, rate, kSpeakerToneAmplitude) > 0.5;
    };
    // One byte's symbols, the bits put back least significant first.
    const auto readByte = [&]() -> std::optional<uint8_t> {
        const int bps = speakerBitsPerSymbol(mode);
        uint32_t value = 0;
        int gathered = 0;
        // Symbols are gathered until a byte is complete: four in modes 1 and 3, two in modes 2, 4
        // and 5, one in the others.
        while (gathered < 8) {
            const auto piece = take(s);
            if (!piece) return std::nullopt;
            uint32_t symbol = 0;
            const auto on = [&](int k) {
                return speakerToneLevel(*piece, speakerDataTone(k), rate, dataAmplitude) > 0.5;
            };
            switch (mode) {
                case 1:
                    symbol = uint32_t(strongest(*piece, 0, 4, dataAmplitude));
                    break;
                case 2:
                    symbol = uint32_t(strongest(*piece, 0, 16, dataAmplitude));
                    break;
                case 4:
                    symbol = uint32_t(strongest(*piece, 0, 4, dataAmplitude)) |
                             uint32_t(strongest(*piece, 4, 4, dataAmplitude)) << 2;
                    break;
                case 6:
                    for (int g = 0; g < 4; ++g) {
                        // A group in which no tone passes half strength counts as the silent value
                        // 3.
                        uint32_t v = 3;
                        double level = 0.5;
                        for (int k = 0; k < 3; ++k) {
                            const double l = speakerToneLevel(*piece, speakerDataTone(3 * g + k),
                                                              rate, dataAmplitude);
                            if (l > level) {
                                level = l;
                                v = uint32_t(k);
                            }
                        }
                        symbol |= v << (2 * g);
                    }
                    break;
                default:  // one tone per bit
                    for (int k = 0; k < bps; ++k)
                        if (on(k)) symbol |= 1u << k;
                    break;
            }
            value |= symbol << gathered;
            gathered += bps;
        }
        // Mode 8 brings 16 bits in one symbol, of which the lower eight are the byte.
        return uint8_t(value & 0xFF);
    };
    const bool coded = (config & (1u << 12)) != 0;
    // A coded byte is two items; the byte whose code word lies nearest the received one.
    const auto readValue = [&]() -> std::optional<uint8_t> {
        const auto low = readByte();
        if (!low) return std::nullopt;
        if (!coded) return low;
        const auto high = readByte();
        if (!high) return std::nullopt;
        const uint16_t received = uint16_t(*low | (*high << 8));
        // Two 16-bit words differ in at most 16 bits, so 17 lets the first candidate in. Among
        // equally near words the lowest byte value wins.
        int best = 0, distance = 17;
        for (int v = 0; v < 256; ++v) {
            const int d = std::popcount(unsigned(convEncode(8, uint8_t(v)) ^ received));
            if (d < distance) {
                distance = d;
                best = v;
            }
        }
        return uint8_t(best);
    };

    if (!marker(kSpeakerStartTone)) return std::nullopt;
    uint32_t header = 0;
    for (int i = 0; i < 4; ++i) {
        const auto piece = take(markerSamples);
        if (!piece) return std::nullopt;
        header |= uint32_t(strongest(*piece, 0, 4, kSpeakerToneAmplitude)) << (2 * i);
    }
    // The sender's mode and duration must be those of `config`; the rate and the coding are not
    // part of the header.
    if (header != (config & 0xFF)) return std::nullopt;
    if (readByte() != std::optional<uint8_t>(kSpeakerSyncByte)) return std::nullopt;
    // The order of length, check byte and text follows setData().
    const auto length = readValue();
    if (!length) return std::nullopt;
    std::optional<uint8_t> check;
    if (config & (1u << 8)) {
        check = readValue();
        if (!check) return std::nullopt;
    }
    QByteArray text;
    for (int i = 0; i < *length; ++i) {
        const auto byte = readValue();
        if (!byte) return std::nullopt;
        text.append(char(*byte));
    }
    // Worked out over the decoded text, so it also catches a coded byte that was resolved to the
    // wrong value.
    if (check && *check != crc8Maxim(text)) return std::nullopt;
    if (!marker(kSpeakerEndTone)) return std::nullopt;
    return text;
}

}  // namespace kx::app
