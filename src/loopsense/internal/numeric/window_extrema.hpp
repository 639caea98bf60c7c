#pragma once
// Largest and smallest value of each window of a grid whose starts and ends
// both ascend. Same values as np.max / np.min of each window: a window
// holding a NaN gets NaN. The samples come from a callable, so a derived
// series (SP - PV, say) need not be stored.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "loopsense/core/errors.hpp"

namespace loopsense::numeric {

struct WindowExtrema {
  std::vector<double> max;
  std::vector<double> min;
};

// Windows [starts[k], ends[k]): non-empty, starts and ends non-decreasing
// (AssertionError otherwise). value_at(i) gives sample i; it is asked for
// every sample once and again for the samples at the edges of a window.
//
// The maxima and minima of blocks of 64 samples are taken first; a window is
// then its partial blocks at either end and the whole blocks between, some
// 2 x 64 + length / 64 comparisons instead of a pass over every sample for
// every window. Every comparison goes in the order of the samples and keeps
// the later of two equal values (as a monotonic queue does), so a window of
// +0 and -0 gives the same zero as before.
template <class ValueAt>
WindowExtrema window_extrema_by(ValueAt value_at, std::span<const int64_t> starts, std::span<const int64_t> ends) {
  check(starts.size() == ends.size(), "window starts and ends differ in number");
  const std::size_t K = starts.size();
  WindowExtrema r;
  r.max.resize(K);
  r.min.resize(K);
  if (K == 0) return r;
  for (std::size_t k = 0; k < K; ++k)
    check(starts[k] < ends[k] && (k == 0 || (starts[k] >= starts[k - 1] && ends[k] >= ends[k - 1])),
          "windows must ascend");
  constexpr int64_t B = 64;
  const int64_t first = starts[0];
  const int64_t last = ends[K - 1];
  // Blocks start at first + B q.
  const std::size_t nb = static_cast<std::size_t>((last - first + B - 1) / B);
  std::vector<double> block_max(nb), block_min(nb);
  std::vector<uint8_t> block_nan(nb, 0);
  for (std::size_t q = 0; q < nb; ++q) {
    const int64_t b0 = first + static_cast<int64_t>(q) * B;
    const int64_t b1 = std::min(last, b0 + B);
    double hi = 0.0, lo = 0.0;
    bool any = false;
    for (int64_t i = b0; i < b1; ++i) {
      const double v = value_at(i);
      if (std::isnan(v)) {
        block_nan[q] = 1;
        continue;
      }
      if (!any) {
        hi = lo = v;
        any = true;
        continue;
      }
      if (v >= hi) hi = v;
      if (v <= lo) lo = v;
    }
    block_max[q] = hi;
    block_min[q] = lo;
    if (!any) block_nan[q] = 1;  // only NaN
  }
  for (std::size_t k = 0; k < K; ++k) {
    const int64_t s = starts[k];
    const int64_t e = ends[k];
    double hi = 0.0, lo = 0.0;
    bool any = false, nan = false;
    auto take = [&](double vhi, double vlo) {
      if (!any) {
        hi = vhi;
        lo = vlo;
        any = true;
        return;
      }
      if (vhi >= hi) hi = vhi;
      if (vlo <= lo) lo = vlo;
    };
    auto take_samples = [&](int64_t a, int64_t b) {
      for (int64_t i = a; i < b && !nan; ++i) {
        const double v = value_at(i);
        if (std::isnan(v))
          nan = true;
        else
          take(v, v);
      }
    };
    // Whole blocks q_lo .. q_hi - 1 lie inside [s, e).
    const int64_t q_lo = (s - first + B - 1) / B;
    const int64_t q_hi = (e - first) / B;
    if (q_lo >= q_hi) {
      take_samples(s, e);
    } else {
      take_samples(s, first + q_lo * B);
      for (int64_t q = q_lo; q < q_hi && !nan; ++q) {
        if (block_nan[static_cast<std::size_t>(q)]) {
          nan = true;
          break;
        }
        take(block_max[static_cast<std::size_t>(q)], block_min[static_cast<std::size_t>(q)]);
      }
      take_samples(first + q_hi * B, e);
    }
    if (nan) {
      r.max[k] = r.min[k] = std::numeric_limits<double>::quiet_NaN();
    } else {
      r.max[k] = hi;
      r.min[k] = lo;
    }
  }
  return r;
}

inline WindowExtrema window_extrema(std::span<const double> x, std::span<const int64_t> starts,
                                    std::span<const int64_t> ends) {
  for (std::size_t k = 0; k < starts.size(); ++k)
    check(0 <= starts[k] && ends[k] <= static_cast<int64_t>(x.size()), "window outside the series");
  return window_extrema_by([x](int64_t i) { return x[i]; }, starts, ends);
}

}  // namespace loopsense::numeric
