#pragma once
// Window and cross spectrum as scipy.signal computes them.

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "loopsense/numeric/fft.hpp"

namespace loopsense::numeric {

// scipy.signal.windows.hann(n, sym): 0.5 + 0.5 cos over
// linspace(-pi, pi, n + 1) truncated to n points (periodic, the
// get_window("hann", n) form) or linspace(-pi, pi, n) (symmetric). n <= 1
// gives ones.
std::vector<double> hann(int64_t n, bool sym = false);

enum class SpectrumScaling { density, spectrum };

struct CrossSpectrum {
  std::vector<double> f;                    // k / (n / fs), k = 0 .. n/2
  std::vector<std::complex<double>> Pxy;    // one-sided cross spectrum
};

// scipy.signal.csd(x, y, fs, nperseg=len(x), scaling) with every other
// setting at its default: one segment spanning the series, its mean removed,
// the periodic Hann window, conj(X) Y scaled by 1/(sum w)^2 ("spectrum") or
// 1/(fs sum w^2) ("density"), doubled except at 0 and at n/2 for even n.
// x and y must have one length >= 1 (ValueError otherwise).
CrossSpectrum csd(std::span<const double> x, std::span<const double> y, double fs = 1.0,
                  SpectrumScaling scaling = SpectrumScaling::density);

// The scratch of csd, owned by the caller and reused from call to call: the
// window of the last length and the transform buffers. Fresh buffers of a
// day's record cost more in first-touch page faults than the transforms.
struct HannWindow;
struct CsdWorkspace {
  std::shared_ptr<const HannWindow> window;  // of the last length
  std::vector<double> buf;
  std::vector<std::complex<double>> X, Y;
  FftWorkspace fft;
};

// csd with the caller's scratch.
CrossSpectrum csd(std::span<const double> x, std::span<const double> y, double fs,
                  SpectrumScaling scaling, CsdWorkspace& workspace);

}  // namespace loopsense::numeric
