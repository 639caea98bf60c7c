// Frame scores, the frame grid, segment detection and the oscillation task.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/swingscan.hpp"
#include "loopsense/internal/swingscan_steps.hpp"

namespace {

using namespace loopsense;
using namespace loopsense::swingscan;

// Returns level + amplitude·sin(2πi/period). The period is in samples and may be fractional:
// 1024/5.5 puts 5.5 cycles into 1024 samples.
std::vector<double> sine(std::size_t n, double period, double amplitude = 1.0, double level = 0.0) {
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i)
    y[i] = level + amplitude * std::sin(2 * std::numbers::pi * static_cast<double>(i) / period);
  return y;
}

// ---- peak score ----------------------------------------------------------------

TEST(GetPeakScore, TablePoints) {
  struct Row {
    double fn0, pct, score, lo, hi;
  };
  // Each row gives a peak bin, an energy percentage, and the expected score with its lower and
  // upper range bounds. The rows are checked at the points where the score changes.
  const Row rows[] = {
      {7, 70, 50.5, 50, 90},     {2, 97.5, 50.5, 95, 100}, {50, 95, 1, 50, 90},
      {10, 50, 100, 50, 90},     {3.5, 72.5, 100, 72.5, 97.5},
      {4, 60, 100, 60, 95},      {4, 95, 1, 60, 95},
      // bins up to 1: both bounds 100, a step from 100 to 1 at 100 %
      {0.5, 99.9, 100, 100, 100}, {1, 100, 1, 100, 100}, {1, 99.99, 100, 100, 100},
      {0, 100, 1, 100, 100},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.fn0 << " " << r.pct);
    const PeakScore s = get_peak_score(r.fn0, r.pct);
    EXPECT_DOUBLE_EQ(s.score, r.score);
    EXPECT_DOUBLE_EQ(s.rangeL, r.lo);
    EXPECT_DOUBLE_EQ(s.rangeH, r.hi);
  }
}

// ---- frame scorer --------------------------------------------------------------

FrameRequest whole_frame(std::span<const double> data, int64_t fn_low = 4) {
  // A request covering every sample: end_index is the span's size, there is no upper bin limit and
  // no resampling. The lower bin limit defaults to 4.
  FrameRequest d;
  d.data = data;
  d.fn_low = fn_low;
  d.fn_high = std::nullopt;
  d.end_index = static_cast<int64_t>(data.size());
  d.auto_resample = false;
  return d;
}

TEST(FrameScore, ConstantAndRampFrames) {
  FrameWorkspace ws;
  std::vector<double> level(2048, 3.0);
  // A single bump of 9e-6 keeps the span under 1e-05, so the frame counts as constant, with score
  // 100 and T_hat 0.
  level[100] = 3.0 + 9e-6;
  FrameScore s = get_oscillation_score_v12(whole_frame(level), ws);
  EXPECT_TRUE(s.constant);
  EXPECT_EQ(s.score, 100.0);
  EXPECT_EQ(s.T_hat, 0);

  std::vector<double> ramp(2048);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.01 * static_cast<double>(i);
  // A ramp is not constant, but its first spectrum is flagged flat. So no second spectrum is taken
  // and the score stays 100.
  s = get_oscillation_score_v12(whole_frame(ramp), ws);
  EXPECT_FALSE(s.constant);
  EXPECT_TRUE(ws.fft1.flat);
  EXPECT_FALSE(s.fft2_taken);
  EXPECT_EQ(s.score, 100.0);
  EXPECT_EQ(s.T_hat, 0);
}

TEST(FrameScore, SpanOfExactlyTheThresholdIsAnalysed) {
  FrameWorkspace ws;
  std::vector<double> y(1024, 0.0);
  // Every 50th sample is 1e-05 and the rest are 0, so max − min equals 1e-05 exactly. The frame is
  // analysed, so only spans strictly below that count as constant.
  for (std::size_t i = 0; i < y.size(); i += 50) y[i] = 1e-05;
  const FrameScore s = get_oscillation_score_v12(whole_frame(y), ws);
  EXPECT_FALSE(s.constant);
  EXPECT_FALSE(ws.fft1.flat);
}

// A frame with a strong peak between two bins below 10 cycles is analysed a
// second time without its first samples, and the sharper spectrum is kept.
TEST(FrameScore, TruncationCases) {
  struct Row {
    const char* name;
    double cycles;     // over the 1024-sample frame
    bool second_spectrum;
  };
  // 5.5 and 4.5 cycles fall between two bins below 10 and take a second spectrum. Six whole
  // cycles, and 12.5 cycles (at least 10), do not.
  const Row rows[] = {
      {"5.5 cycles", 5.5, true},
      {"4.5 cycles", 4.5, true},
      {"whole cycles", 6.0, false},
      {"ten or more cycles", 12.5, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto y = sine(1024, 1024.0 / r.cycles, 2.0, 50.0);
    // The first spectrum is computed again here with the scorer's own settings, so its peak can be
    // compared with the second one.
    const SpectrumResult first = fft_and_find_peak(y, Value(1), 4, std::nullopt, false);
    FrameWorkspace ws;
    const FrameScore s = get_oscillation_score_v12(whole_frame(y), ws);
    EXPECT_EQ(s.fft2_taken, r.second_spectrum);
    if (!r.second_spectrum) {
      EXPECT_FALSE(s.truncate_flag);
      EXPECT_EQ(s.truncate_length, 0);
      EXPECT_EQ(s.T_hat, first.T_hat);
      continue;
    }
    const double f = first.fn0_float;
    const double whole = std::floor(f);
    // truncate_length is round((f − floor f) × 1024 / floor f). For example, a peak at 5.5 bins
    // gives round(0.5 × 1024 / 5) = round(102.4) = 102 leading samples dropped.
    EXPECT_EQ(s.truncate_length, static_cast<int64_t>(std::nearbyint((f - whole) * (1024.0 / whole))));
    const SpectrumResult second = fft_and_find_peak(std::span<const double>(y).subspan(s.truncate_length),
                                                    Value(1), 4, std::nullopt, false);
    EXPECT_EQ(ws.fft2.peak0_energy_pct, second.peak0_energy_pct);
    // "Sharper" means a larger peak0_energy_pct. truncate_flag is set only when the shortened
    // frame wins.
    const bool second_wins = second.peak0_energy_pct > first.peak0_energy_pct;
    EXPECT_TRUE(second_wins);  // dropping the broken cycle sharpens the peak
    EXPECT_EQ(s.truncate_flag, second_wins);
    const SpectrumResult& chosen = second_wins ? second : first;
    EXPECT_EQ(s.T_hat, chosen.T_hat);
    // The score comes from the chosen spectrum's peak0_energy_pct2, the single-peak score from its
    // peak0_energy_pct.
    EXPECT_EQ(s.score, get_peak_score(static_cast<double>(chosen.fn0), chosen.peak0_energy_pct2).score);
    EXPECT_EQ(s.single_peak_score,
              get_peak_score(static_cast<double>(chosen.fn0), chosen.peak0_energy_pct).score);
    EXPECT_EQ(s.score, s.multi_peak_score);
  }
}

TEST(FrameScore, WeakFractionalPeakTakesNoSecondSpectrum) {
  // A fixed seed keeps the noise identical on each run.
  std::mt19937_64 gen(5);
  std::normal_distribution<double> noise(0.0, 3.0);
  auto y = sine(1024, 1024.0 / 5.5, 1.0);
  for (auto& v : y) v += noise(gen);
  FrameWorkspace ws;
  const FrameScore s = get_oscillation_score_v12(whole_frame(y), ws);
  // Noise with standard deviation 3 against amplitude 1 keeps the fractional peak under 30 % of
  // the energy. The ASSERT guards that premise before checking that no second spectrum is taken.
  ASSERT_LT(ws.fft1.fn0_float_energy_pct, 30.0);
  EXPECT_FALSE(s.fft2_taken);
  EXPECT_EQ(s.truncate_length, 0);
}

// ---- frame grid ------------------------------------------------------------------

TEST(FrameGrid, RowsPerLength) {
  struct Row {
    int64_t N;
    std::vector<std::size_t> counts;  // frames of 1024, 2048, 4096, 8192, 16384
  };
  // N = 1024 yields only the whole-segment row. N = 1025 yields two 1024-sample frames, 0–1024 and
  // 1–1025.
  const Row rows[] = {
      {1024, {0, 0, 0, 0, 0}},       {1025, {2, 0, 0, 0, 0}},      {2048, {2, 0, 0, 0, 0}},
      {3000, {3, 2, 0, 0, 0}},       {20000, {20, 11, 9, 6, 3}},  {86400, {85, 47, 42, 33, 30}},
  };
  const int64_t lengths[] = {1024, 2048, 4096, 8192, 16384};
  // The largest allowed step between consecutive starts of one frame length, in the order of
  // `lengths`.
  const int64_t max_hops[] = {1024, 1843, 2048, 2458, 2458};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.N);
    const auto grid = get_empty_oscl_mtx(r.N);
    // The extra 1 counts the whole-segment row, which comes last.
    std::size_t total = 1;
    for (auto c : r.counts) total += c;
    ASSERT_EQ(grid.size(), total);
    // The whole-segment row spans 0..N with lower bin 4, no upper bin, score 100 and no T_hat.
    EXPECT_EQ(grid.back(), (FrameRow{0, r.N, 4, std::nullopt, 100, std::nullopt}));
    std::size_t at = 0;
    for (std::size_t li = 0; li < 5; ++li) {
      for (std::size_t k = 0; k < r.counts[li]; ++k, ++at) {
        const FrameRow& row = grid[at];
        EXPECT_EQ(row.n_end - row.n_start, lengths[li]);
        EXPECT_EQ(row.fn_low, 7);
        // Every grid frame uses lower bin 7; the upper bin is 170 for 1024-sample frames and 14
        // for all longer ones.
        EXPECT_EQ(row.fn_high, std::optional<int64_t>(li == 0 ? 170 : 14));
        EXPECT_EQ(row.score, 100);
        EXPECT_EQ(row.T_hat, std::nullopt);
        // The first frame of each length starts at 0 and the last ends at N, so each length covers
        // the whole segment.
        if (k == 0) {
          EXPECT_EQ(row.n_start, 0);
        }
        if (k + 1 == r.counts[li]) {
          EXPECT_EQ(row.n_end, r.N);
        }
        // Within one length, starts strictly increase and never step further than that length's
        // largest hop.
        if (k > 0) {
          EXPECT_GT(row.n_start, grid[at - 1].n_start);
          EXPECT_LE(row.n_start - grid[at - 1].n_start, max_hops[li]);
        }
      }
    }
  }
}

TEST(FrameGrid, ListedStarts) {
  auto starts = [](const std::vector<FrameRow>& g, int64_t len) {
    std::vector<int64_t> s;
    for (const auto& r : g)
      if (r.n_end - r.n_start == len && r.fn_low == 7) s.push_back(r.n_start);
    return s;
  };
  const auto g1025 = get_empty_oscl_mtx(1025);
  EXPECT_EQ(g1025[0], (FrameRow{0, 1024, 7, 170, 100, std::nullopt}));
  EXPECT_EQ(g1025[1], (FrameRow{1, 1025, 7, 170, 100, std::nullopt}));
  EXPECT_EQ(starts(get_empty_oscl_mtx(2048), 1024), (std::vector<int64_t>{0, 1024}));
  const auto g3000 = get_empty_oscl_mtx(3000);
  // N = 3000: the 1024 frames start 988 apart so the last ends at 1976 + 1024 = 3000; the 2048
  // frames start at 0 and 952 (952 + 2048 = 3000).
  EXPECT_EQ(starts(g3000, 1024), (std::vector<int64_t>{0, 988, 1976}));
  EXPECT_EQ(starts(g3000, 2048), (std::vector<int64_t>{0, 952}));
  // 3616 + 16384 = 20000, with starts 1808 apart.
  EXPECT_EQ(starts(get_empty_oscl_mtx(20000), 16384), (std::vector<int64_t>{0, 1808, 3616}));
}

// ---- segment detection -------------------------------------------------------------

TEST(SegmentDetection, FlatOrShortSegmentsScore100) {
  // A fixed seed keeps the random rows identical on each run.
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  auto random_of = [&](std::size_t n) {
    std::vector<double> v(n);
    for (auto& x : v) x = u(gen);
    return v;
  };
  std::vector<double> nearly_flat(5000, 7.0);
  // A bump of 9.9e-6 keeps the span just under 1e-05.
  nearly_flat[1234] = 7.0 + 9.9e-6;
  struct Row {
    const char* name;
    std::vector<double> x;
  };
  const Row rows[] = {
      {"one sample", {4.2}},
      {"1023 random samples", random_of(1023)},
      {"1023 oscillating samples", sine(1023, 50.0)},
      {"constant 5000", std::vector<double>(5000, -1.0)},
      {"span below 1e-05", nearly_flat},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const int64_t N = static_cast<int64_t>(r.x.size());
    const SegmentResult s = oscillation_detection_v12(r.x);
    EXPECT_EQ(s.error_code, 0);
    EXPECT_EQ(s.warning, 0);
    EXPECT_EQ(s.score_array, std::vector<int64_t>(r.x.size(), 100));
    // Each of these rows gets the same top row: the whole segment with lower bin 4, upper bin 30,
    // score 100 and T_hat equal to N.
    EXPECT_EQ(s.top_oscl_mtx, (FrameRow{0, N, 4, 30, 100, N}));
  }
  // An empty segment is refused with ValueError instead of producing empty results.
  EXPECT_THROW(oscillation_detection_v12(std::vector<double>{}), ValueError);
}

TEST(SegmentDetection, A1024SegmentIsDecidedByItsWholeRow) {
  const auto y = sine(1024, 1024.0 / 20.0, 1.0, 10.0);
  // A segment of exactly 1024 samples has no grid frames, only the whole-segment row (see
  // RowsPerLength), so that row sets every sample's score.
  const SegmentResult s = oscillation_detection_v12(y);
  EXPECT_EQ(s.top_oscl_mtx.n_start, 0);
  EXPECT_EQ(s.top_oscl_mtx.n_end, 1024);
  EXPECT_EQ(s.top_oscl_mtx.fn_high, std::nullopt);
  EXPECT_LT(s.top_oscl_mtx.score, 100);
  EXPECT_EQ(s.top_oscl_mtx.T_hat, std::optional<int64_t>(51));  // int(1 / (20 / 1024))
  EXPECT_EQ(s.score_array, std::vector<int64_t>(1024, s.top_oscl_mtx.score));
}

TEST(SegmentDetection, OscillationInOnePartOfALongSegment) {
  // 20000 samples, calm except a strong period-100 swing in 6000 .. 9999.
  std::vector<double> y(20000, 0.0);
  // A small background swing keeps the calm part from counting as constant.
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = 0.001 * std::sin(static_cast<double>(i) * 0.7) * std::cos(static_cast<double>(i) * 0.013);
  for (std::size_t i = 6000; i < 10000; ++i) y[i] += std::sin(2 * std::numbers::pi * static_cast<double>(i) / 100.0);
  const SegmentResult s = oscillation_detection_v12(y);
  EXPECT_LT(s.top_oscl_mtx.score, 30);
  EXPECT_EQ(s.top_oscl_mtx.n_end - s.top_oscl_mtx.n_start, 1024);
  EXPECT_GE(s.top_oscl_mtx.n_start, 5900);  // frames start about 999 apart
  EXPECT_LE(s.top_oscl_mtx.n_end, 10100);
  ASSERT_TRUE(s.top_oscl_mtx.T_hat.has_value());
  EXPECT_NEAR(static_cast<double>(*s.top_oscl_mtx.T_hat), 100.0, 3.0);
  // Sample 7000 lies inside the burst, so it carries the lowest score, the top row's.
  EXPECT_EQ(s.score_array[7000], s.top_oscl_mtx.score);
}

// The same signals as tests/oracle/segment_oracle.py builds them.
std::vector<double> reference_signal(const std::string& name, std::size_t n) {
  const double two_pi = 2 * std::numbers::pi;
  std::vector<double> y(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double i = static_cast<double>(k);
    // An unknown name adds one failure per sample and leaves the sample at zero.
    if (name == "three_periods_with_drift")
      y[k] = std::sin(two_pi * i / 1371.3) + 0.5 * std::cos(two_pi * i / 291.7) +
             0.2 * std::sin(two_pi * i / 7.9) + 1e-4 * i;
    else if (name == "gliding_period")
      y[k] = std::sin(two_pi * i / (150.0 + i / 200.0));
    else if (name == "burst_in_calm")
      y[k] = 0.001 * std::sin(0.7 * i) * std::cos(0.013 * i) +
             (k >= 6000 && k < 10000 ? std::sin(two_pi * i / 100.0) : 0.0);
    else if (name == "five_and_a_half_cycles")
      y[k] = std::sin(two_pi * 5.5 * i / 3000.0) + 0.05 * std::sin(two_pi * i / 37.0);
    else if (name == "exactly_1024")
      y[k] = std::sin(two_pi * i / 51.2);
    else if (name == "rounded_square_wave")
      y[k] = std::tanh(3.0 * std::sin(two_pi * i / 900.0)) + 0.2 * std::sin(two_pi * i / 61.0);
    else
      ADD_FAILURE() << "unknown signal " << name;
  }
  return y;
}

TEST(SegmentDetection, MatchesReferenceDetections) {
  // Each case takes three lines: "case <name> <n>", then a line whose first four characters are
  // skipped followed by the six top-row fields, then a line whose first five characters are
  // skipped followed by value/count pairs.
  std::ifstream f(std::string(LOOPSENSE_TEST_DATA) + "/segment_cases.txt");
  std::string line;
  int cases = 0;
  while (std::getline(f, line)) {
    std::istringstream head(line);
    std::string tag, name;
    std::size_t n = 0;
    head >> tag >> name >> n;
    ASSERT_EQ(tag, "case");
    SCOPED_TRACE(name);
    std::string top_line, runs_line;
    ASSERT_TRUE(std::getline(f, top_line) && std::getline(f, runs_line));
    std::istringstream top_in(top_line.substr(4));
    std::vector<std::string> top;
    for (std::string w; top_in >> w;) top.push_back(w);
    ASSERT_EQ(top.size(), 6u);
    // "none" stands for an absent upper bin or T_hat.
    auto opt = [](const std::string& w) {
      return w == "none" ? std::optional<int64_t>() : std::optional<int64_t>(std::stoll(w));
    };
    const FrameRow expected_top{std::stoll(top[0]), std::stoll(top[1]), std::stoll(top[2]),
                                opt(top[3]),        std::stoll(top[4]), opt(top[5])};
    std::vector<int64_t> expected_scores;
    std::istringstream runs_in(runs_line.substr(5));
    // The pairs are run-length coded: "100 3 40 2" expands to 100, 100, 100, 40, 40.
    for (int64_t v, c; runs_in >> v >> c;) expected_scores.insert(expected_scores.end(), c, v);

    const SegmentResult s = oscillation_detection_v12(reference_signal(name, n));
    EXPECT_EQ(s.top_oscl_mtx, expected_top);
    EXPECT_EQ(s.score_array, expected_scores);
    ++cases;
  }
  // The count also fails the test when the file is missing or unreadable, since the loop then
  // never runs.
  EXPECT_EQ(cases, 6);
}

// Painting keeps the lowest covering score; equal scores go to the earlier row.
TEST(SegmentDetection, CondensingRows) {
  using V = std::vector<int64_t>;
  struct Row {
    const char* name;
    std::vector<FrameRow> rows;  // whole-segment row last, N = 10
    V scores;
    std::size_t top;  // index of the expected top row
  };
  // Grid rows use T_hat 10 and the whole-segment row T_hat 77, so the returned top row shows which
  // kind won.
  auto fr = [](int64_t a, int64_t b, int64_t score) { return FrameRow{a, b, 7, 170, score, 10}; };
  auto whole = [](int64_t score) { return FrameRow{0, 10, 4, std::nullopt, score, 77}; };
  // With overlapping rows of 70 and 40, samples 4 and 5 take 40 and row 1 is the top. A
  // whole-segment row of 60 under a frame of 100 keeps 60 there. A whole-segment row of 20 beats
  // the frame of 30 everywhere.
  const Row rows[] = {
      {"overlap 40 and 70", {fr(0, 6, 70), fr(4, 10, 40), whole(100)},
       V{70, 70, 70, 70, 40, 40, 40, 40, 40, 40}, 1},
      {"uncovered stays 100", {fr(0, 4, 40), fr(2, 6, 70), whole(100)},
       V{40, 40, 40, 40, 70, 70, 100, 100, 100, 100}, 0},
      {"no candidate", {fr(0, 6, 100), fr(4, 10, 100), whole(100)}, V(10, 100), 2},
      {"equal lowest: grid order", {fr(0, 5, 35), fr(5, 10, 35), whole(35)}, V(10, 35), 0},
      {"whole row 60, frame 30", {fr(3, 6, 30), fr(6, 10, 100), whole(60)},
       V{60, 60, 60, 30, 30, 30, 60, 60, 60, 60}, 0},
      {"whole row lowest", {fr(3, 6, 30), whole(20)}, V(10, 20), 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Scores start at 100, so samples no row covers stay at 100.
    V scores(10, 100);
    const FrameRow top = swingscan::detail::condense_rows(r.rows, scores);
    EXPECT_EQ(scores, r.scores);
    EXPECT_EQ(top, r.rows[r.top]);
  }
}

// ---- period text and messages ----------------------------------------------------

TEST(OscillationTask, PeriodText) {
  // A period in samples, the seconds between samples, the text.
  struct Row {
    int64_t period, data_sampling_time;
    const char* text;
  };
  // The text is period × data_sampling_time seconds, split into h, min and sec with hours never
  // folded into days. For example, 125 × 10 = 1250 s gives "20min50sec", and 90000 s gives
  // "25h0min0sec".
  const Row rows[] = {
      {0, 1, "0sec"},           {45, 1, "45sec"},          {59, 1, "59sec"},
      {60, 1, "1min0sec"},      {125, 1, "2min5sec"},      {3599, 1, "59min59sec"},
      {3600, 1, "1h0min0sec"},  {3725, 1, "1h2min5sec"},   {7325, 1, "2h2min5sec"},
      {90000, 1, "25h0min0sec"},
      {5, 10, "50sec"},         {6, 10, "1min0sec"},       {125, 10, "20min50sec"},
      {359, 10, "59min50sec"},  {360, 10, "1h0min0sec"},   {125, 60, "2h5min0sec"},
      {0, 60, "0sec"},          {86400, 1800, "43200h0min0sec"},
      // Beyond 64 bits of seconds, still exact.
      {751, 100000000000000000, "20861111111111111h6min40sec"},
      {INT64_MAX, INT64_MAX, "23630719925065171068721363273397917h0min49sec"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(swingscan::detail::period_text(r.period, r.data_sampling_time), r.text)
        << r.period << " x " << r.data_sampling_time;
}

TEST(OscillationTask, MessageThresholds) {
  const std::string severe_cn = "回路存在严重振荡，典型振荡周期约为2min5sec。";
  const std::string severe_en =
      "The loop is severely oscillating, with a typical oscillation period of about 2min5sec. ";
  const std::string plain_cn = "回路存在振荡，典型振荡周期约为2min5sec。";
  const std::string plain_en = "The loop is oscillating, with a typical oscillation period of about 2min5sec. ";
  struct Row {
    double score;
    std::string cn, en;
  };
  // Scores below 70 give the severe text, 70 up to below 90 the plain one, and 90 or more empty
  // strings. The English text ends in ". " with a trailing space.
  const Row rows[] = {
      {50, severe_cn, severe_en}, {69.99, severe_cn, severe_en}, {70, plain_cn, plain_en},
      {89.99, plain_cn, plain_en}, {90, "", ""},                  {100, "", ""},
  };
  for (const auto& r : rows) {
    // 125 samples turn into "2min5sec", one second per sample.
    const auto [cn, en] = swingscan::detail::oscillation_messages(r.score, 125);
    EXPECT_EQ(cn, r.cn) << r.score;
    EXPECT_EQ(en, r.en) << r.score;
  }
}

// ---- oscillation task ----------------------------------------------------------------

Value state_array(std::size_t n, std::initializer_list<std::pair<std::size_t, std::size_t>> loads,
                  bool as_float) {
  // Each [s, e) load range is filled with 1 and the rest with 0. Both forms exist so the task can
  // be checked with int and float states alike.
  if (as_float) {
    FloatArray a(n, 0.0);
    for (auto [s, e] : loads) std::fill(a.begin() + s, a.begin() + e, 1.0);
    return Value(std::move(a));
  }
  IntArray a(n, 0);
  for (auto [s, e] : loads) std::fill(a.begin() + s, a.begin() + e, 1);
  return Value(std::move(a));
}

// The exact key order the task's result dictionary must have.
const std::vector<std::string> result_keys{
    "work_flow_ctrl", "error_code", "warning", "PV_oscillation_score",
    "PV_oscillation_score_array", "OP_oscillation_score", "OP_oscillation_score_array",
    "SP_oscillation_score", "SP_oscillation_score_array", "Typical_oscillation_period",
    "LOOP_oscillation_score_array", "LOOP_oscillation_score", "task_msg_CN", "task_msg_EN"};

// Two load periods: PV swings with period 100 in the first and is calm in
// the second. The typical period is the first period's, not the calm one's.
TEST(OscillationTask, TwoLoadPeriodsSecondCalm) {
  const std::size_t N = 6100;
  auto PV = sine(N, 100.0, 1.0, 20.0);
  std::fill(PV.begin() + 3100, PV.end(), 20.0);
  const std::vector<double> OP(N, 40.0), SP(N, 20.0);
  // The first load period is analysed on its own; the task's PV scores there must equal this
  // result sample for sample.
  const auto seg1 = oscillation_detection_v12(std::span<const double>(PV).subspan(0, 3000));
  ASSERT_TRUE(seg1.top_oscl_mtx.T_hat.has_value());
  const int64_t expected_period = *seg1.top_oscl_mtx.T_hat;
  EXPECT_NEAR(static_cast<double>(expected_period), 100.0, 2.0);

  for (bool as_float : {false, true}) {
    SCOPED_TRACE(as_float ? "float state" : "int state");
    // Load periods are [0, 3000) and [3100, 6100), leaving the 100 samples from 3000 to 3099
    // outside any load period.
    const Value state = state_array(N, {{0, 3000}, {3100, N}}, as_float);
    const TaskResult res = Task_19_v2(SP, OP, PV, state);
    const Dict& d = res.task_return_dict;
    EXPECT_EQ(d.keys(), result_keys);
    EXPECT_TRUE(res.loop_property_update.empty());
    EXPECT_EQ(d.get("work_flow_ctrl"), Value(0));
    EXPECT_EQ(d.get("error_code"), Value(0));
    EXPECT_EQ(d.get("warning"), Value(0));

    const IntArray& pv = d.get("PV_oscillation_score_array").int_array();
    ASSERT_EQ(pv.size(), N);
    for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(pv[i], seg1.score_array[i]) << i;
    // Samples outside every load period score 0 in each array.
    for (std::size_t i = 3000; i < 3100; ++i) ASSERT_EQ(pv[i], 0) << i;
    for (std::size_t i = 3100; i < N; ++i) ASSERT_EQ(pv[i], 100) << i;
    double total = 0;
    for (std::size_t i = 0; i < 3000; ++i) total += static_cast<double>(seg1.score_array[i]);
    // Only the 6000 loaded samples are averaged: the first period's scores plus 3000 × 100 for the
    // calm one, divided by 6000. The 100 gap samples are excluded.
    const double pv_score = (total + 100.0 * 3000) / 6000.0;
    EXPECT_DOUBLE_EQ(d.get("PV_oscillation_score").as_float(), pv_score);
    EXPECT_TRUE(d.get("PV_oscillation_score").is_float());
    EXPECT_EQ(d.get("OP_oscillation_score"), Value(100.0));
    EXPECT_EQ(d.get("SP_oscillation_score"), Value(100.0));
    const IntArray& op = d.get("OP_oscillation_score_array").int_array();
    EXPECT_EQ(op[3050], 0);
    EXPECT_EQ(op[10], 100);

    EXPECT_EQ(d.get("Typical_oscillation_period"), Value(expected_period));
    // The loop array is the PV array object itself, not a copy, because PV is the worst signal.
    EXPECT_TRUE(d.get("LOOP_oscillation_score_array").same_object(d.get("PV_oscillation_score_array")));
    EXPECT_EQ(d.get("LOOP_oscillation_score"), Value(pv_score));
    ASSERT_LT(pv_score, 70.0);
    const std::string text = swingscan::detail::period_text(expected_period);
    EXPECT_EQ(d.get("task_msg_CN").as_str(), "回路存在严重振荡，典型振荡周期约为" + text + "。");
    EXPECT_EQ(d.get("task_msg_EN").as_str(),
              "The loop is severely oscillating, with a typical oscillation period of about " + text + ". ");
  }
}

// A host's workspace carried through records of different lengths, long
// ones taking the chirp transform among them: every answer is the one a
// call without a workspace gives.
TEST(OscillationTask, WorkspaceAcrossRecordsGivesTheSameAnswers) {
  OscillationWorkspace workspace;
  // The 30011-sample record comes first and last, so the workspace is reused after shorter
  // records. Seeding the noise with N gives both calls identical input.
  for (const std::size_t N : {30011u, 6100u, 20011u, 30011u}) {
    SCOPED_TRACE(N);
    auto PV = sine(N, 97.0, 1.0, 20.0);
    auto OP = sine(N, 313.0, 2.0, 40.0);
    std::mt19937_64 gen(N);
    std::normal_distribution<double> noise(0.0, 0.3);
    for (double& v : PV) v += noise(gen);
    const std::vector<double> SP(N, 20.0);
    const Value state = state_array(N, {{0, N / 3}, {N / 3 + 50, N}}, false);
    const TaskResult reused = Task_19_v2(SP, OP, PV, state, nullptr, nullptr, nullptr, &workspace);
    const TaskResult fresh = Task_19_v2(SP, OP, PV, state);
    for (const std::string& key : result_keys) {
      const Value a = reused.task_return_dict.get(key), b = fresh.task_return_dict.get(key);
      // Int arrays are compared through int_array(), element by element.
      if (a.is_int_array())
        EXPECT_EQ(a.int_array(), b.int_array()) << key;
      else
        EXPECT_EQ(a, b) << key;
    }
  }
}

TEST(OscillationTask, FlatRecordTakesEarliestPeriodOnTies) {
  const std::size_t N = 4000;
  const std::vector<double> flat(N, 1.0);
  // Load periods are 1500 and 2000 samples long; samples 1500–1699 and 3700–3999 lie outside both,
  // hence sp[1600] and sp[3800] are 0.
  const Value state = state_array(N, {{0, 1500}, {1700, 3700}}, false);
  const TaskResult res = Task_19_v2(flat, flat, flat, state);
  const Dict& d = res.task_return_dict;
  EXPECT_EQ(d.get("PV_oscillation_score"), Value(100.0));
  EXPECT_EQ(d.get("LOOP_oscillation_score"), Value(100.0));
  // Both periods score 100; the earlier one's length is the typical period.
  EXPECT_EQ(d.get("Typical_oscillation_period"), Value(1500));
  EXPECT_TRUE(d.get("LOOP_oscillation_score_array").same_object(d.get("PV_oscillation_score_array")));
  EXPECT_EQ(d.get("task_msg_CN"), Value(""));
  EXPECT_EQ(d.get("task_msg_EN"), Value(""));
  const IntArray& sp = d.get("SP_oscillation_score_array").int_array();
  EXPECT_EQ(sp[1600], 0);
  EXPECT_EQ(sp[3800], 0);
  EXPECT_EQ(sp[0], 100);
}

TEST(OscillationTask, WorstSignalTies) {
  const std::size_t N = 3000;
  const auto swing = sine(N, 80.0, 2.0, 10.0);
  const std::vector<double> flat(N, 5.0);
  const Value state = state_array(N, {{0, N}}, false);
  {
    // The arguments are in SP, OP, PV order. With PV and OP tied, PV's array becomes the loop's,
    // and with OP and SP tied below, OP's does, so ties go to PV, then OP, then SP.
    const Dict d = Task_19_v2(flat, swing, swing, state).task_return_dict;  // PV and OP equal
    EXPECT_TRUE(d.get("LOOP_oscillation_score_array").same_object(d.get("PV_oscillation_score_array")));
  }
  {
    const Dict d = Task_19_v2(swing, swing, flat, state).task_return_dict;  // OP and SP equal, PV calm
    EXPECT_TRUE(d.get("LOOP_oscillation_score_array").same_object(d.get("OP_oscillation_score_array")));
    EXPECT_EQ(d.get("LOOP_oscillation_score"), d.get("OP_oscillation_score"));
    EXPECT_LT(d.get("OP_oscillation_score").as_float(), 100.0);
  }
}

// The typical period counts samples whatever the interval; the messages
// state it in seconds.
TEST(OscillationTask, MessagesStateThePeriodInSeconds) {
  const std::size_t N = 3000;
  const auto swing = sine(N, 80.0, 2.0, 10.0);
  const std::vector<double> flat(N, 5.0);
  const Value state = state_array(N, {{0, N}}, false);
  // 78 samples at 1, 10 and 60 seconds each give 78 s, 780 s and 4680 s: "1min18sec", "13min0sec"
  // and "1h18min0sec".
  const std::pair<int64_t, const char*> rows[] = {
      {1, "1min18sec"}, {10, "13min0sec"}, {60, "1h18min0sec"}};
  for (const auto& [data_sampling_time, text] : rows) {
    SCOPED_TRACE(data_sampling_time);
    const Dict d =
        Task_19_v2(flat, flat, swing, state, nullptr, nullptr, nullptr, nullptr, data_sampling_time).task_return_dict;
    EXPECT_EQ(d.get("Typical_oscillation_period"), Value(78));  // the detection's estimate of the 80-sample swing
    ASSERT_LT(d.get("LOOP_oscillation_score").as_float(), 70.0);
    EXPECT_EQ(d.get("task_msg_CN").as_str(), std::string("回路存在严重振荡，典型振荡周期约为") + text + "。");
    EXPECT_EQ(d.get("task_msg_EN").as_str(),
              std::string("The loop is severely oscillating, with a typical oscillation period of about ") + text +
                  ". ");
  }
  // A sampling time of zero or less is refused with ValueError.
  for (const int64_t bad : {0, -10})
    EXPECT_THROW(Task_19_v2(flat, flat, swing, state, nullptr, nullptr, nullptr, nullptr, bad), ValueError) << bad;
}

TEST(OscillationTask, BookingAndFailures) {
  const std::size_t N = 1200;
  const auto PV = sine(N, 60.0);
  // In d1 only keys that already exist are filled: the PV score and the period change, "other"
  // stays and the size stays 3. d2 stays empty. In d3, work_flow_ctrl goes from 5 to 0.
  Dict d1{{"PV_oscillation_score", Value()}, {"Typical_oscillation_period", Value()}, {"other", 3}};
  Dict d2;
  Dict d3{{"error_code_all", 0}, {"warning_code_all", 0}, {"work_flow_ctrl", 5}};
  const TaskResult res = Task_19_v2(PV, PV, PV, state_array(N, {{200, N}}, false), &d1, &d2, &d3);
  EXPECT_EQ(d3.get("work_flow_ctrl"), Value(0));
  EXPECT_EQ(d3.get("error_code_all"), Value(0));
  // With d3 given, work_flow_ctrl is written only there and is left out of the returned
  // dictionary.
  EXPECT_FALSE(res.task_return_dict.contains("work_flow_ctrl"));
  EXPECT_EQ(d1.get("PV_oscillation_score"), res.task_return_dict.get("PV_oscillation_score"));
  EXPECT_EQ(d1.get("Typical_oscillation_period"), Value(N - 200));  // shorter than 1024
  EXPECT_EQ(d1.size(), 3u);
  EXPECT_TRUE(d2.empty());

  // A state with no load period is an AssertionError. A state or signal of the wrong length is a
  // ValueError, and a state that is not an array is a TypeError.
  EXPECT_THROW(Task_19_v2(PV, PV, PV, state_array(N, {}, false)), AssertionError);
  EXPECT_THROW(Task_19_v2(PV, PV, PV, state_array(N - 1, {{0, 10}}, false)), ValueError);
  EXPECT_THROW(Task_19_v2(std::span<const double>(PV).subspan(1), PV, PV, state_array(N, {{0, 10}}, false)),
               ValueError);
  EXPECT_THROW(Task_19_v2(PV, PV, PV, Value(List{})), TypeError);
}

}  // namespace
