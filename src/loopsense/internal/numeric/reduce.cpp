#include "loopsense/internal/numeric/reduce.hpp"

#include <cmath>
#include <algorithm>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/lanes.hpp"

namespace loopsense::numeric {

namespace {
constexpr std::size_t kBlock = 8192;  // NumPy's reduction buffer size
constexpr std::size_t kPairwiseBlock = 128;

// The pairwise sum of a contiguous array: the eight accumulators of a block
// are two groups of four lanes, each lane adding exactly what its scalar
// accumulator adds, in the same order.
[[gnu::always_inline]] inline double contiguous_block_sum(const double* a, std::size_t n) {
  Lanes lo, hi, next_lo, next_hi;
  load_lanes(lo, a);
  load_lanes(hi, a + 4);
  std::size_t i = 8;
  for (; i < n - (n % 8); i += 8) {
    load_lanes(next_lo, a + i);
    load_lanes(next_hi, a + i + 4);
    lo += next_lo;
    hi += next_hi;
  }
  double res = ((lo[0] + lo[1]) + (lo[2] + lo[3])) + ((hi[0] + hi[1]) + (hi[2] + hi[3]));
  for (; i < n; ++i) res += a[i];
  return res;
}

double contiguous_sum_plain(const double* a, std::size_t n) {
  if (n <= kPairwiseBlock) return contiguous_block_sum(a, n);
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return contiguous_sum_plain(a, n2) + contiguous_sum_plain(a + n2, n - n2);
}

#if defined(__x86_64__)
[[gnu::target("avx")]] double contiguous_sum_avx(const double* a, std::size_t n) {
  if (n <= kPairwiseBlock) return contiguous_block_sum(a, n);
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return contiguous_sum_avx(a, n2) + contiguous_sum_avx(a + n2, n - n2);
}
#endif

}  // namespace

double pairwise_sum(const double* a, std::size_t n, std::ptrdiff_t stride) {
  if (stride == 1 && n >= 8) {
#if defined(__x86_64__)
    if (has_avx()) return contiguous_sum_avx(a, n);
#endif
    return contiguous_sum_plain(a, n);
  }
  if (n < 8) {
    double res = 0.0;
    for (std::size_t i = 0; i < n; ++i) res += a[i * stride];
    return res;
  }
  if (n <= kPairwiseBlock) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j * stride];
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] += a[(i + j) * stride];
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i * stride];
    return res;
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(a, n2, stride) + pairwise_sum(a + n2 * stride, n - n2, stride);
}

double sum(std::span<const double> a) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); i += kBlock) {
    const std::size_t n = std::min(kBlock, a.size() - i);
    s += pairwise_sum(a.data() + i, n);
  }
  return s;
}

int64_t sum(std::span<const int64_t> a) {
  uint64_t s = 0;
  for (int64_t x : a) s += static_cast<uint64_t>(x);
  return static_cast<int64_t>(s);
}

double mean(std::span<const double> a) {
  return sum(a) / static_cast<double>(a.size());
}

double mean(std::span<const int64_t> a) {
  return static_cast<double>(sum(a)) / static_cast<double>(a.size());
}

double var(std::span<const double> a, int ddof) {
  const double m = mean(a);
  const double denom = static_cast<double>(static_cast<std::ptrdiff_t>(a.size()) - ddof);
  // The squared deviations are summed block by block exactly as sum() would
  // sum the whole array of them, without allocating that array.
  double d[kBlock];
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); i += kBlock) {
    const std::size_t n = std::min(kBlock, a.size() - i);
    for (std::size_t j = 0; j < n; ++j) {
      const double x = a[i + j] - m;
      d[j] = x * x;
    }
    s += pairwise_sum(d, n);
  }
  // No degrees of freedom left: NumPy divides by 0, so a spread gives inf and
  // none gives NaN.
  return s / std::max(denom, 0.0);
}

double std(std::span<const double> a, int ddof) { return std::sqrt(var(a, ddof)); }

double max(std::span<const double> a) {
  if (a.empty()) throw ValueError("zero-size array to reduction operation maximum which has no identity");
  double m = a[0];
  for (double x : a) {
    if (std::isnan(x)) return x;
    if (x > m) m = x;
  }
  return m;
}

double min(std::span<const double> a) {
  if (a.empty()) throw ValueError("zero-size array to reduction operation minimum which has no identity");
  double m = a[0];
  for (double x : a) {
    if (std::isnan(x)) return x;
    if (x < m) m = x;
  }
  return m;
}

}  // namespace loopsense::numeric
