#pragma once
// Real-input FFT (FFTW3, plans cached per length) and its frequency axis.

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace loopsense::numeric {

// np.fft.rfft(x): the n/2 + 1 non-negative frequency terms. Any length >= 1;
// an empty input is a ValueError. Thread-safe; a plan per length is made once
// and reused. Long lengths with a large prime factor go through Bluestein's
// transform (numeric/bluestein.hpp).
std::vector<std::complex<double>> rfft(std::span<const double> x);
// The same, written into out (resized to n/2 + 1) so callers can reuse it.
void rfft(std::span<const double> x, std::vector<std::complex<double>>& out);

// np.fft.rfftfreq(n, d): k * (1.0 / (n * d)) for k = 0 .. n/2.
std::vector<double> rfftfreq(int64_t n, double d = 1.0);

}  // namespace loopsense::numeric
