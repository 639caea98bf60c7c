// Velocity-form PID fit, joining across gaps, the PID estimator with its
// fall-back and the PID tuning task.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/gainfit_pid.hpp"
#include "test_support.hpp"

using namespace loopsense::gainfit;
using loopsense::Dict;
using loopsense::IntArray;
using loopsense::TaskResult;
using loopsense::Value;
using loopsense::utilities::Period;
using nlohmann::json;
using test_support::json_floats;
using test_support::noise;

namespace {

// NaN marks a gap in the joining cases and an unusable fit error in the block cases; infinity is
// used for the same two purposes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Parses gainfit_pid_cases.json from the LOOPSENSE_TEST_DATA directory once, on the first call,
// into a function-local static. Later calls return that same object, so every test sees one parse.
const json& cases() {
  static const json j = [] {
    std::ifstream in(std::string(LOOPSENSE_TEST_DATA) + "/gainfit_pid_cases.json");
    return json::parse(in);
  }();
  return j;
}

// A NaN in want requires a NaN in got. With tol 0 the values must match exactly. Otherwise the
// allowed difference is tol times max(1, |want|), so small values are compared absolutely. With
// tol 1e-9, want 0.001 allows 1e-9 and want 1000 allows 1e-6.
void expect_same_floats(const std::vector<double>& got, const std::vector<double>& want,
                        double tol = 0.0) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << i;
    } else if (tol == 0.0) {
      EXPECT_EQ(got[i], want[i]) << i;
    } else {
      EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << i;
    }
  }
}

// These gains drive velocity_output, and the fits are expected to recover them.
struct Gains {
  double KP, KI, KD;
};

// A loop record whose output follows the velocity-form controller exactly:
// dMV(k) = b0 e(k-d) + b1 e(k-d-1) + b2 e(k-d-2), MV(0) = 30.
std::vector<double> velocity_output(const std::vector<double>& e, Gains g, double TS, int delay) {
  // Example: KP 2, KI 0.5, KD 0.3, TS 1 give b0 2.8, b1 -2.6 and b2 0.3.
  const double b0 = g.KP + g.KI * TS + g.KD / TS, b1 = -g.KP - 2.0 * g.KD / TS, b2 = g.KD / TS;
  // Every entry starts at 30. Only mv[0] keeps that value; the loop overwrites the rest.
  std::vector<double> mv(e.size(), 30.0);
  // Errors before the record count as zero. This lets the first steps, and every step shifted by a
  // delay, use fewer than three real samples.
  const auto at = [&e](std::ptrdiff_t k) { return k < 0 ? 0.0 : e[static_cast<std::size_t>(k)]; };
  for (std::size_t k = 1; k < e.size(); ++k) {
    // j goes negative for the first delay samples when delay is 1, and then the step uses only
    // zeros.
    const auto j = static_cast<std::ptrdiff_t>(k) - delay;
    mv[k] = mv[k - 1] + b0 * at(j) + b1 * at(j - 1) + b2 * at(j - 2);
  }
  return mv;
}

// d[0] stays 0 because sample 0 has no predecessor. These increments are the dMV series that the
// fit functions take.
std::vector<double> increments(const std::vector<double>& mv) {
  std::vector<double> d(mv.size(), 0.0);
  for (std::size_t k = 1; k < mv.size(); ++k) d[k] = mv[k] - mv[k - 1];
  return d;
}

// Builds a fixed estimate in which only the fit error varies. Its param2 values land on rounding
// edges that BlockOfAnEstimate checks.
PidEstimate estimate_with_error(double pct) {
  PidEstimate d;
  d.param2 = {1.23456, 12.345, 0.125};
  d.MV_fit_error_pct = pct;
  d.MVsim_var = 4.0;
  d.MVsim_P_var = 1.0;
  d.MVsim_I_var = 2.0;
  d.MVsim_D_var = 0.0;
  return d;
}

}  // namespace

// ---- structure matrix and velocity-form fit ------------------------------------------------

TEST(PidMatrix, StructuresAndSampleTimes) {
  struct Case {
    double TS;
    const char* type;
    int64_t nb;
    std::vector<std::vector<double>> M;
  };
  // Rows of M are b0, b1 and b2; columns are KP, KI and KD for as many terms as the structure has.
  // At TS 0.5, KI is scaled by TS (0.5) and KD by 1/TS (2). The "P" matrix is the same at every
  // TS. nb is 3 for PID and 2 for PI and P.
  const Case table[] = {
      {1.0, "PID", 3, {{1, 1, 1}, {-1, 0, -2}, {0, 0, 1}}},
      {0.5, "PID", 3, {{1, 0.5, 2}, {-1, 0, -4}, {0, 0, 2}}},
      {2.0, "PI", 2, {{1, 2}, {-1, 0}}},
      {2.0, "P", 2, {{1}, {-1}}},
      {0.5, "P", 2, {{1}, {-1}}},
  };
  for (const Case& c : table) {
    const std::optional<PidMatrix> m = get_pid_matrix(c.TS, c.type);
    ASSERT_TRUE(m) << c.type;
    EXPECT_EQ(m->nb, c.nb);
    ASSERT_EQ(m->M.rows(), static_cast<int64_t>(c.M.size()));
    ASSERT_EQ(m->M.cols(), static_cast<int64_t>(c.M[0].size()));
    for (std::size_t i = 0; i < c.M.size(); ++i)
      for (std::size_t j = 0; j < c.M[i].size(); ++j) EXPECT_EQ(m->M(i, j), c.M[i][j]) << c.type;
  }
  // Structure names are case-sensitive, and PD is not offered. Both cases give an empty optional
  // rather than an exception.
  EXPECT_FALSE(get_pid_matrix(1.0, "pid"));
  EXPECT_FALSE(get_pid_matrix(1.0, "PD"));
  // With TS 0 the call throws even for an unknown name. The sample time is rejected before the
  // name is looked up.
  EXPECT_THROW(get_pid_matrix(0.0, "PID"), loopsense::ZeroDivisionError);
  EXPECT_THROW(get_pid_matrix(0.0, "pid"), loopsense::ZeroDivisionError);
  const std::vector<double> e = noise(50, 1), d = increments(velocity_output(e, {1, 0.1, 0}, 1, 0));
  // The underscored fit throws TypeError for an unknown structure instead of returning nothing.
  EXPECT_THROW(_estimate_PID_param(d, e, 1.0, std::nullopt, "pid"), loopsense::TypeError);
}

TEST(PidFit, RecoversNoiseFreeGainsOfEachForm) {
  const std::vector<double> e = noise(2000, 3);
  struct Case {
    const char* type;
    Gains g;
    double TS;
    std::array<double, 3> param2;
  };
  // param2 is KP, KP/KI and KD/KP, with 0 where a term is absent. For example 1.2/0.04 = 30 and
  // 0.6/1.2 = 0.5, and P keeps 0 rather than dividing by KI = 0.
  const Case table[] = {
      {"PID", {2.0, 0.5, 0.3}, 1.0, {2.0, 4.0, 0.15}},
      {"PID", {1.2, 0.04, 0.6}, 0.5, {1.2, 30.0, 0.5}},
      {"PI", {0.8, 0.02, 0.0}, 2.0, {0.8, 40.0, 0.0}},
      {"P", {1.7, 0.0, 0.0}, 1.0, {1.7, 0.0, 0.0}},
  };
  for (const Case& c : table) {
    // Each record is built with both delays, and the fit must pick the one used.
    for (int delay : {0, 1}) {
      const std::vector<double> d = increments(velocity_output(e, c.g, c.TS, delay));
      const PidFit fit = estimate_PID_param(d, e, c.TS, std::nullopt, c.type);
      EXPECT_EQ(fit.controller_delay, delay) << c.type;
      EXPECT_EQ(fit.pid_type, c.type);
      EXPECT_NEAR(fit.param1[0], c.g.KP, 1e-9) << c.type;
      EXPECT_NEAR(fit.param1[1], c.g.KI, 1e-9) << c.type;
      EXPECT_NEAR(fit.param1[2], c.g.KD, 1e-9) << c.type;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(fit.param2[i], c.param2[i], 1e-8) << c.type;
      // The first residual is a single sum, which is essentially zero for noise-free data.
      ASSERT_EQ(fit.estimate_res1.residuals.size(), 1u);
      EXPECT_LT(fit.estimate_res1.residuals[0], 1e-18);
    }
  }
  // "P" is a true least-squares fit of [[1], [-1]]: KP = (b0 - b1) / 2.
  const std::vector<double> d = increments(velocity_output(e, {1.0, 0.3, 0.0}, 1.0, 0));
  const PidFit p = _estimate_PID_param(d, e, 1.0, std::nullopt, "P", 0);
  EXPECT_NEAR(p.param1[0], (1.3 + 1.0) / 2.0, 1e-9);
  ASSERT_EQ(p.estimate_res2.residuals.size(), 1u);
  // Here b0 = 1.3 and b1 = -1.0. The fitted KP is 1.15, and the residual is (1.3 - 1.15)^2 + (-1.0
  // + 1.15)^2 = 0.045, that is 0.3^2 / 2.
  EXPECT_NEAR(p.estimate_res2.residuals[0], 0.3 * 0.3 / 2.0, 1e-9);
}

TEST(PidFit, DelayChoiceAndFitsWithoutResiduals) {
  const std::vector<double> e = noise(40, 5);
  // No movement at all: both residual sums are 0, and a tie keeps delay 1.
  const std::vector<double> still(40, 0.0);
  EXPECT_EQ(estimate_PID_param(still, e, 1.0, std::nullopt).controller_delay, 1);
  // Six samples: delay 0 has 4 rows for 3 coefficients, delay 1 only 3 rows
  // and so no residual sum: the fit with a residual is the one taken.
  const std::vector<double> e6(e.begin(), e.begin() + 6), d6 = noise(6, 6);
  const PidFit short_fit = estimate_PID_param(d6, e6, 1.0, std::nullopt);
  EXPECT_EQ(short_fit.controller_delay, 0);
  EXPECT_TRUE(_estimate_PID_param(d6, e6, 1.0, std::nullopt, "PID", 1).estimate_res1.residuals.empty());
  // A constant error determines no coefficients for either delay.
  const std::vector<double> flat(40, 2.0);
  const std::vector<double> moves = noise(40, 7);
  // With a constant error, delay 0 also leaves no residual sum.
  EXPECT_TRUE(_estimate_PID_param(moves, flat, 1.0, std::nullopt, "PID", 0).estimate_res1.residuals.empty());
  // The call must throw ValueError of kind NoValidPidFit. Reaching the next line fails the test,
  // and any other exception type escapes and fails it too.
  try {
    estimate_PID_param(moves, flat, 1.0, std::nullopt);
    ADD_FAILURE() << "a constant error was fitted";
  } catch (const loopsense::ValueError& err) {
    EXPECT_STREQ(err.kind(), "NoValidPidFit");
  }
}

// ---- joining across gaps --------------------------------------------------------------------

TEST(JoinNanArray, WorkedExamplesAndReference) {
  struct Case {
    std::vector<double> in;
    const char* method;
    std::vector<double> values;
    std::vector<int64_t> positions;
  };
  // With "unbias", each sample after a gap is shifted so that it continues from the last kept
  // value, and the offsets add up. In the third row, 5 and 6 shift by -4 to 1 and 2, then 10
  // shifts by a further -4 to 2. "normal" only drops the gaps. Positions keep the record indices.
  // Leading gaps need no shift.
  const Case table[] = {
      {{10, 12, kNaN, kNaN, 20, 21}, "unbias", {10, 12, 12, 13}, {0, 1, 4, 5}},
      {{10, 12, kNaN, kNaN, 20, 21}, "normal", {10, 12, 20, 21}, {0, 1, 4, 5}},
      {{1, kNaN, 5, 6, kNaN, 10}, "unbias", {1, 1, 2, 2}, {0, 2, 3, 5}},
      {{kNaN, kNaN, 3, 4}, "unbias", {3, 4}, {2, 3}},
      {{5, kNaN, kNaN}, "unbias", {5}, {0}},
      {{2, kNaN, 2.5, kNaN, kNaN, 1}, "unbias", {2, 2, 2}, {0, 2, 5}},
      {{}, "unbias", {}, {}},
      {{kNaN, kNaN}, "normal", {}, {}},
      {{1, 2, 3}, "normal", {1, 2, 3}, {0, 1, 2}},
      // Infinite samples are gaps: the offset after them stays finite.
      {{1, kInf, 4, 5, -kInf, kNaN, 9}, "unbias", {1, 1, 2, 2}, {0, 2, 3, 6}},
  };
  for (const Case& c : table) {
    const std::vector<double> before = c.in;
    const std::optional<JoinedSeries> j = join_nan_array(c.in, c.method);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->values, c.values);
    EXPECT_EQ(j->positions, c.positions);
  }
  // Method names are case-sensitive; an unknown name gives an empty optional.
  EXPECT_FALSE(join_nan_array(std::vector<double>{1.0}, "Unbias"));
  EXPECT_FALSE(join_nan_array(std::vector<double>{1.0}, "NORMAL"));

  // Recorded cases are compared with exact equality, where NaN matches NaN.
  for (const json& c : cases()["join"]) {
    const std::optional<JoinedSeries> j =
        join_nan_array(json_floats(c["in"]), c["method"].get<std::string>());
    ASSERT_TRUE(j);
    expect_same_floats(j->values, json_floats(c["values"]));
    EXPECT_EQ(j->positions, c["positions"].get<std::vector<int64_t>>());
  }
}

// ---- estimator ----------------------------------------------------------------------------

TEST(DmvSimIntegral, RunsRestartFromTheMeasurement) {
  const std::vector<double> mv{1, 2, 3, 4, 5, 6};
  // Row 2 starts from mv[1] (2 + 0.5 = 2.5), and row 3 continues that run (3.0). Row 5 does not
  // follow row 4, so it restarts from mv[4] (5 + 1 = 6).
  expect_same_floats(_dMVsim_Integral(mv, std::vector<int64_t>{2, 3, 5}, std::vector<double>{0.5, 0.5, 1.0}),
                     {kNaN, kNaN, 2.5, 3.0, kNaN, 6.0});
  // A repeated row keeps its first result, 3.0, and the second increment does not change it.
  expect_same_floats(_dMVsim_Integral(mv, std::vector<int64_t>{2, 2}, std::vector<double>{1, 7}),
                     {kNaN, kNaN, 3.0, kNaN, kNaN, kNaN});
  // Rows outside the record are never used; more increments than rows are fine.
  expect_same_floats(_dMVsim_Integral(mv, std::vector<int64_t>{9, 1, -3}, std::vector<double>{5, 1, 5, 0}),
                     {kNaN, 2.0, kNaN, kNaN, kNaN, kNaN});
  // Row 0 has no earlier measurement to start from, so the call throws ValueError. Fewer
  // increments than rows throws IndexError.
  EXPECT_THROW(_dMVsim_Integral(mv, std::vector<int64_t>{0}, std::vector<double>{1}), loopsense::ValueError);
  EXPECT_THROW(_dMVsim_Integral(mv, std::vector<int64_t>{1, 2}, std::vector<double>{1}),
               loopsense::IndexError);
}

TEST(PidEstimator, MatchesReference) {
  for (const json& c : cases()["estimator"]) {
    const std::vector<double> ev = json_floats(c["ev"]), mv = json_floats(c["mv"]);
    std::vector<Period> periods;
    // Each period is read as three integers from the recorded case. In MaskOfThePeriods the third
    // equals end minus start.
    for (const json& p : c["periods"]) periods.push_back({p[0], p[1], p[2]});
    const PidEstimate d = PID_estimator(ev, mv, c["TS"].get<double>(), periods);
    EXPECT_EQ(d.pid_type, c["pid_type"].get<std::string>());
    EXPECT_EQ(d.controller_delay, c["controller_delay"].get<int64_t>());
    expect_same_floats(std::vector<double>(d.param1.begin(), d.param1.end()), json_floats(c["param1"]), 1e-9);
    expect_same_floats(std::vector<double>(d.param2.begin(), d.param2.end()), json_floats(c["param2"]), 1e-8);
    EXPECT_NEAR(d.MVsim_var, c["MVsim_var"].get<double>(), 1e-9 * c["MVsim_var"].get<double>());
    EXPECT_NEAR(d.MV_fit_error_pct, c["MV_fit_error_pct"].get<double>(), 1e-7);
    EXPECT_NEAR(d.MVsim_P_var, c["MVsim_P_var"].get<double>(), 1e-8 * c["MVsim_P_var"].get<double>());
    EXPECT_NEAR(d.MVsim_I_var, c["MVsim_I_var"].get<double>(), 1e-8 * c["MVsim_I_var"].get<double>());
    EXPECT_NEAR(d.MVsim_D_var, c["MVsim_D_var"].get<double>(), 1e-12);
    expect_same_floats(d.MVsim, json_floats(c["MVsim"]), 1e-9);
    // sliceArr is allocated only when periods are given.
    EXPECT_EQ(d.sliceArr != nullptr, !periods.empty());
  }
}

TEST(PidEstimator, MaskOfThePeriods) {
  const std::vector<double> e = noise(50, 8), mv = velocity_output(e, {1.0, 0.2, 0.0}, 1.0, 0);
  // The mask is 1.0 inside each half-open period [start, end) and 0.0 elsewhere.
  const PidEstimate d = PID_estimator(e, mv, 1.0, {{0, 10, 10}, {20, 30, 10}, {35, 40, 5}});
  ASSERT_NE(d.sliceArr, nullptr);
  for (std::size_t k = 0; k < 50; ++k) {
    const bool in = k < 10 || (k >= 20 && k < 30) || (k >= 35 && k < 40);
    EXPECT_EQ((*d.sliceArr)[k], in ? 1.0 : 0.0) << k;
  }
  EXPECT_EQ(PID_estimator(e, mv).sliceArr, nullptr);
  // An empty record throws IndexError, and records of unequal length throw ValueError.
  EXPECT_THROW(PID_estimator({}, {}), loopsense::IndexError);
  EXPECT_THROW(PID_estimator(std::vector<double>(5, 1.0), std::vector<double>(4, 1.0)),
               loopsense::ValueError);
}

TEST(PidEstimator, FallsBackFromPidToPiToP) {
  const std::vector<double> e = noise(1500, 9);
  struct Case {
    Gains g;
    const char* type;
  };
  const Case table[] = {
      {{2.0, 0.5, 0.3}, "PID"},   // TI, TD >= 0: kept
      {{2.0, 0.5, -0.3}, "PI"},   // TD < 0, the PI fit has TI >= 0
      {{2.0, -0.5, 0.3}, "P"},    // TI < 0 for PID and PI
  };
  for (const Case& c : table) {
    const std::vector<double> mv = velocity_output(e, c.g, 1.0, 0);
    // Only the period [100, 1400) is fitted.
    const PidEstimate d = PID_estimator(e, mv, 1.0, {{100, 1400, 1300}});
    EXPECT_EQ(d.pid_type, c.type);
    if (d.pid_type != "PID") {
      // No derivative term: each run of estimated samples holds the
      // measurement of the sample before it.
      for (std::size_t k = 1; k < mv.size(); ++k) {
        if (std::isnan(d.MVsim_D[k])) continue;
        // A run restarts from the measurement before its first estimated sample. Without a
        // derivative term, every sample in the run keeps that start value.
        const double start = std::isnan(d.MVsim_D[k - 1]) ? mv[k - 1] : d.MVsim_D[k - 1];
        EXPECT_EQ(d.MVsim_D[k], start) << k;
      }
      EXPECT_NEAR(d.MVsim_D_var, 0.0, 1e-20);
      EXPECT_EQ(d.param2[2], 0.0);
    }
    if (d.pid_type == "P") {
      EXPECT_EQ(d.param1[1], 0.0);
      EXPECT_NEAR(d.MVsim_I_var, 0.0, 1e-20);
    }
  }
  // A noise-free PID loop is reproduced exactly.
  const PidEstimate exact = PID_estimator(e, velocity_output(e, {2.0, 0.5, 0.3}, 1.0, 0));
  EXPECT_LT(exact.MV_fit_error_pct, 1e-12);
}

// ---- tuning task ------------------------------------------------------------------------

TEST(PidTuningTask, BlockOfAnEstimate) {
  struct Case {
    double pct;
    const char* text;  // nullptr: empty block
  };
  // 9.996 is shown as 10.00% yet accepted, while 10.0 is rejected. The limit is therefore a strict
  // bound on the unrounded error, and NaN and infinity both give an empty block.
  const Case table[] = {
      {2.5, "Estimated PID (ERR: 2.50%)"},
      {9.996, "Estimated PID (ERR: 10.00%)"},
      {0.0, "Estimated PID (ERR: 0.00%)"},
      {10.0, nullptr},
      {kNaN, nullptr},
      {kInf, nullptr},
  };
  for (const Case& c : table) {
    const Dict b = gainfit_block(estimate_with_error(c.pct));
    if (c.text == nullptr) {
      EXPECT_EQ(b.size(), 0u) << c.pct;
      continue;
    }
    EXPECT_EQ(b.keys(), (std::vector<std::string>{"P", "I", "D", "DCSType", "MVsim_var", "MVsim_P_var",
                                                  "MVsim_I_var", "MVsim_D_var"}));
    EXPECT_EQ(b.get("DCSType").as_str(), c.text);
    EXPECT_EQ(b.get("P").as_float(), 1.235);
    // 12.345 * 100 and 0.125 * 100 are exact halves: to the even neighbour.
    EXPECT_EQ(b.get("I").as_float(), 12.34);
    EXPECT_EQ(b.get("D").as_float(), 0.12);
    EXPECT_EQ(b.get("MVsim_I_var").as_float(), 2.0);
  }
}

TEST(PidTuningTask, FreeRunsAndBookkeeping) {
  constexpr std::size_t n = 2000;
  const std::vector<double> e = noise(n, 10);
  const std::vector<double> op = velocity_output(e, {1.5, 0.1, 0.0}, 1.0, 0);
  std::vector<double> sp(n, 50.0), pv(n);
  // pv = sp - e, so SP minus PV reproduces e exactly for the fit.
  for (std::size_t k = 0; k < n; ++k) pv[k] = sp[k] - e[k];

  // OP_saturation_array with one free run [start, start + length) of value v.
  const auto saturation = [](int64_t start, int64_t length, double v) {
    std::vector<double> f(n, 0.0);
    for (int64_t k = start; k < start + length; ++k) f[k] = v;
    return Value(loopsense::FloatArray(f));
  };
  struct Case {
    int64_t length;
    double value;
    bool estimated;
  };
  // A run of 599 samples is too short and 600 is enough. Values 5e-06 off 100 still count as free,
  // while 1e-04 off or 99 do not.
  const Case table[] = {
      {599, 100.0, false}, {600, 100.0, true},       {700, 100.0 + 5e-06, true},
      {700, 100.0 - 5e-06, true}, {700, 100.0 + 1e-04, false}, {700, 99.0, false},
  };
  for (const Case& c : table) {
    const TaskResult r = Task_43(sp, op, pv, Value(), saturation(300, c.length, c.value));
    const Dict& block = r.task_return_dict.get("gainfit").dict();
    EXPECT_EQ(block.size() != 0, c.estimated) << c.length << " " << c.value;
    if (c.estimated) {
      EXPECT_NEAR(block.get("P").as_float(), 1.5, 1e-9);
      EXPECT_NEAR(block.get("I").as_float(), 15.0, 1e-9);
      EXPECT_EQ(block.get("DCSType").as_str(), "Estimated PID (ERR: 0.00%)");
    }
    // The task never writes loop properties in these cases.
    EXPECT_EQ(r.loop_property_update.size(), 0u);
  }

  // Two free runs are both handed to the estimator, in the order of their starts.
  std::vector<int64_t> two(n, 0);
  for (std::size_t k = 100; k < 800; ++k) two[k] = 100;
  for (std::size_t k = 1000; k < 1650; ++k) two[k] = 100;
  // A direct estimator call with the same two periods gives the MVsim_var that the task's block
  // must carry.
  const PidEstimate both = PID_estimator(e, op, 1.0, {{100, 800, 700}, {1000, 1650, 650}});
  Dict d1, d2, d3;
  d1.set("gainfit", Value());
  d3.set("error_code_all", 0);
  d3.set("warning_code_all", 0);
  // When d1 holds a gainfit key, the block is written into it. d3 receives the work-flow code, and
  // d2 stays untouched.
  const TaskResult booked = Task_43(sp, op, pv, Value(), Value(IntArray(two)), &d1, &d2, &d3);
  EXPECT_EQ(booked.task_return_dict.keys(), std::vector<std::string>{"gainfit"});
  const Dict& block = d1.get("gainfit").dict();
  EXPECT_NEAR(block.get("MVsim_var").as_float(), both.MVsim_var, 1e-12);
  EXPECT_EQ(d3.get("work_flow_ctrl").as_int(), 0);
  EXPECT_EQ(d3.get("error_code_all").as_int(), 0);
  EXPECT_EQ(d2.size(), 0u);
  // Without a gainfit key the result dictionary is left as it was.
  Dict bare;
  Task_43(sp, op, pv, Value(), Value(IntArray(two)), &bare, &d2, &d3);
  EXPECT_FALSE(bare.contains("gainfit"));
}

TEST(PidTuningTask, SettledLoopAndFallBackToP) {
  const std::size_t n = 1000;
  const Value free_all(IntArray(n, 100));
  // The error never moves over the free run: nothing to fit, no failure.
  const std::vector<double> sp(n, 50.0), pv(n, 49.0), op = noise(n, 11);
  const TaskResult settled = Task_43(sp, op, pv, Value(), free_all);
  EXPECT_EQ(settled.task_return_dict.get("gainfit").dict().size(), 0u);

  const std::vector<double> e = noise(n, 12);
  // A negative KI makes the PID and PI fits fail, so the estimator falls back to P.
  const std::vector<double> op_p = velocity_output(e, {2.0, -0.5, 0.3}, 1.0, 0);
  std::vector<double> pv_p(n);
  for (std::size_t k = 0; k < n; ++k) pv_p[k] = sp[k] - e[k];
  PidEstimate d = PID_estimator(e, op_p, 1.0, {{0, static_cast<int64_t>(n), static_cast<int64_t>(n)}});
  ASSERT_EQ(d.pid_type, "P");
  // The error is set under 10% so that gainfit_block does not reject the estimate.
  d.MV_fit_error_pct = 1.0;
  const Dict block = gainfit_block(d);
  EXPECT_EQ(block.get("I").as_float(), 0.0);
  EXPECT_EQ(block.get("D").as_float(), 0.0);
  // SP and PV that cannot be subtracted fail only once there is a free run.
  const std::vector<double> short_pv(n - 1, 49.0);
  // An all-zero saturation array has no free run. The mismatched PV length is then never used, so
  // no exception is thrown.
  EXPECT_NO_THROW(Task_43(sp, op, short_pv, Value(), Value(IntArray(n, 0))));
  EXPECT_THROW(Task_43(sp, op, short_pv, Value(), free_all), loopsense::ValueError);
}
