/*
 * Exercises the spreadscore routines against hand-built signals and the reference data from
 * scoring_signals: the setpoint estimate, the three-sigma benchmark chosen by its flag, the
 * windowed error-variance score, and Task_31_v2, which combines them over the usable periods of a
 * record. The Three_Sigma dictionary passed in is shared with the routine, which writes a learned
 * "auto" value into it. So most tests check the returned value and also that dictionary, including
 * that it is left untouched when a call throws. Periods builds records whose setpoint and
 * benchmark estimates can be worked out by hand.
 */
#include "loopsense/spreadscore.hpp"
#include "loopsense/utilities.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/basic.hpp"
#include "scoring_signals.hpp"

using namespace loopsense;
using namespace loopsense::spreadscore;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// Non-finite values are passed as stored benchmarks to check that they are ignored.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Even indices take lo and odd indices take hi, so an even count has mean (lo + hi) / 2.
std::vector<double> alternating(std::size_t n, double lo, double hi) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i % 2 == 0 ? lo : hi;
  return v;
}

void append(std::vector<double>& a, const std::vector<double>& b) { a.insert(a.end(), b.begin(), b.end()); }

// Keys are inserted in this order because the tests compare keys() to show that no call adds or
// removes a key.
Dict three_sigma(Value flag, Value auto_value, Value manual = 0, Value sppct = 0, Value histbest = 0) {
  return Dict{{"flag", std::move(flag)},
              {"auto", std::move(auto_value)},
              {"manual", std::move(manual)},
              {"sppct", std::move(sppct)},
              {"histbest", std::move(histbest)}};
}

// Constant SP and PV = SP +- d over each period; `gap` unusable samples in
// between. Such a period has no tracking and no stable sample, so its setpoint
// estimate is SP itself and its three-sigma estimate is 3 d.
struct Periods {
  std::vector<double> SP, PV;
  std::vector<int64_t> state;
};
// Each (n, d) pair appends n samples with state 1. Consecutive periods are separated by exactly
// one sample with SP = PV = 10 and state 0. For example, {{100, 1}, {60, 2}} gives 161 samples
// with the separator at index 100.
Periods periods(const std::vector<std::pair<std::size_t, double>>& layout) {
  Periods p;
  for (const auto& [n, d] : layout) {
    if (!p.SP.empty()) {
      p.SP.push_back(10.0);
      p.PV.push_back(10.0);
      p.state.push_back(0);
    }
    append(p.SP, std::vector<double>(n, 10.0));
    append(p.PV, alternating(n, 10.0 - d, 10.0 + d));
    p.state.insert(p.state.end(), n, 1);
  }
  return p;
}

}  // namespace

// ---- setpoint estimate --------------------------------------------------------

TEST(SetpointEstimate, BridgesBetweenStableRuns) {
  // Stable runs [0, 10) and [15, 20) with SP 0 at sample 9 and 6 at sample 15.
  std::vector<double> SP(20, 0.0), PV(20, 0.0);
  // Samples 10 to 14 have SP from 60 to 64 against PV 0, far beyond the 0.5 threshold, so they
  // break the stable run.
  for (int i = 10; i < 15; ++i) {
    SP[i] = 50.0 + i;
    PV[i] = 0.0;
  }
  for (int i = 15; i < 20; ++i) SP[i] = PV[i] = 6.0;
  const std::vector<double> est = Rated_SP_estimation_v2(SP, PV, 0.5);
  // From SP 0 at sample 9 to SP 6 at sample 15, six steps of 1.2 are interpolated across the
  // unstable samples.
  const std::vector<double> expected = {0.0, 1.2, 2.4, 3.6, 4.8, 6.0, 6.0};
  for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(est[9 + i], expected[i]) << 9 + i;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(est[i], 0.0);

  // One unstable sample between two runs takes the first value of the second;
  // |SP - PV| equal to the threshold counts as stable.
  const std::vector<double> sp = {1.0, 1.0, 9.0, 3.0, 3.0};
  const std::vector<double> pv = {1.5, 1.0, 0.0, 3.0, 3.5};
  EXPECT_THAT(Rated_SP_estimation_v2(sp, pv, 0.5), ElementsAreArray({1.0, 1.0, 3.0, 3.0, 3.0}));
  // Fewer than two stable runs: unchanged, even far from PV.
  const std::vector<double> far = {7.0, 8.0, 1.0};
  // Only index 1 has |SP - PV| within 0.5, which makes a single stable run.
  EXPECT_THAT(Rated_SP_estimation_v2(far, std::vector<double>{0.0, 8.0, 0.0}, 0.5),
              ElementsAreArray(far));
}

TEST(SetpointEstimate, MatchesTheReferenceSeries) {
  std::vector<double> SP, PV;
  scoring_signals::sp_est_series(SP, PV);
  const std::vector<double> est = get_SP_EST(SP, PV);
  const auto& expected = scoring_signals::cases()["sp_est_700"];
  ASSERT_EQ(est.size(), expected.size());
  // Compared exactly, so the estimate must reproduce the reference bit for bit.
  for (std::size_t i = 0; i < est.size(); ++i) EXPECT_EQ(est[i], expected[i].get<double>()) << i;
}

TEST(SetpointEstimate, EdgeCases) {
  // SP constant: only samples with PV exactly on SP are stable, and bridges
  // join equal values.
  const std::vector<double> flat(200, 4.0);
  // PV equals SP only at odd indices, so every stable run is one sample long and every bridge
  // joins 4 to 4.
  std::vector<double> pv = alternating(200, 3.0, 4.0);
  EXPECT_THAT(get_SP_EST(flat, pv), ElementsAreArray(flat));
  // The whole period tracking and every sample then within 3 % of the SP
  // range of PV: the straight line from the first to the last SP value.
  std::vector<double> sp(50);
  // A ramp with a 0.01 wiggle on odd samples; PV = SP makes every sample stable.
  for (int i = 0; i < 50; ++i) sp[i] = i * 0.1 + (i % 2) * 0.01;
  EXPECT_THAT(get_SP_EST(sp, sp), ElementsAreArray(numeric::linspace(sp.front(), sp.back(), 50)));
  EXPECT_THROW(get_SP_EST(std::vector<double>{}, std::vector<double>{}), ValueError);
}

// ---- benchmark ------------------------------------------------------------------

TEST(ThreeSigmaBenchmark, LearningAndSelection) {
  // SP - PV alternates +-2/3: the estimate 3 x std is 2.
  const std::vector<double> SP = alternating(100, 2.0 / 3.0, -2.0 / 3.0);
  const std::vector<double> PV(100, 0.0);
  const std::vector<double> SP_mean_minus_50(100, -50.0);
  // benchmark is the expected return, including its int or float kind; auto_after is the "auto"
  // value expected in the dictionary afterwards.
  struct Row {
    const char* name;
    Dict dict;
    const std::vector<double>* sp;
    Value benchmark;
    Value auto_after;
  };
  // With flag 0, a first learning returns 0.6 x 2 = 1.2. A stored auto of 1.0 is blended into
  // 1.004, while a stored 1e-5, NaN or inf is treated as nothing learned. An estimate of 0 returns
  // the floor 1e-5 but stores 0.0. Flags 1 to 3 leave auto at 0.5: manual values at or below 0 or
  // NaN fall back to 1e-5, an int manual value stays int, sppct 2 of mean |-50| gives 1.0,
  // histbest is returned as given, and true behaves like flag 1.
  const std::vector<Row> rows = {
      {"first learning", three_sigma(0, 0.0), &SP, 1.2, 1.2},
      {"smoothing", three_sigma(0, 1.0), &SP, 1.004, 1.004},
      {"1e-5 is not learned", three_sigma(0, 1e-5), &SP, 1.2, 1.2},
      {"int auto", three_sigma(0, 1), &SP, 1.004, 1.004},
      {"flag 0.0", three_sigma(0.0, 0.0), &SP, 1.2, 1.2},
      {"NaN is not learned", three_sigma(0, kNaN), &SP, 1.2, 1.2},
      {"inf is not learned", three_sigma(0, kInf), &SP, 1.2, 1.2},
      {"estimate 0", three_sigma(0, 0.0), &PV, 1e-5, 0.0},
      {"manual", three_sigma(1, 0.5, 0.7), &SP, 0.7, 0.5},
      {"manual int", three_sigma(1, 0.5, 2), &SP, 2, 0.5},
      {"manual 0", three_sigma(1, 0.5, 0), &SP, 1e-5, 0.5},
      {"manual negative", three_sigma(1, 0.5, -3.0), &SP, 1e-5, 0.5},
      {"manual NaN", three_sigma(1, 0.5, kNaN), &SP, 1e-5, 0.5},
      {"sppct", three_sigma(2, 0.5, 0, 2), &SP_mean_minus_50, 1.0, 0.5},
      {"histbest", three_sigma(3, 0.5, 0, 0, 0.3), &SP, 0.3, 0.5},
      {"flag true", three_sigma(true, 0.5, 0.7), &SP, 0.7, 0.5},
  };
  for (const Row& row : rows) {
    // The routine writes into this copy, so row.dict keeps the original keys for comparison.
    Dict d = row.dict;
    const Value got = get_three_sigma_num(*row.sp, PV, PV, d);
    // The kind is checked first, so an int manual value must not come back as a float.
    ASSERT_EQ(got.kind(), row.benchmark.kind()) << row.name;
    if (got.is_float()) {
      EXPECT_DOUBLE_EQ(got.as_float(), row.benchmark.as_float()) << row.name;
    } else {
      EXPECT_EQ(got, row.benchmark) << row.name;
    }
    EXPECT_DOUBLE_EQ(d.get("auto").as_float(), row.auto_after.as_float()) << row.name;
    EXPECT_EQ(d.keys(), row.dict.keys()) << row.name;
  }
}

TEST(ThreeSigmaBenchmark, FailuresWriteNothing) {
  const std::vector<double> x = alternating(10, 1.0, -1.0);
  // A flag outside its values: the error names the field and the value.
  const std::pair<Value, const char*> bad_flags[] = {
      {Value(5), "Three_Sigma.flag must be 0, 1, 2 or 3 (got 5)"},
      {Value(-1), "Three_Sigma.flag must be 0, 1, 2 or 3 (got -1)"},
      {Value(1.5), "Three_Sigma.flag must be 0, 1, 2 or 3 (got 1.5)"},
      {Value("0"), "Three_Sigma.flag must be 0, 1, 2 or 3 (got '0')"},
      {Value(), "Three_Sigma.flag must be 0, 1, 2 or 3 (got None)"},
  };
  // Each refused flag raises AssertionError with this exact text, and the stored auto keeps 0.25.
  for (const auto& [flag, text] : bad_flags) {
    Dict d = three_sigma(flag, 0.25);
    try {
      get_three_sigma_num(x, x, x, d);
      ADD_FAILURE() << text;
    } catch (const AssertionError& e) {
      EXPECT_STREQ(e.what(), text);
    }
    EXPECT_EQ(d.get("auto"), Value(0.25)) << text;
  }

  // A missing flag or auto raises KeyError, and the failure does not insert "auto".
  Dict no_flag{{"auto", 0.25}};
  EXPECT_THROW(get_three_sigma_num(x, x, x, no_flag), KeyError);
  Dict no_auto{{"flag", 0}};
  EXPECT_THROW(get_three_sigma_num(x, x, x, no_auto), KeyError);
  EXPECT_FALSE(no_auto.contains("auto"));
  // A None auto, or a text manual or sppct value, raises TypeError; the None value is left in
  // place.
  Dict none_auto = three_sigma(0, nullptr);
  EXPECT_THROW(get_three_sigma_num(x, x, x, none_auto), TypeError);
  EXPECT_TRUE(none_auto.get("auto").is_null());
  Dict text_manual = three_sigma(1, 0.25, "big");
  EXPECT_THROW(get_three_sigma_num(x, x, x, text_manual), TypeError);
  Dict text_sppct = three_sigma(2, 0.25, 0, "2");
  EXPECT_THROW(get_three_sigma_num(x, x, x, text_sppct), TypeError);
}

// ---- error-variance score ---------------------------------------------------------

TEST(ErrorVarianceScore, CurvePoints) {
  // A short period is one window; an error alternating +-1 has the estimate
  // min(3 x std, half range) = 1, so the benchmark 1 / r gives the ratio r.
  struct Row {
    // ratio is the error estimate over the benchmark, score is the expected value, and tol is the
    // accepted deviation.
    double ratio;
    double score;
    double tol;
  };
  const std::vector<double> PV(20, 0.0);
  const std::vector<double> SP = alternating(20, 1.0, -1.0);
  // The score curve: ratios up to 1 score 100, then 77.46 at 2, 60 at 3, 36 at 5, 21.6 at 7, 10.04
  // at 10 and 1 at 20. The ends are checked with zero tolerance.
  for (const Row row : {Row{0.5, 100.0, 0.0}, Row{1.0, 100.0, 1e-12}, Row{2.0, 77.46, 0.005},
                        Row{3.0, 60.0, 1e-9}, Row{5.0, 36.0, 1e-9}, Row{7.0, 21.6, 1e-9},
                        Row{10.0, 10.04, 0.005}, Row{20.0, 1.0, 0.0}}) {
    const std::vector<double> s = get_EV_score_v6(SP, PV, 1.0 / row.ratio);
    EXPECT_NEAR(s.front(), row.score, row.tol) << "ratio " << row.ratio;
    // A single window gives every sample the same score.
    EXPECT_EQ(s.front(), s.back());
  }
  // A constant error scores 100 (129.1 capped), also against the floor.
  EXPECT_EQ(get_EV_score_v6(std::vector<double>(20, 3.0), PV, 0.0).front(), 100.0);
  // Against the floor 1e-5 an estimate of 2e-4 or more scores 1.
  EXPECT_EQ(get_EV_score_v6(alternating(20, 2e-4, -2e-4), PV, -1.0).front(), 1.0);
}

TEST(ErrorVarianceScore, WindowCounts) {
  struct Row {
    // N is the period length, nperseg the expected window length and count the expected number of
    // windows. Window lengths follow N / 10 up to a cap of 3600. For N = 36010 the last window
    // must still end at N, which adds one window beyond the 91 found for N = 36000.
    int64_t N, nperseg, count;
  };
  for (const Row row : {Row{50, 5, 46}, Row{55, 5, 51}, Row{100, 10, 91}, Row{155, 15, 141},
                        Row{250, 25, 76}, Row{1800, 180, 91}, Row{36000, 3600, 91}, Row{36010, 3600, 92},
                        Row{86400, 3600, 231}}) {
    const utilities::Windows w = ev_score_windows(row.N);
    EXPECT_EQ(static_cast<int64_t>(w.n_start.size()), row.count) << row.N;
    EXPECT_EQ(w.n_end.front() - w.n_start.front(), row.nperseg) << row.N;
    EXPECT_EQ(w.n_start.front(), 0);
    EXPECT_EQ(w.n_end.back(), row.N);
  }
}

TEST(ErrorVarianceScore, ShortPeriodsAreOneWindow) {
  // Below 50 samples the window rule has no step; the period is scored as
  // the single window [0, N).
  for (const int64_t N : {1, 9, 10, 49}) {
    const utilities::Windows w = ev_score_windows(N);
    EXPECT_EQ(w.n_start, std::vector<int64_t>{0}) << N;
    EXPECT_EQ(w.n_end, std::vector<int64_t>{N}) << N;
  }
  // The error alternates +-1, so its estimate is 1; against a benchmark of 1/3 the ratio is 3,
  // which scores 60 by the curve above, on every sample as integers.
  std::vector<double> sp(30, 5.0), pv = alternating(30, 4.0, 6.0);
  const PerformanceResult r = get_PV_performance_v6(sp, pv, 60, 1.0 / 3.0);
  EXPECT_THAT(r.scores, ElementsAreArray(std::vector<int64_t>(30, 60)));
  EXPECT_THAT(r.SP_EST, ElementsAreArray(sp));
  EXPECT_EQ(r.error_code, 0);
  EXPECT_EQ(r.warning, 0);
}

TEST(ErrorVarianceScore, EachSampleTakesTheMeanOfItsWindows) {
  // Each case names a length, seed and benchmark; the series is regenerated from the seed, and
  // every per-sample score must match to 1e-11.
  for (const auto& c : scoring_signals::cases()["ev_score"]) {
    std::vector<double> SP, PV;
    scoring_signals::ev_series(c["N"].get<int64_t>(), c["seed"].get<uint64_t>(), SP, PV);
    const std::vector<double> s = get_EV_score_v6(SP, PV, c["benchmark"].get<double>());
    const auto& expected = c["scores"];
    ASSERT_EQ(s.size(), expected.size());
    for (std::size_t i = 0; i < s.size(); ++i)
      EXPECT_NEAR(s[i], expected[i].get<double>(), 1e-11) << "N " << c["N"] << " sample " << i;
  }
}

// ---- three-sigma task ---------------------------------------------------------------

TEST(ThreeSigmaTask, MatchesTheReferenceRecord) {
  const scoring_signals::Record r = scoring_signals::record();
  std::vector<double> state_f(r.state.begin(), r.state.end());
  for (const auto& c : scoring_signals::cases()["task_31"]) {
    // The same state is given once as integers and once as floats, and both must give the same
    // outcome.
    for (const Value& state : {Value(IntArray(r.state)), Value(FloatArray(state_f))}) {
      const auto& ts = c["three_sigma"];
      Dict d = three_sigma(ts["flag"].get<int64_t>(), ts["auto"].get<double>(), ts["manual"].get<int64_t>(),
                           ts["sppct"].get<int64_t>(), ts["histbest"].get<int64_t>());
      Dict loop_property{{"Three_Sigma", d}};
      const TaskResult out = Task_31_v2(r.SP, r.OP, r.PV, state, Value(loop_property));
      const Dict& res = out.task_return_dict;
      // The returned dictionary has exactly these keys in this order, and both message strings
      // stay empty on success.
      EXPECT_EQ(res.keys(),
                (std::vector<std::string>{"work_flow_ctrl", "error_code", "warning", "PV_benchmark_array",
                                          "PV_benchmark_score", "Three_Sigma_num", "task_msg_CN", "task_msg_EN"}));
      EXPECT_EQ(res.get("PV_benchmark_array").int_array(), scoring_signals::unrle(c["PV_benchmark_array"]));
      EXPECT_EQ(res.get("PV_benchmark_score"), Value(c["PV_benchmark_score"].get<int64_t>()));
      ASSERT_TRUE(res.get("Three_Sigma_num").is_float());
      EXPECT_NEAR(res.get("Three_Sigma_num").as_float(), c["Three_Sigma_num"].get<double>(), 1e-12);
      EXPECT_NEAR(d.get("auto").as_float(), c["auto_after"].get<double>(), 1e-12);
      EXPECT_EQ(res.get("task_msg_CN"), Value(""));
      EXPECT_EQ(res.get("task_msg_EN"), Value(""));
    }
  }
}

TEST(ThreeSigmaTask, LearnedBenchmarkReturnsAsTheRequestsOwnDictionary) {
  const Periods p = periods({{100, 1.0}, {60, 2.0}});
  for (const Value& flag : {Value(0), Value(1), Value(2), Value(3)}) {
    Dict ts = three_sigma(flag, 0.0, 0.5, 10, 0.4);
    // The extra "other" key shows that only Three_Sigma comes back in the update.
    Dict loop_property{{"Three_Sigma", ts}, {"other", 1}};
    Dict d1{{"PV_benchmark_score", nullptr}, {"Three_Sigma_num", nullptr}};
    Dict d2;
    Dict d3{{"error_code_all", 0}, {"warning_code_all", 0}};
    const TaskResult out = Task_31_v2(p.SP, p.SP, p.PV, Value(IntArray(p.state)), Value(loop_property), &d1,
                                      &d2, &d3);
    // Only flag 0 learns. Its update holds the caller's own Three_Sigma object, not a copy, and
    // the same object is placed in d2. Flags 1 to 3 return no update and leave auto at 0.0.
    if (flag.as_int() == 0) {
      ASSERT_EQ(out.loop_property_update.keys(), std::vector<std::string>{"Three_Sigma"});
      EXPECT_TRUE(out.loop_property_update.get("Three_Sigma").dict().is(ts));
      EXPECT_TRUE(d2.get("Three_Sigma").dict().is(ts));
      EXPECT_DOUBLE_EQ(ts.get("auto").as_float(), 1.8);  // 0.6 x 3 x 1 from the longer, first period
    } else {
      EXPECT_TRUE(out.loop_property_update.empty()) << flag.as_int();
      EXPECT_TRUE(d2.empty());
      EXPECT_EQ(ts.get("auto"), Value(0.0));
    }
    EXPECT_EQ(d3.get("work_flow_ctrl"), Value(0));
    // d1 keeps exactly its two keys.
    EXPECT_EQ(d1.keys(), (std::vector<std::string>{"PV_benchmark_score", "Three_Sigma_num"}));
  }
}

TEST(ThreeSigmaTask, LongestPeriodTeachesAndEveryPeriodIsScoredAgainstIt) {
  struct Row {
    std::vector<std::pair<std::size_t, double>> layout;
    double auto_after;
    std::vector<int64_t> period_scores;
    int64_t record_score;
  };
  // The longest period teaches 0.6 x 3 std = 1.8 d; a period whose error
  // alternates +-d has the estimate d (half its range) and so the ratio
  // d / benchmark.
  const std::vector<Row> rows = {
      // Ties: the earlier period teaches; the ratio 2 / 1.8 scores 97.2.
      {{{100, 1.0}, {100, 2.0}}, 1.8, {100, 97}, 98},
      {{{100, 2.0}, {100, 1.0}}, 3.6, {100, 100}, 100},
      // Shorter period first; the longer, quieter one teaches 0.6.
      {{{60, 1.0}, {120, 1.0 / 3.0}}, 0.6, {84, 100}, 94},
      // One period of 40 samples: scored as one window.
      {{{40, 1.0}}, 1.8, {100}, 100},
  };
  for (const Row& row : rows) {
    const Periods p = periods(row.layout);
    Dict ts = three_sigma(0, 0.0);
    const TaskResult out =
        Task_31_v2(p.SP, p.SP, p.PV, Value(IntArray(p.state)), Value(Dict{{"Three_Sigma", ts}}));
    EXPECT_NEAR(ts.get("auto").as_float(), row.auto_after, 1e-12);
    const IntArray& scores = out.task_return_dict.get("PV_benchmark_array").int_array();
    // pos walks the sample scores in order; each separator sample between periods must score 0.
    std::size_t pos = 0;
    for (std::size_t k = 0; k < row.layout.size(); ++k) {
      if (k > 0) {
        EXPECT_EQ(scores[pos], 0);
        ++pos;
      }
      for (std::size_t i = 0; i < row.layout[k].first; ++i, ++pos)
        ASSERT_EQ(scores[pos], row.period_scores[k]) << "period " << k << " sample " << i;
    }
    EXPECT_EQ(out.task_return_dict.get("PV_benchmark_score"), Value(row.record_score));
  }
}

TEST(ThreeSigmaTask, ArgumentsAndFailures) {
  const Periods p = periods({{100, 1.0}, {60, 2.0}});
  const Value state(IntArray(p.state));
  // An array where the loop property dictionary belongs raises TypeError, and its message names
  // loop_property_dict.
  try {
    Task_31_v2(p.SP, p.SP, p.PV, state, Value(FloatArray{1.0}));
    ADD_FAILURE() << "accepted an array";
  } catch (const TypeError& e) {
    EXPECT_THAT(e.what(), HasSubstr("loop_property_dict"));
  }
  // A missing Three_Sigma raises KeyError, a None Three_Sigma raises TypeError, and a state that
  // is 0 everywhere, with no usable period, raises ValueError.
  EXPECT_THROW(Task_31_v2(p.SP, p.SP, p.PV, state, Value(Dict{})), KeyError);
  EXPECT_THROW(Task_31_v2(p.SP, p.SP, p.PV, state, Value(Dict{{"Three_Sigma", nullptr}})), TypeError);
  EXPECT_THROW(Task_31_v2(p.SP, p.SP, p.PV, Value(IntArray(p.state.size(), 0)),
                          Value(Dict{{"Three_Sigma", three_sigma(0, 0.0)}})),
               ValueError);

  // A refused flag leaves auto at 0.25 and writes nothing into d2.
  Dict five = three_sigma(5, 0.25);
  Dict d2;
  EXPECT_THROW(Task_31_v2(p.SP, p.SP, p.PV, state, Value(Dict{{"Three_Sigma", five}}), nullptr, &d2, nullptr),
               AssertionError);
  EXPECT_EQ(five.get("auto"), Value(0.25));
  EXPECT_TRUE(d2.empty());

  // A period that cannot be scored (a NaN in the shorter one) fails the task
  // after the benchmark was learned: the request keeps its old value.
  std::vector<double> pv = p.PV;
  // The NaN is in the last sample, which belongs to the shorter 60-sample period and not the
  // longer one that teaches.
  pv.back() = std::numeric_limits<double>::quiet_NaN();
  Dict ts = three_sigma(0, 0.25);
  EXPECT_THROW(Task_31_v2(p.SP, p.SP, pv, state, Value(Dict{{"Three_Sigma", ts}}), nullptr, &d2, nullptr),
               ValueError);
  EXPECT_EQ(ts.get("auto"), Value(0.25));
  EXPECT_TRUE(d2.empty());

  // PV one sample shorter than SP and state is refused with ValueError.
  const std::vector<double> shorter(p.PV.begin(), p.PV.end() - 1);
  EXPECT_THROW(Task_31_v2(p.SP, p.SP, shorter, state, Value(Dict{{"Three_Sigma", three_sigma(1, 0.0, 1.0)}})),
               ValueError);
}
