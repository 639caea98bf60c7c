/*
 * Checks rebuild_MODE_v11 and rebuild_MODE_v10, which estimate a 0/1 mode for each sample from an
 * OP series alone, and mode_est_from_codes, which estimates it from recorded MODE codes. It also
 * checks Task_05_v3, which combines such an estimate with a usability series into totals, a rate,
 * a loop state and messages. The rebuild tests describe OP as a list of pieces, and build turns
 * them into samples together with the expected output of each version, so one table drives both
 * functions. Task tests pass the usability series as integers and as floats and expect identical
 * results for both.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopsense/autostate.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"

using namespace loopsense;

namespace loopsense {
// Lets gtest print a Value through py_repr in failure messages; it sits in namespace loopsense so
// argument-dependent lookup finds it.
void PrintTo(const Value& v, std::ostream* os) { *os << py_repr(v); }
}  // namespace loopsense
using autostate::mode_est_from_codes;
using autostate::rebuild_MODE_v10;
using autostate::rebuild_MODE_v11;
using autostate::Task_05_v3;

namespace {

// A piece of OP and the mode each rebuild is expected to give it.
struct Piece {
  // Still repeats level, Moving ignores level and takes moving_value(i), and Drift starts at level
  // and rises by 9e-6 a sample; v11 and v10 are the outputs expected for every one of the n
  // samples.
  enum Kind { Still, Moving, Drift } kind;
  double level;
  int n;
  int64_t v11;
  int64_t v10;
};

// Moving samples: every step well above the 1e-05 still threshold, values
// inside 20 .. 52 so that they never reach the limits 0 and 100.
double moving_value(int i) { return 20.0 + (i % 7) * 5.3; }

// Index for index, v11 and v10 hold the expected output for the sample at the same position in OP.
struct Built {
  std::vector<double> OP;
  std::vector<int64_t> v11;
  std::vector<int64_t> v10;
};

// Every case is framed by the moving samples 0 and 100 (a range of 100, so the
// margin and the least step are 0.1), followed by the pieces.
Built build(const std::vector<Piece>& pieces) {
  Built b;
  // Appends a sample and both of its expectations at once, so the three vectors always keep the
  // same length.
  auto push = [&](double x, int64_t e11, int64_t e10) {
    b.OP.push_back(x);
    b.v11.push_back(e11);
    b.v10.push_back(e10);
  };
  push(0.0, 1, 1);
  push(100.0, 1, 1);
  for (const Piece& p : pieces)
    for (int i = 0; i < p.n; ++i) {
      double x = p.level;
      if (p.kind == Piece::Moving) x = moving_value(i);
      // A step of 9e-6 stays under the 1e-05 still threshold, so the stretch still counts as still
      // while its value creeps; over 300 samples it rises by 299 × 9e-6 = 0.002691, so a start of
      // 0.099 ends near 0.1017.
      if (p.kind == Piece::Drift) x = p.level + 9e-6 * i;
      push(x, p.v11, p.v10);
    }
  return b;
}

std::vector<int64_t> fill(std::size_t n, int64_t v) { return std::vector<int64_t>(n, v); }

}  // namespace

TEST(RebuildMode, RulesOfStillStretches) {
  using P = Piece;
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
  };
  // Each case frames its still stretches with moving samples, so only the stretches decide the
  // outcome; 300 still samples away from the limits give 0, 299 stay 1, and stretches exactly at 0
  // or 100 stay 1.
  const Case cases[] = {
      {"300 still away from the limits", {{P::Moving, 0, 5, 1, 1}, {P::Still, 50, 300, 0, 0}, {P::Moving, 0, 5, 1, 1}}},
      {"299 still stays automatic", {{P::Moving, 0, 5, 1, 1}, {P::Still, 50, 299, 1, 1}, {P::Moving, 0, 5, 1, 1}}},
      {"at the largest value", {{P::Moving, 0, 5, 1, 1}, {P::Still, 100, 300, 1, 1}, {P::Moving, 0, 5, 1, 1}}},
      {"at the smallest value", {{P::Moving, 0, 5, 1, 1}, {P::Still, 0, 300, 1, 1}, {P::Moving, 0, 5, 1, 1}}},
      {"at min + small range (inclusive)", {{P::Moving, 0, 5, 1, 1}, {P::Still, 0.1, 300, 0, 0}, {P::Moving, 0, 5, 1, 1}}},
      {"at max - small range (inclusive)", {{P::Moving, 0, 5, 1, 1}, {P::Still, 99.9, 300, 0, 0}, {P::Moving, 0, 5, 1, 1}}},
      {"inside the margin: v10 has none", {{P::Moving, 0, 5, 1, 1}, {P::Still, 0.05, 300, 1, 0}, {P::Moving, 0, 5, 1, 1}}},
      {"touching 200s, step = small range",
       {{P::Moving, 0, 5, 1, 1}, {P::Still, 40, 200, 0, 0}, {P::Still, 40.1, 200, 0, 0}, {P::Moving, 0, 5, 1, 1}}},
      {"touching 200s, step exactly the small range",
       {{P::Moving, 0, 5, 1, 1}, {P::Still, 0.1, 200, 0, 0}, {P::Still, 0.2, 200, 0, 0}, {P::Moving, 0, 5, 1, 1}}},
      {"touching 200s, step below small range",
       {{P::Moving, 0, 5, 1, 1}, {P::Still, 40, 200, 1, 0}, {P::Still, 40.05, 200, 1, 0}, {P::Moving, 0, 5, 1, 1}}},
      {"touching 200s at the limits",
       {{P::Moving, 0, 5, 1, 1}, {P::Still, 100, 200, 0, 0}, {P::Still, 60, 200, 0, 0}, {P::Still, 0, 200, 0, 0},
        {P::Moving, 0, 5, 1, 1}}},
      {"two moving samples between 200s",
       {{P::Moving, 0, 5, 1, 1}, {P::Still, 40, 200, 1, 1}, {P::Moving, 0, 2, 1, 1}, {P::Still, 60, 200, 1, 1},
        {P::Moving, 0, 5, 1, 1}}},
      {"a 179 run between 200s keeps them apart",
       {{P::Moving, 0, 5, 1, 1}, {P::Still, 40, 200, 1, 1}, {P::Still, 45, 179, 1, 1}, {P::Still, 60, 200, 1, 1},
        {P::Moving, 0, 5, 1, 1}}},
      {"179 touching 200 is no pair",
       {{P::Moving, 0, 5, 1, 1}, {P::Still, 40, 179, 1, 1}, {P::Still, 60, 200, 1, 1}, {P::Moving, 0, 5, 1, 1}}},
      // Drifting stretches count with their first value: this one starts inside
      // the margin and ends beyond it.
      {"drift out of the margin", {{P::Moving, 0, 5, 1, 1}, {P::Drift, 0.099, 300, 1, 0}, {P::Moving, 0, 5, 1, 1}}},
      // First levels 0.0995 apart (below the step), last-to-first 0.1013.
      {"drift apart at the join",
       {{P::Moving, 0, 5, 1, 1}, {P::Drift, 40.0, 200, 1, 0}, {P::Still, 40.0995, 200, 1, 0}, {P::Moving, 0, 5, 1, 1}}},
  };
  // SCOPED_TRACE adds the case name to any failure, since all cases share the same three checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Built b = build(c.pieces);
    EXPECT_EQ(rebuild_MODE_v11(b.OP), b.v11);
    const auto old = rebuild_MODE_v10(b.OP);
    // rebuild_MODE_v10 returns a struct rather than a bare vector; its error_code and warning must
    // stay 0 in every case.
    EXPECT_EQ(old.error_code, 0);
    EXPECT_EQ(old.warning, 0);
    EXPECT_EQ(old.MODE_EST, b.v10);
  }
}

TEST(RebuildMode, ConstantOP) {
  // A constant OP has zero range; v11 gives 0 at every length, even a single sample, while v10
  // gives 0 only from 300 samples on.
  for (const std::size_t n : {1u, 10u, 299u, 300u, 1000u}) {
    SCOPED_TRACE(n);
    const std::vector<double> OP(n, 42.0);
    EXPECT_EQ(rebuild_MODE_v11(OP), fill(n, 0));
    EXPECT_EQ(rebuild_MODE_v10(OP).MODE_EST, fill(n, n >= 300 ? 0 : 1));
  }
}

TEST(RebuildMode, RecordOfStillStretchesOnly) {
  // Joined by large steps, limits included.
  std::vector<double> OP;
  // Three stretches of 300 at 0, 100 and 50 make 900 samples; here even the stretches at the
  // limits give 0, unlike the framed "at the largest value" case.
  for (const double level : {0.0, 100.0, 50.0}) OP.insert(OP.end(), 300, level);
  EXPECT_EQ(rebuild_MODE_v11(OP), fill(OP.size(), 0));
  EXPECT_EQ(rebuild_MODE_v10(OP).MODE_EST, fill(OP.size(), 0));

  // Every step below the least step (range 1001, steps of 1): only the rule
  // for a record made of still stretches alone sets the two at the limits to 0.
  OP.clear();
  // Levels 0 through 1001, 300 samples each, give 300600 samples and a range of 1001.
  for (int k = 0; k < 1002; ++k) OP.insert(OP.end(), 300, static_cast<double>(k));
  EXPECT_EQ(rebuild_MODE_v11(OP), fill(OP.size(), 0));
}

TEST(RebuildMode, Arguments) {
  const std::vector<double> OP{1.0, 2.0, 3.0};
  // A numeric sampling time is accepted; three samples stepping by 1 all come out 1.
  EXPECT_EQ(rebuild_MODE_v11(OP, Value(2.7)), fill(3, 1));
  try {
    // v11 refuses a text sampling time with a TypeError whose message names data_sampling_time,
    // while v10 takes the same kind of value below without throwing.
    rebuild_MODE_v11(OP, Value("1"));
    FAIL() << "a text sampling time must be refused";
  } catch (const TypeError& e) {
    EXPECT_NE(std::string(e.what()).find("data_sampling_time"), std::string::npos);
  }
  EXPECT_EQ(rebuild_MODE_v10(OP, Value("any")).MODE_EST, fill(3, 1));
  // An empty OP is a ValueError for both versions rather than an empty result.
  EXPECT_THROW(rebuild_MODE_v11(std::vector<double>{}), ValueError);
  EXPECT_THROW(rebuild_MODE_v10(std::vector<double>{}), ValueError);
}

TEST(ModeCodes, Matching) {
  struct Case {
    const char* name;
    std::vector<double> MODE, mode_auto, mode_cas;
    std::vector<int64_t> expected;
  };
  // Matching is exact equality: 3.0000001 and 2.9999999 miss code 3, -0.0 matches code 0, and a
  // code present in both lists still yields 1.
  const Case cases[] = {
      {"code 3 matches 3.0 only", {3.0, 3.0000001, 2.9999999, 4.0}, {3}, {}, {1, 0, 0, 0}},
      {"automatic and cascade codes", {1, 2, 0, 5, 2}, {1}, {2}, {1, 1, 0, 0, 1}},
      {"a code in both lists counts once", {1, 2, 7, 1}, {1, 2}, {2, 1}, {1, 1, 0, 1}},
      {"no codes at all", {1, 2, 3}, {}, {}, {0, 0, 0}},
      {"negative and zero codes", {-1, 0, -0.0, 1}, {-1}, {0}, {1, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mode_est_from_codes(c.MODE, c.mode_auto, c.mode_cas), c.expected);
  }
}

namespace {

// Usability series as the two element types the dispatcher may hand over.
std::vector<Value> both_forms(const std::vector<int64_t>& state) {
  // Same values as an IntArray and as a FloatArray, so each Task_05_v3 check runs once per element
  // type.
  return {Value(IntArray(state)), Value(FloatArray(state.begin(), state.end()))};
}

std::vector<std::string> keys05() {
  // r.keys() is compared as a vector, so the order of these names matters as well as the names.
  return {"work_flow_ctrl", "error_code", "warning", "MODE_EST", "MODE", "auto_est_score_array",
          "mode_est_auto_rate", "mode_est_auto_totaltime", "mode_est_manual_totaltime",
          "Loop_operating_state", "task_msg_CN", "task_msg_EN"};
}

}  // namespace

TEST(Task05, RateAndStateTable) {
  struct Case {
    int automatic, usable;
    int64_t rate, state;
  };
  // Rates are whole percentages of automatic among usable samples: 99 of 200 (49.5) gives 50, but
  // halves do not all go the same way, since 1 of 8 (12.5) gives 12, 3 of 8 (37.5) gives 38, 23 of
  // 40 (57.5) gives 57 and 109 of 200 (54.5) gives 55. In this table a rate of 50 or more goes
  // with state 2 and anything lower with state 1.
  const Case cases[] = {
      {200, 200, 100, 2}, {2, 4, 50, 2},    {99, 200, 50, 2},  {1, 8, 12, 1},  {3, 8, 38, 1},
      {23, 40, 57, 2},    {109, 200, 55, 2}, {0, 5, 0, 1},     {49, 100, 49, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.automatic) + " of " + std::to_string(c.usable));
    // Usable automatic, usable manual, then unusable automatic and manual samples
    // that must not be counted.
    std::vector<double> MODE;
    std::vector<int64_t> state, est, score;
    // For each sample est is 1 for codes 1.0 and 2.0, and score is 100 for a usable automatic
    // sample, 1 for a usable manual one and 0 for an unusable one.
    auto add = [&](int n, double code, int64_t usable) {
      for (int i = 0; i < n; ++i) {
        MODE.push_back(code);
        state.push_back(usable);
        est.push_back(code == 1.0 || code == 2.0 ? 1 : 0);
        score.push_back(usable ? (est.back() ? 100 : 1) : 0);
      }
    };
    // Automatic samples are split between codes 1 and 2 so that both codes are counted; 3
    // automatic gives 1 of code 1 and 2 of code 2.
    add(c.automatic / 2, 1.0, 1);
    add(c.usable - c.automatic, 0.0, 1);
    add(c.automatic - c.automatic / 2, 2.0, 1);
    // Ten unusable samples still appear in MODE_EST and MODE, but their score is 0 and they must
    // stay out of the totals and the rate.
    add(7, 1.0, 0);
    add(3, 0.0, 0);
    const std::vector<double> OP(MODE.size(), 1.0);
    for (const Value& loop_state : both_forms(state)) {
      const Dict r = Task_05_v3(OP, OP, OP, MODE, loop_state).task_return_dict;
      EXPECT_EQ(r.keys(), keys05());
      EXPECT_EQ(r.get("work_flow_ctrl"), Value(0));
      EXPECT_EQ(r.get("mode_est_auto_rate"), Value(c.rate));
      EXPECT_EQ(r.get("Loop_operating_state"), Value(c.state));
      EXPECT_EQ(r.get("mode_est_auto_totaltime"), Value(c.automatic));
      EXPECT_EQ(r.get("mode_est_manual_totaltime"), Value(c.usable - c.automatic));
      EXPECT_EQ(r.get("MODE_EST"), Value(IntArray(est)));
      EXPECT_EQ(r.get("auto_est_score_array"), Value(IntArray(score)));
      EXPECT_EQ(r.get("MODE"), Value(FloatArray(MODE)));
      EXPECT_EQ(r.get("task_msg_CN"), Value(c.state == 2 ? "回路自动。" : "回路手动。"));
      EXPECT_EQ(r.get("task_msg_EN"), Value(c.state == 2 ? "The loop is automatic. " : "The loop is manual. "));
    }
  }
}

TEST(Task05, NoUsableSampleStopsTheSequence) {
  const std::vector<double> MODE{1, 1, 0, 2};
  const std::vector<double> OP{1, 2, 3, 4};
  for (const Value& loop_state : both_forms({0, 0, 0, 0})) {
    // d1 acts as a template whose keys decide what is written back; its values are placeholders.
    // d3 carries the running error and warning codes, which must stay 0.
    Dict d1{{"MODE", Value(FloatArray{9, 9, 9, 9})}, {"MODE_EST", Value(IntArray{})},
            {"Loop_operating_state", nullptr}, {"mode_est_auto_rate", nullptr}};
    Dict d2;
    Dict d3{{"error_code_all", 0}, {"warning_code_all", 0}};
    const TaskResult res = Task_05_v3(OP, OP, OP, MODE, loop_state, &d1, &d2, &d3);
    // With no usable sample the flag 2 is written to d3, and the returned dictionary carries no
    // work_flow_ctrl at all.
    EXPECT_EQ(d3.get("work_flow_ctrl"), Value(2));
    EXPECT_EQ(d3.get("error_code_all"), Value(0));
    EXPECT_EQ(d3.get("warning_code_all"), Value(0));
    EXPECT_TRUE(d2.empty());
    EXPECT_TRUE(res.loop_property_update.empty());
    const Dict& r = res.task_return_dict;
    EXPECT_FALSE(r.contains("work_flow_ctrl"));
    EXPECT_EQ(r.get("Loop_operating_state"), Value(0));
    EXPECT_EQ(r.get("mode_est_auto_rate"), Value(0));
    EXPECT_EQ(r.get("mode_est_auto_totaltime"), Value(0));
    EXPECT_EQ(r.get("mode_est_manual_totaltime"), Value(0));
    // MODE_EST is still derived from the codes, while every score, total and the rate fall to 0.
    EXPECT_EQ(r.get("MODE_EST"), Value(IntArray{1, 1, 0, 1}));
    EXPECT_EQ(r.get("auto_est_score_array"), Value(IntArray{0, 0, 0, 0}));
    EXPECT_EQ(r.get("task_msg_CN"), Value("回路无效。"));
    EXPECT_EQ(r.get("task_msg_EN"), Value("The loop is invalid. "));
    // The result dictionary takes the template's keys only.
    EXPECT_EQ(d1.keys(), (std::vector<std::string>{"MODE", "MODE_EST", "Loop_operating_state", "mode_est_auto_rate"}));
    EXPECT_EQ(d1.get("MODE"), Value(FloatArray(MODE)));
    EXPECT_EQ(d1.get("Loop_operating_state"), Value(0));
  }
}

TEST(Task05, EmptyModeIsRebuiltFromOP) {
  // OP still at 50 for 300 samples between moving samples: manual there.
  std::vector<double> OP{0, 100, 20, 30};
  OP.insert(OP.end(), 300, 50.0);
  OP.insert(OP.end(), {25, 35, 45});
  for (const Value& loop_state : both_forms(std::vector<int64_t>(OP.size(), 1))) {
    const Dict r = Task_05_v3(OP, OP, OP, std::vector<double>{}, loop_state).task_return_dict;
    const Value est = r.get("MODE_EST");
    EXPECT_EQ(est, Value(IntArray(rebuild_MODE_v11(OP))));
    // With MODE empty, the MODE entry is the same object as MODE_EST rather than an equal copy.
    EXPECT_TRUE(r.get("MODE").same_object(est));
    EXPECT_EQ(r.get("mode_est_auto_totaltime"), Value(7));
    EXPECT_EQ(r.get("mode_est_manual_totaltime"), Value(300));
    EXPECT_EQ(r.get("mode_est_auto_rate"), Value(2));
    EXPECT_EQ(r.get("Loop_operating_state"), Value(1));
  }
}

TEST(Task05, UsabilityValuesOtherThanZeroCount) {
  const std::vector<double> MODE{1, 0, 1, 0};
  const std::vector<double> OP(4, 1.0);
  // Any nonzero value marks a sample usable: 0.5, 2.0 and 1.0 count and -0.0 does not, so 1
  // automatic of 3 usable gives 33.
  const Value loop_state(FloatArray{0.5, 2.0, -0.0, 1.0});
  const Dict r = Task_05_v3(OP, OP, OP, MODE, loop_state).task_return_dict;
  EXPECT_EQ(r.get("auto_est_score_array"), Value(IntArray{100, 1, 0, 1}));
  EXPECT_EQ(r.get("mode_est_auto_rate"), Value(33));
}

TEST(Task05, ModeMatchingNoCodeIsManual) {
  // None of 0, 3, 5 or 1.5 is one of the codes that gave 1 in the rate table, so every sample is
  // manual, the rate is 0 and the state is 1.
  const std::vector<double> MODE{0, 3, 5, 1.5};
  const std::vector<double> OP(4, 1.0);
  const Dict r = Task_05_v3(OP, OP, OP, MODE, Value(IntArray{1, 1, 1, 1})).task_return_dict;
  EXPECT_EQ(r.get("MODE_EST"), Value(IntArray{0, 0, 0, 0}));
  EXPECT_EQ(r.get("mode_est_auto_rate"), Value(0));
  EXPECT_EQ(r.get("Loop_operating_state"), Value(1));
  EXPECT_EQ(r.get("task_msg_EN"), Value("The loop is manual. "));
}

TEST(Task05, UsabilityOfAnotherLengthIsAnIndexError) {
  const std::vector<double> MODE{1, 0, 1};
  // A usability series shorter than MODE throws IndexError; so does one longer than the estimate
  // rebuilt from a 3-sample OP.
  EXPECT_THROW(Task_05_v3(MODE, MODE, MODE, MODE, Value(IntArray{1, 1})), IndexError);
  EXPECT_THROW(Task_05_v3(MODE, MODE, MODE, std::vector<double>{}, Value(FloatArray{1, 1, 1, 1})), IndexError);
}

TEST(Task05, SharedModeCodesComeBackUncopied) {
  // MODE is handed over as a shared array, and the result must wrap that same array instead of a
  // copy.
  const auto MODE = std::make_shared<FloatArray>(FloatArray{1, 0, 2, 3});
  const std::vector<double> OP{1, 2, 3, 4};
  const Value state(IntArray{1, 1, 1, 1});
  const Dict r = Task_05_v3(OP, OP, OP, MODE, state).task_return_dict;
  EXPECT_TRUE(r.get("MODE").same_object(Value(MODE)));
  // Code 3 matches neither 1 nor 2, so the fourth sample comes out 0.
  EXPECT_EQ(r.get("MODE_EST"), Value(IntArray{1, 0, 1, 0}));
  // Null and empty codes alike: rebuilt from OP, and MODE is the estimate.
  for (const auto& none : {std::shared_ptr<FloatArray>(), std::make_shared<FloatArray>()}) {
    // A null pointer and an empty array are treated alike: the estimate is rebuilt from OP and
    // MODE shares its object.
    const Dict e = Task_05_v3(OP, OP, OP, none, state).task_return_dict;
    EXPECT_EQ(e.get("MODE_EST"), Value(IntArray(rebuild_MODE_v11(OP))));
    EXPECT_TRUE(e.get("MODE").same_object(e.get("MODE_EST")));
  }
}
