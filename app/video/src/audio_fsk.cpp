/*
 * Carries a short text as sound: each packet's bits ride on a small carrier laid over a fixed
 * chirp. Encoding puts a length and a check byte before the text, cuts the whole into 16-byte
 * blocks and modulates each with its index. Decoding correlates the sound with the chirp to find
 * where packets may start, subtracts the chirp to read the bits, and joins the blocks in index
 * order. Both directions use the same tables and scaling, so a change to one side has to be
 * mirrored in the other.
 */
#include "video/audio_fsk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace kx::app {

namespace {

constexpr int kFskStagingBytes = 4096;
constexpr int kFskAmplitude = 15000;
constexpr int kFskModulatedSamples = kFskBitsPerPacket * kFskSamplesPerBit;  // 2560

using FskCrcTable = std::array<uint8_t, 256>;

// The shift goes right, low bit first, so the polynomial stands reversed as 0x8C. The table is
// built once, at the first call.
const FskCrcTable& fskCrcTable() {
    static const FskCrcTable table = [] {
        FskCrcTable t{};
        for (int i = 0; i < 256; ++i) {
            uint8_t crc = uint8_t(i);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
            t[std::size_t(i)] = crc;
        }
        return t;
    }();
    return table;
}

// truncate(15000 x sin(2 pi i / period) + 0.5), in single precision as the tables were made.
int16_t fskSine(int i, int period) {
    const float v = float(kFskAmplitude) *
                        std::sin(2.0f * std::numbers::pi_v<float> * float(i) / float(period)) +
                    0.5f;
    return int16_t(std::trunc(v));
}

struct FskTables {
    // Period 4 gives 0, 15000, 0, -14999: adding 0.5 and then truncating towards zero loses one on
    // the negative peak. A bit's 16 samples hold four such cycles.
    std::array<int16_t, 16> carrier{};
    std::array<int16_t, kFskSamplesPerPacket> chirp{};
};

const FskTables& fskTables() {
    static const FskTables tables = [] {
        FskTables t;
        for (int i = 0; i < 16; ++i) t.carrier[std::size_t(i)] = fskSine(i, 4);
        std::size_t at = 0;
        // Periods 34 down to 19 add up to 424 samples, so the sweeps of 4, 2 and 1 cycles fill 7 x
        // 424 = 2968 of the 3200 samples.
        for (int cycles : {4, 2, 1})
            for (int period = 34; period >= 19; --period)
                for (int i = 0; i < cycles * period; ++i) t.chirp[at++] = fskSine(i, period);
        // The rest stays zero.
        return t;
    }();
    return tables;
}

int fskPacketCount(int length) {
    // Three leading bytes plus the text, rounded up to blocks of 16: 13 characters give (16 + 15)
    // / 16 = 1 packet, 14 give 32 / 16 = 2.
    const int m = (length + 3) % 256;
    return (m + 15) / 16;
}

// Reads one packet at `at` (3200 samples available); false when its frame or check bytes are
// wrong.
bool fskReadPacket(std::span<const int16_t> sound, std::size_t at,
                   uint8_t (&packet)[kFskPacketBytes]) {
    const FskTables& t = fskTables();
    uint8_t bytes[kFskPacketBytes + 3] = {};
    for (int b = 0; b < kFskBitsPerPacket; ++b) {
        // The residual is about +2 or -2 times the carrier, so its product with the carrier,
        // summed over the bit, is positive for a 1 and negative for a 0. Multiplying by 3 and 4
        // instead of dividing keeps it in integers.
        int64_t dot = 0;
        for (int s = 0; s < kFskSamplesPerBit; ++s) {
            const std::size_t n = std::size_t(b * kFskSamplesPerBit + s);
            // The sample is (chirp + carrier / 2) x 4 / 3: take the chirp away.
            const int64_t residual = 3 * int64_t(sound[at + n]) - 4 * int64_t(t.chirp[n]);
            dot += residual * t.carrier[std::size_t(s)];
        }
        if (dot > 0) bytes[b / 8] |= uint8_t(0x80 >> (b % 8));
    }
    // A frame is the 0x72 mark, the check byte, the 17 packet bytes and the check byte inverted.
    // The mark and the two copies of the check are compared before the CRC is worked out.
    if (bytes[0] != 0x72 || uint8_t(~bytes[1]) != bytes[kFskPacketBytes + 2]) return false;
    std::memcpy(packet, bytes + 2, kFskPacketBytes);
    return crc8Maxim(packet, kFskPacketBytes) == bytes[1];
}

// The places where a packet may start: the offsets where the sound matches the chirp at least
// half as well as it does anywhere, each the best of its neighbourhood (a bit's length either
// side). One pass over the sound.
std::vector<std::size_t> fskChirpCandidates(std::span<const int16_t> sound) {
    const auto& chirp = fskTables().chirp;
    // The sound must hold at least one whole packet, or this unsigned subtraction wraps; fskDecode
    // checks that first.
    const std::size_t offsets = sound.size() - kFskSamplesPerPacket + 1;
    std::vector<int64_t> score(offsets);
    int64_t best = 0;
    for (std::size_t o = 0; o < offsets; ++o) {
        // Needs 64 bits: 2560 products of up to 30000 x 15000 go far beyond 32. The unmodulated
        // tail of the packet is left out of the score.
        int64_t sum = 0;
        for (std::size_t n = 0; n < std::size_t(kFskModulatedSamples); ++n)
            sum += int64_t(sound[o + n]) * chirp[n];
        score[o] = sum;
        best = std::max(best, sum);
    }
    std::vector<std::size_t> candidates;
    // Silence scores 0 everywhere, and without this line each offset would pass the half-of-best
    // test.
    if (best <= 0) return candidates;
    const std::size_t reach = kFskSamplesPerBit;
    for (std::size_t o = 0; o < offsets; ++o) {
        if (score[o] * 2 < best) continue;
        bool peak = true;
        // Earlier neighbours must be strictly lower, later ones may be equal, so a run of equal
        // scores yields its first offset alone.
        for (std::size_t j = o > reach ? o - reach : 0;
             peak && j < std::min(offsets, o + reach + 1); ++j)
            peak = j == o || (j < o ? score[j] < score[o] : score[j] <= score[o]);
        if (peak) candidates.push_back(o);
    }
    return candidates;
}

}  // namespace

uint8_t crc8Maxim(const uint8_t* bytes, std::size_t length) {
    const FskCrcTable& table = fskCrcTable();
    uint8_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) crc = table[bytes[i] ^ crc];
    return crc;
}

std::span<const int16_t, 16> fskCarrier() {
    return std::span<const int16_t, 16>(fskTables().carrier);
}

std::span<const int16_t, kFskSamplesPerPacket> fskChirp() {
    return std::span<const int16_t, kFskSamplesPerPacket>(fskTables().chirp);
}

// Nothing for a length out of range. A text of 30 characters takes 3 packets, so 9600 samples.
std::optional<int> fskSamplesNeeded(int length) {
    if (length < 0 || length > kFskMaxTextLength) return std::nullopt;
    return fskPacketCount(length) * kFskSamplesPerPacket;
}

void fskPacketBits(const uint8_t (&packet)[kFskPacketBytes], bool (&bits)[kFskBitsPerPacket]) {
    const uint8_t check = crc8Maxim(packet, kFskPacketBytes);
    uint8_t frame[kFskPacketBytes + 3];
    frame[0] = 0x72;
    frame[1] = check;
    std::memcpy(frame + 2, packet, kFskPacketBytes);
    frame[kFskPacketBytes + 2] = uint8_t(~check);
    // Highest bit first, the order in which fskReadPacket puts the bits back.
    for (int b = 0; b < kFskBitsPerPacket; ++b) bits[b] = (frame[b / 8] >> (7 - b % 8)) & 1;
}

void fskModulatePacket(const uint8_t (&packet)[kFskPacketBytes],
                       std::span<int16_t, kFskSamplesPerPacket> output) {
    const FskTables& t = fskTables();
    bool bits[kFskBitsPerPacket];
    fskPacketBits(packet, bits);
    std::copy(t.chirp.begin(), t.chirp.end(), output.begin());
    for (int b = 0; b < kFskBitsPerPacket; ++b)
        for (int s = 0; s < kFskSamplesPerBit; ++s) {
            const std::size_t n = std::size_t(b * kFskSamplesPerBit + s);
            // A 1 adds half the carrier to the chirp, a 0 subtracts it.
            const int carrier = bits[b] ? t.carrier[std::size_t(s)] : -t.carrier[std::size_t(s)];
            // The largest sum, 15000 + 7500, becomes 22500 x 8 / 6 = 30000, which just reaches the
            // clamp.
            const int value = (t.chirp[n] + carrier / 2) * 8 / 6;
            output[n] = int16_t(std::clamp(value, -30000, 30000));
        }
}

// Returns the number of samples written, 0 for a text that is too long, or the needed count
// negated when `output` is too small; in the last two cases nothing is written.
int fskEncode(const QByteArray& text, std::span<int16_t> output) {
    const std::optional<int> needed = fskSamplesNeeded(int(text.size()));
    if (!needed) return 0;
    if (output.size() < std::size_t(*needed)) return -*needed;
    uint8_t staging[kFskStagingBytes];
    // The filler pads the last packet after the text; the receiver cuts it off by the length.
    for (int i = 0; i < kFskStagingBytes; ++i) staging[i] = uint8_t((i * 49) % 256);
    const int length = int(text.size());
    staging[0] = uint8_t(length & 0xFF);
    staging[1] = uint8_t((length >> 8) & 0xFF);
    staging[2] = crc8Maxim(text);
    std::memcpy(staging + 3, text.constData(), std::size_t(length));
    const int packets = fskPacketCount(length);
    for (int k = 0; k < packets; ++k) {
        uint8_t packet[kFskPacketBytes];
        packet[0] = uint8_t(k % 256);
        std::memcpy(packet + 1, staging + 16 * k, 16);
        fskModulatePacket(
            packet,
            output.subspan(std::size_t(k) * kFskSamplesPerPacket).first<kFskSamplesPerPacket>());
    }
    return *needed;
}

// Gives the first text whose blocks arrive in order and whose own check byte agrees. Damaged or
// foreign candidates are passed over, so a repeated sound can still be read from a later round.
std::optional<QByteArray> fskDecode(std::span<const int16_t> sound) {
    if (sound.size() < std::size_t(kFskSamplesPerPacket)) return std::nullopt;
    QByteArray staging;
    int expectedPackets = -1;
    int next = 0;
    std::size_t pos = 0;
    for (const std::size_t at : fskChirpCandidates(sound)) {
        // Peaks inside a packet already read are not starts of another one.
        if (at < pos) continue;
        uint8_t packet[kFskPacketBytes] = {};
        const bool read = fskReadPacket(sound, at, packet);
        // A packet 0 in the middle of a text: the sound began again (it is played repeatedly).
        if (read && packet[0] == 0 && next != 0) {
            staging.clear();
            next = 0;
            expectedPackets = -1;
        }
        // Not the next packet here (noise, another sound): look further on.
        if (!read || packet[0] != uint8_t(next % 256)) continue;
        staging.append(reinterpret_cast<const char*>(packet + 1), 16);
        ++next;
        pos = at + kFskSamplesPerPacket;
        // The length sits in the first block, low byte first, so it can be read as soon as one
        // packet has been appended.
        const int length = uint8_t(staging[0]) | (uint8_t(staging[1]) << 8);
        if (next == 1) {
            if (length > kFskMaxTextLength) return std::nullopt;
            expectedPackets = fskPacketCount(length);
        }
        if (next == expectedPackets) {
            const QByteArray text = staging.mid(3, length);
            if (text.size() == length && crc8Maxim(text) == uint8_t(staging[2])) return text;
            // The packets were sound one by one but the text was not: begin again with the
            // candidates that follow.
            staging.clear();
            next = 0;
            expectedPackets = -1;
        }
    }
    return std::nullopt;
}

}  // namespace kx::app
