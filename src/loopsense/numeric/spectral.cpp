#include "loopsense/numeric/spectral.hpp"

#include <cmath>
#include <numbers>

#include "loopsense/core/errors.hpp"
#include "loopsense/numeric/basic.hpp"
#include "loopsense/numeric/fft.hpp"
#include "loopsense/numeric/reduce.hpp"

namespace loopsense::numeric {

std::vector<double> hann(int64_t n, bool sym) {
  if (n < 0) throw ValueError("Window length M must be a non-negative integer");
  if (n <= 1) return std::vector<double>(static_cast<std::size_t>(n), 1.0);
  const int64_t m = sym ? n : n + 1;
  const std::vector<double> fac = linspace(-std::numbers::pi, std::numbers::pi, m);
  std::vector<double> w(static_cast<std::size_t>(n));
  // The general-cosine sum 0.5 cos(0 fac) + 0.5 cos(fac), added term by term.
  for (int64_t i = 0; i < n; ++i) w[i] = (0.0 + 0.5) + 0.5 * std::cos(fac[i]);
  return w;
}

CrossSpectrum csd(std::span<const double> x, std::span<const double> y, double fs,
                  SpectrumScaling scaling) {
  if (x.size() != y.size()) throw ValueError("csd: x and y must have the same length");
  if (x.empty()) throw ValueError("csd: empty input");
  const int64_t n = static_cast<int64_t>(x.size());
  const std::vector<double> win = hann(n);

  std::vector<double> buf(x.size());
  std::vector<std::complex<double>> X, Y;
  const double mx = mean(x);
  for (int64_t i = 0; i < n; ++i) buf[i] = win[i] * (x[i] - mx);
  rfft(buf, X);
  const double my = mean(y);
  for (int64_t i = 0; i < n; ++i) buf[i] = win[i] * (y[i] - my);
  rfft(buf, Y);

  double scale;
  if (scaling == SpectrumScaling::spectrum) {
    const double s = sum(win);
    scale = 1.0 / (s * s);
  } else {
    for (int64_t i = 0; i < n; ++i) buf[i] = win[i] * win[i];
    scale = 1.0 / (fs * sum(buf));
  }

  CrossSpectrum out;
  const std::size_t nf = X.size();
  out.Pxy.resize(nf);
  for (std::size_t k = 0; k < nf; ++k) {
    const double xr = X[k].real(), xi = -X[k].imag();
    const double yr = Y[k].real(), yi = Y[k].imag();
    double re = xr * yr - xi * yi;
    double im = xr * yi + xi * yr;
    re *= scale;
    im *= scale;
    const bool unpaired = k == 0 || (n % 2 == 0 && k == nf - 1);
    if (!unpaired) {
      re *= 2.0;
      im *= 2.0;
    }
    out.Pxy[k] = {re, im};
  }
  out.f = rfftfreq(n, 1.0 / fs);
  return out;
}

}  // namespace loopsense::numeric
