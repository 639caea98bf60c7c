// The spectral routine and its peak searches, against NumPy/SciPy references.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/spectrum.hpp"

namespace {

using namespace loopsense;
using namespace loopsense::spectrum;

// One reference case: its name and, for each key line, the whitespace-split words after the key.
// nums converts every word, num parses only the first word, and opt_int maps the word "none" to an
// empty optional. fields.at throws for a missing key, so a case that lacks an expected key fails
// instead of being read as zero.
struct Case {
  std::string name;
  std::map<std::string, std::vector<std::string>> fields;
  std::vector<double> nums(const std::string& key) const {
    std::vector<double> v;
    for (const auto& s : fields.at(key)) v.push_back(std::stod(s));
    return v;
  }
  double num(const std::string& key) const { return std::stod(fields.at(key).at(0)); }
  std::optional<int64_t> opt_int(const std::string& key) const {
    const auto& s = fields.at(key).at(0);
    if (s == "none") return std::nullopt;
    return std::stoll(s);
  }
};

// A "case <name>" line starts a new Case, while "end" and blank lines are skipped. Any other line
// stores its remaining words under its first word, and a repeated key replaces the earlier words.
// If the file cannot be opened, getline fails at once and the empty result fails the size
// assertion in the test.
std::vector<Case> load_cases() {
  std::ifstream f(std::string(LOOPSENSE_TEST_DATA) + "/spectrum_cases.txt");
  std::vector<Case> cases;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "case") {
      cases.emplace_back();
      in >> cases.back().name;
    } else if (key != "end" && !key.empty()) {
      std::vector<std::string> words;
      std::string w;
      while (in >> w) words.push_back(w);
      cases.back().fields[key] = words;
    }
  }
  return cases;
}

// The tolerance is absolute (1e-9) while |b| <= 1 and relative above that; for example, b = 250
// accepts |a - b| up to 2.5e-7.
double rel_close(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); }

// The reference builds the long cases from the same formula.
std::vector<double> formula_series(std::size_t n) {
  std::vector<double> y(n);
  const double two_pi = 2 * std::numbers::pi;
  for (std::size_t k = 0; k < n; ++k) {
    const double i = static_cast<double>(k);
    y[k] = std::sin(two_pi * i / 1371.3) + 0.5 * std::cos(two_pi * i / 291.7) +
           0.2 * std::sin(two_pi * i / 7.9) + 1e-4 * i;
  }
  return y;
}

TEST(FftAndFindPeak, MatchesReferenceCases) {
  const auto cases = load_cases();
  ASSERT_EQ(cases.size(), 12u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool generated = c.fields.contains("generated");
    // Generated cases carry no "input" words, and below they skip the per-bin yfft_abs comparison
    // because the data holds no list for them.
    const auto y = generated ? formula_series(static_cast<std::size_t>(c.num("generated"))) : c.nums("input");
    const auto r = fft_and_find_peak(y, Value(1), c.opt_int("fn_low_arg"), c.opt_int("fn_high_arg"),
                                     c.num("resample_flag") != 0.0);
    const bool flat = c.num("flat") != 0.0;
    EXPECT_EQ(r.flat, flat);
    // In all twelve reference cases a peak exists exactly when the input is not flat;
    // EveryShortLengthWorks shows a length where both are false.
    EXPECT_EQ(r.has_peak, !flat);
    EXPECT_EQ(r.resampling_time, static_cast<int64_t>(c.num("resampling_time")));
    EXPECT_EQ(r.fn_low, c.opt_int("fn_low"));
    EXPECT_EQ(r.fn_high, c.opt_int("fn_high"));
    EXPECT_EQ(r.fn0, static_cast<int64_t>(c.num("fn0")));
    EXPECT_EQ(r.T_hat, static_cast<int64_t>(c.num("T_hat")));
    // freq0 is compared exactly, not through rel_close.
    EXPECT_EQ(r.freq0, c.num("freq0"));
    EXPECT_TRUE(rel_close(r.total_energy, c.num("total_energy")));
    EXPECT_TRUE(rel_close(r.peak0_energy_pct, c.num("peak0_energy_pct")));
    EXPECT_TRUE(rel_close(r.peak0_energy_pct2, c.num("peak0_energy_pct2")));
    EXPECT_TRUE(rel_close(r.peak0_abs, c.num("peak0_abs")));
    EXPECT_TRUE(rel_close(r.fn0_float, c.num("fn0_float")));
    EXPECT_TRUE(rel_close(r.fn0_float_energy_pct, c.num("fn0_float_energy_pct")));
    // The grid is rebuilt from the detrended length and resampling_time, and compared exactly; for
    // example, n = 1000 and resampling_time 2 give freqs[1] = 1 / 2000.
    const double n = static_cast<double>(r.y_detrend.size());
    ASSERT_EQ(r.freqs.size(), r.y_detrend.size() / 2 + 1);
    ASSERT_EQ(r.yfft_abs.size(), r.freqs.size());
    for (std::size_t k = 0; k < r.freqs.size(); ++k)
      EXPECT_EQ(r.freqs[k], static_cast<double>(k) * (1.0 / (n * static_cast<double>(r.resampling_time))));
    if (!generated) {
      const auto yabs = c.nums("yfft_abs");
      ASSERT_EQ(r.yfft_abs.size(), yabs.size());
      for (std::size_t k = 0; k < yabs.size(); ++k) EXPECT_NEAR(r.yfft_abs[k], yabs[k], 1e-12) << "bin " << k;
    }
    // Flat cases list no fnx values in the data, so only emptiness is checked.
    if (flat) {
      EXPECT_TRUE(r.fnx_list.empty());
      EXPECT_TRUE(r.fnx_energy_pct_list.empty());
    } else {
      const auto fnx = c.nums("fnx_list");
      const auto pct = c.nums("fnx_energy_pct_list");
      ASSERT_EQ(r.fnx_list.size(), fnx.size());
      ASSERT_EQ(r.fnx_energy_pct_list.size(), pct.size());
      for (std::size_t i = 0; i < fnx.size(); ++i) {
        EXPECT_EQ(r.fnx_list[i], static_cast<int64_t>(fnx[i]));
        EXPECT_TRUE(rel_close(r.fnx_energy_pct_list[i], pct[i]));
      }
    }
  }
}

// 1500 samples give 1500 / 2 + 1 = 751 bins. The band comes back exactly as passed (no low, high
// 30) rather than resolved, and a flat result carries total_energy 1, fn0 1, freq0 1, fn0_float 1
// and T_hat 0.
TEST(FftAndFindPeak, FlatCaseKeepsBandAsPassedAndSpectrumOfFirstSample) {
  std::vector<double> level(1500, -2.5);
  const auto r = fft_and_find_peak(level, Value(1), std::nullopt, std::optional<int64_t>(30));
  EXPECT_TRUE(r.flat);
  EXPECT_EQ(r.fn_low, std::nullopt);
  EXPECT_EQ(r.fn_high, std::optional<int64_t>(30));
  ASSERT_EQ(r.yfft_abs.size(), 751u);
  EXPECT_NEAR(r.yfft_abs[0], 0.0, 1e-12);  // the detrended level is 0
  EXPECT_EQ(r.total_energy, 1.0);
  EXPECT_EQ(r.fn0, 1);
  EXPECT_EQ(r.freq0, 1.0);
  EXPECT_EQ(r.fn0_float, 1.0);
  EXPECT_EQ(r.T_hat, 0);
}

// Every length from one sample up gives a spectrum of n // 2 + 1 bins; the
// lengths without a bin to search report no peak instead of failing.
TEST(FftAndFindPeak, EveryShortLengthWorks) {
  // Expected outcome per length: lengths 1 and 2 are flat, length 3 is not flat but has no peak,
  // and lengths 4, 5 and 7 have a peak.
  struct Row {
    std::size_t n;
    bool flat;
    bool has_peak;
  };
  const Row rows[] = {{1, true, false}, {2, true, false}, {3, false, false},
                      {4, false, true}, {5, false, true}, {7, false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.n);
    std::vector<double> y(row.n);
    // Alternating +-1 plus 0.1 i^2 keeps every length non-constant; for n = 3 this gives -1, 1.1,
    // -0.6.
    for (std::size_t i = 0; i < row.n; ++i) y[i] = (i % 2 ? 1.0 : -1.0) + 0.1 * static_cast<double>(i * i);
    const auto r = fft_and_find_peak(y, Value(7));
    EXPECT_EQ(r.flat, row.flat);
    EXPECT_EQ(r.has_peak, row.has_peak);
    EXPECT_EQ(r.freqs.size(), row.n / 2 + 1);
    EXPECT_EQ(r.yfft_abs.size(), row.n / 2 + 1);
    if (!row.has_peak) {
      EXPECT_EQ(r.T_hat, 0);
      EXPECT_EQ(r.peak0_energy_pct, 0.0);
      EXPECT_EQ(r.peak0_energy_pct2, 0.0);
      EXPECT_TRUE(r.fnx_list.empty());
    }
  }
  // Three samples: the detrended series is c * (1, -2, 1), whose one
  // non-zero bin is real (|yfft[1]| = 3c / 3 with c = 1/6 for (1, 2, 4)).
  const auto r = fft_and_find_peak(std::vector<double>{1.0, 2.0, 4.0}, Value(1));
  // With three samples the band resolves to [1, 1]. Since bin 0 of c(1, -2, 1) is zero, the total
  // energy is the square of bin 1 alone.
  EXPECT_FALSE(r.flat);
  EXPECT_FALSE(r.has_peak);
  EXPECT_EQ(r.fn_low, std::optional<int64_t>(1));
  EXPECT_EQ(r.fn_high, std::optional<int64_t>(1));
  EXPECT_NEAR(r.yfft_abs[1], 0.5 / 3.0 * 1.0, 1e-15);
  EXPECT_NEAR(r.total_energy, r.yfft_abs[1] * r.yfft_abs[1], 1e-15);
  // An empty series is refused with ValueError rather than returning zero bins.
  EXPECT_THROW(fft_and_find_peak(std::vector<double>{}, Value(1)), ValueError);
}

// A period of 37 samples over 1000 samples. Sampling times 1 and 60 give identical frequencies,
// spectra and peaks, so the grid follows resampling_time only.
TEST(FftAndFindPeak, SamplingTimeIsOnlyStored) {
  std::vector<double> y(1000);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::sin(2 * std::numbers::pi * static_cast<double>(i) / 37.0);
  const auto a = fft_and_find_peak(y, Value(1));
  const auto b = fft_and_find_peak(y, Value(60));
  EXPECT_EQ(a.sampling_time, Value(1));
  EXPECT_EQ(b.sampling_time, Value(60));
  EXPECT_EQ(a.freqs, b.freqs);
  EXPECT_EQ(a.yfft_abs, b.yfft_abs);
  EXPECT_EQ(a.fn0, b.fn0);
  EXPECT_EQ(a.T_hat, b.T_hat);
  EXPECT_EQ(a.fnx_list, b.fnx_list);
}

// 100 samples give bins 0 to 50, so a high bound of 170 is out of range; a low bound of 0 is
// refused the same way.
TEST(FftAndFindPeak, BandOutsideTheSpectrumIsRefused) {
  std::vector<double> y(100);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::sin(static_cast<double>(i));
  EXPECT_THROW(fft_and_find_peak(y, Value(1), 7, 170), IndexError);
  EXPECT_THROW(fft_and_find_peak(y, Value(1), 0, std::nullopt), IndexError);
}

// The 5000-sample run leaves the reused result's vectors longer than the 1200-sample run needs.
// Equality with a fresh result (built with the default arguments) shows that nothing of the longer
// run survives.
TEST(FftAndFindPeak, ReusedResultMatchesFreshOne) {
  std::vector<double> longer(5000), shorter(1200);
  for (std::size_t i = 0; i < longer.size(); ++i) longer[i] = std::sin(static_cast<double>(i) / 9.0);
  for (std::size_t i = 0; i < shorter.size(); ++i) shorter[i] = std::cos(static_cast<double>(i) / 4.0);
  SpectrumResult reused;
  fft_and_find_peak(longer, Value(1), std::nullopt, std::nullopt, false, reused);
  fft_and_find_peak(shorter, Value(1), std::nullopt, std::nullopt, true, reused);
  const auto fresh = fft_and_find_peak(shorter, Value(1));
  EXPECT_EQ(reused.y_detrend, fresh.y_detrend);
  EXPECT_EQ(reused.yfft_abs, fresh.yfft_abs);
  EXPECT_EQ(reused.fnx_list, fresh.fnx_list);
  EXPECT_EQ(reused.T_hat, fresh.T_hat);
}

// The peak alone is the peak of the whole result, and a whole result reused
// for a shorter series holds nothing of the longer one.
TEST(FftAndFindPeak, PeakAloneAndWholeResultAgree) {
  std::vector<double> wave(3000), ramp(50), three{1.0, 2.0, 4.0};
  for (std::size_t i = 0; i < wave.size(); ++i)
    wave[i] = std::sin(static_cast<double>(i) / 7.0) + 0.1 * std::cos(static_cast<double>(i));
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 2.0 * static_cast<double>(i);
  SpectrumWorkspace scratch;
  SpectrumResult whole;
  // The wave is run both first and last, so the result and the workspace, shrunk by the 50- and
  // 3-sample inputs, must grow back to 3000 samples.
  for (const std::vector<double>* y : {&wave, &ramp, &three, &wave}) {
    for (const bool resample : {true, false}) {
      // One workspace is shared by every call in both loops, and find_peak must agree field for
      // field with the whole result computed just before it.
      fft_and_find_peak(*y, Value(1), std::nullopt, std::nullopt, resample, whole, scratch);
      SpectrumPeak peak;
      find_peak(*y, std::nullopt, std::nullopt, resample, peak, scratch);
      EXPECT_EQ(peak.fn0, whole.fn0);
      EXPECT_EQ(peak.fn0_float, whole.fn0_float);
      EXPECT_EQ(peak.peak0_energy_pct2, whole.peak0_energy_pct2);
      EXPECT_EQ(peak.total_energy, whole.total_energy);
      EXPECT_EQ(peak.fnx_list, whole.fnx_list);
      EXPECT_EQ(peak.flat, whole.flat);
      const SpectrumResult fresh = fft_and_find_peak(*y, Value(1), std::nullopt, std::nullopt, resample);
      EXPECT_EQ(whole.freqs, fresh.freqs);
      EXPECT_EQ(whole.yfft, fresh.yfft);
      EXPECT_EQ(whole.yfft_abs, fresh.yfft_abs);
      EXPECT_EQ(whole.freqs.size(), whole.yfft.size());
    }
  }
}

// In arg_peak2, the first of two equal maxima wins (index 1). An edge value is not taken: 9 at
// index 4, or at index 0 when high is 4, still yields 3. arg_peak1 returns a fractional index for
// equal maxima: 2.5 for the pair at 2 and 3, 1.5 for the three at 1 to 3, and 1.0 for all zeros.
// Fewer than three values throw ValueError, and a high bound beyond the series throws IndexError.
TEST(ArgPeak, IntegerAndFractionalSearches) {
  EXPECT_EQ(arg_peak2(std::vector<double>{0, 5, 3, 5, 1}), 1);
  EXPECT_EQ(arg_peak2(std::vector<double>{0, 1, 2, 3, 9}), 3);
  EXPECT_EQ(arg_peak2(std::vector<double>{9, 1, 2, 3, 0}, std::nullopt, 4), 3);
  EXPECT_EQ(arg_peak1(std::vector<double>{0, 1, 3, 3, 1}), 2.5);
  EXPECT_EQ(arg_peak1(std::vector<double>{0, 2, 2, 2, 0}), 1.5);
  EXPECT_EQ(arg_peak1(std::vector<double>{0, 0, 0, 0}), 1.0);
  EXPECT_THROW(arg_peak2(std::vector<double>{0, 1}), ValueError);
  EXPECT_THROW(arg_peak2(std::vector<double>{0, 1, 2}, 1, 4), IndexError);
  EXPECT_THROW(arg_peak1(std::vector<double>{0, 1, 2}, 1, 3), IndexError);
}

TEST(GetFnStartEndList, HalvingBands) {
  using Lists = std::pair<std::vector<int64_t>, std::vector<int64_t>>;
  // Bands halve from the high end, with each start the rounded-up half of its end: 170 -> 85, 85
  // -> 43, 43 -> 22, 22 -> 11. The last start is clamped to the low bound 7 instead of 6.
  EXPECT_EQ(get_fn_start_end_list(7, 170), (Lists{{85, 43, 22, 11, 7}, {170, 85, 43, 22, 11}}));
  EXPECT_EQ(get_fn_start_end_list(7, 14), (Lists{{7}, {14}}));
  EXPECT_EQ(get_fn_start_end_list(1, 1), (Lists{{1}, {1}}));
  EXPECT_EQ(get_fn_start_end_list(4, 8), (Lists{{4}, {8}}));
  // A low bound of 0 is refused.
  EXPECT_THROW(get_fn_start_end_list(0, 8), ValueError);
}

}  // namespace
