/*
 * Checks loopsense's side-check routines against hand-built series and recorded NumPy results:
 * still-run detection, load classes, statistics, overall scores, loop-state text and message
 * joining. Series come from gate_series helpers such as flat, zigzag, cat and runs, and most tests
 * walk a table of named cases under SCOPED_TRACE. The Task functions take optional pointers to
 * three dictionaries. Results are written into the first, and the second stays empty where
 * checked. work_flow_ctrl in the third starts at 2 through run_state and moves to 0 on success.
 * Failures are checked by exception type, or by exact TypeError text through type_error_text.
 */
#include "loopsense/sidechecks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gate_series.hpp"
#include "loopsense/core/errors.hpp"

using namespace loopsense;
using namespace loopsense::sidechecks;

using namespace gate_series;

namespace {

// Same values as doubles, so each Task also runs with a float usability series and must give the
// same result.
FloatArray as_float(const IntArray& a) { return FloatArray(a.begin(), a.end()); }

// A limit is a dictionary whose "manual" entry holds the value.
Value limit(Value manual) { return Value(Dict{{"manual", std::move(manual)}}); }
// High comes first in the argument list, so props(100.0, 0.0) means High 100 and Low 0.
Value props(Value high, Value low) {
  return Value(Dict{{"WPV_High_Limit", limit(std::move(high))}, {"WPV_Low_Limit", limit(std::move(low))}});
}

// Only TypeError is caught; any other exception propagates and fails the test. Returning without a
// throw gives the text "no TypeError".
std::string type_error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const TypeError& e) {
    return e.what();
  }
  return "no TypeError";
}

// work_flow_ctrl starts at 2 so a test can see whether the task moved it to 0 or left it there on
// failure.
Dict run_state() { return Dict{{"error_code_all", 0}, {"warning_code_all", 0}, {"work_flow_ctrl", 2}}; }

}  // namespace

// ---- PV_const_detection_v2 / load_classification_v2 ------------------------------

TEST(PVConstDetection, StillRunsAndDeadPeriods) {
  struct Case {
    const char* name;
    Series PV;
    int64_t dst;
    IntArray expected;
  };
  // drift alternates 0 and 1e-05, each step exactly at the 1e-05 tolerance, so the series counts
  // as never moving.
  Series drift(80);
  for (std::size_t i = 0; i < drift.size(); ++i) drift[i] = static_cast<double>(i % 2) * 1e-05;
  // Code 100 marks moving samples and 1 a still run of at least the threshold inside a moving
  // series. Code 0 marks a series that never moves, or a single sample. The threshold fits 60
  // divided by dst, rounded down: 60 for dst 1, 30 for 2, 5 for 11.
  const std::vector<Case> cases = {
      {"never moves", flat(10, 3.0), 1, runs({{0, 10}})},
      {"wobbles by exactly 1e-05 per step", drift, 1, runs({{0, 80}})},
      {"one sample", {4.0}, 1, {0}},
      {"empty", {}, 1, {}},
      {"60 still samples then a move", cat({flat(60, 1.0), {2.0}}), 1, runs({{1, 60}, {100, 1}})},
      {"59 still samples stay live", cat({zigzag(10), flat(59, 7.0), zigzag(10)}), 1, runs({{100, 79}})},
      {"60 still samples inside live ones", cat({zigzag(10), flat(60, 7.0), zigzag(10)}), 1,
       runs({{100, 10}, {1, 60}, {100, 10}})},
      {"dst 2: threshold 30", cat({flat(30, 1.0), zigzag(5)}), 2, runs({{1, 30}, {100, 5}})},
      {"dst 2: 29 stay live", cat({flat(29, 1.0), {2.0, 3.0}}), 2, runs({{100, 31}})},
      {"dst 11: threshold 5", cat({flat(5, 1.0), {2.0}}), 11, runs({{1, 5}, {100, 1}})},
      {"a NaN step is no move and breaks a still run", cat({flat(40, 1.0), {NaN}, flat(40, 1.0), {2.0}}), 1,
       runs({{100, 82}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PVConstDetection r = PV_const_detection_v2(c.PV, c.dst);
    EXPECT_EQ(r.PV_const_array, c.expected);
    EXPECT_EQ(r.error_code, 0);
    EXPECT_EQ(r.warning, 0);
  }
}

TEST(PVConstDetection, ZeroIntervalFailsOnlyOnAStillRun) {
  // With dst 0 the call fails only once a still run has to be measured; a series that keeps moving
  // passes.
  EXPECT_THROW(PV_const_detection_v2(cat({flat(3, 1.0), {2.0}}), 0), ZeroDivisionError);
  EXPECT_EQ(PV_const_detection_v2(zigzag(4), 0).PV_const_array, runs({{100, 4}}));
}

TEST(LoadClassification, ClassesOfTheWindow) {
  struct Case {
    const char* name;
    Value low, high;
    Series WPV;
    IntArray expected;
  };
  // A class is WPV's position between Low and High as a truncated percentage: 15 in 10..20 gives
  // 50, and 50.7 and 51.2 in 0..100 give 50 and 51. Low or below gives 1 and above High gives 100;
  // equal, reversed or NaN limits give 1. In 0..97, forming 100/97 before multiplying lands just
  // under 100, so 97 truncates to 99.
  const std::vector<Case> cases = {
      {"middle", 10.0, 20.0, {15.0}, {50}},
      {"at Low, below, above High", 10.0, 20.0, {10.0, -3.0, 25.0, 20.0}, {1, 1, 100, 100}},
      {"at High with the factor formed first", 0.0, 97.0, {97.0}, {99}},
      {"integer limits", 10, 20, {15.0, 20.0}, {50, 100}},
      {"equal limits", 5.0, 5.0, {-1.0, 5.0, 9.0}, {1, 1, 1}},
      {"reversed limits", 20.0, 10.0, {15.0}, {1}},
      {"NaN limit", NaN, 10.0, {5.0}, {1}},
      {"50 and 51", 0.0, 100.0, {50.7, 51.2}, {50, 51}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // limit() wraps each bound, and the order is WPV, Low, then High.
    const LoadClassification r = load_classification_v2(c.WPV, limit(c.low), limit(c.high));
    EXPECT_EQ(r.device_load_array, c.expected);
  }
}

// ---- Task_03_v2 -------------------------------------------------------------------

TEST(Task03, PeriodsAreJudgedOnTheirOwnSamples) {
  // Periods [0, 70), [75, 100) and the single sample 110. PV stands still over
  // samples 20 to 89: 70 samples in all, but only 50 and 15 of them inside
  // the two periods, so neither part is marked.
  const Series PV = cat({zigzag(20), flat(70, 5.0), zigzag(30)});
  // The state runs give periods [0, 70), [75, 100) and the one sample 110.
  const IntArray state = runs({{1, 70}, {0, 5}, {1, 25}, {0, 10}, {1, 1}, {0, 9}});
  // WPV 50.7 classes as 50, 51.2 in the second period as 51, and 50.0 at sample 110 as 50.
  Series WPV(PV.size(), 50.7);
  for (std::size_t i = 75; i < 100; ++i) WPV[i] = 51.2;
  WPV[110] = 50.0;

  // No still run reaches the threshold inside a period, so period samples are 100. Samples outside
  // the periods get 1, and the one-sample period gets 0, as a one-sample series does.
  const IntArray expected_const = runs({{100, 70}, {1, 5}, {100, 25}, {1, 10}, {0, 1}, {1, 9}});
  // Load classes are written only inside periods; every other sample is 0.
  const IntArray expected_load = runs({{50, 70}, {0, 5}, {51, 25}, {0, 10}, {50, 1}, {0, 9}});
  // The same state as integers and as doubles must give identical results.
  for (const Value& s : {Value(state), Value(as_float(state))}) {
    Dict d1{{"PV_const_array", IntArray{}}, {"device_load_array", IntArray{}}, {"device_load_score", nullptr}};
    Dict d2;
    Dict d3 = run_state();
    const TaskResult r = Task_03_v2(PV, WPV, s, props(100.0, 0.0), &d1, &d2, &d3);
    EXPECT_EQ(d1.get("PV_const_array"), Value(expected_const));
    EXPECT_EQ(d1.get("device_load_array"), Value(expected_load));
    // (70 * 50 + 25 * 51 + 50) / 96 = 50.26: truncated
    EXPECT_EQ(d1.get("device_load_score"), Value(50));
    // The key order of the returned dictionary is pinned, message keys included.
    EXPECT_EQ(r.task_return_dict.keys(),
              (std::vector<std::string>{"PV_const_array", "device_load_array", "device_load_score",
                                        "task_msg_CN", "task_msg_EN"}));
    EXPECT_EQ(r.task_return_dict.get("task_msg_CN"), Value(""));
    // Success moves work_flow_ctrl from 2 to 0; d2 is never written.
    EXPECT_EQ(d3.get("work_flow_ctrl"), Value(0));
    EXPECT_EQ(d3.get("warning_code_all"), Value(0));
    EXPECT_TRUE(d2.empty());
  }
}

TEST(Task03, ScoreIsTheTruncatedMeanClass) {
  // Classes 50 and 51 on the only two usable samples: 50.5 -> 50.
  const TaskResult r =
      Task_03_v2(Series{0.0, 1.0, 0.0}, Series{50.5, 51.5, 99.0}, Value(IntArray{1, 1, 0}), props(100.0, 0.0));
  // Sample 2 lies outside the period and is 0. The score uses samples 0 and 1 only: (50 + 51) / 2
  // = 50.5, truncated to 50.
  EXPECT_EQ(r.task_return_dict.get("device_load_array"), Value(IntArray{50, 51, 0}));
  EXPECT_EQ(r.task_return_dict.get("device_load_score"), Value(50));
  // Equal limits give class 1 everywhere, so the score is 1.
  const TaskResult equal = Task_03_v2(zigzag(3), Series{1.0, 2.0, 3.0}, Value(IntArray{1, 1, 1}), props(5, 5));
  EXPECT_EQ(equal.task_return_dict.get("device_load_score"), Value(1));
}

TEST(Task03, Failures) {
  const Series s = zigzag(4);
  const Value state(IntArray{1, 1, 0, 0});
  // A None property dictionary fails with a Python-style TypeError text naming the argument.
  EXPECT_EQ(type_error_text([&] { Task_03_v2(s, s, state, Value()); }),
            "Argument 'loop_property_dict' has incorrect type (expected dict, got NoneType)");
  // A property dictionary without WPV_Low_Limit raises KeyError.
  EXPECT_THROW(Task_03_v2(s, s, state, Value(Dict{{"WPV_High_Limit", limit(1.0)}})), KeyError);
  // A limit dictionary without `manual` fails once a period is classified ...
  const Value no_manual(Dict{{"WPV_High_Limit", limit(1.0)}, {"WPV_Low_Limit", Value(Dict{})}});
  EXPECT_THROW(Task_03_v2(s, s, state, no_manual), KeyError);
  // ... and no load period is an internal error that books nothing.
  Dict d1, d2, d3 = run_state();
  // State codes 0 and 2 alone give no period: AssertionError, and work_flow_ctrl stays at 2.
  EXPECT_THROW(Task_03_v2(s, s, Value(IntArray{0, 0, 2, 0}), props(1.0, 0.0), &d1, &d2, &d3),
               AssertionError);
  EXPECT_EQ(d3.get("work_flow_ctrl"), Value(2));
}

// ---- Task_06_v2 / get_PV_statistics -----------------------------------------------

TEST(Statistics, OpMovementCount) {
  struct Case {
    const char* name;
    Series OP;
    int64_t step;
    int64_t count;
  };
  // op moves between samples 1 and 2 and between 3 and 4. Step 2 takes samples 0, 2, 4 (values 0,
  // 1, 2): two moves. Step 3 takes samples 0 and 3 (0, 1): one move. Step 10 leaves one sample and
  // no move. A change of exactly 1e-05 is not a move; 1.5e-05 is.
  const Series op = {0, 0, 1, 1, 2, 2};
  const std::vector<Case> cases = {
      {"step 1", op, 1, 2},
      {"step 2", op, 2, 2},
      {"step 3", op, 3, 1},
      {"step beyond the samples", op, 10, 0},
      {"exactly 1e-05 apart", {0.0, 1e-05}, 1, 0},
      {"just over 1e-05 apart", {0.0, 1.5e-05}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only OP matters for the count, so SP and PV are zeros.
    const Series zeros(c.OP.size(), 0.0);
    EXPECT_EQ(get_PV_statistics(zeros, c.OP, zeros, c.step).OP_movement_count, c.count);
  }
  // A step of 0 or below is refused.
  EXPECT_THROW(get_PV_statistics(op, op, op, 0), ValueError);
  EXPECT_THROW(get_PV_statistics(op, op, op, -1), ValueError);
}

TEST(Statistics, ErrorsAreClampedToTheIntegerZero) {
  struct Case {
    const char* name;
    Series SP, PV;
    Value error_max, error_min;
  };
  // error_max is the largest PV minus SP and error_min the largest SP minus PV. A side with no
  // sample beyond SP gives the integer 0, but exact equality gives the float 0.0, so the Value
  // type is part of each expectation.
  const std::vector<Case> cases = {
      {"PV above SP", {1.0, 1.0}, {1.5, 3.0}, Value(2.0), Value(0)},
      {"PV below SP", {1.0, 1.0}, {0.5, -1.0}, Value(0), Value(2.0)},
      {"PV equal to SP", {1.0, 2.0}, {1.0, 2.0}, Value(0.0), Value(0.0)},
      {"both sides", {0.0, 0.0}, {-0.25, 0.75}, Value(0.75), Value(0.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // OP is given SP as well; only SP and PV enter the errors.
    const PVStatistics r = get_PV_statistics(c.SP, c.SP, c.PV);
    EXPECT_EQ(r.error_max, c.error_max);
    EXPECT_EQ(r.error_min, c.error_min);
  }
}

TEST(Task06, SelectsTheUsableSamplesClosedUp) {
  // OP constant within each period; the jump across the seam is one move. The
  // sample marked 2 is left out like a 0.
  const Series SP = {1.0, 1.0, 9.0, 1.0, 1.0, 1.0};
  const Series OP = {10.0, 10.0, 50.0, 20.0, 20.0, 77.0};
  const Series PV = {2.0, 4.0, -9.0, 0.0, 4.0, 99.0};
  // Samples 0, 1, 3 and 4 are kept: SP all 1, OP 10, 10, 20, 20 and PV 2, 4, 0, 4.
  const IntArray state = {1, 1, 0, 1, 1, 2};
  for (const Value& s : {Value(state), Value(as_float(state))}) {
    Dict d1{{"OP_movement_count", nullptr}, {"three_std_est", nullptr}, {"error_max", nullptr}};
    Dict d2, d3 = run_state();
    const TaskResult r = Task_06_v2(SP, OP, PV, s, Value(1), &d1, &d2, &d3);
    const Dict& d = r.task_return_dict;
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"error_max", "error_min", "SP_mean", "PV_mean", "PV_max",
                                                  "PV_min", "OP_mean", "OP_max", "OP_min",
                                                  "OP_movement_count", "three_std_est"}));
    // PV minus SP over the kept samples is 1, 3, -1, 3, so error_max is 3 and error_min 1.
    EXPECT_EQ(d.get("error_max"), Value(3.0));
    EXPECT_EQ(d.get("error_min"), Value(1.0));
    EXPECT_EQ(d.get("SP_mean"), Value(1.0));
    EXPECT_EQ(d.get("PV_mean"), Value(2.5));
    EXPECT_EQ(d.get("PV_max"), Value(4.0));
    EXPECT_EQ(d.get("PV_min"), Value(0.0));
    EXPECT_EQ(d.get("OP_mean"), Value(15.0));
    EXPECT_EQ(d.get("OP_max"), Value(20.0));
    EXPECT_EQ(d.get("OP_min"), Value(10.0));
    EXPECT_EQ(d.get("OP_movement_count"), Value(1));
    // PV deviations from 2.5 are -0.5, 1.5, -2.5, 1.5, and their squares sum to 11. 11 / 4 = 2.75
    // is the variance over n, and three standard deviations are 3 * sqrt(2.75).
    EXPECT_EQ(d.get("three_std_est"), Value(3 * std::sqrt(2.75)));
    // d1's existing entries are overwritten with the results.
    EXPECT_EQ(d1.get("OP_movement_count"), Value(1));
    EXPECT_EQ(d3.get("work_flow_ctrl"), Value(0));
  }
}

TEST(Task06, IntervalConversionAndFailures) {
  const Series op = {0, 0, 1, 1, 2, 2};
  const Value all(IntArray(6, 1));
  // An interval of 2.9 acts as step 2 (two moves) and 3 as step 3 (one move).
  EXPECT_EQ(Task_06_v2(op, op, op, all, Value(2.9)).task_return_dict.get("OP_movement_count"), Value(2));
  EXPECT_EQ(Task_06_v2(op, op, op, all, Value(3)).task_return_dict.get("OP_movement_count"), Value(1));
  EXPECT_EQ(type_error_text([&] { Task_06_v2(op, op, op, all, Value("2")); }),
            "Argument 'OP_resample_interval' has incorrect type (expected int, got str)");

  // The one usable sample is sample 3, value 1: spread 0.0, no moves, and PV_max 1.0.
  const TaskResult one = Task_06_v2(op, op, op, Value(IntArray{0, 0, 0, 1, 0, 0}), Value(1));
  EXPECT_EQ(one.task_return_dict.get("three_std_est"), Value(0.0));
  EXPECT_EQ(one.task_return_dict.get("OP_movement_count"), Value(0));
  EXPECT_EQ(one.task_return_dict.get("PV_max"), Value(1.0));

  Dict d1, d2, d3 = run_state();
  // No usable sample raises ValueError and leaves work_flow_ctrl at 2. A state one sample short
  // raises IndexError, and an interval of 0 raises ValueError.
  EXPECT_THROW(Task_06_v2(op, op, op, Value(IntArray(6, 0)), Value(1), &d1, &d2, &d3), ValueError);
  EXPECT_EQ(d3.get("work_flow_ctrl"), Value(2));
  EXPECT_THROW(Task_06_v2(op, op, op, Value(IntArray(5, 1)), Value(1)), IndexError);
  EXPECT_THROW(Task_06_v2(op, op, op, all, Value(0)), ValueError);
}

TEST(Task06, MatchesNumPyOnARecord) {
  // The fixture holds a header line, then n and the step, then n lines of SP, OP, PV and state,
  // then key/value pairs of expected results.
  std::ifstream f(std::string(LOOPSENSE_TEST_DATA) + "/sidechecks_statistics.txt");
  ASSERT_TRUE(f) << "fixture missing";
  std::string line;
  std::getline(f, line);
  std::size_t n = 0;
  int64_t step = 0;
  f >> n >> step;
  Series SP(n), OP(n), PV(n);
  IntArray state(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string a, b, c;
    // Numbers are read as text and converted with std::stod, which accepts nan and inf spellings
    // that stream extraction of a double does not.
    f >> a >> b >> c >> state[i];
    SP[i] = std::stod(a);
    OP[i] = std::stod(b);
    PV[i] = std::stod(c);
  }
  const TaskResult r = Task_06_v2(SP, OP, PV, Value(state), Value(step));
  std::string key, text;
  int checked = 0;
  while (f >> key >> text) {
    SCOPED_TRACE(key);
    const Value& got = r.task_return_dict.get(key);
    if (key == "OP_movement_count")
      EXPECT_EQ(got, Value(static_cast<int64_t>(std::stoll(text))));
    else
      EXPECT_EQ(got, Value(std::stod(text)));  // bit for bit
    ++checked;
  }
  // All eleven result keys must appear in the fixture and be checked.
  EXPECT_EQ(checked, 11);
}

// ---- Task_41_v2 -------------------------------------------------------------------

TEST(Task41, ProductsOfTheWeights) {
  struct Case {
    const char* name;
    Value bias, osc, bench, state;
    IntArray array;
    int64_t score;
  };
  const Value one4(IntArray{1, 1, 1, 1});
  const auto all = [](double v) { return Value(FloatArray(4, v)); };
  // Each array value is the product of the three scores, each divided by 100 and clamped to 0..1,
  // times 100 and truncated: all 50 gives 12.5, stored as 12. The overall score comes from the
  // mean of the untruncated products over period samples. 28.999999999999996 gives 29 although the
  // array shows 28, and 0.5 with 100 gives 50. Samples with state 0 or 2 are 0 and do not count.
  const std::vector<Case> cases = {
      {"all 100", all(100), all(100), all(100), one4, {100, 100, 100, 100}, 100},
      {"bias 50", all(50), all(100), all(100), one4, {50, 50, 50, 50}, 50},
      {"all 50: 12.5", all(50), all(50), all(50), one4, {12, 12, 12, 12}, 12},
      {"bias 29: 28.999999999999996", Value(IntArray(4, 29)), Value(IntArray(4, 100)),
       Value(IntArray(4, 100)), one4, {28, 28, 28, 28}, 29},
      {"above 100 weighs 1, below 0 weighs 0", Value(FloatArray{150, 100, -5, 100}),
       Value(IntArray{100, 250, 100, 100}), Value(IntArray{100, 100, 100, -1}), one4, {100, 100, 0, 0}, 100},
      {"0.5 and 100 in two one-sample periods", Value(IntArray{10, 7, 100}), Value(IntArray{10, 7, 100}),
       Value(IntArray{50, 7, 100}), Value(IntArray{1, 0, 1}), {0, 0, 100}, 50},
      {"outside the periods nothing counts", all(100), all(100), all(100), Value(IntArray{0, 1, 0, 2}),
       {0, 100, 0, 0}, 100},
      {"no usable sample", all(100), all(100), all(100), Value(IntArray(4, 0)), {0, 0, 0, 0}, 0},
      {"float usability series", all(50), all(100), all(100), Value(FloatArray{1.0, 1.0, 0.0, 1.0}),
       {50, 50, 0, 50}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dict d1{{"comprehensive_score_array", IntArray{}}, {"comprehensive_score", nullptr}};
    Dict d2, d3 = run_state();
    const TaskResult r = Task_41_v2(c.bias, c.osc, c.bench, c.state, &d1, &d2, &d3);
    EXPECT_EQ(d1.get("comprehensive_score_array"), Value(c.array));
    EXPECT_EQ(d1.get("comprehensive_score"), Value(c.score));
    EXPECT_EQ(r.task_return_dict.keys(), (std::vector<std::string>{"comprehensive_score_array",
                                                                   "comprehensive_score", "task_msg_CN",
                                                                   "task_msg_EN"}));
    EXPECT_EQ(r.task_return_dict.get("task_msg_EN"), Value(""));
    EXPECT_EQ(d3.get("work_flow_ctrl"), Value(0));
  }
}

TEST(Task41, ShortScoreArrayUnderAPeriodIsRefused) {
  // Bias has two entries under a three-sample period, which is refused with ValueError.
  EXPECT_THROW(Task_41_v2(Value(IntArray{100, 100}), Value(IntArray(3, 100)), Value(IntArray(3, 100)),
                          Value(IntArray{1, 1, 1})),
               ValueError);
  // One-entry arrays pass when the only period sample is index 0, even though state is longer.
  EXPECT_EQ(Task_41_v2(Value(IntArray{100}), Value(IntArray{100}), Value(IntArray{100}), Value(IntArray{1, 0, 0}))
                .task_return_dict.get("comprehensive_score"),
            Value(100));
}

TEST(Task41, MatchesNumPyOnARecord) {
  // The fixture holds a header, then n, then n lines of bias, osc, bench, state and expected array
  // value, then the overall score.
  std::ifstream f(std::string(LOOPSENSE_TEST_DATA) + "/sidechecks_overall.txt");
  ASSERT_TRUE(f) << "fixture missing";
  std::string line;
  std::getline(f, line);
  std::size_t n = 0;
  f >> n;
  FloatArray bias(n);
  IntArray osc(n), bench(n), state(n), expected(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string b;
    f >> b >> osc[i] >> bench[i] >> state[i] >> expected[i];
    bias[i] = std::stod(b);
  }
  std::string key;
  int64_t score = -1;
  f >> key >> score;
  ASSERT_EQ(key, "comprehensive_score");
  const TaskResult r = Task_41_v2(Value(bias), Value(osc), Value(bench), Value(state));
  EXPECT_EQ(r.task_return_dict.get("comprehensive_score_array"), Value(expected));
  EXPECT_EQ(r.task_return_dict.get("comprehensive_score"), Value(score));
}

// ---- Task_42 ----------------------------------------------------------------------

TEST(Task42, FirstRuleThatAppliesInOrder) {
  struct Case {
    const char* name;
    Value state;
    double tracking;  // share of tracking samples
    double saturation, bias;
    Value flag;
    const char *cn, *en;
  };
  // The rules apply in order. State exactly 0 is Invalid. More than half tracking samples is
  // Tracking for any other state. State 1 gives Saturated Manual for a nonzero flag and Manual
  // Control otherwise. State 2 gives Saturated Auto only when mean saturation is below 50 and mean
  // bias below 60, else Auto Control. State 3 without tracking is Invalid. State and flag are
  // truncated, so 2.7 acts as 2 and -0.5 as 0.
  const std::vector<Case> cases = {
      {"state 0 beats tracking", 0, 1.0, 100, 100, 0, "无效", "Invalid"},
      {"tracking 0.6 in manual", 1, 0.6, 100, 100, 1, "跟踪", "Tracking"},
      {"tracking exactly 0.5 is none", 1, 0.5, 100, 100, 0, "手动控制", "Manual Control"},
      {"manual with PV above SP throughout", 1, 0.0, 100, 100, 1, "饱和手动", "Saturated Manual"},
      {"manual with PV below SP throughout", 1, 0.0, 100, 100, -1, "饱和手动", "Saturated Manual"},
      {"tracking in automatic", 2, 0.7, 10, 10, 0, "跟踪", "Tracking"},
      {"saturation 40, bias 59", 2, 0.0, 40, 59, 0, "饱和自动", "Saturated Auto"},
      {"saturation 40, bias exactly 60", 2, 0.0, 40, 60, 0, "自动控制", "Auto Control"},
      {"saturation exactly 50", 2, 0.0, 50, 10, 0, "自动控制", "Auto Control"},
      {"state 3 without tracking", 3, 0.0, 10, 10, 0, "无效", "Invalid"},
      {"state -1 with tracking 0.9", -1, 0.9, 10, 10, 0, "跟踪", "Tracking"},
      {"state 2.7 counts as 2", 2.7, 0.0, 40, 59, 0, "饱和自动", "Saturated Auto"},
      {"flag -0.5 counts as 0", 1, 0.0, 100, 100, -0.5, "手动控制", "Manual Control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntArray tracking(10, 0);
    // c.tracking * 10, rounded, is the number of leading 1s among ten samples. 0.5 gives five,
    // exactly half, which is not enough.
    for (int i = 0; i < static_cast<int>(std::lround(c.tracking * 10)); ++i) tracking[i] = 1;
    Dict d1{{"loop_state_str", ""}, {"loop_state_str_EN", ""}};
    Dict d2, d3 = run_state();
    // Saturation becomes an integer array and bias a float array, each constant over the ten
    // samples.
    const TaskResult r = Task_42(c.state, Value(tracking), Value(IntArray(10, static_cast<int64_t>(c.saturation))),
                                 Value(FloatArray(10, c.bias)), c.flag, &d1, &d2, &d3);
    EXPECT_EQ(r.task_return_dict.keys(), (std::vector<std::string>{"loop_state_str", "loop_state_str_EN"}));
    EXPECT_EQ(d1.get("loop_state_str"), Value(c.cn));
    EXPECT_EQ(d1.get("loop_state_str_EN"), Value(c.en));
    EXPECT_EQ(d3.get("work_flow_ctrl"), Value(0));
    EXPECT_EQ(d3.get("error_code_all"), Value(0));
  }
}

TEST(Task42, MeansRunOverAllSamples) {
  // Saturation 100 and bias 100 inside a load period of 4 of 10 samples: the
  // zeros outside pull both means below their limits.
  const Value inside(IntArray{0, 0, 0, 100, 100, 100, 100, 0, 0, 0});
  const TaskResult r = Task_42(Value(2), Value(IntArray(10, 0)), inside, inside, Value(0));
  EXPECT_EQ(r.task_return_dict.get("loop_state_str_EN"), Value("Saturated Auto"));
}

TEST(Task42, EmptyArraysHaveNoMean) {
  // Empty arrays give no mean, so neither tracking nor saturation applies: state 1 gives Manual
  // Control and state 2 Auto Control.
  EXPECT_EQ(Task_42(Value(1), Value(IntArray{}), Value(IntArray{}), Value(IntArray{}), Value(0))
                .task_return_dict.get("loop_state_str_EN"),
            Value("Manual Control"));
  EXPECT_EQ(Task_42(Value(2), Value(IntArray{}), Value(IntArray{}), Value(IntArray{}), Value(0))
                .task_return_dict.get("loop_state_str_EN"),
            Value("Auto Control"));
}

TEST(Task42, NonNumbersAreTypeErrors) {
  const Value a(IntArray{0});
  // A string state fails with TypeError text naming Loop_operating_state. A None flag names
  // overall_bias_flag and leaves work_flow_ctrl at 2.
  EXPECT_EQ(type_error_text([&] { Task_42(Value("2"), a, a, a, Value(0)); }),
            "Argument 'Loop_operating_state' has incorrect type (expected int, got str)");
  Dict d1, d2, d3 = run_state();
  EXPECT_EQ(type_error_text([&] { Task_42(Value(2), a, a, a, Value(), &d1, &d2, &d3); }),
            "Argument 'overall_bias_flag' has incorrect type (expected int, got NoneType)");
  EXPECT_EQ(d3.get("work_flow_ctrl"), Value(2));
}

// ---- Task_61_v2 -------------------------------------------------------------------

TEST(Task61, JoinsFragmentsAsGiven) {
  struct Case {
    const char* name;
    std::vector<Value> fragments;
    std::string joined;
  };
  // Fragments are concatenated as given; empty ones add nothing, and no separator is inserted.
  const std::vector<Case> cases = {
      {"no fragments", {}, ""},
      {"all fragments empty", {"", "", "", "", "", ""}, ""},
      {"English sentences", {"The loop oscillates. ", "", "The valve saturates. "},
       "The loop oscillates. The valve saturates. "},
      {"Chinese sentences", {"回路振荡。", "阀门饱和。"}, "回路振荡。阀门饱和。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* key : {"Monitor_Res_Msg_CN", "Monitor_Res_Msg_EN"}) {
      Dict d1{{"Monitor_Res_Msg_CN", "validity text"}, {"Monitor_Res_Msg_EN", "validity text"}};
      Dict d2, d3 = run_state();
      // The key names the one d1 entry replaced and the only key returned.
      const TaskResult r = Task_61_v2(c.fragments, Value(key), &d1, &d2, &d3);
      EXPECT_EQ(r.task_return_dict.keys(), (std::vector<std::string>{key}));
      EXPECT_EQ(d1.get(key), Value(c.joined));
      EXPECT_EQ(d3.get("work_flow_ctrl"), Value(0));
    }
  }
}

TEST(Task61, KeyDefaultAndAbsentKey) {
  // Without a key, the joined text goes under Monitor_Res_Msg_CN. Without dictionaries, the result
  // starts with work_flow_ctrl, error_code and warning.
  const TaskResult plain = Task_61_v2({Value("a"), Value("b")});
  EXPECT_EQ(plain.task_return_dict.keys(),
            (std::vector<std::string>{"work_flow_ctrl", "error_code", "warning", "Monitor_Res_Msg_CN"}));
  EXPECT_EQ(plain.task_return_dict.get("Monitor_Res_Msg_CN"), Value("ab"));

  Dict d1{{"Monitor_Res_Msg_CN", "kept"}};
  Dict d2, d3 = run_state();
  // A key absent from d1 is not added to it. The joined text appears only in the returned
  // dictionary, and d1's entry is kept.
  const TaskResult r = Task_61_v2({Value("x")}, Value("Other_Key"), &d1, &d2, &d3);
  EXPECT_EQ(d1.keys(), (std::vector<std::string>{"Monitor_Res_Msg_CN"}));
  EXPECT_EQ(d1.get("Monitor_Res_Msg_CN"), Value("kept"));
  EXPECT_EQ(r.task_return_dict.get("Other_Key"), Value("x"));
}

TEST(Task61, TypeErrors) {
  // A non-string key, int or None, fails with TypeError text naming key.
  EXPECT_EQ(type_error_text([] { Task_61_v2({}, Value(3)); }),
            "Argument 'key' has incorrect type (expected str, got int)");
  EXPECT_EQ(type_error_text([] { Task_61_v2({}, Value()); }),
            "Argument 'key' has incorrect type (expected str, got NoneType)");
  Dict d1{{"Monitor_Res_Msg_CN", "kept"}};
  Dict d2, d3 = run_state();
  // A non-string fragment raises TypeError before d1 is touched, and work_flow_ctrl stays at 2.
  EXPECT_THROW(Task_61_v2({Value("a"), Value(1)}, Value("Monitor_Res_Msg_CN"), &d1, &d2, &d3), TypeError);
  EXPECT_EQ(d1.get("Monitor_Res_Msg_CN"), Value("kept"));
  EXPECT_EQ(d3.get("work_flow_ctrl"), Value(2));
}
