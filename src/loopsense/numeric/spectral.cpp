#include "loopsense/numeric/spectral.hpp"

#include <cmath>
#include <mutex>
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

// The window of one length with its sums, as csd uses them.
struct HannWindow {
  int64_t n = 0;
  std::vector<double> w;
  double sum = 0.0;     // of w
  double sq_sum = 0.0;  // of w squared
};

namespace {

// The windows of the last two lengths up to a day of seconds and a little
// more, shared by every caller: a host that assesses one loop after another
// meets the same record length again and again, and a day's window costs
// some 86,400 cosines. Longer windows are made for their caller alone, so
// that no process holds megabytes for a window it may not need again.
constexpr int64_t kLongestSharedWindow = 1 << 17;

std::shared_ptr<const HannWindow> hann_window(int64_t n) {
  static std::mutex mutex;
  static std::shared_ptr<const HannWindow> recent[2];
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& w : recent)
      if (w && w->n == n) return w;
  }
  auto made = std::make_shared<HannWindow>();
  made->n = n;
  made->w = hann(n);
  made->sum = sum(made->w);
  std::vector<double> squares(made->w.size());
  for (std::size_t i = 0; i < squares.size(); ++i) squares[i] = made->w[i] * made->w[i];
  made->sq_sum = sum(squares);
  if (n > kLongestSharedWindow) return made;
  std::lock_guard<std::mutex> lock(mutex);
  recent[1] = std::move(recent[0]);
  recent[0] = made;
  return made;
}

}  // namespace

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
  if (!ws.window || ws.window->n != n) ws.window = hann_window(n);
  const HannWindow& window = *ws.window;
  const std::vector<double>& win = window.w;

  const double mx = mean(x);
  for (int64_t i = 0; i < n; ++i) ws.buf[i] = win[i] * (x[i] - mx);
  rfft(ws.buf, ws.X, ws.fft);
  const double my = mean(y);
  for (int64_t i = 0; i < n; ++i) ws.buf[i] = win[i] * (y[i] - my);
  rfft(ws.buf, ws.Y, ws.fft);

  const double scale = scaling == SpectrumScaling::spectrum
                           ? 1.0 / (window.sum * window.sum)
                           : 1.0 / (fs * window.sq_sum);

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
