#include "loopsense/internal/numeric/bluestein.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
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

// The DFT at the given bins by its definition, in long double with exact
// angle reduction (j k mod n): a reference that shares no code with FFTW or
// the chirp transform.
std::vector<std::complex<long double>> dft_at(const std::vector<double>& x, const std::vector<std::size_t>& bins) {
  const std::size_t n = x.size();
  std::vector<long double> c(n), s(n);
  for (std::size_t r = 0; r < n; ++r) {
    const long double t = 2.0L * std::numbers::pi_v<long double> * static_cast<long double>(r) / static_cast<long double>(n);
    c[r] = std::cos(t);
    s[r] = std::sin(t);
  }
  std::vector<std::complex<long double>> out;
  for (const std::size_t k : bins) {
    long double re = 0.0L, im = 0.0L;
    for (std::size_t j = 0, r = 0; j < n; ++j) {
      re += static_cast<long double>(x[j]) * c[r];
      im -= static_cast<long double>(x[j]) * s[r];
      r += k;
      if (r >= n) r -= n;
    }
    out.emplace_back(re, im);
  }
  return out;
}

// Every bin of short series; the first, last and some spread bins of long ones.
std::vector<std::size_t> bins_to_check(std::size_t n) {
  const std::size_t half = n / 2;
  std::vector<std::size_t> bins;
  if (n <= 2000) {
    for (std::size_t k = 0; k <= half; ++k) bins.push_back(k);
    return bins;
  }
  for (std::size_t k = 0; k < 10; ++k) bins.push_back(k);
  for (std::size_t i = 1; i < 50; ++i) bins.push_back(10 + i * (half - 20) / 50);
  for (std::size_t k = half - 2; k <= half; ++k) bins.push_back(k);
  return bins;
}

void expect_matches_definition(const std::vector<double>& x, const std::vector<std::complex<double>>& got) {
  ASSERT_EQ(got.size(), x.size() / 2 + 1);
  const auto bins = bins_to_check(x.size());
  const auto ref = dft_at(x, bins);
  const double largest = static_cast<double>(std::abs(ref[0]));  // the level dominates
  for (std::size_t i = 0; i < bins.size(); ++i) {
    ASSERT_NEAR(got[bins[i]].real(), static_cast<double>(ref[i].real()), 1e-13 * largest) << bins[i];
    ASSERT_NEAR(got[bins[i]].imag(), static_cast<double>(ref[i].imag()), 1e-13 * largest) << bins[i];
  }
}

// Bluestein's transform agrees with the definition to rounding, for small,
// prime and long lengths alike.
TEST(Bluestein, AgreesWithDefinition) {
  for (std::size_t n : {1u, 2u, 3u, 5u, 16u, 97u, 1000u, 12343u, 86399u}) {
    SCOPED_TRACE(n);
    const auto x = series(n, static_cast<unsigned>(n));
    std::vector<std::complex<double>> chirp;
    numeric::rfft_bluestein(x, chirp);
    expect_matches_definition(x, chirp);
  }
  std::vector<std::complex<double>> out;
  EXPECT_THROW(numeric::rfft_bluestein(std::vector<double>{}, out), ValueError);
}

// rfft takes the chirp path for long lengths with a large prime factor;
// alternating lengths rebuild the chirp without mixing them.
TEST(Bluestein, RfftChoosesThePathAndAgrees) {
  const std::pair<int64_t, bool> choices[] = {
      {86399, true},  {86400, false}, {16381, false}, {16411, true},  {129600, false},
      {17152, true},  {31232, false}, {604800, false}, {604799, true},
  };  // 17152 = 67 * 256, 31232 = 61 * 512
  for (const auto& [n, chirp] : choices) EXPECT_EQ(numeric::bluestein_is_faster(n), chirp) << n;

  const std::size_t lengths[] = {20011, 86399, 20011, 30011, 40009, 50021, 60013, 20011};
  for (std::size_t n : lengths) {
    SCOPED_TRACE(n);
    const auto x = series(n, 3);
    std::vector<std::complex<double>> out;
    numeric::rfft(x, out);
    expect_matches_definition(x, out);
  }
}

// One workspace through lengths that go up and down: its buffers hold the
// last transform's convolution and chirp, and every result is bit for bit
// that of a fresh workspace.
TEST(Bluestein, ReusedWorkspaceGivesTheFreshResult) {
  numeric::FftWorkspace reused;
  const std::size_t lengths[] = {30011, 20011, 20011, 86399, 17152, 30011};
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    const std::size_t n = lengths[i];
    SCOPED_TRACE(n);
    const auto x = series(n, static_cast<unsigned>(i));
    std::vector<std::complex<double>> got, fresh;
    numeric::rfft_bluestein(x, got, reused);
    numeric::rfft_bluestein(x, fresh);
    ASSERT_EQ(got.size(), fresh.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].real(), fresh[k].real()) << k;
      ASSERT_EQ(got[k].imag(), fresh[k].imag()) << k;
    }
  }
}

}  // namespace
