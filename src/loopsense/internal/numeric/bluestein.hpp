#pragma once
// np.fft.rfft for lengths that FFTW transforms slowly: a long series whose
// length has a large prime factor (a prime-length day of samples, 86,399, is
// some 30 times slower than 86,400 directly). Bluestein's chirp-z turns the
// transform into a convolution of smooth length m >= 1.5 n, done with real
// FFTs of length m.

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace loopsense::numeric {

class FftWorkspace;
struct BluesteinChirp;

// The buffers of one transform, kept in an FftWorkspace: two real sequences
// of the convolution length m (the chirped input, zero from n to m, then the
// convolution; a new chirp's kernel is made in them too), their half
// spectra, and the chirp of the length last transformed. Nothing else of a
// length is kept: the scratch of a transform is these and its chirp.
struct BluesteinWorkspace {
  std::vector<double> re, im;
  std::vector<std::complex<double>> p, q;
  std::shared_ptr<const BluesteinChirp> chirp;
};

// The n/2 + 1 terms of np.fft.rfft(x) by Bluestein's algorithm, any n >= 1
// (an empty x is a ValueError). Agrees with the direct transform to rounding
// (about 1e-15 of the largest term). Thread-safe. A workspace keeps the chirp
// of its last length (the three signals of a load period share one); the
// process keeps none of its own, so it is freed with the workspace.
void rfft_bluestein(std::span<const double> x, std::vector<std::complex<double>>& out);
// The same with the caller's scratch.
void rfft_bluestein(std::span<const double> x, std::vector<std::complex<double>>& out,
                    FftWorkspace& workspace);

// Whether rfft takes Bluestein's path for length n: a long series whose
// length has a prime factor above 64. The convolution lengths it uses are
// never such lengths.
bool bluestein_is_faster(int64_t n);

}  // namespace loopsense::numeric
