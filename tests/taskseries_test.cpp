/*
 * Tests two taskseries helpers. extrema is checked against numeric::max and numeric::min on
 * edge-case inputs. with_series is checked to hand a callable the series held in a Value of
 * several forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/reduce.hpp"
#include "loopsense/internal/taskseries.hpp"

using namespace loopsense;

TEST(TaskSeries, ExtremaAgreeWithMaxAndMin) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The cases cover a single value, lengths past one block of four, infinities, and NaN at the
  // start, middle and end.
  const std::vector<std::vector<double>> cases = {
      {3.0},
      {1, 2, 3, 4, 5, 6, 7, 8, 9},         // rising, with a tail after the four lanes
      {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
      {5, -1, 5, -1, 7, 7, -3, 2},
      {-inf, 1, inf, 0},
      {1, 2, nan, 3, 4},
      {nan, 1, 2, 3},
      {1, 2, 3, 4, 5, 6, 7, 8, nan},
  };
  for (const auto& a : cases) {
    SCOPED_TRACE(a.size());
    const auto [hi, lo] = taskseries::extrema(a);
    const double want_hi = numeric::max(a);
    const double want_lo = numeric::min(a);
    // NaN never compares equal, so when the reference max is NaN, both results are checked with
    // isnan.
    if (std::isnan(want_hi)) {
      EXPECT_TRUE(std::isnan(hi));
      EXPECT_TRUE(std::isnan(lo));
    } else {
      EXPECT_EQ(hi, want_hi);
      EXPECT_EQ(lo, want_lo);
    }
  }
  // Empty input has no extrema and throws ValueError.
  EXPECT_THROW(taskseries::extrema(std::vector<double>{}), ValueError);
}

TEST(TaskSeries, SeriesForms) {
  // The generic lambda takes any element type and casts it to double, so {1, 0, 1} totals 2.0.
  auto total = [](auto s) {
    double t = 0;
    for (const auto x : s) t += static_cast<double>(x);
    return t;
  };
  EXPECT_EQ(taskseries::with_series(Value(IntArray{1, 0, 1}), total), 2.0);
  EXPECT_EQ(taskseries::with_series(Value(FloatArray{1.0, 0.0, 1.0}), total), 2.0);
  // A mixed List of int, double and bool also totals 1 + 0 + 1 = 2.0.
  EXPECT_EQ(taskseries::with_series(Value(List{1, 0.0, true}), total), 2.0);
  // A string is not accepted as a series and throws TypeError.
  EXPECT_THROW(taskseries::with_series(Value("101"), total), TypeError);
}
