/*
 * Tests the global generator behind numeric::random_seed and numeric::random_rand. Seeded draws
 * must equal the values recorded in random.json bit for bit, and reseeding must replay the same
 * draws. Seeds outside 0 to 0xffffffff must throw ValueError.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "loopsense/core/errors.hpp"
#include "loopsense/numeric/random.hpp"

using namespace loopsense;

TEST(GlobalRandom, SeededDrawsMatchNumpyLegacyGenerator) {
  std::ifstream in(std::string(LOOPSENSE_TEST_DATA) + "/random.json");
  const auto cases = nlohmann::json::parse(in);
  for (const auto& c : cases) {
    const int64_t seed = c["seed"].get<int64_t>();
    SCOPED_TRACE(seed);
    numeric::random_seed(seed);
    const auto picks = c["picks"].get<std::vector<int>>();
    const auto values = c["values"].get<std::vector<double>>();
    int drawn = 0;
    for (std::size_t i = 0; i < picks.size(); ++i) {
      double v = 0.0;
      // Draws forward until picks[i] + 1 draws have been taken, so v is the zero-based draw
      // picks[i]. With picks {0, 3}, the first pass draws once and the second draws three more;
      // picks must rise, since drawn never goes back.
      while (drawn <= picks[i]) {
        v = numeric::random_rand();
        ++drawn;
      }
      EXPECT_EQ(v, values[i]) << "draw " << picks[i];
    }
  }
}

TEST(GlobalRandom, ReseedingRepeatsTheSequence) {
  numeric::random_seed(2024);
  const double a = numeric::random_rand();
  const double b = numeric::random_rand();
  numeric::random_seed(2024);
  EXPECT_EQ(numeric::random_rand(), a);
  EXPECT_EQ(numeric::random_rand(), b);
  EXPECT_GE(a, 0.0);
  EXPECT_LT(a, 1.0);
}

TEST(GlobalRandom, SeedOutsideTheUnsigned32BitRangeIsRejected) {
  EXPECT_THROW(numeric::random_seed(-1), ValueError);
  // int64_t{1} << 32 is 4294967296, one past the largest accepted seed 0xffffffff.
  EXPECT_THROW(numeric::random_seed(int64_t{1} << 32), ValueError);
  EXPECT_NO_THROW(numeric::random_seed(0xffffffff));
}
