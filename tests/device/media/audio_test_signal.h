#pragma once
// Test signals and the measurements the audio tests make on them.
#include <cstdint>
#include <vector>

namespace kx::test {

// A sine of `freq` Hz; `first` is the index of the first sample (to continue a signal).
std::vector<int16_t> tone(int rate, double freq, int samples, double amplitude, int first = 0);

// Voiced speech-like sound: a 140 Hz harmonic series in syllables of 0.2 s with pauses.
std::vector<int16_t> speech_like(int rate, int samples);

// Power of `freq` in every `stride`-th sample starting at `x` (n samples of that channel).
double tone_power(const int16_t* x, int n, int stride, int rate, double freq);

double rms(const int16_t* x, int n, int stride = 1);

// The strongest frequency between 100 Hz and rate / 2 - 100 Hz, in 10 Hz steps.
double dominant_frequency(const int16_t* x, int n, int stride, int rate);

// Highest normalised cross-correlation of `b` against `a` over lags 0..max_lag (b delayed).
double best_correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int max_lag,
                        int* lag = nullptr);

}  // namespace kx::test
