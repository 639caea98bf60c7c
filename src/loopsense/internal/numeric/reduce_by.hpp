#pragma once
// np.sum / np.mean / np.var of a series that is given element by element
// (a difference of two signals over one window, say) rather than stored:
// the same pairwise additions in the same order as numeric::sum / mean / var
// on the stored array, so the results agree to the last bit, without the
// temporary array and without the second pass that var makes for its mean.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace loopsense::numeric {

namespace detail {
// numeric::pairwise_sum over at(0) .. at(n - 1).
template <class At>
double pairwise_sum_by(const At& at, std::size_t first, std::size_t n) {
  if (n < 8) {
    double res = 0.0;
    for (std::size_t i = 0; i < n; ++i) res += at(first + i);
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = at(first + j);
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (std::size_t j = 0; j < 8; ++j) r[j] += at(first + i + j);
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += at(first + i);
    return res;
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum_by(at, first, n2) + pairwise_sum_by(at, first + n2, n - n2);
}

// numeric::sum's blocks of 8192 elements, each summed pairwise.
template <class At>
double blocked_sum_by(const At& at, std::size_t n) {
  constexpr std::size_t kBlock = 8192;
  double s = 0.0;
  for (std::size_t i = 0; i < n; i += kBlock) s += pairwise_sum_by(at, i, std::min(kBlock, n - i));
  return s;
}
}  // namespace detail

// numeric::mean of the array x(0) .. x(n - 1).
template <class X>
double mean_by(const X& x, std::size_t n) {
  return detail::blocked_sum_by(x, n) / static_cast<double>(n);
}

// numeric::var(a, 0) of the array x(0) .. x(n - 1) whose mean the caller has
// taken with mean_by.
template <class X>
double var_by(const X& x, std::size_t n, double mean) {
  const double s = detail::blocked_sum_by(
      [&](std::size_t i) {
        const double d = x(i) - mean;
        return d * d;
      },
      n);
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  return s / static_cast<double>(n);
}

}  // namespace loopsense::numeric
