/*
 * Checks that the element-wise reductions give exactly the same doubles as mean and var over a
 * stored difference array. mean_by and var_by take a callable per index, while mean_of_difference
 * and var_of_difference take two spans. The comparison runs over many lengths and two start
 * offsets, and empty input must yield NaN.
 */
#include "loopsense/internal/numeric/reduce_by.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "loopsense/internal/numeric/reduce.hpp"

using namespace loopsense;

// The element-wise forms must add up exactly as the stored-array reductions:
// the scores built on them are truncated to integers.
TEST(ReduceBy, SameBitsAsTheStoredArray) {
  std::vector<double> a(20000), b(20000);
  // This is the same 64-bit LCG step as scoring_signals::lcg. a stays within about 1 of 1000,
  // while b spans [1000, 9192) since its top 53 bits are scaled by 2^-40, so the differences carry
  // enough rounding that a sum taken in another order would show it.
  uint64_t s = 7;
  for (std::size_t i = 0; i < a.size(); ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    a[i] = 1e3 + static_cast<double>(s >> 11) * 0x1p-53 * std::sin(0.001 * static_cast<double>(i));
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    b[i] = 1e3 + static_cast<double>(s >> 11) * 0x1p-40;
  }
  std::vector<double> diff(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) diff[i] = a[i] - b[i];

  for (const std::size_t n : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 127u, 128u, 129u, 130u, 255u, 256u, 257u,
                              1000u, 3599u, 3600u, 3601u, 8191u, 8192u, 8193u, 16400u, 20000u}) {
    for (const std::size_t off : {std::size_t{0}, std::size_t{3}}) {
      if (off + n > a.size()) continue;
      const std::span<const double> d = std::span<const double>(diff).subspan(off, n);
      const auto at = [&](std::size_t i) { return a[off + i] - b[off + i]; };
      const double m = numeric::mean_by(at, n);
      // EXPECT_EQ demands identical bits, and var_by is given the mean just computed, just as
      // var_of_difference is given md.
      EXPECT_EQ(m, numeric::mean(d)) << n << " at " << off;
      EXPECT_EQ(numeric::var_by(at, n, m), numeric::var(d)) << n << " at " << off;
      // The same of two stored arrays, their difference taken term by term.
      const std::span<const double> sa = std::span<const double>(a).subspan(off, n);
      const std::span<const double> sb = std::span<const double>(b).subspan(off, n);
      const double md = numeric::mean_of_difference(sa, sb);
      EXPECT_EQ(md, numeric::mean(d)) << n << " at " << off;
      EXPECT_EQ(numeric::var_of_difference(sa, sb, md), numeric::var(d)) << n << " at " << off;
    }
  }
  EXPECT_TRUE(std::isnan(numeric::mean_of_difference({}, {})));
  EXPECT_TRUE(std::isnan(numeric::var_of_difference({}, {}, 0.0)));
  EXPECT_TRUE(std::isnan(numeric::var_by([](std::size_t) { return 1.0; }, 0, numeric::mean_by([](std::size_t) {
                                          return 1.0;
                                        }, 0))));
}
