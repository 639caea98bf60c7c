/*
 * Reductions over doubles that add their terms in NumPy's order. An array is cut into blocks of
 * 8192 terms, and each block is summed pairwise, halving until runs of at most 128 terms remain;
 * those runs use eight interleaved accumulators. A Terms type supplies each term (a plain value, a
 * difference or a squared deviation) four lanes or one at a time. Variances and difference
 * statistics are therefore summed in exactly this order without building a temporary array. The
 * eight accumulators are two four-lane vectors, run by an AVX or a plain copy of one inlined
 * kernel, as has_avx decides.
 */
#include "loopsense/internal/numeric/reduce.hpp"

#include <cmath>
#include <algorithm>
#include <limits>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/lanes.hpp"

namespace loopsense::numeric {

namespace {
constexpr std::size_t kBlock = 8192;  // NumPy's reduction buffer size
// The pairwise recursion stops splitting at 128 terms.
constexpr std::size_t kPairwiseBlock = 128;

// Contiguous terms for the pairwise kernel, four (lanes) or one at a time,
// from index i of where they start; advanced(k) starts k terms later.
struct ArrayTerms {
  const double* a;
  // Reads the four terms at i .. i + 3, so the caller keeps i + 3 below the term count.
  void lanes(std::size_t i, Lanes& v) const { load_lanes(v, a + i); }
  double one(std::size_t i) const { return a[i]; }
  ArrayTerms advanced(std::size_t k) const { return {a + k}; }
};

// a[i] - b[i].
struct DifferenceTerms {
  const double* a;
  const double* b;
  void lanes(std::size_t i, Lanes& v) const {
    Lanes w;
    load_lanes(v, a + i);
    load_lanes(w, b + i);
    v -= w;
  }
  double one(std::size_t i) const { return a[i] - b[i]; }
  DifferenceTerms advanced(std::size_t k) const { return {a + k, b + k}; }
};

// (a[i] - m) squared.
struct DeviationTerms {
  const double* a;
  // m is subtracted from every term before squaring.
  double m;
  void lanes(std::size_t i, Lanes& v) const {
    load_lanes(v, a + i);
    const Lanes ms = {m, m, m, m};
    v -= ms;
    v *= v;
  }
  double one(std::size_t i) const {
    const double x = a[i] - m;
    return x * x;
  }
  DeviationTerms advanced(std::size_t k) const { return {a + k, m}; }
};

// ((a[i] - b[i]) - m) squared.
struct SquaredDeviationTerms {
  const double* a;
  const double* b;
  double m;
  void lanes(std::size_t i, Lanes& v) const {
    Lanes w;
    load_lanes(v, a + i);
    load_lanes(w, b + i);
    const Lanes ms = {m, m, m, m};
    v = (v - w) - ms;
    v *= v;
  }
  double one(std::size_t i) const {
    const double d = (a[i] - b[i]) - m;
    return d * d;
  }
  SquaredDeviationTerms advanced(std::size_t k) const { return {a + k, b + k, m}; }
};

// One block of 8 .. 128 terms: the eight accumulators are two groups of four
// lanes, each lane adding exactly what its scalar accumulator adds, in the
// same order.
template <class Terms>
[[gnu::always_inline]] inline double block_sum(const Terms& at, std::size_t n) {
  // lo and hi stand for accumulators 0 .. 3 and 4 .. 7. They are seeded with terms 0 .. 7 rather
  // than zero, so n must be at least 8.
  Lanes lo, hi, next_lo, next_hi;
  at.lanes(0, lo);
  at.lanes(4, hi);
  std::size_t i = 8;
  // Only whole groups of eight go through the accumulators. For n = 21, terms 8 .. 15 are added
  // here and terms 16 .. 20 one by one onto res below.
  for (; i < n - (n % 8); i += 8) {
    at.lanes(i, next_lo);
    at.lanes(i + 4, next_hi);
    lo += next_lo;
    hi += next_hi;
  }
  // The fixed bracketing of the eight accumulators is part of the summation order; regrouping it
  // changes the rounding.
  double res = ((lo[0] + lo[1]) + (lo[2] + lo[3])) + ((hi[0] + hi[1]) + (hi[2] + hi[3]));
  for (; i < n; ++i) res += at.one(i);
  return res;
}

template <class Terms>
double block_sum_plain(const Terms& at, std::size_t n) {
  return block_sum(at, n);
}

#if defined(__x86_64__)
template <class Terms>
[[gnu::target("avx")]] double block_sum_avx(const Terms& at, std::size_t n) {
  return block_sum(at, n);
}
#endif

// NumPy's pairwise summation of n contiguous terms.
template <class Terms>
double pairwise_terms(const Terms& at, std::size_t n) {
  // Fewer than eight terms cannot seed the accumulators, so they are added in order from index 0.
  if (n < 8) {
    double res = 0.0;
    for (std::size_t i = 0; i < n; ++i) res += at.one(i);
    return res;
  }
  if (n <= kPairwiseBlock) {
#if defined(__x86_64__)
    if (has_avx()) return block_sum_avx(at, n);
#endif
    return block_sum_plain(at, n);
  }
  // The split is rounded down to a multiple of eight. For n = 300, n2 = 150 becomes 144, giving
  // halves of 144 and 156.
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_terms(at, n2) + pairwise_terms(at.advanced(n2), n - n2);
}

// numeric::sum's blocks of 8192 terms, each summed pairwise.
template <class Terms>
double blocked_terms(const Terms& at, std::size_t n) {
  double s = 0.0;
  // Block results are added left to right, so pairwise summation applies only within a block. For
  // example, 20000 terms give blocks of 8192, 8192 and 3616.
  for (std::size_t i = 0; i < n; i += kBlock) s += pairwise_terms(at.advanced(i), std::min(kBlock, n - i));
  return s;
}

}  // namespace

// A strided twin of pairwise_terms with scalar accumulators r[0 .. 7]; contiguous data takes the
// lane kernel instead.
double pairwise_sum(const double* a, std::size_t n, std::ptrdiff_t stride) {
  if (stride == 1) return pairwise_terms(ArrayTerms{a}, n);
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
  // The second half starts n2 strides further on, so the split follows the same rule as the
  // contiguous kernel.
  return pairwise_sum(a, n2, stride) + pairwise_sum(a + n2 * stride, n - n2, stride);
}

double sum(std::span<const double> a) {
  double s = 0.0;
  // These are the same 8192-term blocks as blocked_terms, so sum and the Terms-based reductions
  // add in one order.
  for (std::size_t i = 0; i < a.size(); i += kBlock) {
    const std::size_t n = std::min(kBlock, a.size() - i);
    s += pairwise_sum(a.data() + i, n);
  }
  return s;
}

int64_t sum(std::span<const int64_t> a) {
  // Adding in uint64_t wraps modulo 2^64 on overflow, and the cast back yields the wrapped signed
  // value.
  uint64_t s = 0;
  for (int64_t x : a) s += static_cast<uint64_t>(x);
  return static_cast<int64_t>(s);
}

double mean(std::span<const double> a) {
  // An empty array gives 0.0 / 0.0, which is NaN.
  return sum(a) / static_cast<double>(a.size());
}

double mean_of_difference(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) throw ValueError("mean_of_difference: the arrays differ in length");
  // An empty pair sums to 0 and likewise gives NaN.
  return blocked_terms(DifferenceTerms{a.data(), b.data()}, a.size()) / static_cast<double>(a.size());
}

double var_of_difference(std::span<const double> a, std::span<const double> b, double mean) {
  if (a.size() != b.size()) throw ValueError("var_of_difference: the arrays differ in length");
  if (a.empty()) return std::numeric_limits<double>::quiet_NaN();
  return blocked_terms(SquaredDeviationTerms{a.data(), b.data(), mean}, a.size()) / static_cast<double>(a.size());
}

double mean(std::span<const int64_t> a) {
  return static_cast<double>(sum(a)) / static_cast<double>(a.size());
}

double var(std::span<const double> a, int ddof) {
  const double m = mean(a);
  // The size is made signed before ddof is subtracted, so ddof beyond the size gives a negative
  // count rather than a huge unsigned one. For example, one sample with ddof = 1 divides by 0.
  const double denom = static_cast<double>(static_cast<std::ptrdiff_t>(a.size()) - ddof);
  // The squared deviations are summed exactly as sum() would sum the whole
  // array of them, without that array.
  const double s = blocked_terms(DeviationTerms{a.data(), m}, a.size());
  // No degrees of freedom left: NumPy divides by 0, so a spread gives inf and
  // none gives NaN.
  return s / std::max(denom, 0.0);
}

double std(std::span<const double> a, int ddof) { return std::sqrt(var(a, ddof)); }

double max(std::span<const double> a) {
  if (a.empty()) throw ValueError("zero-size array to reduction operation maximum which has no identity");
  double m = a[0];
  for (double x : a) {
    // The first NaN met is returned at once, so any NaN makes the result NaN.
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
