/*
 * Checks the run finders, the window grid, NaN filling and smoothing in utilities against
 * hand-worked tables. A run result holds the summed length of kept runs, then the kept periods,
 * then the gap periods. Each period is start, end one past its last sample, and length, so {0, 4,
 * 4} covers samples 0 to 3.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "loopsense/utilities.hpp"

using namespace loopsense;
using namespace loopsense::utilities;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Periods = std::vector<Period>;

RunResult rr(int64_t total, Periods kept, Periods gaps) { return {total, std::move(kept), std::move(gaps)}; }
}  // namespace

TEST(RunFinders, ConstIndex) {
  struct Case {
    std::vector<double> s;
    double length_threshold;
    double tol;
    RunResult want;
  };
  // Runs shorter than length_threshold become gaps, and neighbouring short pieces merge into one
  // gap, so {1, 2, 3, 4} gives the single gap {0, 4, 4}. A NaN breaks a run, and a negative tol
  // keeps nothing. With tol 0.5, 0, 0.5, 1.0, 1.5 is one run: steps of exactly 0.5 still join, so
  // each sample is compared with its neighbour and not with the run's first value.
  const Case cases[] = {
      {{}, 2, 1e-5, rr(0, {}, {})},
      {{4.0}, 2, 1e-5, rr(0, {}, {{0, 1, 1}})},
      {{3, 3, 3, 3}, 4, 1e-5, rr(4, {{0, 4, 4}}, {})},
      {{3, 3, 3, 3}, 5, 1e-5, rr(0, {}, {{0, 4, 4}})},
      {{1, 2, 3, 4}, 2, 1e-5, rr(0, {}, {{0, 4, 4}})},
      {{5, 5, 5, 9, 9}, 2, 1e-5, rr(5, {{0, 3, 3}, {3, 5, 2}}, {})},
      {{2, 2, kNaN, 2, 2}, 2, 1e-5, rr(4, {{0, 2, 2}, {3, 5, 2}}, {{2, 3, 1}})},
      {{0, 0.5, 1.0, 1.5}, 2, 0.5, rr(4, {{0, 4, 4}}, {})},
      {{1, 1, 2, 2, 2}, 3, 1e-5, rr(3, {{2, 5, 3}}, {{0, 2, 2}})},
      {{1, 1, 1}, 2, -1.0, rr(0, {}, {{0, 3, 3}})},
  };
  for (const auto& c : cases) EXPECT_EQ(const_index_v6(c.s, c.length_threshold, c.tol), c.want);
}

TEST(RunFinders, EqualIndex) {
  struct Case {
    std::vector<double> s;
    double c;
    double length_threshold;
    double tol;
    RunResult want;
  };
  // Samples within tol of c form runs, bounds included: 0.5 matches 0 with tol 0.5. A NaN sample
  // splits a run, and a NaN c matches nothing, so the whole series is one gap.
  const Case cases[] = {
      {{}, 1, 1, 1e-5, rr(0, {}, {})},
      {{1}, 1, 1, 1e-5, rr(1, {{0, 1, 1}}, {})},
      {{1}, 1, 2, 1e-5, rr(0, {}, {{0, 1, 1}})},
      {{1, 0, 1, 1, 1, 0}, 1, 2, 1e-5, rr(3, {{2, 5, 3}}, {{0, 2, 2}, {5, 6, 1}})},
      {{0, 1, 0}, 1, 1, 1e-5, rr(1, {{1, 2, 1}}, {{0, 1, 1}, {2, 3, 1}})},
      {{0, 0.5, 2}, 0, 1, 0.5, rr(2, {{0, 2, 2}}, {{2, 3, 1}})},
      {{1, kNaN, 1}, 1, 1, 1e-5, rr(2, {{0, 1, 1}, {2, 3, 1}}, {{1, 2, 1}})},
      {{1, 1}, kNaN, 1, 1e-5, rr(0, {}, {{0, 2, 2}})},
  };
  for (const auto& c : cases) EXPECT_EQ(equal_index_v6(c.s, c.c, c.length_threshold, c.tol), c.want);

  // Integer and flag series give the same runs as their float copies.
  const std::vector<int64_t> ints{1, 0, 1, 1, 1, 0};
  // With the default tol, the three 1s at 2..5 are kept, while the lone 1 at 0 is under threshold
  // 2 and joins the gap 0..2.
  EXPECT_EQ(equal_index_v6(ints, 1, 2), rr(3, {{2, 5, 3}}, {{0, 2, 2}, {5, 6, 1}}));
  const std::vector<uint8_t> flags{0, 1, 1};
  EXPECT_EQ(equal_index_v6(flags, 1), rr(2, {{1, 3, 2}}, {{0, 1, 1}}));
}

TEST(RunFinders, BackEndRejectsUnpairedEdges) {
  const std::vector<int64_t> starts{0, 4}, ends{2};
  // Two starts with only one end cannot pair into periods, so the back end asserts.
  EXPECT_THROW(_start_end_index_processing(starts, ends, 6, 1), AssertionError);
}

TEST(RunFinders, EarlierFinders) {
  EXPECT_EQ(equal_index_v5(std::vector<double>{}, 1), rr(0, {}, {}));
  EXPECT_EQ(equal_index_v5(std::vector<double>{1, 1, 1}, 1, 4), rr(0, {}, {{0, 3, 3}}));
  EXPECT_EQ(const_index_v5(std::vector<double>{}, 2), rr(0, {}, {}));
  EXPECT_EQ(const_index_v5(std::vector<double>{7}, 2), rr(0, {}, {{0, 1, 1}}));
  EXPECT_EQ(const_index_v5(std::vector<double>{0, 0, 5, 5}, 2), rr(4, {{0, 2, 2}, {2, 4, 2}}, {}));
  // The two 1s form a run under threshold 3 and become the gap 0..2.
  EXPECT_EQ(const_index_v5(std::vector<double>{1, 1, 2, 2, 2}, 3), rr(3, {{2, 5, 3}}, {{0, 2, 2}}));
  // Clearing a short run must not disturb a neighbour that touches it.
  EXPECT_EQ(const_index_v5(std::vector<double>{0, 0, 5, 5, 5}, 3), rr(3, {{2, 5, 3}}, {{0, 2, 2}}));
  EXPECT_EQ(equal_index_v3(std::vector<double>{2, 9, 2}, 2),
            rr(2, {{0, 1, 1}, {2, 3, 1}}, {{1, 2, 1}}));
  EXPECT_EQ(SYS_SMALL_VALUE, 1e-05);
}

TEST(Windows, Grid) {
  struct Case {
    int64_t N, nperseg;
    double ratio;
    std::vector<int64_t> starts;
  };
  // The expected starts spread evenly from 0 to N - nperseg and are truncated. For 20/7 there are
  // six starts 13 / 5 = 2.6 apart, giving 0, 2, 5, 7, 10, 13. A negative or NaN ratio gives no
  // overlap, so 1000/100 yields ten disjoint windows.
  const Case cases[] = {
      {100, 30, 0.5, {0, 14, 28, 42, 56, 70}},
      {20, 5, 0.5, {0, 3, 6, 9, 12, 15}},
      {20, 7, 0.5, {0, 2, 5, 7, 10, 13}},
      {10, 10, 0.5, {0}},
      {10, 20, 0.5, {0}},
      {1000, 100, -0.3, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900}},
      {1000, 100, kNaN, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900}},
      {5, 1, 0.5, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    const Windows w = get_subN_start_end_array(c.N, c.nperseg, c.ratio);
    EXPECT_EQ(w.n_start, c.starts) << c.N << "/" << c.nperseg;
    ASSERT_EQ(w.n_end.size(), c.starts.size());
    EXPECT_EQ(w.n_end.back(), c.N);
    // When nperseg is at least N, the one window is cut to end at N, so its length is not checked.
    if (c.nperseg < c.N) {
      for (size_t k = 0; k < c.starts.size(); ++k) EXPECT_EQ(w.n_end[k] - w.n_start[k], c.nperseg);
    }
  }
  // A ratio of 1.0 steps one sample at a time: 1000 - 100 + 1 = 901 windows, the last starting at
  // 900.
  const Windows w = get_subN_start_end_array(1000, 100, 1.0);
  EXPECT_EQ(w.n_start.size(), 901u);
  EXPECT_EQ(w.n_start[900], 900);
}

TEST(Windows, FullOverlapIsCappedSoWindowsAdvance) {
  // A ratio that rounds the overlap up to the whole window still advances one
  // sample per window instead of dividing by zero.
  const Windows one = get_subN_start_end_array(5, 1, 0.6);
  EXPECT_EQ(one.n_start, (std::vector<int64_t>{0, 1, 2, 3, 4}));
  // Three-sample windows over ten samples, stepping by one, give eight starts, and the last window
  // 7..10 ends at N.
  const Windows three = get_subN_start_end_array(10, 3, 0.85);
  EXPECT_EQ(three.n_start, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_THROW(get_subN_start_end_array(10, 0), ValueError);
  EXPECT_THROW(get_subN_start_end_array(10, -3), ValueError);
}

TEST(NanFill, ForwardFillsInPlace) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> in, want;
  };
  // Leading NaNs take the first real value, an all-NaN series becomes zeros, and infinity counts
  // as a value and is carried forward.
  const Case cases[] = {
      {{kNaN, kNaN, 3, kNaN, 5, kNaN}, {3, 3, 3, 3, 5, 5}},
      {{kNaN, kNaN}, {0, 0}},
      {{}, {}},
      {{1, 2}, {1, 2}},
      {{inf, kNaN, 2}, {inf, inf, 2}},
  };
  for (auto c : cases) {
    std::vector<double> a = c.in;
    const double* data = a.data();
    nan_forward_fill_1d_inplace(a);
    EXPECT_EQ(a, c.want);
    EXPECT_EQ(a.data(), data);
  }
}

TEST(Smoothing, MovingAverageAndResample) {
  const std::vector<double> a{1, 2, 3, 4};
  // Only full windows are averaged, giving size - width + 1 values: (1+2+3)/3 and (2+3+4)/3. A
  // window wider than the series gives nothing.
  EXPECT_EQ(moving_average(a, 3), (std::vector<double>{2.0, 3.0}));
  EXPECT_EQ(moving_average(a, 4), (std::vector<double>{2.5}));
  EXPECT_TRUE(moving_average(a, 5).empty());
  EXPECT_TRUE(moving_average(std::vector<double>{}, 3).empty());
  EXPECT_THROW(moving_average(a, 0), ValueError);

  std::vector<double> x(125);
  for (int i = 0; i < 125; ++i) x[i] = i;
  // By default every 60th sample is kept: indices 0, 60 and 120 of 125.
  EXPECT_EQ(XV_resample<double>(x), (std::vector<double>{0, 60, 120}));
  EXPECT_THROW(XV_resample<double>(x, 0), ValueError);
  // A negative step walks back from the last sample: indices 4, 2, 0.
  EXPECT_EQ(XV_resample<double>(std::vector<double>{0, 1, 2, 3, 4}, -2), (std::vector<double>{4, 2, 0}));
}
