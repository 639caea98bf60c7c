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

class FftWorkspace;

// The buffers of one transform, kept in an FftWorkspace: the chirped input
// (zero from n to m; the tails are cleared only when the length changes),
// the convolution and the half spectra, and the two sequences a new chirp's
// kernel is made from.
struct BluesteinWorkspace {
  std::vector<double> in_re, in_im, y_re, y_im;
  int64_t in_n = -1;
  std::vector<std::complex<double>> p, q;
  std::vector<double> kernel_re, kernel_im;
};

// The n/2 + 1 terms of np.fft.rfft(x) by Bluestein's algorithm, any n >= 1
// (an empty x is a ValueError). Agrees with the direct transform to rounding
// (about 1e-15 of the largest term). Thread-safe; the chirps of the last two
// lengths are cached.
void rfft_bluestein(std::span<const double> x, std::vector<std::complex<double>>& out);
// The same with the caller's scratch.
void rfft_bluestein(std::span<const double> x, std::vector<std::complex<double>>& out,
                    FftWorkspace& workspace);

// Whether rfft takes Bluestein's path for length n: a long series whose
// length has a prime factor above 64. The convolution lengths it uses are
// never such lengths.
bool bluestein_is_faster(int64_t n);

}  // namespace loopsense::numeric
