#include "loopsense/internal/numeric/fft_wisdom.hpp"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using loopsense::numeric::fft_wisdom_block;
using loopsense::numeric::fft_wisdom_block_count;
using loopsense::numeric::fft_wisdom_block_text;
using loopsense::numeric::fft_wisdom_for;
using loopsense::numeric::kFftWisdomBlockWidth;

// FFTW's description of the plan for length n, planned from the wisdom it
// holds now; empty when FFTW made no plan.
std::string plan_text(int n, unsigned flags) {
  double* in = fftw_alloc_real(static_cast<std::size_t>(n));
  fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, flags);
  std::string text;
  if (plan) {
    char* s = fftw_sprint_plan(plan);
    text = s;
    std::free(s);
    fftw_destroy_plan(plan);
  }
  fftw_free(in);
  fftw_free(out);
  return text;
}

// The built wisdom of a length, alone, gives FFTW the plan its own search
// finds, so a transform's numbers do not depend on whether it was there.
TEST(FftWisdom, GivesThePlanTheSearchFinds) {
  for (int n : {1, 2, 7, 12, 64, 1024, 1251, 1440, 2039, 2048, 8640, 17640, 43200, 86400, 100000}) {
    SCOPED_TRACE(n);
    fftw_forget_wisdom();
    const std::string searched = plan_text(n, FFTW_ESTIMATE);
    ASSERT_FALSE(searched.empty());
    fftw_forget_wisdom();
    const std::string wisdom = fft_wisdom_for(n);
    ASSERT_FALSE(wisdom.empty());
    ASSERT_EQ(fftw_import_wisdom_from_string(wisdom.c_str()), 1);
    EXPECT_EQ(plan_text(n, FFTW_ESTIMATE | FFTW_WISDOM_ONLY), searched);
  }
  fftw_forget_wisdom();
}

// A process imports whole blocks of lengths as it first meets them, in any
// order, so each length's plan must not depend on which other blocks FFTW
// holds: with every block imported, lengths planned downwards and upwards,
// inside the set and outside it, get the plans FFTW's search finds alone.
TEST(FftWisdom, BlocksTogetherGiveEachLengthItsOwnPlan) {
  const std::vector<int> lengths{2048, 1289, 1273, 1252, 1251, 1238, 1024, 97, 2049, 86399, 17640, 86400, 100000};
  std::vector<std::string> searched;
  for (int n : lengths) {
    fftw_forget_wisdom();
    searched.push_back(plan_text(n, FFTW_ESTIMATE));
  }
  fftw_forget_wisdom();
  for (std::size_t b = 0; b < fft_wisdom_block_count(); ++b)
    ASSERT_EQ(fftw_import_wisdom_from_string(fft_wisdom_block_text(static_cast<int>(b))), 1) << b;
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      const std::size_t i = pass == 0 ? k : lengths.size() - 1 - k;
      EXPECT_EQ(plan_text(lengths[i], FFTW_ESTIMATE), searched[i]) << lengths[i];
    }
  fftw_forget_wisdom();
  // A block holds the wisdom of every length of the set with its n / width.
  for (int n : {1238, 1251, 1252, 1289, 86400})
    EXPECT_EQ(fft_wisdom_block(n), fft_wisdom_block(n / kFftWisdomBlockWidth * kFftWisdomBlockWidth)) << n;
  EXPECT_NE(fft_wisdom_block(1279), fft_wisdom_block(1280));
}

TEST(FftWisdom, NoneForLengthsOutsideTheSet) {
  // Beyond 2,048 only 7-smooth lengths up to 2^20 have wisdom.
  for (int n : {0, -4, 2049, 86399, 11 * 4096, (1 << 20) + 2 * 3 * 5 * 7 * 2})
    EXPECT_TRUE(fft_wisdom_for(n).empty() && fft_wisdom_block(n) < 0) << n;
  EXPECT_FALSE(fft_wisdom_for(1 << 20).empty());
}

}  // namespace
