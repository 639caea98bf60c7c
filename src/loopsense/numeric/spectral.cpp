#include "loopsense/numeric/spectral.hpp"

#include <cmath>
#include <numbers>

#include "loopsense/core/errors.hpp"
#include "loopsense/numeric/fft.hpp"
#include "loopsense/internal/numeric/reduce.hpp"

namespace loopsense::numeric {

std::vector<double> hann(int64_t n, bool sym) {
  if (n < 0) throw ValueError("Window length M must be a non-negative integer");
  if (n <= 1) return std::vector<double>(static_cast<std::size_t>(n), 1.0);
  // fac = linspace(-pi, pi, m) point by point (k * step - pi, the last point
  // pi itself), then the general-cosine sum 0.5 cos(0 fac) + 0.5 cos(fac)
  // added term by term.
  const int64_t m = sym ? n : n + 1;
  const double step = (std::numbers::pi - -std::numbers::pi) / static_cast<double>(m - 1);
  std::vector<double> w(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const double fac = i == m - 1 ? std::numbers::pi : static_cast<double>(i) * step + -std::numbers::pi;
    w[i] = (0.0 + 0.5) + 0.5 * std::cos(fac);
  }
  return w;
}

CrossSpectrum csd(std::span<const double> x, std::span<const double> y, double fs,
                  SpectrumScaling scaling) {
  CsdWorkspace workspace;
  return csd(x, y, fs, scaling, workspace);
}

CrossSpectrum csd(std::span<const double> x, std::span<const double> y, double fs,
                  SpectrumScaling scaling, CsdWorkspace& ws) {
  if (x.size() != y.size()) throw ValueError("csd: x and y must have the same length");
  if (x.empty()) throw ValueError("csd: empty input");
  const int64_t n = static_cast<int64_t>(x.size());
  ws.buf.resize(x.size());
  if (ws.n != n) {
    ws.n = -1;
    ws.win = hann(n);
    ws.win_sum = sum(ws.win);
    for (int64_t i = 0; i < n; ++i) ws.buf[i] = ws.win[i] * ws.win[i];
    ws.win_sq_sum = sum(ws.buf);
    ws.n = n;
  }
  const std::vector<double>& win = ws.win;

  const double mx = mean(x);
  for (int64_t i = 0; i < n; ++i) ws.buf[i] = win[i] * (x[i] - mx);
  rfft(ws.buf, ws.X, ws.fft);
  const double my = mean(y);
  for (int64_t i = 0; i < n; ++i) ws.buf[i] = win[i] * (y[i] - my);
  rfft(ws.buf, ws.Y, ws.fft);

  const double scale = scaling == SpectrumScaling::spectrum
                           ? 1.0 / (ws.win_sum * ws.win_sum)
                           : 1.0 / (fs * ws.win_sq_sum);

  // The cross spectrum takes X's place, term by term, and then its buffer.
  CrossSpectrum out;
  const std::size_t nf = ws.X.size();
  for (std::size_t k = 0; k < nf; ++k) {
    const double xr = ws.X[k].real(), xi = -ws.X[k].imag();
    const double yr = ws.Y[k].real(), yi = ws.Y[k].imag();
    double re = xr * yr - xi * yi;
    double im = xr * yi + xi * yr;
    re *= scale;
    im *= scale;
    const bool unpaired = k == 0 || (n % 2 == 0 && k == nf - 1);
    if (!unpaired) {
      re *= 2.0;
      im *= 2.0;
    }
    ws.X[k] = {re, im};
  }
  out.Pxy.swap(ws.X);
  out.f = rfftfreq(n, 1.0 / fs);
  return out;
}

}  // namespace loopsense::numeric
