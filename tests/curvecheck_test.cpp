/*
 * Checks curvecheck's nonlinear_ratio, two_sides_filter and Task_45 against reference numbers in
 * curvecheck.json and against hand-built signals. The local generators pattern, integer_walk,
 * sawtooth and triangle build series whose rises and falls differ by known amounts. run_task wraps
 * each Task_45 call in freshly seeded dictionaries, so a test can compare several runs. Reference
 * cases pick their generator by the prefix of the case name. Most comparisons are exact, so any
 * change to the order of the arithmetic shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/curvecheck.hpp"
#include "loopsense/internal/numeric/basic.hpp"

using namespace loopsense;
using curvecheck::nonlinear_ratio;
using curvecheck::Task_45;
using curvecheck::two_sides_filter;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each call reopens and parses the file, so tests never share a parsed document.
nlohmann::json fixture() {
  std::ifstream in(std::string(LOOPSENSE_TEST_DATA) + "/curvecheck.json");
  return nlohmann::json::parse(in);
}

// One period of 11 samples is a jump from 0 to 600 and then ten drops of 60 back to 0; ten periods
// give 110 samples.
std::vector<double> pattern() {
  const double one[] = {0, 600, 540, 480, 420, 360, 300, 240, 180, 120, 60};
  std::vector<double> out;
  for (int k = 0; k < 10; ++k) out.insert(out.end(), std::begin(one), std::end(one));
  return out;
}

std::vector<double> integer_walk() {
  std::vector<double> out;
  double sum = 0.0;
  for (int64_t k = 0; k < 5000; ++k) {
    // For k ≥ 0 the remainder lies in 0..100, so each step adds between -50 and 50; k*k*31 stays
    // near 7.7e8 at k = 4999, well inside int64_t.
    sum += static_cast<double>((k * k * 31 + k * 17) % 101 - 50);
    out.push_back(sum / 8.0 + 50.0);
  }
  return out;
}

std::vector<double> sawtooth() {
  // Each cycle rises over 400 samples and falls over 80, so the fall is steeper; twelve cycles of
  // 480 give 5760 samples, all offset by 20.
  const auto up = numeric::linspace(0, 100, 400);
  const auto down = numeric::linspace(100, 0, 80);
  std::vector<double> out;
  for (int k = 0; k < 12; ++k) {
    for (double v : up) out.push_back(v + 20.0);
    for (double v : down) out.push_back(v + 20.0);
  }
  return out;
}

// Kept samples rising by 1 up to peak and falling by q64 / 64 down to 0, each
// held for 60 source samples.
std::vector<double> triangle(int q64, int n = 600, double peak = 30) {
  const double q = q64 / 64.0;
  double v = 0.0;
  bool up = true;
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    // For triangle(97, 30, 5) the kept values are 0, 1, 2, 3, 4, 5, then 5 − 1.515625 and so on
    // down to v ≤ 0, each held for 60 samples; 30 kept values give 1800 samples.
    out.insert(out.end(), 60, v);
    if (up) {
      v += 1.0;
      up = v < peak;
    } else {
      v -= q;
      // Direction flips only once v has reached or passed zero, so the lowest kept value may be
      // negative.
      up = v <= 0;
    }
  }
  return out;
}

std::optional<double> opt(const nlohmann::json& j) {
  // A JSON null in the fixture means the reference had no mean for that direction.
  if (j.is_null()) return std::nullopt;
  return j.get<double>();
}

struct TaskRun {
  TaskResult result;
  Dict d1, d2, d3;
};

TaskRun run_task(const std::vector<double>& SP, const std::vector<double>& OP,
                 const std::vector<double>& PV, const Value& MODE, const Value& state = Value()) {
  TaskRun r;
  // The dictionaries are seeded so that a test can check afterwards which keys Task_45 filled and
  // which values it left alone.
  r.d1 = Dict{{"Loop_nonlinear_rate", Value()}, {"task_msg_CN", ""}, {"task_msg_EN", ""}};
  r.d3 = Dict{{"error_code_all", 3}, {"warning_code_all", 8}};
  // Task_45 receives pointers into r, so its writes land in the returned TaskRun.
  r.result = Task_45(SP, OP, PV, MODE, state, &r.d1, &r.d2, &r.d3);
  return r;
}

}  // namespace

// ---- nonlinear_ratio ---------------------------------------------------------

TEST(NonlinearRatio, MatchesTheReferenceComputation) {
  const auto data = fixture();
  const std::vector<double> slow_as{5, 1};
  for (const auto& c : data["ratios"]) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    const std::vector<double> xv = name.starts_with("pattern") ? pattern()
                                   : name.starts_with("walk")  ? integer_walk()
                                                               : sawtooth();
    const auto As = c["As"].get<std::vector<double>>();
    const auto r = nonlinear_ratio(xv, c["resample_rate"].get<int64_t>(), 0.1,
                                   c["Bs"].get<std::vector<double>>(), As);
    // Exact equality: the ratio must match the reference bit for bit, not within a tolerance.
    EXPECT_EQ(r.diff_ratio, c["diff_ratio"].get<double>());
    const auto up = opt(c["up_mean_minute"]);
    const auto down = opt(c["down_mean_minute"]);
    // Presence is asserted first, so a missing mean ends the case instead of dereferencing an
    // empty optional.
    ASSERT_EQ(r.up_mean_minute.has_value(), up.has_value());
    ASSERT_EQ(r.down_mean_minute.has_value(), down.has_value());
    if (up) {
      EXPECT_EQ(*r.up_mean_minute, *up);
    }
    if (down) {
      EXPECT_EQ(*r.down_mean_minute, *down);
    }
  }
}

TEST(NonlinearRatio, PatternOfOneJumpUpAndTenStepsDown) {
  const std::vector<double> slow_as{5, 1};
  const auto fast = nonlinear_ratio(pattern(), 1);
  // The slow run keeps the default Bs but swaps in As {5, 1}.
  const auto slow = nonlinear_ratio(pattern(), 1, 0.1, curvecheck::kDefaultBs, slow_as);
  EXPECT_NEAR(fast.diff_ratio, 2.72639, 5e-6);
  EXPECT_NEAR(slow.diff_ratio, 1.38688, 5e-6);
  EXPECT_GT(*fast.up_mean_minute, *fast.down_mean_minute);
  EXPECT_GT(*slow.up_mean_minute, *slow.down_mean_minute);
}

TEST(NonlinearRatio, SeriesWithoutBothDirectionsGiveNoRatio) {
  // At the default rate of 60, each ramp keeps 100 samples that only rise or only fall, which
  // gives one direction's mean and no ratio.
  std::vector<double> ramp(6000), fall(6000);
  for (int i = 0; i < 6000; ++i) {
    ramp[i] = i;
    fall[i] = -i;
  }
  std::vector<double> nan_kept = sawtooth(), nan_skipped = sawtooth();
  nan_kept[120] = kNaN;
  nan_skipped[121] = kNaN;
  struct Case {
    const char* name;
    std::vector<double> xv;
    bool up, down;
  } cases[] = {
      {"constant", std::vector<double>(500, 42.5), false, false},
      {"one kept sample", {3.0, 9.0}, false, false},
      {"two kept samples", std::vector<double>{1.0, 5.0, 7.0, 2.0, 8.0}, false, false},
      {"NaN among the kept samples", nan_kept, false, false},
      {"ramp", ramp, true, false},
      {"falling ramp", fall, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the five-sample case uses rate 3, which keeps indices 0 and 3; at 60 the two-sample
    // case keeps just index 0.
    const auto r = nonlinear_ratio(c.xv, c.name == std::string("two kept samples") ? 3 : 60);
    // When a direction is missing, diff_ratio is -1 rather than NaN.
    EXPECT_EQ(r.diff_ratio, -1.0);
    EXPECT_FALSE(r.has_ratio());
    EXPECT_EQ(r.up_mean_minute.has_value(), c.up);
    EXPECT_EQ(r.down_mean_minute.has_value(), c.down);
  }
  EXPECT_NEAR(*nonlinear_ratio(ramp).up_mean_minute, 60.0, 1.0);
  EXPECT_EQ(nonlinear_ratio(nan_skipped).diff_ratio, nonlinear_ratio(sawtooth()).diff_ratio);
}

TEST(NonlinearRatio, LastKeptSampleDoesNotMatterAndDirectionDoesNot) {
  auto xv = sawtooth();
  const auto base = nonlinear_ratio(xv);
  // For 5760 samples this is 5759 / 60 × 60 = 5700, the last multiple of 60; a huge value there
  // must leave the ratio unchanged.
  xv[(xv.size() - 1) / 60 * 60] = 1e6;
  EXPECT_EQ(nonlinear_ratio(xv).diff_ratio, base.diff_ratio);

  auto mirrored = sawtooth();
  // Negating the series swaps rises and falls, so the ratio stays the same and the up mean takes
  // the old down mean.
  for (double& v : mirrored) v = -v;
  const auto m = nonlinear_ratio(mirrored);
  EXPECT_EQ(m.diff_ratio, base.diff_ratio);
  EXPECT_EQ(*m.up_mean_minute, *base.down_mean_minute);
}

TEST(NonlinearRatio, BadArgumentsRaise) {
  const auto xv = sawtooth();
  EXPECT_THROW(nonlinear_ratio(std::vector<double>{}), IndexError);
  EXPECT_THROW(nonlinear_ratio(xv, 0), ValueError);
  EXPECT_THROW(nonlinear_ratio(xv, -60), ValueError);
  const std::vector<double> improper_bs{1, 2, 3};
  // A Bs of three coefficients paired with the default As is rejected.
  EXPECT_THROW(nonlinear_ratio(xv, 60, 0.1, improper_bs), ValueError);
}

// ---- two_sides_filter --------------------------------------------------------

TEST(TwoSidesFilter, MatchesTheReferenceAndKeepsConstantsExactly) {
  const auto f = fixture()["two_sides_filter"];
  const auto got = two_sides_filter(f["b"].get<std::vector<double>>(), f["a"].get<std::vector<double>>(),
                                    f["y"].get<std::vector<double>>());
  const auto want = f["out"].get<std::vector<double>>();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;

  // b sums to 0.5 and a sums to 0.5, so the steady-state gain is 0.5 / 0.5 = 1 and a constant
  // series must come back unchanged to the last bit.
  const std::vector<double> b{0.0, 0.5}, a{1.0, -0.5}, flat(7, 1234.5678);
  EXPECT_EQ(two_sides_filter(b, a, flat), flat);
  EXPECT_THROW(two_sides_filter(b, a, std::vector<double>{}), IndexError);
  // An a whose first coefficient is zero is rejected.
  EXPECT_THROW(two_sides_filter(b, std::vector<double>{0.0, 1.0}, flat), ValueError);
}

TEST(TwoSidesFilter, OtherFilterShapesMatchTheReference) {
  const auto data = fixture();
  for (const auto& c : data["other_filters"]) {
    // Each case is labelled with its coefficients as JSON text, so a failing shape is named.
    SCOPED_TRACE(c["b"].dump() + " / " + c["a"].dump());
    EXPECT_EQ(two_sides_filter(c["b"].get<std::vector<double>>(), c["a"].get<std::vector<double>>(),
                               c["y"].get<std::vector<double>>()),
              c["out"].get<std::vector<double>>());
  }
}

// ---- Task_45 -----------------------------------------------------------------

TEST(Task45, AnalysesTheLongestAutomaticStretchOfAtLeast1800Samples) {
  // Record: 600 manual samples, then the sawtooth (5760 samples) as OP.
  const auto saw = sawtooth();
  // N = 600 + 5760 = 6360.
  const std::size_t N = 600 + saw.size();
  std::vector<double> SP(N, 60.0), PV(N), OP(N, 0.0);
  for (std::size_t i = 0; i < saw.size(); ++i) OP[600 + i] = saw[i];
  // PV follows OP with gain -0.3 around the constant SP, which gives a nonzero control error.
  for (std::size_t i = 0; i < N; ++i) PV[i] = SP[i] - 0.3 * OP[i];
  const double expected = fixture()["task"]["rate"].get<double>();

  // Builds the same automatic runs over half-open [start, end) ranges as an IntArray of 0/1 and as
  // a FloatArray of 0/level, so both mode types can be compared.
  auto mode_with = [&](std::vector<std::pair<std::size_t, std::size_t>> runs, double level = 1.0) {
    IntArray m(N, 0);
    FloatArray f(N, 0.0);
    for (auto [s, e] : runs)
      for (std::size_t i = s; i < e; ++i) {
        m[i] = 1;
        f[i] = level;
      }
    return std::pair{Value(m), Value(f)};
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    bool analysed;
  } cases[] = {
      {"never automatic", {}, false},
      {"longest run 1799 samples", {{600, 2399}, {3000, 4000}}, false},
      {"run of exactly 1800 samples", {{600, 2400}}, true},
      {"whole sawtooth automatic", {{600, N}}, true},
      {"a longer run later wins", {{0, 1900}, {2000, N}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [mode_int, mode_float] = mode_with(c.runs);
    const auto r = run_task(SP, OP, PV, mode_int);
    const auto rf = run_task(SP, OP, PV, mode_float);
    // Integer and float mode series must give the same rate.
    EXPECT_EQ(r.d1.get("Loop_nonlinear_rate"), rf.d1.get("Loop_nonlinear_rate"));
    if (!c.analysed) {
      // 600..2399 is 1799 samples and the second run of 1000 is shorter, so no stretch reaches
      // 1800: the rate is -1 and no message is written.
      EXPECT_EQ(r.d1.get("Loop_nonlinear_rate"), Value(-1));
      EXPECT_EQ(r.d1.get("task_msg_EN"), Value(""));
    } else {
      EXPECT_TRUE(r.d1.get("Loop_nonlinear_rate").is_float());
    }
  }
  const auto [whole, whole_f] = mode_with({{600, N}});
  // The whole-sawtooth run must equal the fixture rate exactly.
  EXPECT_EQ(run_task(SP, OP, PV, whole).d1.get("Loop_nonlinear_rate"), Value(expected));
}

TEST(Task45, TiesGoToTheEarliestStretchAndModeToleranceIs1e5) {
  // Two automatic stretches of 1800 samples with different signals.
  const auto first = triangle(97, 30, 5);    // 1800 samples
  const auto second = triangle(128, 30, 5);  // 1800 samples
  // A gap of 100 samples with OP 0 and mode 0 separates the two stretches, so the second one spans
  // 1900..3699.
  std::vector<double> OP = first;
  OP.insert(OP.end(), 100, 0.0);
  OP.insert(OP.end(), second.begin(), second.end());
  const std::size_t N = OP.size();
  const std::vector<double> SP(N, 1.0), PV(N, 1.0);
  FloatArray mode(N, 0.0);
  // 9e-6 away from 1 is inside the 1e-5 tolerance, so both stretches count as automatic and tie in
  // length.
  for (std::size_t i = 0; i < 1800; ++i) mode[i] = 1.0 + 9e-6;
  for (std::size_t i = 1900; i < N; ++i) mode[i] = 1.0;

  const auto alone = [&](std::size_t start) {
    FloatArray m(N, 0.0);
    for (std::size_t i = start; i < start + 1800; ++i) m[i] = 1.0;
    return run_task(SP, OP, PV, Value(m)).d1.get("Loop_nonlinear_rate");
  };
  // The two stretches must give different rates, or the tie check could not tell which one was
  // picked.
  ASSERT_NE(alone(0), alone(1900));
  EXPECT_EQ(run_task(SP, OP, PV, Value(mode)).d1.get("Loop_nonlinear_rate"), alone(0));

  // 1.1e-5 away from 1 exceeds the tolerance, so only the second stretch stays automatic.
  for (std::size_t i = 0; i < 1800; ++i) mode[i] = 1.0 + 1.1e-5;
  EXPECT_EQ(run_task(SP, OP, PV, Value(mode)).d1.get("Loop_nonlinear_rate"), alone(1900));
}

TEST(Task45, MessagesAppearAboveARateOf1_5) {
  const auto data = fixture();
  struct Case {
    int q64;
    double rate;
    const char* R;
  } cases[] = {{96, 1.5, nullptr}, {97, 1.51, "1.51"}, {128, 2.0, "2.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q64);
    // The falling step is q64 / 64: 96 gives exactly 1.5, which is not above the threshold, so no
    // message; 97 and 128 give rates above it.
    const auto OP = triangle(c.q64);
    const std::size_t N = OP.size();
    // SP equals PV, so the control error is zero and only OP shapes the rate.
    const std::vector<double> SP(N, 50.0), PV(N, 50.0);
    const auto r = run_task(SP, OP, PV, Value(IntArray(N, 1)));
    const Value rate = r.d1.get("Loop_nonlinear_rate");
    ASSERT_TRUE(rate.is_float());
    EXPECT_EQ(rate.as_float(), c.rate);
    bool pinned = false;
    for (const auto& t : data["thresholds"])
      if (t["q64"] == c.q64) pinned = t["rate"].get<double>() == c.rate;
    EXPECT_TRUE(pinned);
    if (c.R) {
      EXPECT_EQ(r.d1.get("task_msg_CN").as_str(), std::string("回路强非线性。(nonlinear_rate=") + c.R + ") ");
      EXPECT_EQ(r.d1.get("task_msg_EN").as_str(),
                std::string("The loop behaves nonlinear. (nonlinear_rate=") + c.R + ") ");
    } else {
      EXPECT_EQ(r.d1.get("task_msg_CN"), Value(""));
      EXPECT_EQ(r.d1.get("task_msg_EN"), Value(""));
    }
  }
}

TEST(Task45, BooksNothingButItsThreeResultsAndIgnoresTheUsabilitySeries) {
  const auto OP = triangle(97);
  const std::size_t N = OP.size();
  const std::vector<double> SP(N, 50.0), PV(N, 50.0);
  const Value mode(IntArray(N, 1));
  IntArray unusable(N, 1);
  // Every third sample, starting at 0, is marked 0 in the state series.
  for (std::size_t i = 0; i < N; i += 3) unusable[i] = 0;

  const auto a = run_task(SP, OP, PV, mode, Value(IntArray(N, 1)));
  const auto b = run_task(SP, OP, PV, mode, Value(unusable));
  // The state series passed as the fifth argument does not change the rate.
  EXPECT_EQ(a.d1.get("Loop_nonlinear_rate"), b.d1.get("Loop_nonlinear_rate"));
  EXPECT_EQ(a.result.task_return_dict.keys(),
            (std::vector<std::string>{"Loop_nonlinear_rate", "task_msg_CN", "task_msg_EN"}));
  EXPECT_TRUE(a.result.loop_property_update.empty());
  EXPECT_TRUE(a.d2.empty());
  // The codes seeded by run_task come back unchanged, and work_flow_ctrl is added with 0.
  EXPECT_EQ(a.d3.get("error_code_all"), Value(3));
  EXPECT_EQ(a.d3.get("warning_code_all"), Value(8));
  EXPECT_EQ(a.d3.get("work_flow_ctrl"), Value(0));

  // A constant OP and no control error: all four ratios are missing.
  const auto flat = run_task(SP, std::vector<double>(N, 30.0), PV, mode);
  EXPECT_EQ(flat.d1.get("Loop_nonlinear_rate"), Value(-1));
}
