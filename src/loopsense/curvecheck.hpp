#pragma once
// Nonlinearity of a loop: how much faster the control error and the controller
// output move in one direction than in the other, measured on the longest
// stretch of automatic operation after lag-free low-pass smoothing.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/task_framework.hpp"

namespace loopsense::curvecheck {

// Filters y forwards and then backwards with the discrete filter b / a
// (powers of z^-1, as scipy.signal.lfilter takes them), each pass started from
// the level of its first sample so that neither pass has a start-up transient.
// Returns a new series of y's length; a constant series comes back unchanged.
// An empty y is an IndexError; a zero a[0] (with more than one a coefficient)
// a ValueError.
std::vector<double> two_sides_filter(std::span<const double> b, std::span<const double> a,
                                     std::span<const double> y);

// The rise/fall ratio of a series and the two mean rates behind it.
struct NonlinearRatio {
  // Larger rate / smaller rate (>= 1); -1 when either rate is missing, which
  // the host sees as the integer -1.
  double diff_ratio = -1.0;
  // Mean size of the significant rising (falling, as a magnitude) steps per
  // 60 source samples; empty when there is no such step.
  std::optional<double> up_mean_minute;
  std::optional<double> down_mean_minute;
  bool has_ratio() const { return up_mean_minute.has_value() && down_mean_minute.has_value(); }
};

// The first-order low-pass 1/(s+1), the default smoothing filter.
inline constexpr double kDefaultBs[] = {1.0};
inline constexpr double kDefaultAs[] = {1.0, 1.0};

// Keeps every resample_rate-th sample of XV, smooths it with the continuous
// filter Bs / As (descending powers of s, one time unit per kept sample,
// discretised by zero-order hold) run both ways, and compares the mean of the
// steps above threshold * std(steps) with the mean magnitude of those below
// its negative. An empty XV is an IndexError; resample_rate < 1 a ValueError
// (a negative step would read the series backwards); Bs / As that cannot be
// discretised raise as cont2discrete does.
NonlinearRatio nonlinear_ratio(std::span<const double> XV, int64_t resample_rate = 60,
                               double threshold = 0.1, std::span<const double> Bs = kDefaultBs,
                               std::span<const double> As = kDefaultAs);

// The nonlinearity task. MODE is the per-sample mode estimate (IntArray or
// FloatArray, 1 = automatic); its longest run of 1 (the earliest on ties) is
// analysed when it holds at least 1800 samples. loop_state_array is accepted
// and not read. Returns Loop_nonlinear_rate (int -1, or the largest of four
// ratios rounded to two decimals, a float) and task_msg_CN / task_msg_EN,
// set when the rate exceeds 1.5.
TaskResult Task_45(std::span<const double> SP, std::span<const double> OP,
                   std::span<const double> PV, const Value& MODE, const Value& loop_state_array,
                   Dict* d1 = nullptr, Dict* d2 = nullptr, Dict* d3 = nullptr);

}  // namespace loopsense::curvecheck
