/*
 * Generates deterministic 16-bit test sound and measures what a codec or resampler made of it. The
 * generators compute each sample from its index alone, so equal arguments give equal samples. The
 * measurements take a pointer with a count and a stride, so one channel of interleaved sound can
 * be examined without copying it. The search for the strongest frequency runs the single-frequency
 * power filter once per candidate. No function keeps state between calls.
 */
#include "audio_test_signal.h"

#include <algorithm>
#include <cmath>

namespace kx::test {

// The phase comes from first + i, so a call with first = 640 continues exactly where a 640-sample
// call from 0 stopped. The amplitude must stay within the int16_t range, because nothing clamps
// the rounded value.
std::vector<int16_t> tone(int rate, double freq, int samples, double amplitude, int first) {
    std::vector<int16_t> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        out[static_cast<size_t>(i)] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * freq * (first + i) / rate)));
    }
    return out;
}

std::vector<int16_t> speech_like(int rate, int samples) {
    std::vector<int16_t> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        // Syllables of 0.2 s with pauses between them, as in speech.
        const double envelope = std::max(0.0, std::sin(2 * M_PI * 2.5 * t));
        // The weights 1/h for 12 harmonics sum to about 3.10, so the peak stays below 6000 * 3.10
        // = 18600 and fits int16_t. The phase offset h keeps the harmonics from all starting at
        // zero together.
        double s = 0;
        for (int h = 1; h <= 12; ++h) {
            const double f = 140.0 * h;
            // A harmonic at or above half the rate would fold back to a false lower frequency.
            if (f >= rate / 2.0) break;
            s += std::sin(2 * M_PI * f * t + h) / h;
        }
        out[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(6000 * envelope * s));
    }
    return out;
}

double tone_power(const int16_t* x, int n, int stride, int rate, double freq) {
    // Goertzel filter.
    const double k = 2 * std::cos(2 * M_PI * freq / rate);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double s0 = x[static_cast<size_t>(i) * stride] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Dividing by n squared makes results comparable between lengths: a sine of amplitude A that
    // fits whole periods gives about A * A / 4. n must be above zero.
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (double(n) * n);
}

double rms(const int16_t* x, int n, int stride) {
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += double(x[static_cast<size_t>(i) * stride]) * x[static_cast<size_t>(i) * stride];
    return n > 0 ? std::sqrt(sum / n) : 0;
}

double dominant_frequency(const int16_t* x, int n, int stride, int rate) {
    // Starting below zero lets the first candidate win even in silence, so an all-zero signal
    // answers 100. On equal power the lower frequency stays.
    double best = 0, best_power = -1;
    for (double f = 100; f <= rate / 2.0 - 100; f += 10) {
        const double p = tone_power(x, n, stride, rate, f);
        if (p > best_power) {
            best_power = p;
            best = f;
        }
    }
    return best;
}

double best_correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int max_lag,
                        int* lag) {
    double best = -1;
    for (int l = 0; l <= max_lag; ++l) {
        // Only the overlap is compared. Once the lag reaches the end of b, n is 0 and the
        // correlation counts as 0.
        const size_t n = std::min(a.size(), b.size() > size_t(l) ? b.size() - l : 0);
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < n; ++i) {
            const double x = a[i], y = b[i + static_cast<size_t>(l)];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
        // The strict comparison reports the smallest lag among equal peaks.
        if (c > best) {
            best = c;
            if (lag) *lag = l;
        }
    }
    return best;
}

}  // namespace kx::test
