/*
 * Checks numeric::detrend against stored reference outputs for linear and constant detrending,
 * then covers empty input and the overload that writes into a caller's buffer. load_cases reads
 * detrend_cases.txt line by line. A "case NAME KIND" line opens a case, and the input and output
 * lines after it fill that case's numbers.
 */
#include "loopsense/internal/numeric/detrend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using loopsense::numeric::detrend;
using loopsense::numeric::DetrendType;

struct Case {
  std::string name;
  DetrendType type;
  std::vector<double> input;
  std::vector<double> output;
};

std::vector<double> numbers_after(const std::string& line, const std::string& key) {
  // Skips the key prefix and reads numbers until the first token that does not parse.
  std::istringstream in(line.substr(key.size()));
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

std::vector<Case> load_cases() {
  std::ifstream f(std::string(LOOPSENSE_TEST_DATA) + "/detrend_cases.txt");
  std::vector<Case> cases;
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("case ", 0) == 0) {
      std::istringstream in(line.substr(5));
      Case c;
      std::string kind;
      in >> c.name >> kind;
      // Any kind other than "linear" is read as constant.
      c.type = kind == "linear" ? DetrendType::linear : DetrendType::constant;
      cases.push_back(c);
    } else if (line.rfind("input ", 0) == 0) {
      cases.back().input = numbers_after(line, "input ");
    } else if (line.rfind("output ", 0) == 0) {
      cases.back().output = numbers_after(line, "output ");
    }
  }
  return cases;
}

TEST(Detrend, MatchesScipyLinearAndConstant) {
  const auto cases = load_cases();
  // The file must hold exactly 12 cases, so a truncated file fails here.
  ASSERT_EQ(cases.size(), 12u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.type == DetrendType::linear ? " linear" : " constant"));
    const auto got = detrend(c.input, c.type);
    ASSERT_EQ(got.size(), c.output.size());
    // Linear results may differ in the last bits, so the tolerance is 1e-13 times the largest
    // absolute input, and never below 1e-13.
    double scale = 0.0;
    for (double x : c.input) scale = std::max(scale, std::abs(x));
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (c.type == DetrendType::constant)
        EXPECT_EQ(got[i], c.output[i]) << "at " << i;  // the mean is NumPy's own
      else
        EXPECT_NEAR(got[i], c.output[i], 1e-13 * std::max(scale, 1.0)) << "at " << i;
    }
  }
}

TEST(Detrend, EmptyAndReusedBuffer) {
  EXPECT_TRUE(detrend(std::vector<double>{}).empty());
  // The buffer starts with 50 stale values; detrend must resize it to the input's 3.
  std::vector<double> out(50, 9.0);
  detrend(std::vector<double>{1.0, 2.0, 4.0}, out);
  ASSERT_EQ(out.size(), 3u);
  // residual of the best line through (0,1), (1,2), (2,4)
  EXPECT_NEAR(out[0], 1.0 / 6.0, 1e-15);
  EXPECT_NEAR(out[1], -2.0 / 6.0, 1e-15);
  EXPECT_NEAR(out[2], 1.0 / 6.0, 1e-15);
}

}  // namespace
