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
//
// The angle pi r / n with r = j^2 mod 2n stays small, so the chirp stays
// accurate for long n. Its terms come from two short tables of the 2n-th
// roots of unity, exp(pi r / n) = exp(pi h B / n) exp(pi l / n) with
// r = h B + l: some 2 sqrt(2n) cosines and sines instead of 2n, and the
// terms are formed where they are used rather than kept (two arrays of n).
struct BluesteinChirp {
  int64_t n = 0;
  int64_t m = 0;
  int64_t B = 1;
  std::vector<double> hi_cos, hi_sin, lo_cos, lo_sin;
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

// The chirp's terms for j = 0, 1, 2, ... in turn: r = j^2 mod 2n kept as
// h B + l and stepped without division.
class ChirpTerms {
 public:
  explicit ChirpTerms(const Chirp& c) : c_(c), two_n_(2 * c.n), wrap_h_(2 * c.n / c.B), wrap_l_(2 * c.n % c.B) {}
  double cos() const { return c_.hi_cos[h_] * c_.lo_cos[l_] - c_.hi_sin[h_] * c_.lo_sin[l_]; }
  double sin() const { return c_.hi_sin[h_] * c_.lo_cos[l_] + c_.hi_cos[h_] * c_.lo_sin[l_]; }
  void next() {
    // (j + 1)^2 = j^2 + (2j + 1), and 2j + 1 < 2n: one wrap at most.
    r_ += d_;
    h_ += d_h_;
    l_ += d_l_;
    if (l_ >= c_.B) {
      l_ -= c_.B;
      ++h_;
    }
    if (r_ >= two_n_) {
      r_ -= two_n_;
      h_ -= wrap_h_;
      l_ -= wrap_l_;
      if (l_ < 0) {
        l_ += c_.B;
        --h_;
      }
    }
    d_ += 2;
    d_l_ += 2;  // B >= 2, so one carry at most
    if (d_l_ >= c_.B) {
      d_l_ -= c_.B;
      ++d_h_;
    }
  }

 private:
  const Chirp& c_;
  const int64_t two_n_, wrap_h_, wrap_l_;  // 2n = wrap_h B + wrap_l
  int64_t r_ = 0, h_ = 0, l_ = 0;          // r = h B + l
  int64_t d_ = 1, d_h_ = 0, d_l_ = 1;      // 2j + 1 = d_h B + d_l
};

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
  const double scale = std::numbers::pi / static_cast<double>(n);
  int64_t B = 2;
  while (B * B < 2 * n) ++B;
  c->B = B;
  const int64_t hi_count = (2 * n + B - 1) / B;
  c->hi_cos.resize(hi_count);
  c->hi_sin.resize(hi_count);
  c->lo_cos.resize(B);
  c->lo_sin.resize(B);
  for (int64_t h = 0; h < hi_count; ++h) {
    const double t = scale * static_cast<double>(h * B);
    c->hi_cos[h] = std::cos(t);
    c->hi_sin[h] = std::sin(t);
  }
  for (int64_t l = 0; l < B; ++l) {
    const double t = scale * static_cast<double>(l);
    c->lo_cos[l] = std::cos(t);
    c->lo_sin[l] = std::sin(t);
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
  // The kernel at l = -(n-1) .. n/2 is the chirp's term at |l|.
  ChirpTerms t(*c);
  for (int64_t a = 0; a < n; ++a, t.next()) {
    const double cos_a = t.cos(), sin_a = t.sin();
    if (a <= half) {
      re[a] = cos_a;
      im[a] = sin_a;
    }
    if (a > 0) {
      re[m - a] = cos_a;
      im[m - a] = sin_a;
    }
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
  ChirpTerms t(c);
  for (int64_t j = 0; j < n; ++j, t.next()) {
    re[j] = x[j] * t.cos();
    im[j] = -x[j] * t.sin();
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
  ChirpTerms u(c);
  for (int64_t k = 0; k <= half; ++k, u.next()) {
    const cd y{(p[k].real() + q[k].imag()) * inv_m, (q[k].real() - p[k].imag()) * inv_m};
    out[k] = mul(y, cd{u.cos(), -u.sin()});
  }
}

bool bluestein_is_faster(int64_t n) { return n >= 16384 && largest_prime_factor(n) > 64; }

}  // namespace loopsense::numeric
