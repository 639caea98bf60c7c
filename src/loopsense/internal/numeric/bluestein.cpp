#include "loopsense/internal/numeric/bluestein.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "loopsense/core/errors.hpp"
#include "loopsense/numeric/fft.hpp"

namespace loopsense::numeric {

// The chirp c_j = exp(-i pi j^2 / n) of one length and the spectrum of the
// convolution kernel conj(c_l) over l = -(n-1) .. n/2, wrapped into m.
struct BluesteinChirp {
  int64_t n = 0;
  int64_t m = 0;
  std::vector<double> cos_t;
  std::vector<double> sin_t;
  std::vector<std::complex<double>> kernel;  // DFT_m of the kernel, all m terms
};

namespace {

using cd = std::complex<double>;
using Chirp = BluesteinChirp;

int64_t largest_prime_factor(int64_t n) {
  int64_t p = 1;
  for (int64_t d = 2; d * d <= n; ++d)
    while (n % d == 0) {
      p = d;
      n /= d;
    }
  return n > 1 ? std::max(p, n) : p;
}

bool is_smooth(int64_t m) {
  for (int64_t p : {2, 3, 5, 7})
    while (m % p == 0) m /= p;
  return m == 1;
}

// Full DFT of the complex sequence re + i im (both of length m) from the
// half spectra p = rfft(re), q = rfft(im).
inline cd mul(const cd& a, const cd& b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

inline cd full_term(const std::vector<cd>& p, const std::vector<cd>& q, int64_t u, int64_t m) {
  if (u <= m / 2) return {p[u].real() - q[u].imag(), p[u].imag() + q[u].real()};
  const cd& a = p[m - u];
  const cd& b = q[m - u];
  return {a.real() + b.imag(), b.real() - a.imag()};
}

std::shared_ptr<const Chirp> make_chirp(int64_t n, FftWorkspace& workspace) {
  auto c = std::make_shared<Chirp>();
  c->n = n;
  const int64_t half = n / 2;
  int64_t m = n + half;
  while (!is_smooth(m)) ++m;
  c->m = m;
  c->cos_t.resize(n);
  c->sin_t.resize(n);
  // The angle pi r / n with r = j^2 mod 2n stays small, so the chirp stays
  // accurate for long n. A chirp is built for every new length, so the
  // 2n-th roots of unity come from two short tables, exp(pi r / n) =
  // exp(pi hi B / n) exp(pi lo / n) with r = hi B + lo: some 2 sqrt(2n)
  // cosines and sines instead of 2n.
  const double scale = std::numbers::pi / static_cast<double>(n);
  int64_t B = 1;
  while (B * B < 2 * n) ++B;
  const int64_t hi_count = (2 * n + B - 1) / B;
  std::vector<double> hi_cos(hi_count), hi_sin(hi_count), lo_cos(B), lo_sin(B);
  for (int64_t h = 0; h < hi_count; ++h) {
    const double t = scale * static_cast<double>(h * B);
    hi_cos[h] = std::cos(t);
    hi_sin[h] = std::sin(t);
  }
  for (int64_t l = 0; l < B; ++l) {
    const double t = scale * static_cast<double>(l);
    lo_cos[l] = std::cos(t);
    lo_sin[l] = std::sin(t);
  }
  for (int64_t j = 0, r = 0; j < n; ++j) {
    const int64_t h = r / B;
    const int64_t l = r - h * B;
    c->cos_t[j] = hi_cos[h] * lo_cos[l] - hi_sin[h] * lo_sin[l];
    c->sin_t[j] = hi_sin[h] * lo_cos[l] + hi_cos[h] * lo_sin[l];
    // (j + 1)^2 = j^2 + 2j + 1, and 2j + 1 < 2n: one wrap at most.
    r += 2 * j + 1;
    if (r >= 2 * n) r -= 2 * n;
  }
  // The caller's scratch, the transform's own buffers (rewritten by every
  // transform): a chirp is made for every new length, and fresh pages for
  // these cost about as much as filling them.
  BluesteinWorkspace& ws = workspace.bluestein();
  std::vector<double>& re = ws.re;
  std::vector<double>& im = ws.im;
  std::vector<cd>& p = ws.p;
  std::vector<cd>& q = ws.q;
  re.assign(m, 0.0);
  im.assign(m, 0.0);
  for (int64_t l = -(n - 1); l <= half; ++l) {
    const int64_t a = l < 0 ? -l : l;
    const int64_t at = l < 0 ? l + m : l;
    re[at] = c->cos_t[a];
    im[at] = c->sin_t[a];
  }
  rfft(re, p, workspace);
  rfft(im, q, workspace);
  c->kernel.resize(m);
  for (int64_t u = 0; u < m; ++u) c->kernel[u] = full_term(p, q, u, m);
  return c;
}

std::shared_ptr<const Chirp> chirp_for(int64_t n, FftWorkspace& workspace) {
  // Kept by the workspace alone: a process-wide cache would hold megabytes
  // per length for good.
  BluesteinWorkspace& ws = workspace.bluestein();
  if (ws.chirp == nullptr || ws.chirp->n != n) {
    ws.chirp.reset();  // its memory serves the new one
    ws.chirp = make_chirp(n, workspace);
  }
  return ws.chirp;
}

}  // namespace

void rfft_bluestein(std::span<const double> x, std::vector<cd>& out) {
  FftWorkspace workspace;
  rfft_bluestein(x, out, workspace);
}

void rfft_bluestein(std::span<const double> x, std::vector<cd>& out, FftWorkspace& workspace) {
  if (x.empty()) throw ValueError("Invalid number of FFT data points (0) specified.");
  const int64_t n = static_cast<int64_t>(x.size());
  const auto chirp = chirp_for(n, workspace);
  const Chirp& c = *chirp;
  const int64_t m = c.m;

  // The chirped input, zero from n to m, then the convolution in the same
  // two buffers.
  BluesteinWorkspace& ws = workspace.bluestein();
  std::vector<double>& re = ws.re;
  std::vector<double>& im = ws.im;
  std::vector<cd>& p = ws.p;
  std::vector<cd>& q = ws.q;
  re.resize(m);
  im.resize(m);
  for (int64_t j = 0; j < n; ++j) {
    re[j] = x[j] * c.cos_t[j];
    im[j] = -x[j] * c.sin_t[j];
  }
  std::fill(re.begin() + n, re.end(), 0.0);
  std::fill(im.begin() + n, im.end(), 0.0);
  rfft(re, p, workspace);
  rfft(im, q, workspace);
  const int64_t mid = m / 2;
  for (int64_t u = 0; u <= mid; ++u) {
    const cd a{p[u].real() - q[u].imag(), p[u].imag() + q[u].real()};
    const cd y = mul(a, c.kernel[u]);
    re[u] = y.real();
    im[u] = y.imag();
  }
  for (int64_t u = mid + 1; u < m; ++u) {
    const cd& pa = p[m - u];
    const cd& qa = q[m - u];
    const cd a{pa.real() + qa.imag(), qa.real() - pa.imag()};
    const cd y = mul(a, c.kernel[u]);
    re[u] = y.real();
    im[u] = y.imag();
  }
  rfft(re, p, workspace);
  rfft(im, q, workspace);
  // The inverse transform at k is the forward one at -k, divided by m.
  const int64_t half = n / 2;
  const double inv_m = 1.0 / static_cast<double>(m);
  out.resize(half + 1);
  for (int64_t k = 0; k <= half; ++k) {
    const cd y{(p[k].real() + q[k].imag()) * inv_m, (q[k].real() - p[k].imag()) * inv_m};
    out[k] = mul(y, cd{c.cos_t[k], -c.sin_t[k]});
  }
}

bool bluestein_is_faster(int64_t n) { return n >= 16384 && largest_prime_factor(n) > 64; }

}  // namespace loopsense::numeric
