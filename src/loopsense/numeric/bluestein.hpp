#pragma once
// np.fft.rfft for lengths that FFTW transforms slowly: a long series whose
// length has a large prime factor (a prime-length day of samples, 86,399, is
// some 30 times slower than 86,400 directly). Bluestein's chirp-z turns the
// transform into a convolution of smooth length m >= 1.5 n, done with real
// FFTs of length m.

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace loopsense::numeric {

// The n/2 + 1 terms of np.fft.rfft(x) by Bluestein's algorithm, any n >= 1
// (an empty x is a ValueError). Agrees with the direct transform to rounding
// (about 1e-15 of the largest term). Thread-safe; the chirps of the last two
// lengths are cached.
void rfft_bluestein(std::span<const double> x, std::vector<std::complex<double>>& out);

// np.fft.rfft(x), taking Bluestein's path where it is the faster one (long
// series whose length has a prime factor above 64), FFTW's otherwise.
void rfft_any_length(std::span<const double> x, std::vector<std::complex<double>>& out);

}  // namespace loopsense::numeric
