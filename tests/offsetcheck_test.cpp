#include "loopsense/offsetcheck.hpp"
#include "loopsense/utilities.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "scoring_signals.hpp"

using namespace loopsense;
using namespace loopsense::offsetcheck;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// PV alternating lo, hi, lo, ... over n samples.
std::vector<double> alternating(std::size_t n, double lo, double hi) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i % 2 == 0 ? lo : hi;
  return v;
}

void append(std::vector<double>& a, const std::vector<double>& b) { a.insert(a.end(), b.begin(), b.end()); }

std::vector<int64_t> state_of(std::size_t ones_from, std::size_t ones_to, std::size_t n) {
  std::vector<int64_t> s(n, 0);
  for (std::size_t i = ones_from; i < ones_to; ++i) s[i] = 1;
  return s;
}

}  // namespace

// ---- setpoint tracking --------------------------------------------------------

TEST(TrackingDetection, LongStretchesAreJudgedAgainstTheirOwnSpread) {
  // A varying-SP stretch of `len` samples with SP = PV + 0.003 and PV
  // alternating 0/2 (spread 1), then 600 constant-SP samples whose PV swings
  // by +-50 so that the whole input's spread is about 62. Up to 300 samples
  // the threshold is 1e-4 x 62 (marked); from 301 on it is 1e-3 x 1.
  struct Row {
    std::size_t len;
    int64_t marked;
  };
  for (const Row row : {Row{300, 1}, Row{301, 0}}) {
    std::vector<double> PV = alternating(row.len, 0.0, 2.0);
    std::vector<double> SP = PV;
    for (double& x : SP) x += 0.003;
    append(PV, alternating(600, 50.0, 150.0));
    append(SP, std::vector<double>(600, 100.0));
    const std::vector<int64_t> state = SP_tracking_detection_v2(SP, PV);
    EXPECT_THAT(state, ElementsAreArray(state_of(0, row.marked ? row.len : 0, SP.size())))
        << "stretch of " << row.len;
  }
}

TEST(TrackingDetection, SpreadOfExactlyOnePercentUsesTheWholeInputRule) {
  // 402 tracking samples whose PV spread is exactly 1, then 19,998 constant-SP
  // samples that make the whole spread exactly 100 (d = 101) or a little less
  // (d = 100). At exactly 1 % the stretch is judged against 1e-4 x 100 = 0.01
  // and its mean difference 0.005 is marked; below, against 1e-3 x 1.
  struct Row {
    double d;
    int64_t marked;
  };
  for (const Row row : {Row{101.0, 1}, Row{100.0, 0}}) {
    std::vector<double> PV = alternating(402, 0.0, 2.0);
    std::vector<double> SP = PV;
    for (double& x : SP) x += 0.005;
    append(PV, alternating(19998, 1.0 - row.d, 1.0 + row.d));
    append(SP, std::vector<double>(19998, 0.0));
    const std::vector<int64_t> state = SP_tracking_detection_v2(SP, PV);
    EXPECT_THAT(state, ElementsAreArray(state_of(0, row.marked ? 402 : 0, SP.size()))) << "d " << row.d;
  }
}

TEST(TrackingDetection, MeanDifferenceEqualToTheThresholdIsNotMarked) {
  // One stretch of 8 samples, PV 0/2 (spread exactly 1): the threshold is
  // 1e-4 and the mean difference is exactly (4 x 2t) / 8 = t.
  const double t = 0.0001 * 1.0;
  struct Row {
    double diff;
    int64_t marked;
  };
  for (const Row row : {Row{2 * t, 0}, Row{std::nextafter(2 * t, 0.0), 1}}) {
    const std::vector<double> PV = alternating(8, 0.0, 2.0);
    const std::vector<double> SP = alternating(8, row.diff, 2.0);
    EXPECT_THAT(SP_tracking_detection_v2(SP, PV), ElementsAreArray(std::vector<int64_t>(8, row.marked)))
        << row.diff;
  }
}

TEST(TrackingDetection, EdgeInputs) {
  // PV constant: every threshold is 0, nothing is marked, not even SP == PV.
  const std::vector<double> flat(500, 5.0);
  EXPECT_THAT(SP_tracking_detection_v2(flat, flat), ElementsAreArray(std::vector<int64_t>(500, 0)));
  // One sample.
  EXPECT_THAT(SP_tracking_detection_v2(std::vector<double>{3.0}, std::vector<double>{3.0}),
              ElementsAreArray({int64_t{0}}));
  // Two plateaus meeting at a step are judged apart: PV sits exactly on the
  // first, swings around the second.
  std::vector<double> SP(150, 1.0);
  append(SP, std::vector<double>(150, 2.0));
  std::vector<double> PV(150, 1.0);
  append(PV, alternating(150, 1.0, 3.0));
  EXPECT_THAT(SP_tracking_detection_v2(SP, PV), ElementsAreArray(state_of(0, 150, 300)));
  // A constant run of 119 samples is no stretch of its own: PV sits 0.001 off
  // it, which alone would not be tracking, but it shares the judgement of the
  // varying samples around it, where SP copies PV.
  std::vector<double> sp2 = alternating(100, 0.0, 2.0);
  append(sp2, std::vector<double>(119, 1.0));
  append(sp2, alternating(100, 0.0, 2.0));
  std::vector<double> pv2 = sp2;
  for (std::size_t i = 100; i < 219; ++i) pv2[i] = 1.001;
  EXPECT_THAT(SP_tracking_detection_v2(sp2, pv2), ElementsAreArray(std::vector<int64_t>(319, 1)));
}

// ---- static bias score ----------------------------------------------------------

TEST(BiasScore, WindowGeometry) {
  struct Row {
    int64_t N;
    std::vector<int64_t> starts;
  };
  for (const Row& row : {Row{300, {0}}, Row{3600, {0}}, Row{3601, {0, 1}}, Row{4000, {0, 200, 400}}}) {
    const utilities::Windows w = bias_score_windows(row.N);
    EXPECT_EQ(w.n_start, row.starts) << row.N;
    std::vector<int64_t> ends;
    for (const int64_t s : row.starts) ends.push_back(s + std::min<int64_t>(row.N, 3600));
    EXPECT_EQ(w.n_end, ends) << row.N;
  }
}

TEST(BiasScore, CurvePoints) {
  // PV alternating +-1 has 3 x std 3 and half range 1, so the spread is 1 and
  // a constant SP = c gives the ratio |c|.
  struct Row {
    double ratio;
    double score;
    double tol;
  };
  for (const Row row : {Row{0.0, 100.0, 1e-12}, Row{0.15, 100.0, 1e-9}, Row{0.2, 97.48, 0.005},
                        Row{0.5, 83.63, 0.005}, Row{1.0, 64.78, 0.005}, Row{1.15, 60.0, 1e-9},
                        Row{-1.15, 60.0, 1e-9}, Row{2.15, 36.0, 1e-9}, Row{5.0, 8.40, 0.005},
                        Row{10.0, 1.0, 0.0}}) {
    const std::vector<double> PV = alternating(400, -1.0, 1.0);
    const std::vector<double> SP(400, row.ratio);
    const std::vector<double> s = get_PV_bias_score_v7(SP, PV);
    EXPECT_NEAR(s.front(), row.score, row.tol) << "ratio " << row.ratio;
    EXPECT_EQ(s.front(), s.back());
  }
  // PV constant: the divisor is 1e-6.
  const std::vector<double> pv(500, 4.0);
  EXPECT_EQ(get_PV_bias_score_v7(std::vector<double>(500, 4.0 + 1e-5), pv).front(), 1.0);
  EXPECT_EQ(get_PV_bias_score_v7(pv, pv).front(), 100.0);
}

TEST(BiasScore, EachSampleTakesTheBestCoveringWindow) {
  std::vector<double> SP, PV;
  scoring_signals::bias_series(SP, PV);
  const std::vector<double> s = get_PV_bias_score_v7(SP, PV);
  for (const auto& pick : scoring_signals::cases()["bias_score_4000"]) {
    const std::size_t k = pick[0].get<std::size_t>();
    EXPECT_NEAR(s[k], pick[1].get<double>(), 1e-10) << "sample " << k;
  }
  EXPECT_THROW(get_PV_bias_score_v7(std::vector<double>{}, std::vector<double>{}), ValueError);
}

TEST(BiasScore, LoadPeriodScoresRunsOfAtLeast300) {
  // 200 tracking samples (SP copies a moving PV), then a constant-SP run of
  // `len` samples without offset: scored 100 from 300 samples on, else 59.
  for (const std::size_t len : {std::size_t{299}, std::size_t{300}}) {
    std::vector<double> PV = alternating(200, 0.0, 2.0);
    std::vector<double> SP = PV;
    append(PV, alternating(len, 9.5, 10.5));
    append(SP, std::vector<double>(len, 10.0));
    const OffsetcheckResult r = offsetcheck_v7(SP, PV);
    EXPECT_EQ(r.error_code, 0);
    EXPECT_EQ(r.warning, 0);
    EXPECT_THAT(r.SP_Tracking_State, ElementsAreArray(state_of(0, 200, 200 + len)));
    std::vector<int64_t> expected(200, 59);
    expected.insert(expected.end(), len, len >= 300 ? 100 : 59);
    EXPECT_THAT(r.PV_bias_array, ElementsAreArray(expected)) << len;
  }
}

TEST(BiasScore, PositionFlag) {
  using V = std::vector<double>;
  struct Row {
    V SP, PV;
    int64_t flag;
  };
  for (const Row& row : {Row{{1, 2, 3}, {1, 2, 3}, 1}, Row{{1, 2, 3}, {2, 1.5, 4}, 0},
                         Row{{1, 2, 3}, {1, 1.5, 3}, -1}, Row{{}, {}, 1}, Row{{1, 2}, {2, 3}, 1}})
    EXPECT_EQ(SP_PV_position_flag(row.SP, row.PV), row.flag);
}

// ---- bias task ------------------------------------------------------------------

TEST(BiasTask, MatchesTheReferenceRecord) {
  const scoring_signals::Record r = scoring_signals::record();
  const auto& expected = scoring_signals::cases()["task_28"];
  std::vector<double> state_f(r.state.begin(), r.state.end());
  for (const Value& state : {Value(IntArray(r.state)), Value(FloatArray(state_f))}) {
    const TaskResult out = Task_28_v2(r.SP, r.OP, r.PV, state, Value(2));
    const Dict& d = out.task_return_dict;
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"work_flow_ctrl", "error_code", "warning", "PV_bias_array",
                                                  "PV_bias_score", "task_msg_CN", "task_msg_EN",
                                                  "SP_tracking_flag_array", "overall_bias_flag"}));
    EXPECT_EQ(d.get("PV_bias_array").int_array(), scoring_signals::unrle(expected["PV_bias_array"]));
    EXPECT_EQ(d.get("SP_tracking_flag_array").int_array(),
              scoring_signals::unrle(expected["SP_tracking_flag_array"]));
    EXPECT_EQ(d.get("PV_bias_score"), Value(expected["PV_bias_score"].get<int64_t>()));
    EXPECT_EQ(d.get("overall_bias_flag"), Value(expected["overall_bias_flag"].get<int64_t>()));
    EXPECT_EQ(d.get("task_msg_CN"), Value("PV与SP存在静态偏差。"));
    EXPECT_EQ(d.get("task_msg_EN"), Value("PV and SP have a static bias. "));
    EXPECT_TRUE(out.loop_property_update.empty());
  }
}

TEST(BiasTask, MessageFollowsScoreAndOperatingState) {
  // `a` samples of an unbiased flat loop (score 100), one unusable sample, `b`
  // samples in which SP copies PV (score 59): the record score is
  // (100 a + 59 b) / (a + b), truncated.
  struct Row {
    std::size_t a, b;
    Value loop_state;
    int64_t score;
    std::string cn, en;
  };
  const std::string large_cn = "PV与SP静态偏差大。", large_en = "PV and SP have a large static bias. ";
  const std::string mid_cn = "PV与SP存在静态偏差。", mid_en = "PV and SP have a static bias. ";
  const std::string none_cn = "PV与SP无偏。", none_en = "PV and SP are unbiased. ";
  const std::vector<Row> rows = {
      {0, 400, Value(2), 59, large_cn, large_en},      {300, 12000, Value(2), 60, mid_cn, mid_en},
      {3100, 1010, Value(2), 89, mid_cn, mid_en},      {3100, 1000, Value(2), 90, none_cn, none_en},
      {400, 0, Value(2), 100, none_cn, none_en},       {400, 0, Value(2.0), 100, none_cn, none_en},
      {400, 0, Value(2.9), 100, none_cn, none_en},     {400, 0, Value(1.9), 100, "", ""},
      {400, 0, Value(1), 100, "", ""},                 {400, 0, Value(0), 100, "", ""},
      {400, 0, Value(true), 100, "", ""},
  };
  for (const Row& row : rows) {
    std::vector<double> SP(row.a, 5.0), PV(row.a, 5.0);
    std::vector<int64_t> state(row.a, 1);
    SP.push_back(0.0);
    PV.push_back(0.0);
    state.push_back(0);
    append(PV, alternating(row.b, 0.0, 2.0));
    append(SP, alternating(row.b, 0.0, 2.0));
    state.insert(state.end(), row.b, 1);
    const TaskResult out = Task_28_v2(SP, SP, PV, Value(IntArray(state)), row.loop_state);
    const Dict& d = out.task_return_dict;
    EXPECT_EQ(d.get("PV_bias_score"), Value(row.score)) << row.a << "/" << row.b;
    EXPECT_EQ(d.get("task_msg_CN"), Value(row.cn)) << row.a << "/" << row.b;
    EXPECT_EQ(d.get("task_msg_EN"), Value(row.en)) << row.a << "/" << row.b;
    EXPECT_EQ(d.get("PV_bias_array").int_array()[row.a], 0);
  }
  // A large offset in a flat loop scores 1: the first pair.
  const std::vector<double> pv(400, 5.0), sp(400, 6.0);
  const TaskResult low = Task_28_v2(sp, sp, pv, Value(IntArray(400, 1)), Value(2));
  EXPECT_EQ(low.task_return_dict.get("PV_bias_score"), Value(1));
  EXPECT_EQ(low.task_return_dict.get("task_msg_CN"), Value(large_cn));
}

TEST(BiasTask, LoopStateMustBeANumber) {
  const std::vector<double> x(10, 1.0);
  for (const Value& bad : {Value("2"), Value(nullptr), Value(FloatArray{2.0})}) {
    try {
      Task_28_v2(x, x, x, Value(IntArray(10, 1)), bad);
      ADD_FAILURE() << "accepted " << py_type_name(bad);
    } catch (const TypeError& e) {
      EXPECT_THAT(e.what(), HasSubstr("loop_state"));
      EXPECT_THAT(e.what(), HasSubstr("int"));
    }
  }
}

TEST(BiasTask, UnusableSamplesCountOnlyForThePositionFlag) {
  // PV above SP everywhere but at the two unusable samples, where it is below.
  std::vector<double> SP(402, 10.0);
  std::vector<double> PV(402, 10.5);
  PV[0] = PV[401] = 9.0;
  std::vector<int64_t> state(402, 1);
  state[0] = state[401] = 0;
  Dict d1{{"PV_bias_array", nullptr}, {"overall_bias_flag", nullptr}, {"PV_bias_score", nullptr}};
  Dict d2;
  Dict d3{{"error_code_all", 0}, {"warning_code_all", 0}};
  Task_28_v2(SP, SP, PV, Value(IntArray(state)), Value(2), &d1, &d2, &d3);
  EXPECT_EQ(d1.get("overall_bias_flag"), Value(0));
  const IntArray& scores = d1.get("PV_bias_array").int_array();
  EXPECT_EQ(scores.front(), 0);
  EXPECT_EQ(scores.back(), 0);
  EXPECT_EQ(scores[1], 1);  // offset 0.5 against a flat PV
  EXPECT_EQ(d1.keys(), (std::vector<std::string>{"PV_bias_array", "overall_bias_flag", "PV_bias_score"}));
  EXPECT_TRUE(d2.empty());
  EXPECT_EQ(d3.get("work_flow_ctrl"), Value(0));
  EXPECT_EQ(d3.get("error_code_all"), Value(0));
}

TEST(BiasTask, PeriodsWeighBySampleCountAndAnEmptyRecordScoresZero) {
  // 300 unbiased flat samples (100) and 100 tracking samples (59): 89.75.
  std::vector<double> SP(300, 5.0), PV(300, 5.0);
  append(SP, std::vector<double>{0.0});
  append(PV, std::vector<double>{0.0});
  append(PV, alternating(100, 0.0, 2.0));
  append(SP, alternating(100, 0.0, 2.0));
  std::vector<int64_t> state(401, 1);
  state[300] = 0;
  EXPECT_EQ(Task_28_v2(SP, SP, PV, Value(IntArray(state)), Value(0)).task_return_dict.get("PV_bias_score"),
            Value(89));
  const TaskResult none = Task_28_v2(SP, SP, PV, Value(IntArray(401, 0)), Value(2));
  EXPECT_EQ(none.task_return_dict.get("PV_bias_score"), Value(0));
  EXPECT_EQ(none.task_return_dict.get("task_msg_CN"), Value(""));
}

TEST(BiasTask, SeriesOfDifferentLengthsAreRefused) {
  const std::vector<double> a(10, 1.0), b(9, 1.0);
  EXPECT_THROW(Task_28_v2(a, a, b, Value(IntArray(9, 1)), Value(2)), ValueError);
  EXPECT_THROW(Task_28_v2(a, a, a, Value(IntArray(12, 1)), Value(2)), ValueError);
}
