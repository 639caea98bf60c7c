/*
 * Identifies controllers and reduces them to PID form. controller_esitmator fits a general ARX
 * controller by least squares and scores its simulation against the measured MV. pid_esitmator2
 * first identifies an integrating controller of four coefficients, then takes its 4-sample impulse
 * response through _fit2pid for six candidate structures and delays, and keeps the smallest
 * mismatch before scoring it. The standard-form PID helpers build a velocity-form numerator over
 * the denominator [1, -1] and hand it to _model_sim or _model_fit. find_typical_freq works alone
 * on one series's spectrum.
 */
#include "loopsense/gainfit_controller.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/average.hpp"
#include "loopsense/internal/numeric/basic.hpp"
#include "loopsense/numeric/fft.hpp"
#include "loopsense/internal/numeric/lfilter.hpp"
#include "loopsense/numeric/lstsq.hpp"
#include "loopsense/internal/numeric/reduce.hpp"

namespace loopsense::gainfit {

namespace {

// NaN passes through unchanged, so a NaN sum gives a NaN Gain_sign rather than 0.
double sign_of(double x) { return std::isnan(x) ? x : (x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0)); }

// Sign of a sum added in index order.
double sign_of_sum(std::span<const double> v) {
  double s = 0.0;
  for (double x : v) s += x;
  return sign_of(s);
}

// Filtering this through num/den yields the impulse response; n = 0 gives an empty vector.
std::vector<double> unit_impulse(std::size_t n) {
  std::vector<double> x(n, 0.0);
  if (n > 0) x[0] = 1.0;
  return x;
}

void require_positive_ts(double TS) {
  if (!(TS > 0.0)) throw ValueError("TS must be a positive number of seconds, got " + std::to_string(TS));
}

// TS as the dictionaries carry it: an int when it is whole.
Value ts_value(double TS) {
  // The 9e18 bound keeps the cast inside int64 range; 2.0 becomes the int 2, while 0.5 stays a
  // double.
  if (std::isfinite(TS) && TS == std::trunc(TS) && std::fabs(TS) < 9e18)
    return Value(static_cast<int64_t>(TS));
  return Value(TS);
}

}  // namespace

// ---- high-order controller --------------------------------------------------------

Dict HighOrderControllerModel::to_dict() const {
  Dict d;
  d.set("controller_type", controller_type);
  d.set("TS", TS);
  d.set("Gain_sign", Gain_sign);
  d.set("param1", List{Value(FloatArray(num)), Value(FloatArray(den))});
  d.set("MV_sim_error_pct", MV_sim_error_pct);
  d.set("MVsim", FloatArray(MVsim));
  return d;
}

HighOrderControllerModel controller_esitmator(std::span<const double> EVarr,
                                              std::span<const double> MVarr, double TS,
                                              const ArxOrder& order, const SliceList& slice_list,
                                              std::string_view detrend_type) {
  // MVarr is passed as the output y and EVarr as the input u, so each row predicts the controller
  // output from its own past and past errors.
  const ArxRegression rows = arx_sliced_FAI_gen3(MVarr, EVarr, order, slice_list, detrend_type);
  // Every row weighs 1: the weighted problem is the plain one.
  const numeric::LstsqResult fit = numeric::lstsq(rows.FAI, rows.Y);
  // The solution's column holds the na denominator coefficients first and then the nb numerator
  // coefficients, in FAI's column order.
  const double* x = fit.x.col(0);

  HighOrderControllerModel model;
  model.TS = TS;
  model.den.assign(1, 1.0);
  model.den.insert(model.den.end(), x, x + order.na);
  // The input delay is carried as nk leading zeros in num, ahead of b1 .. b_nb.
  model.num.assign(static_cast<std::size_t>(order.nk), 0.0);
  model.num.insert(model.num.end(), x + order.na, x + order.na + order.nb);
  // The sum of 31 impulse samples is the step response at sample 30, whose sign is the gain sign.
  const std::vector<double> irf = numeric::lfilter(model.num, model.den, unit_impulse(31));
  model.Gain_sign = sign_of_sum(irf);
  // Scoring uses the raw series even when the regression was detrended.
  ModelFit sim = _model_fit2(model.num, model.den, EVarr, MVarr, slice_list);
  model.MV_sim_error_pct = sim.fit_err_pct;
  model.MVsim = std::move(sim.ysim);
  return model;
}

// ---- reduction to PID -------------------------------------------------------------

Dict ReducedPid::to_dict() const {
  Dict d;
  d.set("PID", List{Value(PID[0]), Value(PID[1]), Value(PID[2])});
  d.set("PID2", List{Value(PID2[0]), Value(PID2[1]), Value(PID2[2])});
  d.set("Gain_sign", Gain_sign);
  d.set("controller_delay", controller_delay);
  d.set("controller_type", controller_type);
  d.set("controller_num", FloatArray(controller_num));
  d.set("controller_den", FloatArray(controller_den));
  d.set("TS", ts_value(TS));
  d.set("_controller_order_reduction_err_pct", _controller_order_reduction_err_pct);
  if (simulated) {
    d.set("MV_fit_error_pct", MV_fit_error_pct);
    d.set("MVsim", FloatArray(MVsim));
  }
  return d;
}

ReducedPid _fit2pid(std::span<const double> controller_irf, double TS, int64_t controller_delay,
                    std::string_view controller_type) {
  require_positive_ts(TS);
  const int64_t d = controller_delay;
  if (d < 0 || d > 1)
    throw ValueError("controller_delay must be 0 or 1, got " + std::to_string(d));
  // This is a bounds-checked read: an empty response already fails at h(0).
  const auto h = [&controller_irf](int64_t i) {
    if (i >= static_cast<int64_t>(controller_irf.size()))
      throw IndexError("index " + std::to_string(i) + " is out of bounds for axis 0 with size " +
                       std::to_string(controller_irf.size()));
    return controller_irf[static_cast<std::size_t>(i)];
  };
  ReducedPid r;
  r.controller_delay = d;
  r.controller_type = std::string(controller_type);
  r.TS = TS;

  const bool integral = controller_type == "PID" || controller_type == "PI";
  const bool derivative = controller_type == "PID" || controller_type == "PD";
  // With den [1, -1] the impulse response is the running sum of b0, b1, b2, so h(d) = b0, h(d+1) =
  // KI TS - KD/TS, and the tail is KI TS. For example, irf [3, 0.5, 1, 1] with d = 0 and "PID"
  // gives KI_TS = 1, KD_TS = 0.5 and KP = 1.5.
  const double KI_TS =
      integral ? h(std::max<int64_t>(static_cast<int64_t>(controller_irf.size()) - 1, 0)) : 0.0;
  // KD_TS holds KD / TS, and is converted to KD two lines below. For "PI" and "P", h(d+1) is never
  // read.
  const double KD_TS = derivative ? KI_TS - h(d + 1) : 0.0;
  const double KI = KI_TS / TS;
  const double KD = KD_TS * TS;
  const double KP = h(d) - KI_TS - KD_TS;
  // A zero divisor leaves TI or TD at 0 instead of dividing. In the example with TS = 1, TI = 1.5
  // and TD = 0.5 / 1.5.
  const double TI = KI != 0.0 ? KP / KI : 0.0;
  const double TD = KP != 0.0 ? KD / KP : 0.0;
  r.PID = {KP, TI, TD};
  r.PID2 = {KP, KI, KD};
  r.Gain_sign = sign_of(KP);

  // Four slots hold b0 .. b2 shifted by d, so index d + 2 never exceeds 3.
  r.controller_num.assign(4, 0.0);
  r.controller_num[d] = KP + KI * TS + KD / TS;
  r.controller_num[d + 1] = -KP - 2.0 * KD / TS;
  r.controller_num[d + 2] = KD / TS;
  const std::vector<double> rebuilt =
      numeric::lfilter(r.controller_num, r.controller_den, unit_impulse(controller_irf.size()));
  const double spread = numeric::var(controller_irf);
  // If this test fails, the error keeps its 1e10 default, so such a candidate wins only when every
  // candidate failed.
  if (TI >= 0.0 && TD >= 0.0 && spread > 0.0) {
    std::vector<double> diff(rebuilt.size());
    for (std::size_t i = 0; i < diff.size(); ++i) diff[i] = rebuilt[i] - controller_irf[i];
    r._controller_order_reduction_err_pct = numeric::var(diff) / spread * 100.0;
  }
  return r;
}

ReducedPid pid_esitmator2(std::span<const double> EVarr, std::span<const double> MVarr, double TS,
                          const SliceList& slice_list) {
  // nb = 4 gives a 4-sample response, which is enough for d = 1 "PID" to read h(2) and the tail
  // h(3).
  const ControllerModel model = integral_controller_esitmator(EVarr, MVarr, TS, 4, slice_list);
  // The model's integer denominator is copied to doubles for lfilter.
  const std::vector<double> den(model.den.begin(), model.den.end());
  const std::vector<double> irf = numeric::lfilter(model.num, den, unit_impulse(4));
  std::optional<ReducedPid> chosen;
  for (int64_t d : {0, 1}) {
    for (const char* structure : {"PID", "PI", "P"}) {
      ReducedPid candidate = _fit2pid(irf, TS, d, structure);
      // The strict < keeps the earliest candidate on ties, and the first candidate is always
      // taken, so chosen is set below.
      if (!chosen || candidate._controller_order_reduction_err_pct <
                         chosen->_controller_order_reduction_err_pct)
        chosen = std::move(candidate);
    }
  }
  // This score uses _model_fit, which mean-shifts each segment, not the _model_fit2 score used for
  // the identification.
  ModelFit fit = _model_fit(chosen->controller_num, chosen->controller_den, EVarr, MVarr, slice_list);
  chosen->simulated = true;
  chosen->MV_fit_error_pct = fit.fit_err_pct;
  chosen->MVsim = std::move(fit.ysim);
  return std::move(*chosen);
}

// ---- standard-form PID --------------------------------------------------------------

std::vector<double> standard_PID_num(double KP, double TI, double TD, double TS, int64_t delay) {
  if (delay < 0) throw ValueError("negative dimensions are not allowed");
  // TI or TD at or below 0 drops that term. For example, KP = 2, TI = 4, TD = 0, TS = 1 and delay
  // 1 give [0, 2.5, -2, 0].
  const double KI = TI > 0.0 ? KP / TI : 0.0;
  const double KD = TD > 0.0 ? KP * TD : 0.0;
  std::vector<double> num(static_cast<std::size_t>(delay), 0.0);
  num.push_back((KP + KI * TS) + KD / TS);
  num.push_back((-KP) - (2.0 * KD) / TS);
  num.push_back(KD / TS);
  return num;
}

std::vector<double> standard_PID_sim(std::span<const double> EVarr, double KP, double TI, double TD,
                                     double TS, int64_t delay, const SliceList& slice_list) {
  const std::vector<double> den{1.0, -1.0};
  return _model_sim(standard_PID_num(KP, TI, TD, TS, delay), den, EVarr, slice_list);
}

ModelFit standard_PID_fit(std::span<const double> EVarr, std::span<const double> MVarr, double KP,
                          double TI, double TD, double TS, int64_t delay,
                          const SliceList& slice_list) {
  const std::vector<double> den{1.0, -1.0};
  return _model_fit(standard_PID_num(KP, TI, TD, TS, delay), den, EVarr, MVarr, slice_list);
}

// ---- typical angular frequency of one series ----------------------------------------

TypicalOmega find_typical_freq(std::span<const double> yarr, double threshold, double TS,
                               double min_omega) {
  // The check is made before scale divides by n.
  if (yarr.empty()) throw ZeroDivisionError("division by zero");
  require_positive_ts(TS);
  const std::size_t n = yarr.size();
  const double scale = 1.0 / static_cast<double>(n);
  std::vector<std::complex<double>> spectrum = numeric::rfft(yarr);
  const std::vector<double> f = numeric::rfftfreq(static_cast<int64_t>(n), TS);

  // The band: bins at or above min_omega, ascending. The axis in radians per
  // sample is 2 pi f TS.
  std::vector<double> omega, energy;
  std::vector<std::complex<double>> values;
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    // rfftfreq yields cycles per second, so 2 pi f TS is radians per sample. With n = 8 and TS = 1
    // the band runs 0 .. pi.
    const double w = f[k] * 2.0 * std::numbers::pi * TS;
    // The negated test also drops a NaN frequency.
    if (!(w >= min_omega)) continue;
    const std::complex<double> y(spectrum[k].real() * scale, spectrum[k].imag() * scale);
    const double mag = std::hypot(y.real(), y.imag());
    omega.push_back(w);
    values.push_back(y);
    energy.push_back(mag * mag);
  }
  const double total = numeric::sum(energy);
  // Reversing a stable ascending sort gives descending energy, with the later bin first among
  // equal energies.
  std::vector<int64_t> order = numeric::argsort_stable(energy);
  std::reverse(order.begin(), order.end());

  TypicalOmega out;
  std::vector<double> weights;
  double running = 0.0;
  for (int64_t i : order) {
    running += energy[i];
    weights.push_back(energy[i]);
    out.freq_arr.push_back(omega[i]);
    out.yfft_arr.push_back(values[i]);
    // The bin that crosses the threshold is kept. With a zero total the ratio is NaN, the test
    // never passes, and every bin is taken.
    if (running / total > threshold) break;
  }
  // The weights are squared magnitudes, so stronger bins pull the mean harder.
  out.average_omega = numeric::average(out.freq_arr, weights);
  return out;
}

}  // namespace loopsense::gainfit
