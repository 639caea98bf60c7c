/*
 * Checks the numeric reductions, rounding, interpolation, spacing, arg-extremes, sorting and real
 * FFT against NumPy behaviour, including NaN, empty and boundary inputs. The reduce fixture holds
 * only each series' parameters and reference results, and series() rebuilds the data here, so both
 * sides see the same inputs and sums and means must match exactly. The last test runs rfft from
 * four threads over many lengths at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <fstream>
#include <thread>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/basic.hpp"
#include "loopsense/numeric/fft.hpp"
#include "loopsense/internal/numeric/reduce.hpp"

using namespace loopsense;
namespace np = loopsense::numeric;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Same formula as tests/oracle/reduce_oracle.py.
std::vector<double> series(const std::string& name, int64_t n, int64_t a, int64_t b, int64_t c) {
  std::vector<double> x(n);
  for (int64_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>((i * a) % b) / static_cast<double>(c);
    if (name.rfind("big", 0) == 0) x[i] = x[i] + 1e6;
  }
  return x;
}

// Counts two NaNs as equal, so NaN reference results can be compared like any other value.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
}  // namespace

TEST(Reduce, MatchesNumPyBitForBit) {
  std::ifstream in(std::string(LOOPSENSE_TEST_DATA) + "/reduce_cases.txt");
  ASSERT_TRUE(in) << "missing fixture";
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string name, tag;
    int64_t n, a, b, c;
    std::string s_sum, s_mean, s_std, s_var1;
    // Each line holds name, n, a, b, c, then four label/value pairs; each label lands in tag and
    // is thrown away.
    ss >> name >> n >> a >> b >> c >> tag >> s_sum >> tag >> s_mean >> tag >> s_std >> tag >> s_var1;
    const auto x = series(name, n, a, b, c);
    // Exact equality, so the order of summation must match the reference's.
    EXPECT_TRUE(same(np::sum(x), std::stod(s_sum))) << name;
    EXPECT_TRUE(same(np::mean(x), std::stod(s_mean))) << name;
    EXPECT_TRUE(same(np::std(x), std::stod(s_std))) << name;
    EXPECT_TRUE(same(np::var(x, 1), std::stod(s_var1))) << name;
    ++cases;
  }
  // Keeps an empty or cut-short fixture from passing with few or no checks.
  EXPECT_GT(cases, 20);
}

TEST(Reduce, IntegerMeanIsExactSumThenOneDivision) {
  std::vector<int64_t> v{1, 2, 2};
  // The integer sum 5 is formed exactly and divided once by 3, so the result equals 5.0/3.0 bit
  // for bit.
  EXPECT_EQ(np::mean(std::span<const int64_t>(v)), 5.0 / 3.0);
  std::vector<double> empty;
  // The mean of nothing is NaN, but max of nothing throws; a NaN anywhere makes max NaN.
  EXPECT_TRUE(std::isnan(np::mean(empty)));
  EXPECT_THROW(np::max(empty), ValueError);
  EXPECT_TRUE(std::isnan(np::max(std::vector<double>{1.0, kNaN, 3.0})));
}

TEST(Reduce, VarianceWithoutDegreesOfFreedom) {
  // np.var([1, 2], ddof=2) and ddof=3 are inf, np.var([1, 1], ddof=2) and
  // np.var([]) are nan (NumPy 1.24).
  const std::vector<double> spread{1.0, 2.0}, flat{1.0, 1.0}, empty;
  // A divisor count at or above the sample count gives inf for a spread sample and NaN for a flat
  // or empty one.
  EXPECT_TRUE(std::isinf(np::var(spread, 2)));
  EXPECT_TRUE(std::isinf(np::var(spread, 3)));
  EXPECT_TRUE(std::isinf(np::std(spread, 2)));
  EXPECT_TRUE(std::isnan(np::var(flat, 2)));
  EXPECT_TRUE(std::isnan(np::var(empty)));
}

TEST(Basic, RoundHalfToEven) {
  // Halves go to the even neighbour (0.5 -> 0, 1.5 -> 2, 2.5 -> 2), and a negative digit count
  // rounds to tens: 1234.5 -> 1230, 1235 -> 1240.
  const std::tuple<double, int, double> cases[] = {
      {0.5, 0, 0.0}, {1.5, 0, 2.0}, {2.5, 0, 2.0}, {-2.5, 0, -2.0}, {0.704, 2, 0.7},
      {0.706, 2, 0.71}, {2.675, 2, 2.68}, {1234.5, -1, 1230.0}, {1235.0, -1, 1240.0}};
  for (auto [x, d, want] : cases) EXPECT_EQ(np::round(x, d), want) << x << " " << d;
}

TEST(Basic, InterpEdgeRules) {
  const std::vector<double> xp{0.0, 1.0, 2.0, 4.0, 8.0, 9.0};
  const std::vector<double> fp{0.0, 10.0, 20.0, 40.0, 30.0, 30.0};
  // Outside the table the end values are held (-1 -> 0, 10 -> 30); inside it is linear: 3 lies
  // midway between 2 and 4 so 30, and 6 midway between 4 and 8 so (40+30)/2 = 35.
  const std::pair<double, double> cases[] = {{-1.0, 0.0}, {0.0, 0.0}, {0.5, 5.0}, {3.0, 30.0},
                                             {6.0, 35.0}, {9.0, 30.0}, {10.0, 30.0}};
  for (auto [x, want] : cases) EXPECT_EQ(np::interp(x, xp, fp), want) << x;
  EXPECT_TRUE(std::isnan(np::interp(kNaN, xp, fp)));
  const std::vector<double> one_x{5.0}, one_f{7.0};
  // With a single point, its value is returned on both sides.
  EXPECT_EQ(np::interp(4.0, one_x, one_f), 7.0);
  EXPECT_EQ(np::interp(6.0, one_x, one_f), 7.0);
  // Infinite slopes fall back to the other side instead of giving NaN.
  const std::vector<double> inf_f{0.0, std::numeric_limits<double>::infinity()};
  const std::vector<double> two_x{0.0, 1.0};
  EXPECT_TRUE(std::isinf(np::interp(0.5, two_x, inf_f)));
  EXPECT_THROW(np::interp(1.0, std::vector<double>{}, std::vector<double>{}), ValueError);
}

TEST(Basic, LinspaceEndsExactlyAtStop) {
  // The step is (13-0)/5 = 2.6; the fourth point carries rounding (7.800000000000001), while the
  // last equals stop exactly.
  const auto y = np::linspace(0.0, 13.0, 6);
  const std::vector<double> want{0.0, 2.6, 5.2, 7.800000000000001, 10.4, 13.0};
  EXPECT_EQ(y, want);
  EXPECT_EQ(np::linspace(3.0, 3.0, 3), (std::vector<double>{3.0, 3.0, 3.0}));
  EXPECT_EQ(np::linspace(2.0, 5.0, 1), (std::vector<double>{2.0}));
  // Zero points give an empty vector, and one point gives start alone.
  EXPECT_TRUE(np::linspace(0.0, 1.0, 0).empty());
}

TEST(Basic, ArgExtremesTakeTheFirstAndSortsAreStable) {
  const std::vector<double> a{1.0, 5.0, 5.0, -2.0, -2.0};
  // Ties go to the first index (max 5 at 1, min -2 at 3); a NaN counts as the maximum.
  EXPECT_EQ(np::argmax(a), 1);
  EXPECT_EQ(np::argmin(a), 3);
  EXPECT_EQ(np::argmax(std::vector<double>{1.0, kNaN, 9.0}), 1);
  const std::vector<double> s{3.0, kNaN, 1.0, 3.0, -1.0};
  // NaN sorts last, and the equal 3.0s keep their input order (index 0 before 3).
  EXPECT_EQ(np::argsort_stable(s), (std::vector<int64_t>{4, 2, 0, 3, 1}));
  const auto sorted = np::sort(s);
  EXPECT_EQ(sorted[0], -1.0);
  EXPECT_TRUE(std::isnan(sorted[4]));
}

TEST(Fft, RealTransformOfKnownSignals) {
  // A cosine of 3 cycles in 12 samples: one peak of n/2 at bin 3.
  std::vector<double> x(12);
  // A cosine of 3 cycles puts n/2 = 6 in bin 3, and rfft returns n/2+1 = 7 bins.
  for (int i = 0; i < 12; ++i) x[i] = std::cos(2 * M_PI * 3 * i / 12.0);
  const auto X = np::rfft(x);
  ASSERT_EQ(X.size(), 7u);
  for (int k = 0; k < 7; ++k) EXPECT_NEAR(std::abs(X[k]), k == 3 ? 6.0 : 0.0, 1e-12) << k;
  // Prime and length-1 transforms.
  std::vector<double> p(13, 1.0);
  // A constant input of 1 sums to 13 in bin 0, and the bin count is 13/2+1 = 7.
  const auto P = np::rfft(p);
  EXPECT_EQ(P.size(), 7u);
  EXPECT_NEAR(P[0].real(), 13.0, 1e-12);
  EXPECT_EQ(np::rfft(std::vector<double>{2.5})[0], std::complex<double>(2.5, 0.0));
  EXPECT_THROW(np::rfft(std::vector<double>{}), ValueError);
}

TEST(Fft, FrequencyAxisAsNumPyFormsIt) {
  const auto f = np::rfftfreq(10, 0.5);
  ASSERT_EQ(f.size(), 6u);
  // Bin k is k/(n*d): 10 samples at spacing 0.5 give steps of 0.2 and 6 bins, built the same way
  // so exact equality holds.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(f[k], k * (1.0 / (10 * 0.5)));
  EXPECT_EQ(np::rfftfreq(918, 1.0)[9], 9 * (1.0 / 918.0));
}

TEST(Fft, ManyLengthsFromManyThreads) {
  // More distinct lengths than the plan cache keeps, from several threads at
  // once: plans are dropped while others are in use, and every transform
  // still gives the sum of its input in bin 0.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      // Thread t takes n = 100+t, 103+t, ... below 400; threads 0 and 3 share lengths (103, 106,
      // ...), so the same length is also asked for at the same time.
      for (int n = 100 + t; n < 400; n += 3) {
        std::vector<double> x(n);
        for (int i = 0; i < n; ++i) x[i] = (i % 7) - 3.0;
        double total = 0;
        for (double v : x) total += v;
        // Bin 0 of a real FFT is the plain sum of the input, so a transform that goes wrong under
        // concurrent use shows up as a mismatch, counted atomically.
        if (std::abs(np::rfft(x)[0].real() - total) > 1e-9) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
