/*
 * Scalar and array helpers with NumPy's results: rounding, linear interpolation over increasing
 * sample points, evenly spaced samples, first-extreme search and NaN-last stable sorting. The
 * array form of interp passes the interval found for one x to the next call of interp_one as its
 * starting guess, so a run of ascending x mostly finds its interval in a few comparisons near the
 * last one.
 */
#include "loopsense/internal/numeric/basic.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "loopsense/core/errors.hpp"

namespace loopsense::numeric {

double rint(double x) { return std::nearbyint(x); }

double round(double x, int decimals) {
  if (decimals >= 0) {
    const double f = std::pow(10.0, decimals);
    // In the default rounding mode, nearbyint rounds halves to even: round(0.125, 2) gives 12.5,
    // then 12, then 0.12; round(1250, -2) gives 12.5, then 12, then 1200.
    return std::nearbyint(x * f) / f;
  }
  const double f = std::pow(10.0, -decimals);
  return std::nearbyint(x / f) * f;
}

namespace {
// Width of the window next to the guess; when the key falls inside it, the bisection below is
// confined to that window.
constexpr std::ptrdiff_t kLikelyInCache = 8;

// NumPy's binary_search_with_guess: index j with xp[j] <= key < xp[j + 1],
// -1 below the range and len above it.
std::ptrdiff_t search_with_guess(double key, const double* arr, std::ptrdiff_t len,
                                 std::ptrdiff_t guess) {
  std::ptrdiff_t imin = 0;
  std::ptrdiff_t imax = len;
  // Keys outside the range are settled before any search; a NaN key fails both tests.
  if (key > arr[len - 1]) return len;
  if (key < arr[0]) return -1;
  // Short arrays are scanned linearly: with arr = {0, 1, 2, 3} and key 2.5, the loop stops at i =
  // 3 and returns 2.
  if (len <= 4) {
    std::ptrdiff_t i = 1;
    for (; i < len && key >= arr[i]; ++i) {
    }
    return i - 1;
  }
  // Here len > 4, so clamping to [1, len - 3] keeps guess - 1 and guess + 2 valid indices.
  guess = std::clamp<std::ptrdiff_t>(guess, 1, len - 3);
  if (key < arr[guess]) {
    if (key < arr[guess - 1]) {
      imax = guess - 1;
      if (guess > kLikelyInCache && key >= arr[guess - kLikelyInCache]) imin = guess - kLikelyInCache;
    } else {
      return guess - 1;
    }
  } else {
    if (key < arr[guess + 1]) return guess;
    if (key < arr[guess + 2]) return guess + 1;
    imin = guess + 2;
    if (guess < len - kLikelyInCache - 1 && key < arr[guess + kLikelyInCache])
      imax = guess + kLikelyInCache;
  }
  // Finds the first index in [imin, imax) whose value exceeds key; the interval that holds key
  // starts one before it.
  while (imin < imax) {
    const std::ptrdiff_t imid = imin + ((imax - imin) >> 1);
    if (key >= arr[imid])
      imin = imid + 1;
    else
      imax = imid;
  }
  return imin - 1;
}

void check_interp_args(std::span<const double> xp, std::span<const double> fp) {
  if (xp.empty()) throw ValueError("array of sample points is empty");
  if (xp.size() != fp.size()) throw ValueError("fp and xp are not of the same length.");
}

double interp_one(double x, std::span<const double> xp, std::span<const double> fp,
                  std::ptrdiff_t& j) {
  const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(xp.size());
  const double left = fp[0];
  const double right = fp[len - 1];
  // A single sample gives fp[0] for every x, including a NaN x, because both comparisons are
  // false.
  if (len == 1) return x < xp[0] ? left : (x > xp[0] ? right : fp[0]);
  if (std::isnan(x)) return x;
  j = search_with_guess(x, xp.data(), len, j);
  if (j == -1) return left;
  if (j == len) return right;
  // j == len - 1 only when x equals the last sample point; returning here avoids reading xp[j +
  // 1].
  if (j == len - 1) return fp[j];
  if (xp[j] == x) return fp[j];
  // With xp = {0, 2}, fp = {10, 20} and x = 0.5: slope 5, r = 12.5.
  const double slope = (fp[j + 1] - fp[j]) / (xp[j + 1] - xp[j]);
  double r = slope * (x - xp[j]) + fp[j];
  // When fp holds infinities, for example {inf, inf}, the slope is NaN. The line is then retried
  // from the right end, and equal ends give that value (inf).
  if (std::isnan(r)) {
    r = slope * (x - xp[j + 1]) + fp[j + 1];
    if (std::isnan(r) && fp[j] == fp[j + 1]) r = fp[j];
  }
  return r;
}
}  // namespace

double interp(double x, std::span<const double> xp, std::span<const double> fp) {
  check_interp_args(xp, fp);
  std::ptrdiff_t j = 0;
  return interp_one(x, xp, fp, j);
}

std::vector<double> interp(std::span<const double> x, std::span<const double> xp,
                           std::span<const double> fp) {
  check_interp_args(xp, fp);
  std::vector<double> out(x.size());
  // j is carried across elements as the next search's guess.
  std::ptrdiff_t j = 0;
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = interp_one(x[i], xp, fp, j);
  return out;
}

std::vector<double> linspace(double start, double stop, int64_t num) {
  if (num < 0) throw ValueError("Number of samples, " + std::to_string(num) + ", must be non-negative.");
  std::vector<double> y(static_cast<std::size_t>(num));
  if (num == 0) return y;
  const double div = static_cast<double>(num - 1);
  const double delta = stop - start;
  // A single sample is just start, which also avoids the division by div = 0.
  if (num == 1) {
    y[0] = start;
    return y;
  }
  const double step = delta / div;
  for (int64_t k = 0; k < num; ++k) {
    const double t = static_cast<double>(k);
    // step is 0 when delta is 0 or delta / div underflows; scaling t / div by delta then still
    // spreads the points. linspace(0, 1, 5) gives 0, 0.25, 0.5, 0.75 and 1.
    y[k] = (step == 0 ? (t / div) * delta : t * step) + start;
  }
  // The last point is set to stop exactly, whatever rounding t * step + start left.
  y[num - 1] = stop;
  return y;
}

namespace {
template <class T, class Better>
int64_t arg_extreme(std::span<const T> a, Better better, const char* name) {
  if (a.empty()) throw ValueError(std::string("attempt to get ") + name + " of an empty sequence");
  int64_t best = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      // The first NaN is returned at once; later elements are not examined.
      if (std::isnan(a[i])) return static_cast<int64_t>(i);
    }
    // The comparison is strict, so the first of equal extremes stays: argmax of {3, 7, 7} is 1.
    if (better(a[i], a[best])) best = static_cast<int64_t>(i);
  }
  return best;
}
}  // namespace

int64_t argmax(std::span<const double> a) { return arg_extreme(a, std::greater<double>(), "argmax"); }
int64_t argmin(std::span<const double> a) { return arg_extreme(a, std::less<double>(), "argmin"); }
int64_t argmax(std::span<const int64_t> a) { return arg_extreme(a, std::greater<int64_t>(), "argmax"); }
int64_t argmin(std::span<const int64_t> a) { return arg_extreme(a, std::less<int64_t>(), "argmin"); }

std::vector<int64_t> argsort_stable(std::span<const double> a) {
  std::vector<int64_t> idx(a.size());
  std::iota(idx.begin(), idx.end(), 0);
  // Ties keep input order and NaN sorts last: {2, NaN, 1, 2} gives {2, 0, 3, 1}.
  std::stable_sort(idx.begin(), idx.end(),
                   [&](int64_t i, int64_t j) { return nan_last_less(a[i], a[j]); });
  return idx;
}

std::vector<double> sort(std::span<const double> a) {
  std::vector<double> out(a.begin(), a.end());
  std::stable_sort(out.begin(), out.end(), nan_last_less);
  return out;
}

}  // namespace loopsense::numeric
