#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loopsense/autostate.hpp"
#include "loopsense/clampcheck.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"

using namespace loopsense;
using clampcheck::clampcheck_v2;
using clampcheck::Task_11B_v2;

namespace loopsense {
void PrintTo(const Value& v, std::ostream* os) { *os << py_repr(v); }
}  // namespace loopsense

namespace {

// OP that rises by 0.01 per sample from `base`: no two neighbours are within
// the 1e-05 still threshold, so it holds no constant stretch.
std::vector<double> ramp(std::size_t n, double base = 10.0) {
  std::vector<double> OP(n);
  for (std::size_t i = 0; i < n; ++i) OP[i] = base + 0.01 * static_cast<double>(i);
  return OP;
}

void hold(std::vector<double>& OP, std::size_t begin, std::size_t end, double level) {
  for (std::size_t i = begin; i < end; ++i) OP[i] = level;
}

// A series of segments (value, count).
template <class T>
std::vector<T> segments(std::initializer_list<std::pair<T, std::size_t>> parts) {
  std::vector<T> out;
  for (const auto& [value, count] : parts) out.insert(out.end(), count, value);
  return out;
}

// The marks of one long automatic run [0, n) where the stretches [b, e) are 1.
std::vector<int64_t> run_marks(std::size_t n, std::initializer_list<std::pair<std::size_t, std::size_t>> ones) {
  std::vector<int64_t> out(n, 100);
  for (const auto& [b, e] : ones)
    for (std::size_t i = b; i < e; ++i) out[i] = 1;
  return out;
}

std::vector<int64_t> concat(std::initializer_list<std::vector<int64_t>> parts) {
  std::vector<int64_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct SatCase {
  std::string name;
  std::vector<int64_t> MODE_EST;
  std::vector<double> OP;
  int64_t data_sampling_time;
  std::vector<int64_t> expected;
};

std::vector<SatCase> saturation_cases() {
  std::vector<SatCase> cases;
  const std::vector<int64_t> ones5(5, 1);
  auto framed = [&](std::size_t n) { return segments<int64_t>({{0, 5}, {1, n}, {0, 5}}); };
  auto framed_marks = [&](std::vector<int64_t> inner) { return concat({ones5, inner, ones5}); };

  cases.push_back({"no automatic sample", std::vector<int64_t>(50, 0), ramp(50), 1, std::vector<int64_t>(50, 1)});
  cases.push_back({"automatic run of W - 1", framed(1799), ramp(1809), 1, std::vector<int64_t>(1809, 1)});
  cases.push_back({"automatic run of W", framed(1800), ramp(1810), 1, framed_marks(run_marks(1800, {}))});
  cases.push_back({"single automatic sample", {0, 1, 0}, {1, 2, 3}, 1, {1, 1, 1}});
  {
    // Two samples at the run's largest value; a stretch at a level between the
    // extremes stays free.
    auto OP = ramp(1800);
    hold(OP, 1000, 1002, 1000.0);
    hold(OP, 500, 600, 50.0);
    cases.push_back({"two samples at the maximum", std::vector<int64_t>(1800, 1), OP, 1,
                     run_marks(1800, {{1000, 1002}})});
  }
  cases.push_back({"OP constant over the run", framed(1800), std::vector<double>(1810, 7.0), 1,
                   std::vector<int64_t>(1810, 1)});
  {
    // Starts below the largest value and drifts above it: judged by its first
    // value. One that starts at the smallest value is saturated all along.
    auto OP = ramp(1800);
    for (std::size_t i = 500; i < 800; ++i) OP[i] = 27.999 + 9e-6 * static_cast<double>(i - 500);
    for (std::size_t i = 1000; i < 1100; ++i) OP[i] = -5.0 + 9e-6 * static_cast<double>(i - 1000);
    cases.push_back({"drifting stretches", std::vector<int64_t>(1800, 1), OP, 1, run_marks(1800, {{1000, 1100}})});
  }
  {
    auto OP = ramp(1800);
    hold(OP, 100, 110, -5.0);
    hold(OP, 410, 420, -5.0);
    cases.push_back({"gap of 300 at the minimum", std::vector<int64_t>(1800, 1), OP, 1, run_marks(1800, {{100, 420}})});
  }
  {
    auto OP = ramp(1800);
    hold(OP, 100, 110, -5.0);
    hold(OP, 411, 421, -5.0);
    cases.push_back({"gap of 301 at the minimum", std::vector<int64_t>(1800, 1), OP, 1,
                     run_marks(1800, {{100, 110}, {411, 421}})});
  }
  {
    auto OP = ramp(1800);
    hold(OP, 100, 110, 1000.0);
    hold(OP, 150, 160, -5.0);
    cases.push_back({"maximum followed by minimum", std::vector<int64_t>(1800, 1), OP, 1,
                     run_marks(1800, {{100, 110}, {150, 160}})});
  }
  {
    // 3599 samples: windows [0, 1800) and [1799, 3599); the stretches lie in one
    // window each and are 20 samples apart.
    auto OP = ramp(3599);
    hold(OP, 1780, 1790, -5.0);
    hold(OP, 1810, 1820, -5.0);
    cases.push_back({"same level, no shared window", std::vector<int64_t>(3599, 1), OP, 1,
                     run_marks(3599, {{1780, 1790}, {1810, 1820}})});
  }
  {
    // Run A's maximum (30) lies inside run B's range: each run is judged
    // against its own extremes.
    std::vector<double> OP = ramp(1800, 10.0);
    hold(OP, 1798, 1800, 30.0);
    OP.push_back(0.0);
    const auto b = ramp(1800, 20.0);
    OP.insert(OP.end(), b.begin(), b.end());
    hold(OP, 2500, 2510, 30.0);
    cases.push_back({"two long runs split by one sample", segments<int64_t>({{1, 1800}, {0, 1}, {1, 1800}}), OP, 1,
                     concat({run_marks(1800, {{1798, 1800}}), {1}, run_marks(1800, {})})});
  }
  {
    // 10 s: W = 180, B = 120; a run of 500 has the windows [0, 180),
    // [160, 340) and [320, 500).
    auto bridged = ramp(500);
    hold(bridged, 10, 15, -5.0);
    hold(bridged, 135, 140, -5.0);
    cases.push_back({"10 s: gap of 120", std::vector<int64_t>(500, 1), bridged, 10, run_marks(500, {{10, 140}})});
    auto open = ramp(500);
    hold(open, 10, 15, -5.0);
    hold(open, 136, 141, -5.0);
    cases.push_back({"10 s: gap of 121", std::vector<int64_t>(500, 1), open, 10,
                     run_marks(500, {{10, 15}, {136, 141}})});
    auto late = ramp(500);
    hold(late, 330, 340, 1000.0);
    cases.push_back({"10 s: stretch in the last window", std::vector<int64_t>(500, 1), late, 10,
                     run_marks(500, {{330, 340}})});
    cases.push_back({"10 s: run of 179", framed(179), ramp(189), 10, std::vector<int64_t>(189, 1)});
    cases.push_back({"10 s: run of 180", framed(180), ramp(190), 10, framed_marks(run_marks(180, {}))});
  }
  // From 901 s on a window holds one sample: runs stay free even at a limit.
  cases.push_back({"1000 s: one-sample windows", {0, 1, 1, 1, 0, 1, 0}, std::vector<double>(7, 5.0), 1000,
                   {1, 100, 100, 100, 1, 1, 1}});
  return cases;
}

}  // namespace

TEST(Clampcheck, SaturationWindows) {
  for (const SatCase& c : saturation_cases()) {
    SCOPED_TRACE(c.name);
    const auto r = clampcheck_v2(c.OP, std::span<const int64_t>(c.MODE_EST), c.data_sampling_time);
    EXPECT_EQ(r.error_code, 0);
    EXPECT_EQ(r.warning, 0);
    EXPECT_EQ(r.OP_saturation_array, c.expected);
    const std::vector<double> as_float(c.MODE_EST.begin(), c.MODE_EST.end());
    EXPECT_EQ(clampcheck_v2(c.OP, std::span<const double>(as_float), c.data_sampling_time).OP_saturation_array,
              c.expected);
  }
}

TEST(Clampcheck, RefusesWhatItCannotWindow) {
  const std::vector<double> OP{1, 2, 3};
  const std::vector<int64_t> mode{1, 1, 1};
  EXPECT_THROW(clampcheck_v2(OP, std::span<const int64_t>(mode), 0), ValueError);
  EXPECT_THROW(clampcheck_v2(OP, std::span<const int64_t>(mode), 1801), ValueError);
  EXPECT_THROW(clampcheck_v2(OP, std::span<const int64_t>(mode).first(2)), ValueError);
}

namespace {

Dict mode_result(const std::vector<int64_t>& MODE_EST, Value rate) {
  return Dict{{"MODE_EST", Value(IntArray(MODE_EST))}, {"mode_est_auto_rate", std::move(rate)}};
}

std::vector<Value> both_forms(const std::vector<int64_t>& state) {
  return {Value(IntArray(state)), Value(FloatArray(state.begin(), state.end()))};
}

const std::vector<std::string> kKeys11{"work_flow_ctrl", "error_code", "warning", "OP_saturation_array",
                                        "OP_saturation_score", "OP_saturation_len", "task_msg_CN", "task_msg_EN"};

}  // namespace

TEST(Task11B, ScoreAndMessageThresholds) {
  // u manual samples (marked 1), then an automatic run whose last s samples
  // hold OP at its largest value (saturated, 1) after v free ones (100). A run
  // shorter than 1800 samples is marked 1 throughout.
  struct Case {
    std::size_t u, v, s;
    Value rate;
    int64_t score;
    bool message;
  };
  const Case cases[] = {
      {0, 1975, 500, Value(60), 80, false},  // mean exactly 80
      {0, 1975, 501, Value(60), 79, true},   // 79.2
      {0, 1841, 469, Value(60), 79, true},   // 79.9 truncates to 79
      {0, 1975, 501, Value(50), 79, false},  // rate exactly 50
      {0, 1975, 501, Value(51), 79, true},
      {0, 1975, 501, Value(50.5), 79, true},
      {0, 1800, 0, Value(100), 100, false},
      {1000, 1800, 2, Value(60), 64, true},  // two saturated samples inside the run suffice
      // Marked 1 only outside the long automatic run: the valve never sat at a
      // limit there, whatever the score.
      {501, 1975, 0, Value(60), 79, false},
      {751, 0, 0, Value(60), 1, false},      // no automatic run at all
      {1000, 1799, 0, Value(60), 1, false},  // automatic, but shorter than 1800
      {0, 1000, 500, Value(60), 1, false},   // held at a limit, but in a run shorter than 1800
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.u) + " + " + std::to_string(c.v) + " + " + std::to_string(c.s) + " at rate " +
                 py_repr(c.rate));
    const auto MODE_EST = segments<int64_t>({{0, c.u}, {1, c.v + c.s}});
    const std::size_t N = MODE_EST.size();
    auto OP = ramp(N);
    hold(OP, c.u + c.v, N, 1000.0);
    const bool long_run = c.v + c.s >= 1800;
    std::vector<int64_t> marks(N, 1);
    if (long_run)
      std::fill(marks.begin() + static_cast<std::ptrdiff_t>(c.u), marks.begin() + static_cast<std::ptrdiff_t>(c.u + c.v),
                100);
    const auto ones = static_cast<int64_t>(std::count(marks.begin(), marks.end(), 1));
    for (const Value& loop_state : both_forms(std::vector<int64_t>(N, 1))) {
      const TaskResult res = Task_11B_v2(OP, Value(mode_result(MODE_EST, c.rate)), loop_state);
      const Dict& r = res.task_return_dict;
      EXPECT_EQ(r.keys(), kKeys11);
      EXPECT_EQ(r.get("work_flow_ctrl"), Value(0));
      EXPECT_EQ(r.get("error_code"), Value(0));
      EXPECT_EQ(r.get("warning"), Value(0));
      EXPECT_EQ(r.get("OP_saturation_array"), Value(IntArray(marks)));
      EXPECT_EQ(r.get("OP_saturation_score"), Value(c.score));
      EXPECT_EQ(r.get("OP_saturation_len"), Value(ones));
      EXPECT_EQ(r.get("task_msg_CN"), Value(c.message ? "自控回路阀门饱和。" : ""));
      EXPECT_EQ(r.get("task_msg_EN"), Value(c.message ? "The control loop valve is saturated. " : ""));
      EXPECT_TRUE(res.loop_property_update.empty());
    }
  }
}

TEST(Task11B, LoadPeriods) {
  // An automatic run of 3000 samples cut by an unusable sample at 1000: the
  // first piece is too short, the second (1999) is assessed; a single usable
  // sample at the end is a load period of its own; unusable samples stay 0.
  const std::size_t N = 3010;
  const std::vector<int64_t> MODE_EST(N, 1);
  std::vector<int64_t> state(N, 1);
  state[1000] = 0;
  for (std::size_t i = 3000; i < N; ++i) state[i] = 0;
  state[3005] = 1;
  auto OP = ramp(N);
  hold(OP, 2500, 2510, 1000.0);  // the second piece's maximum

  std::vector<int64_t> expected(N, 0);
  std::fill(expected.begin(), expected.begin() + 1000, 1);
  std::fill(expected.begin() + 1001, expected.begin() + 3000, 100);
  std::fill(expected.begin() + 2500, expected.begin() + 2510, 1);
  expected[3005] = 1;
  int64_t ones = 1000 + 10 + 1, hundreds = 1999 - 10;

  for (const Value& loop_state : both_forms(state)) {
    const Dict r = Task_11B_v2(OP, Value(mode_result(MODE_EST, Value(100))), loop_state).task_return_dict;
    EXPECT_EQ(r.get("OP_saturation_array"), Value(IntArray(expected)));
    EXPECT_EQ(r.get("OP_saturation_len"), Value(ones));
    EXPECT_EQ(r.get("OP_saturation_score"), Value((ones + 100 * hundreds) / (ones + hundreds)));
  }
}

TEST(Task11B, Failures) {
  const std::vector<double> OP{1, 2, 3};
  const Value state(IntArray{1, 1, 1});
  try {
    Task_11B_v2(OP, Value(IntArray{1}), state);
    FAIL() << "a mode result that is not a dict must be refused";
  } catch (const TypeError& e) {
    EXPECT_NE(std::string(e.what()).find("task_return_dict_05"), std::string::npos);
  }
  EXPECT_THROW(Task_11B_v2(OP, Value(Dict{{"mode_est_auto_rate", 60}}), state), KeyError);
  EXPECT_THROW(Task_11B_v2(OP, Value(Dict{{"MODE_EST", Value(IntArray{1, 1, 1})}}), state), KeyError);
  EXPECT_THROW(Task_11B_v2(OP, Value(mode_result({1, 1, 1}, nullptr)), state), TypeError);
  // No load period leaves nothing to score.
  EXPECT_THROW(Task_11B_v2(OP, Value(mode_result({1, 1, 1}, Value(60))), Value(IntArray{0, 0, 0})), ValueError);
  EXPECT_THROW(Task_11B_v2(OP, Value(mode_result({1, 1}, Value(60))), state), ValueError);
}

TEST(Task11B, TakesTheModeTaskResultThroughTheDecorator) {
  // A loop in automatic throughout, OP at its largest value for its last 600
  // samples: 600 of 2400 usable samples saturated, mean 75.25.
  const std::size_t N = 2400;
  auto OP = ramp(N);
  hold(OP, 1800, N, 500.0);
  const std::vector<double> MODE(N, 2.0);
  const Value state(FloatArray(N, 1.0));

  Dict d1{{"MODE_EST", Value(IntArray{})}, {"mode_est_auto_rate", nullptr}, {"OP_saturation_array", Value(IntArray{})},
          {"OP_saturation_score", nullptr}, {"task_msg_CN", ""}};
  Dict d2;
  Dict d3{{"error_code_all", 0}, {"warning_code_all", 0}};
  const TaskResult r05 = autostate::Task_05_v3(OP, OP, OP, MODE, state, &d1, &d2, &d3);
  const TaskResult r11 = Task_11B_v2(OP, Value(r05.task_return_dict), state, &d1, &d2, &d3);

  EXPECT_EQ(d3.get("work_flow_ctrl"), Value(0));
  EXPECT_EQ(d3.get("error_code_all"), Value(0));
  EXPECT_TRUE(d2.empty());
  const Dict& r = r11.task_return_dict;
  EXPECT_EQ(r.keys(), (std::vector<std::string>(kKeys11.begin() + 3, kKeys11.end())));
  EXPECT_EQ(r.get("OP_saturation_score"), Value(75));
  EXPECT_EQ(r.get("OP_saturation_len"), Value(600));
  EXPECT_EQ(d1.get("OP_saturation_score"), Value(75));
  EXPECT_EQ(d1.get("task_msg_CN"), Value("自控回路阀门饱和。"));
  EXPECT_FALSE(d1.contains("OP_saturation_len"));
}
