/*
 * Measures how unevenly a loop moves up versus down. The longest run of automatic mode is cut out.
 * The control error SP - PV and the controller output are each thinned to every 60th sample,
 * smoothed forwards and backwards by a first-order low-pass, and differenced. Steps beyond a tenth
 * of the steps' standard deviation are split into rises and falls, and the ratio of their mean
 * sizes is the nonlinearity. Task_45 takes the largest of four such ratios (two signals, two
 * filter speeds) and reports it, with a message above 1.5.
 */
#include "loopsense/internal/taskseries.hpp"
#include "loopsense/utilities.hpp"
#include "loopsense/curvecheck.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/basic.hpp"
#include "loopsense/internal/numeric/cont2discrete.hpp"
#include "loopsense/internal/numeric/lfilter.hpp"
#include "loopsense/internal/numeric/reduce.hpp"

namespace loopsense::curvecheck {

namespace {

// One pass of the two-sided filter: filtered relative to the first sample,
// the level added back, and the result reversed.
void level_filter_reversed(std::span<const double> b, std::span<const double> a,
                           std::span<const double> in, std::vector<double>& shifted,
                           std::vector<double>& out) {
  // The first sample sets the level, so an empty series stops here; this is also why
  // nonlinear_ratio may read element 0 of its filtered result.
  if (in.empty()) throw IndexError("index 0 is out of bounds for axis 0 with size 0");
  const double level = in[0];
  shifted.resize(in.size());
  // Subtracting the level makes a series that starts flat look like rest to the filter, which
  // starts from zero state. A constant series becomes zeros and comes back unchanged once the
  // level is added.
  for (std::size_t i = 0; i < in.size(); ++i) shifted[i] = in[i] - level;
  out = numeric::lfilter(b, a, shifted);
  for (double& v : out) v = v + level;
  // Reversing makes the second call filter the series backwards, and that call's reversal restores
  // the original order. The two opposite passes cancel each other's phase lag.
  std::reverse(out.begin(), out.end());
}

// The mean keeps its sign, so falling steps, all negative, give a positive magnitude here.
double mean_magnitude(const std::vector<double>& steps) { return std::abs(numeric::mean(steps)); }

}  // namespace

std::vector<double> two_sides_filter(std::span<const double> b, std::span<const double> a,
                                     std::span<const double> y) {
  std::vector<double> shifted, yf1_r, yf2;
  level_filter_reversed(b, a, y, shifted, yf1_r);
  level_filter_reversed(b, a, yf1_r, shifted, yf2);
  return yf2;
}

NonlinearRatio nonlinear_ratio(std::span<const double> XV, int64_t resample_rate, double threshold,
                               std::span<const double> Bs, std::span<const double> As) {
  if (resample_rate == 0) throw ValueError("slice step cannot be zero");
  if (resample_rate < 0) throw ValueError("resample_rate must be positive");
  const std::size_t step = static_cast<std::size_t>(resample_rate);
  std::vector<double> XV_slow;
  XV_slow.reserve(XV.size() / step + 1);
  // Example: 3600 samples with step 60 keep indices 0, 60, ..., 3540, which is 60 samples.
  for (std::size_t i = 0; i < XV.size(); i += step) XV_slow.push_back(XV[i]);

  // The filter is discretised at one time unit per kept sample, so As = {5, 1} is a time constant
  // of five kept samples.
  const numeric::DiscreteTransferFunction filter = numeric::cont2discrete(Bs, As, 1.0);
  const std::vector<double> XV_slow_filtered = two_sides_filter(filter.num[0], filter.den, XV_slow);

  std::vector<double> XV_slow_filtered_diff(XV_slow_filtered.size());
  // The first step has no predecessor and is zero for a finite sample.
  XV_slow_filtered_diff[0] = XV_slow_filtered[0] - XV_slow_filtered[0];
  for (std::size_t k = 1; k < XV_slow_filtered.size(); ++k)
    XV_slow_filtered_diff[k] = XV_slow_filtered[k] - XV_slow_filtered[k - 1];
  const double XV_slow_filtered_diff_std = numeric::std(XV_slow_filtered_diff);
  // Example: a step standard deviation of 2 with threshold 0.1 gives T = 0.2, so a step of 0.3 is
  // a rise, -0.25 a fall and 0.1 neither. A flat series gives T = 0 and no steps on either side.
  const double T = threshold * XV_slow_filtered_diff_std;

  std::vector<double> up_arr, down_arr;
  for (double d : XV_slow_filtered_diff) {
    if (d > T) up_arr.push_back(d);
    if (d < -T) down_arr.push_back(d);
  }
  const double rate = static_cast<double>(resample_rate);
  NonlinearRatio out;
  // Scaled to 60 source samples per kept step; at the rate of 60 used by Task_45 the factor is 1.
  // Both sides get the same factor, so the ratio does not depend on it.
  if (!up_arr.empty()) out.up_mean_minute = mean_magnitude(up_arr) * 60.0 / rate;
  if (!down_arr.empty()) out.down_mean_minute = mean_magnitude(down_arr) * 60.0 / rate;
  if (out.has_ratio()) {
    const double up = *out.up_mean_minute;
    const double down = *out.down_mean_minute;
    const double larger = down > up ? down : up;
    const double smaller = down < up ? down : up;
    // Example: rises averaging 3 and falls averaging 1.5 give 2, whichever side is the faster.
    out.diff_ratio = larger / smaller;
  }
  return out;
}

namespace {

// The samples [start, end) of x, clamped to its length as slicing does.
std::span<const double> slice(std::span<const double> x, int64_t start, int64_t end) {
  const std::size_t n = x.size();
  // Bounds past the length clamp to it, and an end before the start gives an empty span. Example:
  // [100, 5000) of 3000 samples is [100, 3000).
  const std::size_t s = std::min<std::size_t>(static_cast<std::size_t>(start), n);
  const std::size_t e = std::min<std::size_t>(static_cast<std::size_t>(end), n);
  return x.subspan(s, e > s ? e - s : 0);
}

// SP - PV sample by sample, with NumPy's broadcasting of a single sample.
std::vector<double> control_error(std::span<const double> SP, std::span<const double> PV) {
  if (SP.size() != PV.size() && SP.size() != 1 && PV.size() != 1)
    throw ValueError("operands could not be broadcast together with shapes (" +
                     std::to_string(SP.size()) + ",) (" + std::to_string(PV.size()) + ",) ");
  // Example: one SP sample against 2000 PV samples gives 2000 errors SP[0] - PV[i].
  const std::size_t n = SP.size() == 1 ? PV.size() : SP.size();
  std::vector<double> e(n);
  for (std::size_t i = 0; i < n; ++i)
    e[i] = SP[SP.size() == 1 ? 0 : i] - PV[PV.size() == 1 ? 0 : i];
  return e;
}

constexpr int64_t kMinAutoLength = 1800;
// Denominator 5s + 1: smoothing five times slower than kDefaultAs, used for the second pair of
// ratios.
constexpr double kSlowFilterAs[] = {5.0, 1.0};

TaskResult task_45_impl(std::span<const double> SP, std::span<const double> OP,
                        std::span<const double> PV, const Value& MODE, const Value& /*loop_state_array*/) {
  // The defaults are set before any early return, so every return carries the rate key, -1 when
  // nothing was measured.
  Dict task_return_dict = utilities::task_header();
  task_return_dict.set("Loop_nonlinear_rate", -1);
  task_return_dict.set("task_msg_CN", "");
  task_return_dict.set("task_msg_EN", "");

  const utilities::RunResult runs = taskseries::equal_runs(MODE, 1.0);
  // The strict comparison keeps the earliest of equally long runs.
  utilities::Period largest_auto_period{0, 0, 0};
  for (const utilities::Period& p : runs.kept)
    if (p.length > largest_auto_period.length) largest_auto_period = p;
  // At the step of 60 used below, a run of 1800 samples keeps 30 samples.
  if (largest_auto_period.length < kMinAutoLength) return {task_return_dict, Dict()};

  const auto SP2 = slice(SP, largest_auto_period.start, largest_auto_period.end);
  const auto OP2 = slice(OP, largest_auto_period.start, largest_auto_period.end);
  const auto PV2 = slice(PV, largest_auto_period.start, largest_auto_period.end);
  const std::vector<double> error = control_error(SP2, PV2);

  // The control error and the output, each under the default and the slower filter. A series with
  // no significant rise or no significant fall contributes -1.
  const NonlinearRatio ratios[] = {
      nonlinear_ratio(error, 60, 0.1, kDefaultBs, kDefaultAs),
      nonlinear_ratio(OP2, 60, 0.1, kDefaultBs, kDefaultAs),
      nonlinear_ratio(error, 60, 0.1, kDefaultBs, kSlowFilterAs),
      nonlinear_ratio(OP2, 60, 0.1, kDefaultBs, kSlowFilterAs),
  };
  // The running maximum in call order; a missing ratio takes part as -1 and
  // leaves the rate the integer -1 when it is the one that stays.
  const NonlinearRatio* largest = &ratios[0];
  for (const NonlinearRatio& r : ratios)
    if (r.diff_ratio > largest->diff_ratio) largest = &r;
  // Any ratio found is at least 1 and beats -1, so this holds only when all four lacked a ratio.
  if (!largest->has_ratio()) return {task_return_dict, Dict()};

  // Example: 1.567 becomes 1.57. The threshold below is applied to the rounded value, so 1.504
  // rounds to 1.5 and sets no message.
  const double Loop_nonlinear_rate = numeric::round(largest->diff_ratio, 2);
  task_return_dict.set("Loop_nonlinear_rate", Loop_nonlinear_rate);
  if (Loop_nonlinear_rate > 1.5) {
    const std::string R = py_float_repr(Loop_nonlinear_rate);
    task_return_dict.set("task_msg_CN", "回路强非线性。(nonlinear_rate=" + R + ") ");
    task_return_dict.set("task_msg_EN", "The loop behaves nonlinear. (nonlinear_rate=" + R + ") ");
  }
  return {task_return_dict, Dict()};
}

}  // namespace

TaskResult Task_45(std::span<const double> SP, std::span<const double> OP,
                   std::span<const double> PV, const Value& MODE, const Value& loop_state_array,
                   Dict* d1, Dict* d2, Dict* d3) {
  // The result passes through utilities::booked together with d1, d2 and d3.
  return utilities::booked(task_45_impl(SP, OP, PV, MODE, loop_state_array), d1, d2, d3);
}

}  // namespace loopsense::curvecheck
