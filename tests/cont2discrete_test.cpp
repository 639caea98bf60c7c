/*
 * Checks the zero-order-hold conversion of a continuous transfer function, given as numerator and
 * denominator coefficient vectors with a sample time, against cases stored as JSON in the test
 * data folder, against a first-order case worked out by hand, and against inputs that must be
 * refused. Cases marked exact must agree to within one unit in the last place; the rest must agree
 * to within 1e-13.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/cont2discrete.hpp"

using namespace loopsense;
using loopsense::numeric::cont2discrete;

namespace {

// LOOPSENSE_TEST_DATA names the data folder; parse throws if the file is missing or is not valid
// JSON.
nlohmann::json load(const char* name) {
  std::ifstream in(std::string(LOOPSENSE_TEST_DATA) + "/" + name);
  return nlohmann::json::parse(in);
}

// Distance in units in the last place between two finite doubles.
int64_t ulps(double a, double b) {
  if (a == b) return 0;
  // Maps a double's bit pattern to an integer that rises with its value: negative doubles have the
  // sign bit set, so min minus the pattern turns them around; -0.0 maps to 0, the same as +0.0.
  auto ordered = [](double x) {
    int64_t i;
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
  };
  // The difference counts the representable doubles between the two, so 1.0 and the next double
  // above it are 1 apart.
  const int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

}  // namespace

TEST(Cont2Discrete, MatchesScipyZeroOrderHold) {
  for (const auto& c : load("cont2discrete.json")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto num = c["num"].get<std::vector<double>>();
    const auto den = c["den"].get<std::vector<double>>();
    const auto got = cont2discrete(num, den, c["dt"].get<double>());
    const auto want_num = c["num_d"][0].get<std::vector<double>>();
    const auto want_den = c["den_d"].get<std::vector<double>>();
    // The result's numerator is a list of rows and only one row is expected, which is why the
    // JSON's num_d is read through [0].
    ASSERT_EQ(got.num.size(), 1u);
    ASSERT_EQ(got.num[0].size(), want_num.size());
    ASSERT_EQ(got.den.size(), want_den.size());
    EXPECT_EQ(got.dt, c["dt_d"].get<double>());
    const bool exact = c["exact"].get<bool>();
    for (std::size_t k = 0; k < want_num.size(); ++k) {
      if (exact)
        EXPECT_LE(ulps(got.num[0][k], want_num[k]), 1) << "num " << k << ": " << got.num[0][k];
      else
        EXPECT_NEAR(got.num[0][k], want_num[k], 1e-13) << "num " << k;
    }
    for (std::size_t k = 0; k < want_den.size(); ++k) {
      if (exact)
        EXPECT_LE(ulps(got.den[k], want_den[k]), 1) << "den " << k << ": " << got.den[k];
      else
        EXPECT_NEAR(got.den[k], want_den[k], 1e-13) << "den " << k;
    }
  }
}

// For 1/(tau s + 1) at dt 1 the pole is exp(-1/tau), a zero leading numerator term is the
// one-sample delay, and gain at z=1 is the numerator over the denominator sum; for tau 1, den[1]
// is -0.3679, so with den[0] of 1 the numerator's second term must come to about 0.6321.
TEST(Cont2Discrete, FirstOrderLowPassesKeepUnitGainAndDelayByOneSample) {
  for (double tau : {1.0, 5.0}) {
    const std::vector<double> den{tau, 1.0};
    const auto f = cont2discrete(std::vector<double>{1.0}, den, 1.0);
    EXPECT_EQ(f.num[0][0], 0.0);
    EXPECT_DOUBLE_EQ(f.den[1], -std::exp(-1.0 / tau));
    EXPECT_NEAR(f.num[0][1] / (f.den[0] + f.den[1]), 1.0, 1e-14);
  }
}

// The exception types follow the rules shown here: a numerator longer than the denominator, an
// all-zero or empty denominator, an empty numerator and a NaN coefficient each fail, with
// different error types.
TEST(Cont2Discrete, RejectsWhatScipyRejects) {
  using V = std::vector<double>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(cont2discrete(V{1, 2, 3}, V{1, 1}, 1.0), ValueError);  // improper
  EXPECT_THROW(cont2discrete(V{1}, V{0, 0}, 1.0), ValueError);
  EXPECT_THROW(cont2discrete(V{1}, V{}, 1.0), ValueError);
  EXPECT_THROW(cont2discrete(V{}, V{1, 1}, 1.0), IndexError);
  EXPECT_THROW(cont2discrete(V{1}, V{1, nan}, 1.0), LinAlgError);
}
