/*
 * Tests the root-cause display in two parts. local_linear_kernel_regression is checked against a
 * fixture and hand-made cases, then Loop_rootcause is run on records built from integers. diagnose
 * runs the analysis with prepared d1 and d3, and Display keeps all three dictionaries so each test
 * can read d1's arrays. The tests check decimation and spectrum sizes, the fixed stiction sketch,
 * which bookkeeping entries change, and which outputs depend on the single random draw per call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/numeric/random.hpp"
#include "loopsense/rootcause.hpp"

using namespace loopsense;
using rootcause::local_linear_kernel_regression;
using rootcause::Loop_rootcause;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads and parses the fixture anew on each call.
nlohmann::json fixture() {
  std::ifstream in(std::string(LOOPSENSE_TEST_DATA) + "/rootcause.json");
  return nlohmann::json::parse(in);
}

// A scattered OP and a PV that follows it, rebuilt exactly from integers.
void record(int64_t n, std::vector<double>& OP, std::vector<double>& PV) {
  OP.resize(n);
  PV.resize(n);
  for (int64_t i = 0; i < n; ++i) {
    // OP runs over 30 to 54.875 in steps of 1/8, and PV adds a multiple of 1/16 to half of OP, so
    // every value is exact in binary. At i = 3, OP is 30 + 111/8 = 43.875 and PV is 21.9375 +
    // 15/16 = 22.875.
    OP[i] = 30.0 + static_cast<double>((i * 37) % 200) / 8.0;
    PV[i] = 0.5 * OP[i] + static_cast<double>((i * i * 13) % 17) / 16.0;
  }
}

// The order matters, because the task's returned keys are compared against this list.
const std::vector<std::string> kDiagnosisKeys = {
    "Diagnosis_freqs",       "Diagnosis_PVfft",
    "Diagnosis_OPfft",       "Diagnosis_Scatter_OP",
    "Diagnosis_Scatter_PV",  "Diagnosis_Scatter_PrdLine_OP",
    "Diagnosis_Scatter_PrdLine_PV", "Diagnosis_Msg_Str_1",
    "Diagnosis_Msg_Str_2",   "Diagnosis_Valve_Stiction_x",
    "Diagnosis_Valve_Stiction_y"};

struct Display {
  TaskResult result;
  Dict d1, d2, d3;
  // The returned reference stays valid only while the Display lives.
  const FloatArray& array(const char* key) const { return d1.get(key).float_array(); }
};

Display diagnose(const std::vector<double>& OP, const std::vector<double>& PV, const Value& state = Value(2),
             bool with_keys = true) {
  Display r;
  // d1 gets empty diagnosis slots unless with_keys is false, plus a Loop_nonlinear_rate of 1.7,
  // and d3 gets nonzero codes, so tests can tell which entries the task touches. SP is all ones,
  // and every sample is marked usable.
  if (with_keys)
    for (const auto& k : kDiagnosisKeys) r.d1.set(k, Value());
  r.d1.set("Loop_nonlinear_rate", 1.7);
  r.d3 = Dict{{"error_code_all", 2}, {"warning_code_all", 5}, {"work_flow_ctrl", 7}};
  const std::vector<double> SP(PV.size(), 1.0);
  r.result = Loop_rootcause(SP, OP, PV, Value(IntArray(PV.size(), 1)), state, &r.d1, &r.d2, &r.d3);
  return r;
}

// The tolerance is relative above magnitude 1 and absolute below it; tol 0 demands equal values.
void expect_close(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::abs(want[i]))) << "at " << i;
}

}  // namespace

// ---- local_linear_kernel_regression ------------------------------------------

TEST(KernelRegression, MatchesTheReferenceComputation) {
  const auto k = fixture()["kernel"];
  const auto got = local_linear_kernel_regression(
      k["x_train"].get<std::vector<double>>(), k["y_train"].get<std::vector<double>>(),
      k["x_eval"].get<std::vector<double>>(), k["bandwidth"].get<double>());
  expect_close(got, k["y_pred"].get<std::vector<double>>(), 1e-12);
}

TEST(KernelRegression, Cases) {
  using V = std::vector<double>;
  const V x{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, line{3, 5, 7, 9, 11, 13, 15, 17, 19, 21};
  const V y{2, 3.5, 1, 4, 0.5, 6, 2.5, 3, 7.5, 1.5};
  // This is the mean of y, 31.5 / 10.
  const double y_mean = 3.15;
  V y_nan = y;
  y_nan[4] = kNaN;
  // A line y = 2x + 3 is reproduced exactly, even outside the data: x = 10.5 gives 24. Far points,
  // identical inputs, and points that zero bandwidth leaves without weight fall back to the plain
  // mean. Zero bandwidth at an input and an empty training set give NaN.
  struct Case {
    const char* name;
    V x_train, y_train, x_eval;
    double bandwidth;
    V want;  // NaN entries expect NaN
  } cases[] = {
      {"a line is reproduced, between and beyond the inputs", x, line, {-1.5, 0, 2.5, 4.75, 9, 10.5}, 1.5,
       {0, 3, 8, 12.5, 21, 24}},
      {"far point gets the plain mean", x, y, {-200, 500}, 1.0, {y_mean, y_mean}},
      {"all-equal inputs give the plain mean", V(10, 4.0), y, {4.0, 4.5}, 2.0, {y_mean, y_mean}},
      {"empty evaluation set", x, y, {}, 1.0, {}},
      {"NaN in y poisons every point", x, y_nan, {1.0, 5.0, 300.0}, 1.0, {kNaN, kNaN, kNaN}},
      {"zero bandwidth: NaN at inputs, mean elsewhere", x, y, {3.0, 3.5}, 0.0, {kNaN, y_mean}},
      {"empty training set", {}, {}, {1.0, 2.0}, 1.0, {kNaN, kNaN}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const V got = local_linear_kernel_regression(c.x_train, c.y_train, c.x_eval, c.bandwidth);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(c.want[i]))
        EXPECT_TRUE(std::isnan(got[i])) << i;
      else
        EXPECT_NEAR(got[i], c.want[i], 1e-9) << i;
    }
  }
}

// x has three entries and y two. At 1.0 the weights reach the mismatch and ValueError is thrown,
// while at 1e6 the result is the plain mean 1.5 of y {1, 2}.
TEST(KernelRegression, MismatchedPairsFailOnlyWhereWeightsCount) {
  const std::vector<double> x{0, 1, 2}, y{1, 2};
  EXPECT_THROW(local_linear_kernel_regression(x, y, std::vector<double>{1.0}, 1.0), ValueError);
  const auto far = local_linear_kernel_regression(x, y, std::vector<double>{1e6}, 1.0);
  EXPECT_EQ(far[0], 1.5);
}

// ---- Loop_rootcause ----------------------------------------------------------

TEST(LoopRootcause, MatchesTheReferenceDisplayForASeededDraw) {
  const auto data = fixture();
  const auto g = data["diagnosis"];
  std::vector<double> OP, PV;
  record(g["n"].get<int64_t>(), OP, PV);
  // Seeding before the call fixes the draw the message depends on, so the message matches the
  // fixture.
  numeric::random_seed(data["seed"].get<int64_t>());
  const Display r = diagnose(OP, PV);

  EXPECT_EQ(r.array("Diagnosis_freqs"), g["freqs"].get<std::vector<double>>());
  expect_close(r.array("Diagnosis_PVfft"), g["PVfft"].get<std::vector<double>>(), 1e-12);
  expect_close(r.array("Diagnosis_OPfft"), g["OPfft"].get<std::vector<double>>(), 1e-12);
  expect_close(r.array("Diagnosis_Scatter_PrdLine_OP"), g["line_x"].get<std::vector<double>>(), 0.0);
  expect_close(r.array("Diagnosis_Scatter_PrdLine_PV"), g["line_y"].get<std::vector<double>>(), 1e-12);
  EXPECT_EQ(r.array("Diagnosis_Scatter_OP").size(), g["L"].get<std::size_t>());
  EXPECT_EQ(r.d1.get("Diagnosis_Msg_Str_1").as_str(), g["message"].get<std::string>());
  EXPECT_EQ(r.d1.get("Diagnosis_Msg_Str_2").as_str(), "Beautiful is better than ugly.");
}

// The rows agree with a step of floor(N / 400), kept between 1 and 60, and L = ceil(N / step):
// 1199 gives step 2 and L 600, while 100000 gives step 60 and L 1667. Spectra have floor(L / 2) +
// 1 bins, except the 2000-sample row, which has 501 ending at 0.25.
TEST(LoopRootcause, DecimationAndSpectrumSizes) {
  struct Case {
    int64_t N, step, L, n_freqs;
  } cases[] = {
      {799, 1, 799, 400},     {800, 2, 400, 201},     {1199, 2, 600, 301},     {23999, 59, 407, 204},
      {24000, 60, 400, 201},  {100000, 60, 1667, 834}, {120000, 60, 2000, 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.N);
    std::vector<double> OP, PV;
    record(c.N, OP, PV);
    const Display r = diagnose(OP, PV);
    const auto& scatter_op = r.array("Diagnosis_Scatter_OP");
    ASSERT_EQ(static_cast<int64_t>(scatter_op.size()), c.L);
    // Decimation keeps every step-th sample starting at index 0, so entry 1 is OP[step] and the
    // last is PV[(L - 1) * step].
    EXPECT_EQ(scatter_op[1], OP[c.step]);
    EXPECT_EQ(r.array("Diagnosis_Scatter_PV").back(), PV[(c.L - 1) * c.step]);
    const auto& freqs = r.array("Diagnosis_freqs");
    ASSERT_EQ(static_cast<int64_t>(freqs.size()), c.n_freqs);
    EXPECT_EQ(static_cast<int64_t>(r.array("Diagnosis_PVfft").size()), c.n_freqs);
    EXPECT_EQ(static_cast<int64_t>(r.array("Diagnosis_OPfft").size()), c.n_freqs);
    EXPECT_EQ(r.array("Diagnosis_Scatter_PrdLine_OP").size(), 200u);
    EXPECT_EQ(r.array("Diagnosis_Scatter_PrdLine_PV").size(), 200u);
    if (c.N == 100000) {
      // Bins are spaced 1 / L apart.
      EXPECT_EQ(freqs[833], 833 * (1.0 / 1667));
    }
    if (c.N == 120000) {
      EXPECT_EQ(freqs.back(), 0.25);
    }
  }
}

TEST(LoopRootcause, SketchAndBookkeepingAreFixed) {
  std::vector<double> OP, PV;
  record(3000, OP, PV);
  const Display r = diagnose(OP, PV);
  const auto& x = r.array("Diagnosis_Valve_Stiction_x");
  const auto& y = r.array("Diagnosis_Valve_Stiction_y");
  // The stiction sketch is 80 points with fixed corners, whatever the data.
  ASSERT_EQ(x.size(), 80u);
  ASSERT_EQ(y.size(), 80u);
  const std::pair<int, std::pair<double, double>> corners[] = {
      {0, {-10, -1}}, {79, {-10, -1}}, {19, {10, -1}}, {20, {10, -1}},
      {39, {20, 1}},  {40, {20, 1}},   {59, {5, 1}},   {60, {5, 1}}};
  for (const auto& [i, p] : corners) {
    EXPECT_EQ(x[i], p.first) << i;
    EXPECT_EQ(y[i], p.second) << i;
  }
  EXPECT_EQ(r.result.task_return_dict.keys(), kDiagnosisKeys);
  EXPECT_TRUE(r.result.loop_property_update.empty());
  EXPECT_TRUE(r.d2.empty());
  // d3's codes are left as given while work_flow_ctrl is reset to 0, and Loop_nonlinear_rate in d1
  // is untouched.
  EXPECT_EQ(r.d3.get("error_code_all"), Value(2));
  EXPECT_EQ(r.d3.get("warning_code_all"), Value(5));
  EXPECT_EQ(r.d3.get("work_flow_ctrl"), Value(0));
  EXPECT_EQ(r.d1.get("Loop_nonlinear_rate"), Value(1.7));

  // Without prepared slots, the task adds nothing to d1.
  const Display bare = diagnose(OP, PV, Value(2), false);
  EXPECT_EQ(bare.d1.keys(), std::vector<std::string>{"Loop_nonlinear_rate"});
}

TEST(LoopRootcause, OneDrawPerCallAndOnlyTheDeadBandDependsOnIt) {
  std::vector<double> OP, PV;
  record(5000, OP, PV);
  // Seeding 7 before a and again before a2 makes a and a2 share the first draw, and b and b2 the
  // second. The states 2, 2.7, 0 and true all give equal outputs for the same draw.
  numeric::random_seed(7);
  const Display a = diagnose(OP, PV, Value(2));
  const Display b = diagnose(OP, PV, Value(2.7));  // a float state is accepted
  numeric::random_seed(7);
  const Display a2 = diagnose(OP, PV, Value(0));
  const Display b2 = diagnose(OP, PV, Value(true));
  for (const auto& k : kDiagnosisKeys) {
    EXPECT_EQ(a.d1.get(k), a2.d1.get(k)) << k;
    EXPECT_EQ(b.d1.get(k), b2.d1.get(k)) << k;
    // Only Diagnosis_Msg_Str_1 may differ between the two draws.
    if (k != "Diagnosis_Msg_Str_1") {
      EXPECT_EQ(a.d1.get(k), b.d1.get(k)) << k;
    }
  }
  EXPECT_NE(a.d1.get("Diagnosis_Msg_Str_1"), b.d1.get("Diagnosis_Msg_Str_1"));
  EXPECT_THROW(diagnose(OP, PV, Value("auto")), TypeError);
}

TEST(LoopRootcause, ConstantOpGivesANaNCurveAndNoDeadBand) {
  // With a constant OP, the prediction curve is all NaN, and the message quotes the range 42.0 -
  // 42.0 with 0.0.
  std::vector<double> OP(1000, 42.0), PV;
  std::vector<double> dummy;
  record(1000, dummy, PV);
  const Display r = diagnose(OP, PV);
  for (double v : r.array("Diagnosis_Scatter_PrdLine_PV")) EXPECT_TRUE(std::isnan(v));
  const std::string msg = r.d1.get("Diagnosis_Msg_Str_1").as_str();
  EXPECT_TRUE(msg.starts_with("功能测试中。当前阀门运行区间(42.0 - 42.0)存在死区0.0, (占比")) << msg;
  EXPECT_TRUE(msg.ends_with("%)。")) << msg;
}
