#pragma once
// What a call's sound output played, measured: the tone of its loudest tenth of a second.
#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace kx::test {

struct HeardTone {
    double frequency = 0;  // by zero crossings
    double rms = 0;        // loudness (root mean square)
};

// The loudest tenth of a second within the last `seconds` of `pcm` (16-bit mono at `rate`).
inline HeardTone loudestTone(const QByteArray& pcm, double seconds, int rate) {
    const qint64 total = pcm.size() / 2;
    const qint64 window = rate / 10;
    const qint64 from = std::max<qint64>(0, total - qint64(seconds * rate));
    HeardTone best;
    for (qint64 start = from; start + window <= total; start += window / 2) {
        double energy = 0;
        int crossings = 0;
        qint16 previous = 0;
        for (qint64 i = 0; i < window; ++i) {
            qint16 v = 0;
            std::memcpy(&v, pcm.constData() + 2 * (start + i), 2);
            energy += double(v) * v;
            if (i > 0 && ((previous < 0) != (v < 0))) ++crossings;
            previous = v;
        }
        const double rms = std::sqrt(energy / double(window));
        if (rms > best.rms) best = {crossings / 2.0 / (double(window) / rate), rms};
    }
    return best;
}

// Whether the tone of `frequency` (within 15 %) is clearly heard in the last `seconds`.
inline bool hearsTone(const QByteArray& pcm, double frequency, int rate, double seconds = 1.0) {
    const HeardTone tone = loudestTone(pcm, seconds, rate);
    return tone.rms > 1000 && std::abs(tone.frequency - frequency) < 0.15 * frequency;
}

}  // namespace kx::test
