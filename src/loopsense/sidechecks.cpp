/*
 * Computes five summary tasks for a control loop, and the routines behind them, from per-sample
 * series. Each task has an internal *_impl that validates its arguments, builds a result Dict
 * (usually headed by utilities::task_header) and returns it with an empty property-update Dict. A
 * public Task_* wrapper hands that result, with the three optional dicts, to utilities::booked.
 * Inputs produced by other tasks are read through Series, which views int64 or float64 arrays and
 * converts a list once. Task_03_v2 and Task_41_v2 work per load period, meaning runs where the
 * usability series equals 1, with slice_bounds clipping each period. Task_06_v2 keeps only the
 * samples in state 1 and passes them to get_PV_statistics.
 */
#include "loopsense/sidechecks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/basic.hpp"
#include "loopsense/internal/numeric/reduce.hpp"
#include "loopsense/internal/taskseries.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::sidechecks {

namespace {

using utilities::Period;

// Smallest step between neighbouring PV samples that counts as a move: a difference of exactly
// 1e-05 or less is still.
constexpr double PV_MINIMUM_MOVE = 1e-05;
// The same threshold for OP, but get_PV_statistics applies it between samples OP_resample_interval
// apart.
constexpr double OP_MINIMUM_MOVE = 1e-05;

// A per-sample series handed over by another task: int64 or float64 elements
// (a list of numbers is converted once).
class Series {
 public:
  // Exactly one span is filled, and is_int_ decides which one the accessors read. A list is copied
  // into owned_ and floats_ views that copy.
  Series(const Value& v, std::string_view name) {
    if (v.is_int_array()) {
      ints_ = v.int_array();
    } else if (v.is_float_array()) {
      floats_ = v.float_array();
    } else if (v.is_list()) {
      owned_ = to_float_vector(v);
      floats_ = owned_;
    } else {
      throw TypeError("'" + std::string(name) + "' must be an array, got " + py_type_name(v));
    }
    // Set after the branches: a list is held as floats, so is_int_ stays false for it.
    is_int_ = v.is_int_array();
  }

  // Length of whichever span is active; a list's length is that of its converted copy.
  std::size_t size() const { return is_int_ ? ints_.size() : floats_.size(); }
  // No bounds check: callers keep i below size(), which Task_41_v2 ensures with
  // require_slice_fits.
  double operator[](std::size_t i) const {
    return is_int_ ? static_cast<double>(ints_[i]) : floats_[i];
  }
  // np.mean over every value (NaN when empty).
  double mean() const { return is_int_ ? numeric::mean(ints_) : numeric::mean(floats_); }
  // Runs of values within 1e-05 of 1, however short.
  std::vector<Period> load_periods() const {
    return is_int_ ? utilities::equal_index_v6(ints_, 1.0).kept
                   : utilities::equal_index_v6(floats_, 1.0).kept;
  }

 private:
  // Chooses between ints_ and floats_; the other span stays empty.
  bool is_int_ = false;
  std::span<const int64_t> ints_;
  std::span<const double> floats_;
  std::vector<double> owned_;
};

// Bounds of the slice [start, end) of a sequence of n elements, clipped to it
// as a slice is (0 <= start <= end <= n).
std::pair<std::size_t, std::size_t> slice_bounds(const Period& p, std::size_t n) {
  // Clips end to n first, then start to end. For example, period [3, 10) with n = 6 gives [3, 6),
  // and period [8, 10) gives the empty [6, 6).
  const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(p.end), n);
  const std::size_t start = std::min<std::size_t>(static_cast<std::size_t>(p.start), end);
  return {start, end};
}

// A slice assigned into a work array must be exactly as long as its target.
void require_slice_fits(std::size_t got, std::size_t target) {
  // The message copies NumPy's broadcast error, so callers see the same text for a length
  // mismatch.
  if (got != target)
    throw ValueError("could not broadcast input array from shape (" + std::to_string(got) +
                     ",) into shape (" + std::to_string(target) + ",)");
}

// NumPy's cast of a float to an integer, for values already known to be in
// range; a value that is not a number has no class and maps to `fallback`.
int64_t truncate_or(double x, int64_t fallback) {
  // Truncates toward zero, so 57.9 gives 57 and -0.5 gives 0.
  return std::isnan(x) ? fallback : static_cast<int64_t>(std::trunc(x));
}

// ---- Task_42 ----------------------------------------------------------------

TaskResult task_42_impl(const Value& Loop_operating_state_v, const Value& SP_tracking_flag_array,
                        const Value& OP_saturation_array, const Value& PV_bias_score_array,
                        const Value& overall_bias_flag_v) {
  const int64_t Loop_operating_state = to_int_arg(Loop_operating_state_v, "Loop_operating_state");
  const int64_t overall_bias_flag = to_int_arg(overall_bias_flag_v, "overall_bias_flag");

  // Starts at Invalid, so a state outside 0, 1 and 2 that is not tracking (for example 3) also
  // reports Invalid.
  std::string_view cn = "无效";
  std::string_view en = "Invalid";
  if (Loop_operating_state == 0) {
    cn = "无效";
    en = "Invalid";
  } else if (Series(SP_tracking_flag_array, "SP_tracking_flag_array").mean() > 0.5) {
    cn = "跟踪";
    en = "Tracking";
  } else if (Loop_operating_state == 1 && overall_bias_flag == 0) {
    cn = "手动控制";
    en = "Manual Control";
  } else if (Loop_operating_state == 1) {
    cn = "饱和手动";
    en = "Saturated Manual";
  } else if (Loop_operating_state == 2 &&
             Series(OP_saturation_array, "OP_saturation_array").mean() < 50 &&
             Series(PV_bias_score_array, "PV_bias_score_array").mean() < 60) {
    cn = "饱和自动";
    en = "Saturated Auto";
  } else if (Loop_operating_state == 2) {
    cn = "自动控制";
    en = "Auto Control";
  }
  // Each state has a Chinese label and an English label. No property update is returned.
  return {Dict{{"loop_state_str", cn}, {"loop_state_str_EN", en}}, Dict()};
}

// ---- Task_61_v2 -------------------------------------------------------------

TaskResult task_61_v2_impl(const std::vector<Value>& args_msg, const Value& key_v) {
  const std::string& key = require_str_arg(key_v, "key");
  Dict out = utilities::task_header();
  std::string msg_all;
  // Fragments are joined in order. The first fragment that is not a str stops the task with
  // Python's concatenation TypeError.
  for (const Value& msg : args_msg) {
    if (!msg.is_str())
      throw TypeError("can only concatenate str (not \"" + py_type_name(msg) + "\") to str");
    msg_all += msg.as_str();
  }
  out.set(key, std::move(msg_all));
  return {out, Dict()};
}

// ---- Task_06_v2 -------------------------------------------------------------

TaskResult task_06_v2_impl(std::span<const double> SP, std::span<const double> OP,
                           std::span<const double> PV, const Value& loop_state_array,
                           const Value& OP_resample_interval_v) {
  const int64_t OP_resample_interval = to_int_arg(OP_resample_interval_v, "OP_resample_interval");

  // The state series is the mask that selects which samples enter the statistics.
  const Series state(loop_state_array, "loop_state_array");
  const std::size_t n = state.size();
  // Each of SP, OP and PV must be exactly as long as the mask, or the task raises NumPy's
  // boolean-index IndexError.
  for (const std::span<const double> s : {SP, OP, PV})
    if (s.size() != n)
      throw IndexError("boolean index did not match indexed array along dimension 0; dimension is " +
                       std::to_string(s.size()) + " but corresponding boolean dimension is " +
                       std::to_string(n));
  std::vector<double> SP2, OP2, PV2;
  SP2.reserve(n);
  OP2.reserve(n);
  PV2.reserve(n);
  // Keeps a sample only when its state is exactly 1.0. An int 1 matches after conversion, while
  // 0.999 does not.
  for (std::size_t i = 0; i < n; ++i) {
    if (state[i] == 1.0) {
      SP2.push_back(SP[i]);
      OP2.push_back(OP[i]);
      PV2.push_back(PV[i]);
    }
  }

  // The resampling step is checked only inside get_PV_statistics, after the other statistics are
  // computed.
  const PVStatistics tup_1 = get_PV_statistics(SP2, OP2, PV2, OP_resample_interval);
  Dict out = utilities::task_header();
  out.set("error_max", tup_1.error_max);
  out.set("error_min", tup_1.error_min);
  out.set("SP_mean", tup_1.SP_mean);
  out.set("PV_mean", tup_1.PV_mean);
  out.set("PV_max", tup_1.PV_max);
  out.set("PV_min", tup_1.PV_min);
  out.set("OP_mean", tup_1.OP_mean);
  out.set("OP_max", tup_1.OP_max);
  out.set("OP_min", tup_1.OP_min);
  out.set("OP_movement_count", tup_1.OP_movement_count);
  out.set("three_std_est", tup_1.three_std_est);
  return {out, Dict()};
}

// ---- Task_03_v2 -------------------------------------------------------------

TaskResult task_03_v2_impl(std::span<const double> PV, std::span<const double> WPV,
                           const Value& loop_state_array, const Value& loop_property_dict_v) {
  const Dict& loop_property_dict = require_dict_arg(loop_property_dict_v, "loop_property_dict");

  const std::size_t N = PV.size();
  // Samples outside every load period keep these starting values: 1 for PV_const and 0 for device
  // load.
  IntArray PV_const_array(N, 1);
  IntArray device_load_array(N, 0);
  const Value& WPV_High_Limit_dict = loop_property_dict.get("WPV_High_Limit");
  const Value& WPV_Low_Limit_dict = loop_property_dict.get("WPV_Low_Limit");

  // The check fails with an AssertionError when the usability series never equals 1.
  const std::vector<Period> load_period = Series(loop_state_array, "loop_state_array").load_periods();
  check(!load_period.empty());

  for (const Period& p : load_period) {
    // Each period is judged on its own samples: a still stretch of PV that
    // crosses a period border is cut there.
    const auto [s1, s2] = slice_bounds(p, N);
    // PV_const_detection_v2 returns as many entries as its slice has, so this copy always fits the
    // slice.
    const PVConstDetection pv_const = PV_const_detection_v2(PV.subspan(s1, s2 - s1));
    std::copy(pv_const.PV_const_array.begin(), pv_const.PV_const_array.end(),
              PV_const_array.begin() + static_cast<std::ptrdiff_t>(s1));

    // WPV is clipped by its own length, so a shorter WPV gives a shorter class array. For example,
    // period [0, 10) with PV of 10 samples and WPV of 8 fails the fit check with ValueError.
    const auto [w1, w2] = slice_bounds(p, WPV.size());
    const LoadClassification load =
        load_classification_v2(WPV.subspan(w1, w2 - w1), WPV_Low_Limit_dict, WPV_High_Limit_dict);
    require_slice_fits(load.device_load_array.size(), s2 - s1);
    std::copy(load.device_load_array.begin(), load.device_load_array.end(),
              device_load_array.begin() + static_cast<std::ptrdiff_t>(s1));
  }

  // Every load-period sample has a class of at least 1, so the positive
  // entries are exactly the load-period samples.
  // Classes are small integers: their sum is exact, as NumPy's float sum of
  // them is, and one division gives the mean.
  int64_t class_sum = 0;
  // Worked example: classes 1, 1, 57 and 100 give a sum of 159 over 4 samples, a mean of 39.75,
  // and a score of 39 after truncation.
  int64_t class_count = 0;
  for (const int64_t c : device_load_array) {
    if (c > 0) {
      class_sum += c;
      ++class_count;
    }
  }
  const int64_t device_load_score =
      trunc_to_int(static_cast<double>(class_sum) / static_cast<double>(class_count));

  Dict out = utilities::task_header();
  out.set("PV_const_array", std::move(PV_const_array));
  out.set("device_load_array", std::move(device_load_array));
  out.set("device_load_score", device_load_score);
  out.set("task_msg_CN", "");
  out.set("task_msg_EN", "");
  // Task_03_v2 changes no loop properties, so this dictionary stays empty.
  Dict loop_property_update_ditc;
  return {out, loop_property_update_ditc};
}

// ---- Task_41_v2 -------------------------------------------------------------

TaskResult task_41_v2_impl(const Value& PV_bias_array_v, const Value& oscillation_array_v,
                           const Value& PV_benchmark_array_v, const Value& loop_state_array) {
  const Series PV_bias_array(PV_bias_array_v, "PV_bias_array");
  const Series oscillation_array(oscillation_array_v, "oscillation_array");
  const Series PV_benchmark_array(PV_benchmark_array_v, "PV_benchmark_array");
  const Series state(loop_state_array, "loop_state_array");

  // Samples outside the load periods keep a work value of 0.
  const std::size_t N = state.size();
  std::vector<double> work(N, 0.0);
  // The score arrays hold long runs of one value, so each weight is
  // remembered for the last score of its array (compared bit for bit).
  struct Weight {
    bool known = false;
    uint64_t score_bits = 0;
    double weight = 0.0;
    // Maps a score along [0, 100] onto [0, 1], so 75 gives 0.75. Comparing bits lets a repeated
    // NaN reuse its cached weight, which == never would.
    double operator()(double score) {
      static constexpr double xp[] = {0.0, 100.0};
      static constexpr double fp[] = {0.0, 1.0};
      const uint64_t bits = std::bit_cast<uint64_t>(score);
      if (!known || bits != score_bits) {
        weight = numeric::interp(score, xp, fp);
        score_bits = bits;
        known = true;
      }
      return weight;
    }
  };
  // Each array gets its own cache, so reading the three arrays in turn does not evict one
  // another's weights.
  Weight ocillation, PV_bias, PV_benchmark;

  for (const Period& p : state.load_periods()) {
    // Every score array must cover the whole period, and this is checked before any sample of that
    // period is written.
    for (const Series* s : {&oscillation_array, &PV_bias_array, &PV_benchmark_array}) {
      const auto [a, b] = slice_bounds(p, s->size());
      require_slice_fits(b - a, static_cast<std::size_t>(p.length));
    }
    for (int64_t i = p.start; i < p.end; ++i) {
      const double ocillation_weight = ocillation(oscillation_array[i]);
      const double PV_bias_weight = PV_bias(PV_bias_array[i]);
      const double PV_benchmark_weight = PV_benchmark(PV_benchmark_array[i]);
      // Worked example: weights 0.8, 0.5 and 0.9 give 100 × 0.9 × 0.5 × 0.8 = 36.
      work[i] = 100 * PV_benchmark_weight * PV_bias_weight * ocillation_weight;
    }
  }

  std::vector<double> score_array2;
  score_array2.reserve(N);
  // Only positive scores are averaged, so samples outside load periods and zero-weighted samples
  // drop out.
  for (const double x : work)
    if (x > 0) score_array2.push_back(x);
  // The mean is rounded to nearest with rint before truncation, so 36.4 gives 36 and 36.6 gives
  // 37. If nothing is positive, the score is 0.
  const int64_t comprehensive_score =
      score_array2.empty() ? 0 : trunc_to_int(numeric::rint(numeric::mean(score_array2)));

  IntArray comprehensive_score_array(N);
  // Per-sample scores are truncated rather than rounded: 36.9 becomes 36, and NaN becomes 0.
  for (std::size_t i = 0; i < N; ++i) comprehensive_score_array[i] = truncate_or(work[i], 0);

  Dict out = utilities::task_header();
  out.set("comprehensive_score_array", std::move(comprehensive_score_array));
  out.set("comprehensive_score", comprehensive_score);
  out.set("task_msg_CN", "");
  out.set("task_msg_EN", "");
  return {out, Dict()};
}

}  // namespace

// ---- routines ----------------------------------------------------------------

PVConstDetection PV_const_detection_v2(std::span<const double> PV, int64_t data_sampling_time) {
  PVConstDetection r;
  const std::size_t n = PV.size();
  int64_t PV_movement_count = 0;
  // A comparison with NaN is false, so a NaN step never counts as a move.
  for (std::size_t i = 1; i < n; ++i) PV_movement_count += std::abs(PV[i] - PV[i - 1]) > PV_MINIMUM_MOVE;
  // A PV that never moves, including one with fewer than two samples, is marked 0 throughout
  // rather than 1.
  if (PV_movement_count == 0) {
    r.PV_const_array.assign(n, 0);
    return r;
  }
  r.PV_const_array.assign(n, 100);
  const std::vector<Period> const_period = utilities::const_index_v6(PV, 2).kept;
  for (const Period& p : const_period) {
    // The threshold does not change between periods. With the default sampling time of 1 it is
    // max(60, 5) = 60 samples; with a sampling time of 20 it is max(3, 5) = 5.
    const int64_t threshold = std::max<int64_t>(floordiv(int64_t{60}, data_sampling_time), 5);
    if (p.length >= threshold)
      std::fill(r.PV_const_array.begin() + p.start, r.PV_const_array.begin() + p.end, 1);
  }
  return r;
}

LoadClassification load_classification_v2(std::span<const double> WPV,
                                          const Value& WPV_Low_Limit_dict,
                                          const Value& WPV_High_Limit_dict) {
  LoadClassification r;
  // Each limit is read from the "manual" entry of its own dictionary.
  const Value& low_v = taskseries::item_of(WPV_Low_Limit_dict, "manual", "WPV_Low_Limit");
  const Value& high_v = taskseries::item_of(WPV_High_Limit_dict, "manual", "WPV_High_Limit");
  taskseries::require_comparable(low_v, "WPV_Low_Limit.manual", high_v, "WPV_High_Limit.manual");
  const double low = low_v.as_float();
  const double high = high_v.as_float();
  r.device_load_array.resize(WPV.size());
  if (low < high) {
    // The factor is formed first: WPV at High may land just below 100.
    const double factor = 100 / (high - low);
    for (std::size_t i = 0; i < WPV.size(); ++i) {
      // Worked example with Low 10 and High 50: the factor is 2.5. WPV 30 gives 50, WPV 5 gives
      // -12.5 and is clipped to 1, and WPV 60 gives 125 and is clipped to 100.
      double x = factor * (WPV[i] - low);
      // The guards let NaN pass through both clips unchanged, and truncate_or then maps it to
      // class 1.
      x = std::isnan(x) ? x : std::max(x, 1.0);
      x = std::isnan(x) ? x : std::min(x, 100.0);
      r.device_load_array[i] = truncate_or(x, 1);
    }
  } else {
    // Equal or reversed limits, or a NaN limit, all fail low < high and give class 1 everywhere.
    std::fill(r.device_load_array.begin(), r.device_load_array.end(), 1);
  }
  return r;
}

PVStatistics get_PV_statistics(std::span<const double> SP, std::span<const double> OP,
                               std::span<const double> PV, int64_t OP_resample_interval) {
  // Only SP and PV must match in length. OP is read on its own and may be a different length.
  if (SP.size() != PV.size())
    throw ValueError("operands could not be broadcast together with shapes (" +
                     std::to_string(PV.size()) + ",) (" + std::to_string(SP.size()) + ",)");
  PVStatistics r;
  r.three_std_est = 3 * numeric::std(PV);

  std::vector<double> error(PV.size());
  for (std::size_t i = 0; i < PV.size(); ++i) error[i] = PV[i] - SP[i];
  const double error_max = numeric::max(error);
  // When every error is negative the maximum is clamped to the int 0. For example, errors from -3
  // to -1 give a maximum of -1, which is reported as 0.
  r.error_max = 0 > error_max ? Value(0) : Value(error_max);
  const double error_min = numeric::min(error);
  // The minimum is reported as a magnitude: -4 gives 4, while a minimum above 0, such as 0.5,
  // gives the int 0.
  r.error_min = 0 < error_min ? Value(0) : Value(std::abs(error_min));

  r.SP_mean = numeric::mean(SP);
  r.PV_mean = numeric::mean(PV);
  r.PV_max = numeric::max(PV);
  r.PV_min = numeric::min(PV);
  r.OP_mean = numeric::mean(OP);
  r.OP_max = numeric::max(OP);
  r.OP_min = numeric::min(OP);

  if (OP_resample_interval == 0) throw ValueError("slice step cannot be zero");
  // A negative step would walk OP backwards; no caller means that.
  if (OP_resample_interval < 0)
    throw ValueError("OP_resample_interval must be positive, got " +
                     std::to_string(OP_resample_interval));
  const std::size_t k = static_cast<std::size_t>(OP_resample_interval);
  // Compares samples k apart. With k = 2 and 7 OP samples, the pairs are (0,2), (2,4) and (4,6),
  // so the count is at most 3.
  for (std::size_t i = k; i < OP.size(); i += k)
    r.OP_movement_count += std::abs(OP[i] - OP[i - k]) > OP_MINIMUM_MOVE;
  return r;
}

// ---- published tasks ---------------------------------------------------------

TaskResult Task_42(const Value& Loop_operating_state, const Value& SP_tracking_flag_array,
                   const Value& OP_saturation_array, const Value& PV_bias_score_array,
                   const Value& overall_bias_flag, Dict* d1, Dict* d2, Dict* d3) {
  // Each public task runs its implementation and passes the result, with d1, d2 and d3, to
  // utilities::booked.
  return utilities::booked(task_42_impl(Loop_operating_state, SP_tracking_flag_array, OP_saturation_array,
                                        PV_bias_score_array, overall_bias_flag),
                           d1, d2, d3);
}

TaskResult Task_61_v2(const std::vector<Value>& args_msg, const Value& key, Dict* d1, Dict* d2,
                      Dict* d3) {
  return utilities::booked(task_61_v2_impl(args_msg, key), d1, d2, d3);
}

TaskResult Task_06_v2(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, const Value& loop_state_array,
                      const Value& OP_resample_interval, Dict* d1, Dict* d2, Dict* d3) {
  return utilities::booked(task_06_v2_impl(SP, OP, PV, loop_state_array, OP_resample_interval), d1, d2, d3);
}

TaskResult Task_03_v2(std::span<const double> PV, std::span<const double> WPV,
                      const Value& loop_state_array, const Value& loop_property_dict, Dict* d1,
                      Dict* d2, Dict* d3) {
  return utilities::booked(task_03_v2_impl(PV, WPV, loop_state_array, loop_property_dict), d1, d2, d3);
}

TaskResult Task_41_v2(const Value& PV_bias_array, const Value& oscillation_array,
                      const Value& PV_benchmark_array, const Value& loop_state_array, Dict* d1,
                      Dict* d2, Dict* d3) {
  return utilities::booked(
      task_41_v2_impl(PV_bias_array, oscillation_array, PV_benchmark_array, loop_state_array), d1, d2, d3);
}

}  // namespace loopsense::sidechecks
