// High-order controller identification, reduction to PID, standard-form PID
// simulation and the single-series typical frequency.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/gainfit_controller.hpp"
#include "test_support.hpp"

using namespace loopsense::gainfit;
using loopsense::Dict;
using nlohmann::json;
using test_support::json_floats;
using test_support::noise;

namespace {

// Parses the reference cases once, on first call, into a function-local static; every later call
// returns that same object, so all tests share one parse of the file under LOOPSENSE_TEST_DATA.
const json& cases() {
  static const json j = [] {
    std::ifstream in(std::string(LOOPSENSE_TEST_DATA) + "/gainfit_pid_cases.json");
    return json::parse(in);
  }();
  return j;
}

// The tolerance is relative for entries with magnitude above 1 and absolute below it: with tol
// 1e-12, a wanted 2.5 allows 2.5e-12 and a wanted 0.2 allows 1e-12.
void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  // ASSERT_EQ leaves this void helper on a size mismatch, so no element is compared out of range.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << i;
}

// Turns the fixed three-entry results into vectors so expect_near_all can compare them.
std::vector<double> vec(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }

// MV(k) = -a1 MV(k-1) - .. + b1 EV(k-nk) + .. from MV = 0 before the record.
std::vector<double> arx_output(const std::vector<double>& ev, const std::vector<double>& a,
                               const std::vector<double>& b, int nk) {
  std::vector<double> mv(ev.size(), 0.0);
  // Terms that would reach before the record are skipped, which is the zero history: with nk 1,
  // mv[0] gets no input term and is 0.
  for (std::size_t k = 0; k < ev.size(); ++k) {
    double y = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (k >= i + 1) y -= a[i] * mv[k - i - 1];
    for (std::size_t j = 0; j < b.size(); ++j)
      if (k >= j + nk) y += b[j] * ev[k - j - nk];
    mv[k] = y;
  }
  return mv;
}

// Each JSON pair becomes one SliceList entry of two 64-bit integers, in file order.
SliceList segments_of(const json& j) {
  SliceList s;
  for (const json& p : j) s.push_back({p[0].get<int64_t>(), p[1].get<int64_t>()});
  return s;
}

}  // namespace

// ---- high-order controller -------------------------------------------------------------

TEST(HighOrderController, RecoversNoiseFreeModels) {
  const std::vector<double> ev = noise(3000, 31);
  // order [0, nb, 0]: a moving-average controller, den [1.0].
  const std::vector<double> b{0.6, -0.2, 0.15, 0.05, -0.1};
  // With no denominator and nk 0 the data are an exact moving average of ev, so the five taps come
  // back to 1e-10 and the simulated MV matches almost exactly.
  const HighOrderControllerModel fir = controller_esitmator(ev, arx_output(ev, {}, b, 0), 1.0, {0, 5, 0});
  EXPECT_EQ(fir.den, std::vector<double>{1.0});
  expect_near_all(fir.num, b, 1e-10);
  EXPECT_EQ(fir.Gain_sign, 1.0);
  EXPECT_LT(fir.MV_sim_error_pct, 1e-12);

  const std::vector<double> a{-0.7, 0.1}, b2{0.4, -0.3};
  // The returned den is 1 followed by the a coefficients, and num carries nk leading zeros before
  // the b taps, so nk 1 gives {0, 0.4, -0.3}.
  const HighOrderControllerModel arx = controller_esitmator(ev, arx_output(ev, a, b2, 1), 1.0, {2, 2, 1});
  expect_near_all(arx.den, {1.0, -0.7, 0.1}, 1e-10);
  expect_near_all(arx.num, {0.0, 0.4, -0.3}, 1e-10);

  // Default orders: 11 denominator and 10 numerator entries; a reverse-acting
  // model has a negative sign.
  const HighOrderControllerModel def = controller_esitmator(ev, arx_output(ev, {-0.5}, {-1.0}, 0));
  EXPECT_EQ(def.den.size(), 11u);
  EXPECT_EQ(def.num.size(), 10u);
  // The generating model is MV(k) = 0.5 MV(k-1) - EV(k), whose negative input tap gives the sign
  // -1.
  EXPECT_EQ(def.Gain_sign, -1.0);
  // A delay of 31 samples or more puts the whole impulse response at 0.
  EXPECT_EQ(controller_esitmator(ev, arx_output(ev, {}, {1.0}, 31), 1.0, {0, 1, 31}).Gain_sign, 0.0);

  // The sample time passed in is stored as-is under "TS", and the keys come out in this fixed
  // order.
  const Dict d = controller_esitmator(ev, arx_output(ev, {}, b, 0), 3.0, {0, 5, 0}).to_dict();
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"controller_type", "TS", "Gain_sign", "param1",
                                                "MV_sim_error_pct", "MVsim"}));
  EXPECT_EQ(d.get("TS").as_float(), 3.0);
}

TEST(HighOrderController, SegmentsTooShortAndReference) {
  const std::vector<double> ev = noise(200, 32), mv = arx_output(ev, {-0.5}, {1.0}, 0);
  // Each segment holds 10 samples, too few for orders 10 and 10, so nothing is fitted: zero
  // numerator, den starting 1, 0, sign 0 and a NaN error.
  const HighOrderControllerModel none = controller_esitmator(ev, mv, 1.0, {10, 10, 0}, {{0, 10}, {50, 60}});
  for (double x : none.num) EXPECT_EQ(x, 0.0);
  EXPECT_EQ(none.den[0], 1.0);
  EXPECT_EQ(none.den[1], 0.0);
  EXPECT_EQ(none.Gain_sign, 0.0);
  EXPECT_TRUE(std::isnan(none.MV_sim_error_pct));
  // Empty input gives an empty simulation rather than an exception.
  const HighOrderControllerModel empty = controller_esitmator({}, {}, 1.0);
  EXPECT_TRUE(empty.MVsim.empty());

  const json& s = cases()["reduce_series"];
  const std::vector<double> e2 = json_floats(s["ev"]), m2 = json_floats(s["mv"]);
  // Every high-order case reuses the one shared reduce_series record, varying only order and
  // segments.
  for (const json& c : cases()["high_order"]) {
    const std::vector<int64_t> o = c["order"].get<std::vector<int64_t>>();
    const HighOrderControllerModel m =
        controller_esitmator(e2, m2, 1.0, {o[0], o[1], o[2]}, segments_of(c["segments"]));
    expect_near_all(m.num, json_floats(c["num"]), 1e-9);
    expect_near_all(m.den, json_floats(c["den"]), 1e-9);
    EXPECT_EQ(m.Gain_sign, c["Gain_sign"].get<double>());
    EXPECT_NEAR(m.MV_sim_error_pct, c["MV_sim_error_pct"].get<double>(), 1e-7);
  }
}

// ---- reduction to PID ------------------------------------------------------------------

TEST(ReduceToPid, WorkedExample) {
  // This is the cumulative sum of num {4, -3.5, 0.5} through den [1, -1]: 4, 0.5, 1, 1. KP 2.5, TI
  // 2.5, TD 0.2 at TS 1 gives 2.5(1 + 0.4 + 0.2) = 4, -2.5(1 + 0.4) = -3.5 and 2.5 · 0.2 = 0.5, so
  // the PID row fits with error 0.
  const std::vector<double> irf{4, 0.5, 1, 1};
  struct Case {
    double TS;
    int64_t d;
    const char* type;
    std::vector<double> PID;  // KP, TI, TD
    double err;
  };
  const Case table[] = {
      {1, 0, "PID", {2.5, 2.5, 0.2}, 0.0},
      {1, 0, "PI", {3.0, 3.0, 0.0}, 100.0 / 41.0},
      {1, 0, "P", {4.0, 0.0, 0.0}, 1100.0 / 123.0},
      {1, 1, "PID", {-0.5, -0.5, 0.0}, 1e10},
      {1, 1, "PI", {-0.5, -0.5, 0.0}, 1e10},
      {1, 1, "P", {0.5, 0.0, 0.0}, 4800.0 / 41.0},
      {2, 0, "PID", {2.5, 5.0, 0.4}, 0.0},
  };
  for (const Case& c : table) {
    const ReducedPid r = _fit2pid(irf, c.TS, c.d, c.type);
    expect_near_all(vec(r.PID), c.PID, 1e-12);
    EXPECT_NEAR(r._controller_order_reduction_err_pct, c.err, 1e-9 * c.err) << c.type << c.d;
  }
  const ReducedPid pid = _fit2pid(irf, 1, 0, "PID");
  // PID2 is [KP, KP/TI, KP·TD]: 2.5, 1.0, 0.5. At TS 2 TI and TD double to 5 and 0.4, so PID2
  // becomes 2.5, 0.5, 1.0 while controller_num stays the same.
  expect_near_all(vec(pid.PID2), {2.5, 1.0, 0.5}, 1e-12);
  expect_near_all(pid.controller_num, {4.0, -3.5, 0.5, 0.0}, 1e-12);
  expect_near_all(_fit2pid(irf, 2, 0, "PID").controller_num, {4.0, -3.5, 0.5, 0.0}, 1e-12);
  expect_near_all(vec(_fit2pid(irf, 2, 0, "PID").PID2), {2.5, 0.5, 1.0}, 1e-12);

  const Dict d = pid.to_dict();
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"PID", "PID2", "Gain_sign", "controller_delay",
                                                "controller_type", "controller_num", "controller_den",
                                                "TS", "_controller_order_reduction_err_pct"}));
  EXPECT_TRUE(d.get("TS").is_int());

  for (const json& c : cases()["fit2pid"]) {
    const ReducedPid r = _fit2pid(json_floats(c["irf"]), c["TS"].get<double>(), c["delay"].get<int64_t>(),
                                  c["type"].get<std::string>());
    expect_near_all(vec(r.PID), json_floats(c["PID"]), 1e-12);
    expect_near_all(vec(r.PID2), json_floats(c["PID2"]), 1e-12);
    expect_near_all(r.controller_num, json_floats(c["num"]), 1e-12);
    const double err = c["err"].get<double>();
    EXPECT_NEAR(r._controller_order_reduction_err_pct, err, 1e-9 * err);
  }
}

TEST(ReduceToPid, SampleTimeAndArgumentChecks) {
  const std::vector<double> irf{4, 0.5, 1, 1};
  // A sample time is a positive real, used as given.
  const ReducedPid r = _fit2pid(irf, 2.7, 0, "PID");
  EXPECT_DOUBLE_EQ(r.PID2[1], 1.0 / 2.7);
  EXPECT_DOUBLE_EQ(r.PID2[2], 0.5 * 2.7);
  EXPECT_TRUE(r.to_dict().get("TS").is_float());
  // Zero, negative and NaN sample times are all rejected with ValueError.
  for (double ts : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_THROW(_fit2pid(irf, ts, 0, "P"), loopsense::ValueError) << ts;
  // For this four-entry response, delays 2 and -1 are refused; responses of one or no entry raise
  // IndexError instead.
  EXPECT_THROW(_fit2pid(irf, 1, 2, "P"), loopsense::ValueError);
  EXPECT_THROW(_fit2pid(irf, 1, -1, "P"), loopsense::ValueError);
  EXPECT_THROW(_fit2pid(std::vector<double>{1.0}, 1, 0, "PID"), loopsense::IndexError);
  EXPECT_THROW(_fit2pid(std::vector<double>{}, 1, 0, "P"), loopsense::IndexError);
  // A response that does not vary leaves every mismatch at 1e10.
  const ReducedPid flat = _fit2pid(std::vector<double>{0, 0, 0, 0}, 1, 0, "PID");
  EXPECT_EQ(flat._controller_order_reduction_err_pct, 1e10);
}

TEST(ReduceToPid, IdentifiedControllerIsReduced) {
  // MV(k) = MV(k-1) + 4 e(k) - 3.5 e(k-1) + 0.5 e(k-2): impulse response
  // [4, 0.5, 1, 1], the (0, "PID") candidate with KP 2.5, TI 2.5, TD 0.2.
  const std::vector<double> ev = noise(800, 33);
  // The 20 offset is the starting level; the recursion begins at k 2 because it reads ev[k-2], and
  // the segment {2, 800} skips the two samples it did not produce.
  std::vector<double> mv(ev.size(), 20.0);
  for (std::size_t k = 2; k < ev.size(); ++k)
    mv[k] = mv[k - 1] + 4.0 * ev[k] - 3.5 * ev[k - 1] + 0.5 * ev[k - 2];
  const ReducedPid r = pid_esitmator2(ev, mv, 1.0, {{2, 800}});
  EXPECT_EQ(r.controller_delay, 0);
  EXPECT_EQ(r.controller_type, "PID");
  expect_near_all(vec(r.PID), {2.5, 2.5, 0.2}, 1e-9);
  const std::vector<double> den{1.0, -1.0};
  // The reported fit error is exactly that of the reduced numerator run through the integrating
  // denominator [1, -1] over the same segment.
  EXPECT_EQ(r.MV_fit_error_pct, _model_fit(r.controller_num, den, ev, mv, {{2, 800}}).fit_err_pct);
  EXPECT_EQ(r.to_dict().size(), 11u);

  // Nothing moves: every candidate keeps 1e10 and the first is returned.
  const std::vector<double> zero(300, 0.0), mv0 = noise(300, 34);
  // A zero ev excites nothing, so every candidate ties at 1e10 and the first, delay 0 PID, is
  // kept; MVsim still spans all 300 samples.
  const ReducedPid first = pid_esitmator2(zero, mv0);
  EXPECT_EQ(first.controller_delay, 0);
  EXPECT_EQ(first.controller_type, "PID");
  EXPECT_EQ(first._controller_order_reduction_err_pct, 1e10);
  EXPECT_EQ(first.MVsim.size(), 300u);

  const json& s = cases()["reduce_series"];
  const std::vector<double> e2 = json_floats(s["ev"]), m2 = json_floats(s["mv"]);
  for (const json& c : cases()["reduce"]) {
    const ReducedPid got = pid_esitmator2(e2, m2, c["TS"].get<double>(), segments_of(c["segments"]));
    EXPECT_EQ(got.controller_delay, c["delay"].get<int64_t>());
    EXPECT_EQ(got.controller_type, c["type"].get<std::string>());
    expect_near_all(vec(got.PID), json_floats(c["PID"]), 1e-8);
    EXPECT_NEAR(got.MV_fit_error_pct, c["MV_fit_error_pct"].get<double>(), 1e-7);
  }
}

// ---- standard-form PID -----------------------------------------------------------------

TEST(StandardPid, NumeratorsAndSimulation) {
  struct Case {
    double KP, TI, TD, TS;
    int64_t delay;
    std::vector<double> num;
  };
  // Checks: KP 2, TI 4, TD 1, TS 2 gives 2(1 + 0.5 + 0.5) = 4, -2(1 + 1) = -4, 2 · 0.5 = 1; delay
  // 2 prepends two zeros; TI 0 drops the integral term; negative TI and TD give the same as 0,
  // with one leading zero for delay 1.
  const Case table[] = {
      {2, 4, 0, 1, 0, {2.5, -2.0, 0.0}},
      {2, 4, 1, 2, 0, {4.0, -4.0, 1.0}},
      {2, 4, 1, 2, 2, {0.0, 0.0, 4.0, -4.0, 1.0}},
      {2, 0, 0, 1, 0, {2.0, -2.0, 0.0}},
      {2, -4, -1, 1, 1, {0.0, 2.0, -2.0, 0.0}},
  };
  for (const Case& c : table) EXPECT_EQ(standard_PID_num(c.KP, c.TI, c.TD, c.TS, c.delay), c.num);
  EXPECT_THROW(standard_PID_num(1, 1, 0, 1, -1), loopsense::ValueError);

  const std::vector<double> ev = noise(100, 35);
  const std::vector<double> den{1.0, -1.0};
  const std::vector<double> num{2.5, -2.0, 0.0};
  // With these arguments the simulation equals the KP 2, TI 4 numerator at TS 1, delay 0, run
  // through [1, -1].
  EXPECT_EQ(standard_PID_sim(ev, 2, 4, 0), _model_sim(num, den, ev));
  const std::vector<double> mv = noise(100, 36);
  // Fitting over two segments must match _model_fit on the same numerator bit for bit, error and
  // simulation alike.
  const ModelFit fit = standard_PID_fit(ev, mv, 2, 4, 0, 1, 0, {{0, 50}, {50, 100}});
  const ModelFit ref = _model_fit(num, den, ev, mv, {{0, 50}, {50, 100}});
  EXPECT_EQ(fit.fit_err_pct, ref.fit_err_pct);
  EXPECT_EQ(fit.ysim, ref.ysim);
}

// ---- typical angular frequency -----------------------------------------------------------

TEST(TypicalOmega, ChoiceOfBins) {
  std::vector<double> sine(64);
  // Eight whole cycles in 64 samples put all energy in bin 8, so one bin is chosen and omega is 2π
  // · 8 / 64 = π/4 radians per sample.
  for (std::size_t i = 0; i < 64; ++i) sine[i] = std::sin(2.0 * std::numbers::pi * 8.0 * i / 64.0);
  const TypicalOmega eight = find_typical_freq(sine);
  ASSERT_EQ(eight.freq_arr.size(), 1u);
  ASSERT_EQ(eight.yfft_arr.size(), 1u);
  EXPECT_NEAR(eight.average_omega, 2.0 * std::numbers::pi * 8.0 / 64.0, 1e-12);
  // Radians per sample: the same whatever the sampling interval.
  EXPECT_NEAR(find_typical_freq(sine, 0.8, 2.7).average_omega, eight.average_omega, 1e-12);

  std::vector<double> offset(64);
  for (std::size_t i = 0; i < 64; ++i) offset[i] = 100.0 + 0.1 * sine[i];
  // The 100 offset puts most energy at omega 0, so the average is 0; a min_omega of 1e-9 excludes
  // that bin and bin 8 is found again.
  EXPECT_EQ(find_typical_freq(offset).average_omega, 0.0);
  EXPECT_NEAR(find_typical_freq(offset, 0.8, 1.0, 1e-9).average_omega, eight.average_omega, 1e-12);

  // Two bins of equal energy: a share of exactly 0.5 does not stop the choice.
  const TypicalOmega two = find_typical_freq(std::vector<double>{2.0, 0.0}, 0.5);
  EXPECT_EQ(two.freq_arr, (std::vector<double>{std::numbers::pi, 0.0}));
  EXPECT_EQ(two.average_omega, std::numbers::pi / 2.0);

  // Empty or all-zero input, or a min_omega of 4 above every bin's omega up to π, leaves nothing
  // to divide by; a zero or negative TS is a ValueError.
  EXPECT_THROW(find_typical_freq(std::vector<double>{}), loopsense::ZeroDivisionError);
  EXPECT_THROW(find_typical_freq(std::vector<double>(16, 0.0)), loopsense::ZeroDivisionError);
  EXPECT_THROW(find_typical_freq(sine, 0.8, 1.0, 4.0), loopsense::ZeroDivisionError);
  EXPECT_THROW(find_typical_freq(sine, 0.8, 0.0), loopsense::ValueError);
  EXPECT_THROW(find_typical_freq(sine, 0.8, 0.5 - 1.0), loopsense::ValueError);

  for (const json& c : cases()["typical_omega"]) {
    const TypicalOmega t = find_typical_freq(json_floats(c["y"]), c["threshold"].get<double>(),
                                             c["TS"].get<double>(), c["min_omega"].get<double>());
    EXPECT_NEAR(t.average_omega, c["average_omega"].get<double>(), 1e-12);
    expect_near_all(t.freq_arr, json_floats(c["freq_arr"]), 1e-14);
    std::vector<double> mags;
    for (const auto& y : t.yfft_arr) mags.push_back(std::abs(y));
    expect_near_all(mags, json_floats(c["yfft_abs"]), 1e-12);
  }
}

// ---- phase index at other sampling intervals ------------------------------------------------

TEST(PhaseIndexSampleTime, FrequencyResponseInRadiansPerSample) {
  // Under 1800 samples the band of the spectral search is the same for TS 1
  // and 2 (every bin but 0), so the controller's phase must not move.
  const std::vector<double> ev = noise(1500, 37);
  std::vector<double> mv(ev.size(), 30.0);
  // MV integrates 1.2 e(k) - 1.1 e(k-1), a PI-like controller with a 30 starting level.
  for (std::size_t k = 1; k < ev.size(); ++k) mv[k] = mv[k - 1] + 1.2 * ev[k] - 1.1 * ev[k - 1];
  const AngleDetection one = controller_typical_angle_detection(ev, mv, 1.0);
  const AngleDetection two = controller_typical_angle_detection(ev, mv, 2.0);
  ASSERT_TRUE(one.completed && two.completed);
  // typical_freq halves when TS doubles, so it is in radians per time unit, while the phase, taken
  // per sample, stays put.
  EXPECT_NEAR(*two.typical_freq, *one.typical_freq / 2.0, 1e-15);
  EXPECT_NEAR(*two.controller_typical_angle, *one.controller_typical_angle, 1e-9);
  EXPECT_EQ(two.controller_integral_index.has_value(), one.controller_integral_index.has_value());
}
