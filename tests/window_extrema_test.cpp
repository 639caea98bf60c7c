/*
 * Checks numeric::window_extrema against numeric::max and numeric::min taken over each window
 * alone. It runs on a seeded pseudo-random series with monotone stretches, plateaus and NaNs, and
 * on hand-made grids. It also pins, through signed zeros, which of two equal extremes is reported,
 * and checks that grids out of bounds or out of order are refused.
 */
#include "loopsense/internal/numeric/window_extrema.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/reduce.hpp"
#include "loopsense/utilities.hpp"

using namespace loopsense;

namespace {

// Compares each window's extrema with numeric::max and numeric::min over that window alone. Where
// the window's max is NaN, only NaN-ness is checked, since NaN never compares equal.
void expect_same_as_each_window(const std::vector<double>& x, const utilities::Windows& w) {
  const numeric::WindowExtrema got = numeric::window_extrema(x, w.n_start, w.n_end);
  ASSERT_EQ(got.max.size(), w.n_start.size());
  for (std::size_t k = 0; k < w.n_start.size(); ++k) {
    const std::span<const double> win = std::span<const double>(x).subspan(w.n_start[k], w.n_end[k] - w.n_start[k]);
    const double mx = numeric::max(win), mn = numeric::min(win);
    if (std::isnan(mx)) {
      EXPECT_TRUE(std::isnan(got.max[k]) && std::isnan(got.min[k])) << "window " << k;
    } else {
      EXPECT_EQ(got.max[k], mx) << "window " << k;
      EXPECT_EQ(got.min[k], mn) << "window " << k;
    }
  }
}

}  // namespace

TEST(WindowExtrema, AgreesWithEachWindowOnItsOwn) {
  std::vector<double> x(5000);
  uint64_t s = 99;
  for (double& v : x) {
    // A fixed-seed linear congruential step gives the same series on every run; the top 24 bits of
    // the state, shifted down, give integer values of both signs.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    v = static_cast<double>(s >> 40) - 8388608.0;
  }
  // Long monotone runs and repeated values stress the queues.
  for (int i = 1000; i < 1500; ++i) x[i] = i;
  for (int i = 2000; i < 2500; ++i) x[i] = -i;
  for (int i = 3000; i < 3300; ++i) x[i] = 7.0;
  // Ratio 0.0 gives disjoint windows, and nperseg 5000 gives one window over the whole series.
  for (const auto& [nperseg, ratio] : std::vector<std::pair<int64_t, double>>{
           {5, 0.9}, {37, 0.9}, {360, 0.9}, {3600, 0.9}, {100, 0.0}, {5000, 0.9}})
    expect_same_as_each_window(x, utilities::get_subN_start_end_array(5000, nperseg, ratio));

  // A NaN spoils exactly the windows that hold it.
  x[1234] = std::numeric_limits<double>::quiet_NaN();
  x[4999] = std::numeric_limits<double>::quiet_NaN();
  expect_same_as_each_window(x, utilities::get_subN_start_end_array(5000, 360, 0.9));
}

// Of two equal extremes the later one counts, so that of +0 and -0 the
// result is the zero that comes last; grids may start past the first sample
// and windows may be shorter than a block or span many.
TEST(WindowExtrema, LaterOfEqualExtremesAndGridsAnywhere) {
  std::vector<double> x(400, 1.0);
  x[70] = 0.0;
  x[71] = -0.0;
  x[200] = -0.0;
  x[201] = 0.0;
  for (int i = 300; i < 400; ++i) x[i] = 0.0;
  x[399] = -0.0;
  // The later zero wins. 70..72 ends on -0.0, so both extremes are negative, while 70..71 holds
  // only +0.0. 300..400 ends on the -0.0 at 399, and 300..399 stops before it.
  const struct {
    int64_t start, end;
    bool negative;  // the zero both extremes give
  } cases[] = {{70, 72, true}, {70, 71, false}, {200, 202, false}, {200, 201, true}, {300, 400, true},
               {300, 399, false}};
  for (const auto& c : cases) {
    const std::vector<int64_t> starts{c.start}, ends{c.end};
    const numeric::WindowExtrema got = numeric::window_extrema(x, starts, ends);
    EXPECT_EQ(got.max[0], 0.0) << c.start << " .. " << c.end;
    EXPECT_EQ(got.min[0], 0.0) << c.start << " .. " << c.end;
    EXPECT_EQ(std::signbit(got.max[0]), c.negative) << c.start << " .. " << c.end;
    EXPECT_EQ(std::signbit(got.min[0]), c.negative) << c.start << " .. " << c.end;
  }

  std::vector<double> y(1000);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::sin(0.37 * static_cast<double>(i)) * static_cast<double>(i % 17);
  // Starts repeat (3 and 64), and window lengths range from 1 (3..4) to 500 (500..1000).
  expect_same_as_each_window(y, {{3, 3, 10, 64, 64, 130, 500}, {4, 67, 128, 200, 300, 700, 1000}});
}

TEST(WindowExtrema, RefusesGridsOutOfOrder) {
  const std::vector<double> x(10, 1.0);
  const std::vector<int64_t> starts{0, 4}, ends{5, 11};
  // An end of 11 over 10 samples and starts that go backward each raise AssertionError.
  EXPECT_THROW(numeric::window_extrema(x, starts, ends), AssertionError);
  const std::vector<int64_t> back_starts{4, 0}, back_ends{9, 5};
  EXPECT_THROW(numeric::window_extrema(x, back_starts, back_ends), AssertionError);
}
