#include "loopsense/internal/numeric/lagged_lstsq.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/lanes.hpp"
#include "loopsense/internal/numeric/lapack_lock.hpp"

extern "C" {
double dlansy_(const char* norm, const char* uplo, const int* n, const double* a, const int* lda,
               double* work, std::size_t norm_len, std::size_t uplo_len);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
             std::size_t uplo_len);
void dpocon_(const char* uplo, const int* n, const double* a, const int* lda, const double* anorm,
             double* rcond, double* work, int* iwork, int* info, std::size_t uplo_len);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda,
             double* b, const int* ldb, int* info, std::size_t uplo_len);
}

namespace loopsense::numeric {

namespace {

// Rows per run of targets. The sums of a run are kept apart and added to the
// totals run by run, which keeps the rounding of a long record's sums near
// that of a blocked sum.
constexpr int64_t kRun = 1024;

// Lags j .. j + 4 * G - 1 of the run at x + k: sum x(k+i) x(k+i-j-l) and
// sum y(i) x(k+i-j-l) for each lag l, each on its own accumulator, which
// starts at zero, adds its products in the order of i and is then added to
// g[l] / c[l]. The accumulators of four neighbouring lags are the lanes of
// one vector, lag j + 3 first, so that one load of x(k+i-j-3) .. x(k+i-j)
// feeds all four: every lane does exactly what a scalar accumulator did.
template <int G>
[[gnu::always_inline]] inline void lag_group(const double* xk, const double* yr, int64_t count, int64_t j,
                                             double* g, double* c) {
  Lanes gs[G], cs[G];
  for (int q = 0; q < G; ++q) gs[q] = cs[q] = Lanes{0.0, 0.0, 0.0, 0.0};
  const double* lag = xk - j - 3;
  for (int64_t i = 0; i < count; ++i) {
    const Lanes xi = {xk[i], xk[i], xk[i], xk[i]};
    const Lanes yi = {yr[i], yr[i], yr[i], yr[i]};
    for (int q = 0; q < G; ++q) {
      Lanes l;
      load_lanes(l, lag + i - 4 * q);
      gs[q] += xi * l;
      cs[q] += yi * l;
    }
  }
  for (int q = 0; q < G; ++q)
    for (int l = 0; l < 4; ++l) {
      g[4 * q + l] += gs[q][3 - l];
      c[4 * q + l] += cs[q][3 - l];
    }
}

void one_lag(const double* xk, const double* yr, int64_t count, int64_t j, double* g, double* c) {
  double gs = 0, cs = 0;
  const double* lag = xk - j;
  for (int64_t i = 0; i < count; ++i) {
    gs += xk[i] * lag[i];
    cs += yr[i] * lag[i];
  }
  *g += gs;
  *c += cs;
}

// Every lag 0 .. n - 1 of one run: eight lags at a time (four independent
// sums in flight), then four, then one by one.
[[gnu::always_inline]] inline void run_lags(const double* xk, const double* yr, int64_t count, int64_t n,
                                            double* g, double* c) {
  int64_t j = 0;
  for (; j + 8 <= n; j += 8) lag_group<2>(xk, yr, count, j, g + j, c + j);
  for (; j + 4 <= n; j += 4) lag_group<1>(xk, yr, count, j, g + j, c + j);
  for (; j < n; ++j) one_lag(xk, yr, count, j, g + j, c + j);
}

#if defined(__x86_64__)
[[gnu::target("avx")]] void run_lags_avx(const double* xk, const double* yr, int64_t count, int64_t n,
                                         double* g, double* c) {
  run_lags(xk, yr, count, n, g, c);
}
#endif

void run_lags_plain(const double* xk, const double* yr, int64_t count, int64_t n, double* g, double* c) {
  run_lags(xk, yr, count, n, g, c);
}

double max_abs(const double* p, int64_t count, double m) {
  for (int64_t i = 0; i < count; ++i) m = std::max(m, std::fabs(p[i]));
  return m;
}

int lapack_n(int64_t n) {
  if (n > INT_MAX) throw LinAlgError("Array too large for LAPACK: dimension " + std::to_string(n));
  return static_cast<int>(n);
}

// Magnitudes whose products and sums of products stay normal doubles.
bool moderate(double m) { return m >= 0x1p-300 && m <= 0x1p300; }

}  // namespace

NormalEquations lagged_normal_equations(std::span<const double> x, int64_t n,
                                        std::span<const LagStretch> stretches, const LagTarget& y) {
  if (n < 1) throw ValueError("lagged_normal_equations: n must be positive");
  const int64_t len = static_cast<int64_t>(x.size());
  for (const LagStretch& s : stretches)
    if (s.first < n - 1 || s.end <= s.first || s.end > len)
      throw ValueError("lagged_normal_equations: stretch out of range");

  NormalEquations out{Matrix::zeros(n, n), std::vector<double>(static_cast<std::size_t>(n), 0.0)};
  std::vector<double> g0(static_cast<std::size_t>(n), 0.0), rg(g0), rc(g0);
  double yr[kRun];
  for (const LagStretch& s : stretches) {
    out.max_abs_x = max_abs(x.data() + s.first - (n - 1), s.end - s.first + n - 1, out.max_abs_x);
    for (int64_t k = s.first; k < s.end; k += kRun) {
      const int64_t count = std::min(kRun, s.end - k);
      y(k, count, yr);
      out.max_abs_y = max_abs(yr, count, out.max_abs_y);
      std::fill(rg.begin(), rg.end(), 0.0);
      std::fill(rc.begin(), rc.end(), 0.0);
      const double* xk = x.data() + k;
#if defined(__x86_64__)
      if (has_avx())
        run_lags_avx(xk, yr, count, n, rg.data(), rc.data());
      else
#endif
        run_lags_plain(xk, yr, count, n, rg.data(), rc.data());
      for (int64_t i = 0; i < n; ++i) {
        g0[i] += rg[i];
        out.rhs[i] += rc[i];
      }
    }
  }

  Matrix& g = out.gram;
  for (int64_t j = 0; j < n; ++j) g(0, j) = g(j, 0) = g0[j];
  for (int64_t i = 1; i < n; ++i) {
    for (int64_t j = i; j < n; ++j) {
      double head = 0.0, tail = 0.0;
      for (const LagStretch& s : stretches) {
        head += x[s.first - i] * x[s.first - j];
        tail += x[s.end - i] * x[s.end - j];
      }
      g(i, j) = g(j, i) = g(i - 1, j - 1) + head - tail;
    }
  }
  return out;
}

std::optional<std::vector<double>> lagged_lstsq(std::span<const double> x, int64_t n,
                                                std::span<const LagStretch> stretches,
                                                const LagTarget& y, double max_condition) {
  if (stretches.empty()) return std::nullopt;
  NormalEquations eq = lagged_normal_equations(x, n, stretches, y);
  if (!moderate(eq.max_abs_x) || !(eq.max_abs_y == 0.0 || moderate(eq.max_abs_y)))
    return std::nullopt;
  // A non-finite sample reaches a diagonal entry or the right-hand side.
  for (int64_t i = 0; i < n; ++i)
    if (!std::isfinite(eq.gram(i, i)) || !std::isfinite(eq.rhs[i])) return std::nullopt;

  const int ni = lapack_n(n);
  int info = 0;
  std::vector<double> work(3 * static_cast<std::size_t>(n));
  std::vector<int> iwork(static_cast<std::size_t>(n));
  const auto lock = lapack_lock();
  const double anorm = dlansy_("1", "L", &ni, eq.gram.data(), &ni, work.data(), 1, 1);
  dpotrf_("L", &ni, eq.gram.data(), &ni, &info, 1);
  if (info != 0) return std::nullopt;
  double rcond = 0.0;
  dpocon_("L", &ni, eq.gram.data(), &ni, &anorm, &rcond, work.data(), iwork.data(), &info, 1);
  if (info != 0 || !(rcond * max_condition >= 1.0)) return std::nullopt;

  std::vector<double> sol = std::move(eq.rhs);
  const int one = 1;
  dpotrs_("L", &ni, &one, eq.gram.data(), &ni, sol.data(), &ni, &info, 1);
  if (info != 0) return std::nullopt;
  return sol;
}

}  // namespace loopsense::numeric
