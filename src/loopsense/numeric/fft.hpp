#pragma once
// Real-input FFT (FFTW3, plans cached per length) and its frequency axis.

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace loopsense::numeric {

struct AlignedBuffers;
struct BluesteinWorkspace;

// Scratch of the transforms, owned by the caller and reused from call to
// call: aligned copies for arrays the plan cannot take as they are, and the
// buffers of Bluestein's transform. Long buffers cost more in first-touch
// page faults than the transform itself, so a caller that transforms many
// series keeps one workspace; each part is allocated when first needed.
// One workspace serves one thread at a time.
class FftWorkspace {
 public:
  FftWorkspace();
  ~FftWorkspace();
  FftWorkspace(FftWorkspace&&) noexcept;
  FftWorkspace& operator=(FftWorkspace&&) noexcept;

  AlignedBuffers& aligned();
  BluesteinWorkspace& bluestein();

 private:
  std::unique_ptr<AlignedBuffers> aligned_;
  std::unique_ptr<BluesteinWorkspace> bluestein_;
};

// np.fft.rfft(x): the n/2 + 1 non-negative frequency terms. Any length >= 1;
// an empty input is a ValueError. Thread-safe; a plan per length is made once
// and reused. Long lengths with a large prime factor go through Bluestein's
// transform (numeric/bluestein.hpp).
std::vector<std::complex<double>> rfft(std::span<const double> x);
// The same, written into out (resized to n/2 + 1) so callers can reuse it.
void rfft(std::span<const double> x, std::vector<std::complex<double>>& out);
// The same with the caller's scratch.
void rfft(std::span<const double> x, std::vector<std::complex<double>>& out, FftWorkspace& workspace);

// np.fft.rfftfreq(n, d): k * (1.0 / (n * d)) for k = 0 .. n/2.
std::vector<double> rfftfreq(int64_t n, double d = 1.0);

}  // namespace loopsense::numeric
