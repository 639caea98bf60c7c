#include "loopsense/numeric/bluestein.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/numeric/fft.hpp"

namespace {

using namespace loopsense;

std::vector<double> series(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = 100.0 + std::sin(0.05 * static_cast<double>(i)) + noise(gen);
  return x;
}

// Bluestein's transform agrees with FFTW's direct one to rounding, for small,
// prime and long lengths alike.
TEST(Bluestein, AgreesWithDirectTransform) {
  for (std::size_t n : {1u, 2u, 3u, 5u, 16u, 97u, 1000u, 12343u, 86399u}) {
    SCOPED_TRACE(n);
    const auto x = series(n, static_cast<unsigned>(n));
    std::vector<std::complex<double>> direct, chirp;
    numeric::rfft(x, direct);
    numeric::rfft_bluestein(x, chirp);
    ASSERT_EQ(chirp.size(), n / 2 + 1);
    double largest = 0.0;
    for (const auto& v : direct) largest = std::max(largest, std::abs(v));
    for (std::size_t k = 0; k < direct.size(); ++k) {
      ASSERT_NEAR(chirp[k].real(), direct[k].real(), 1e-13 * largest) << k;
      ASSERT_NEAR(chirp[k].imag(), direct[k].imag(), 1e-13 * largest) << k;
    }
  }
  std::vector<std::complex<double>> out;
  EXPECT_THROW(numeric::rfft_bluestein(std::vector<double>{}, out), ValueError);
}

// Alternating lengths evict and rebuild the cached chirps without mixing them.
TEST(Bluestein, AlternatingLengthsAndDispatch) {
  const std::size_t lengths[] = {20011, 86399, 20011, 30011, 40009, 50021, 60013, 20011};
  for (std::size_t n : lengths) {
    const auto x = series(n, 3);
    std::vector<std::complex<double>> direct, any;
    numeric::rfft(x, direct);
    numeric::rfft_any_length(x, any);
    ASSERT_EQ(any.size(), direct.size());
    double worst = 0.0;
    for (std::size_t k = 0; k < direct.size(); ++k) worst = std::max(worst, std::abs(any[k] - direct[k]));
    EXPECT_LT(worst, 1e-13 * std::abs(direct[0])) << n;
  }
}

}  // namespace
