#include "loopsense/internal/taskseries.hpp"
#include "loopsense/utilities.hpp"
#include "loopsense/spreadscore.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/linspace_into.hpp"
#include "loopsense/internal/numeric/reduce.hpp"
#include "loopsense/internal/numeric/window_extrema.hpp"
#include "loopsense/offsetcheck.hpp"

namespace loopsense::spreadscore {

using offsetcheck::SP_tracking_detection_v2;

namespace {

constexpr double kBenchmarkFloor = 1e-5;
constexpr int64_t kLongestWindow = 3600;
constexpr double kWindowOverlap = 0.9;
// Below this length min(N // 10, 3600) samples with 90 % overlap would not
// advance from one window to the next.
constexpr int64_t kShortestWindowedPeriod = 50;

// A setting that is compared with a float: int, float or bool.
double comparable_number(const Value& v, const char* op) {
  if (v.is_number() || v.is_bool()) return v.as_float();
  throw TypeError(std::string("'") + op + "' not supported between instances of '" + py_type_name(v) +
                  "' and 'float'");
}

// The flag is compared by numeric equality and looked up anew each time.
bool flag_equals(const Dict& three_sigma_dict, int code) {
  const Value& flag = three_sigma_dict.get("flag");
  if (flag.is_number() || flag.is_bool()) return flag.as_float() == static_cast<double>(code);
  return false;
}

// The floor of a selected benchmark; the value itself is returned as given, so
// an int setting stays an int.
ThreeSigmaChoice floored(const Value& benchmark) {
  ThreeSigmaChoice c;
  const double x = comparable_number(benchmark, ">");
  if (x > kBenchmarkFloor) {
    c.benchmark = benchmark;
    c.benchmark_value = x;
  } else {
    c.benchmark = Value(kBenchmarkFloor);
    c.benchmark_value = kBenchmarkFloor;
  }
  return c;
}

std::vector<double> control_error(std::span<const double> SP, std::span<const double> PV) {
  check(SP.size() == PV.size(), "SP and PV differ in length");
  std::vector<double> ev(PV.size());
  for (std::size_t i = 0; i < ev.size(); ++i) ev[i] = SP[i] - PV[i];
  return ev;
}

// Score of one window of the error SP - PV: the smaller of 3 std and half
// the range of the error, in units of the benchmark, on a curve that is 100
// up to a ratio of 1 and falls by a factor 0.6 per two further units.
double window_ev_score(std::span<const double> sp, std::span<const double> pv, double y_max, double y_min,
                       double benchmark) {
  const double three = 3.0 * std::sqrt(numeric::var_of_difference(sp, pv, numeric::mean_of_difference(sp, pv)));
  const double half = 0.5 * (y_max - y_min);
  const double three_sigma_est = std::min(three, half);
  const double ratio = three_sigma_est / benchmark;
  const double a = -std::log(0.6) / 2.0;
  double score = 100.0 * std::exp(-a * (ratio - 1.0));
  if (score > 100.0) score = 100.0;
  if (score < 1.0) score = 1.0;
  return score;
}

// Rated_SP_estimation_v2 on an estimate the caller hands over.
std::vector<double> bridge_stable_runs(std::vector<double> SP_EST, std::span<const double> PV,
                                       double stable_threshold) {
  const std::size_t N = PV.size();
  check(SP_EST.size() == N, "SP and PV differ in length");
  std::vector<uint8_t> stable(N);
  for (std::size_t k = 0; k < N; ++k) stable[k] = std::abs(SP_EST[k] - PV[k]) <= stable_threshold;

  // The bridges are disjoint, so their end values read from the estimate
  // being written are still those of the input.
  const utilities::RunResult runs = utilities::equal_index_v6(stable, 1.0);
  for (std::size_t k = 0; k + 1 < runs.kept.size(); ++k) {
    const int64_t start_index = runs.kept[k].end - 1;
    const int64_t end_index = runs.kept[k + 1].start;
    // end - start points: the last bridged sample already takes SP[end_index].
    numeric::linspace_into(std::span<double>(SP_EST).subspan(start_index, end_index - start_index),
                           SP_EST[start_index], SP_EST[end_index]);
  }
  return SP_EST;
}

}  // namespace

std::vector<double> Rated_SP_estimation_v2(std::span<const double> SP, std::span<const double> PV,
                                           double stable_threshold) {
  return bridge_stable_runs(std::vector<double>(SP.begin(), SP.end()), PV, stable_threshold);
}

std::vector<double> get_SP_EST(std::span<const double> SP, std::span<const double> PV) {
  if (SP.empty()) throw ValueError("zero-size array to reduction operation maximum which has no identity");
  std::vector<double> SP_EST(SP.begin(), SP.end());
  const std::vector<int64_t> tracking = SP_tracking_detection_v2(SP, PV);
  const utilities::RunResult runs = utilities::equal_index_v6(tracking, 0.0);
  for (const utilities::Period& p : runs.gaps)
    numeric::linspace_into(std::span<double>(SP_EST).subspan(p.start, p.length), SP[p.start], SP[p.end - 1]);
  const double stable_threshold = (numeric::max(SP) - numeric::min(SP)) * 0.03;
  return bridge_stable_runs(std::move(SP_EST), PV, stable_threshold);
}

double get_auto_ThreeSigma(std::span<const double> SP, std::span<const double> /*OP*/,
                           std::span<const double> PV, double ThreeSigmaOld) {
  const double Three_Sigma_est = 3.0 * numeric::std(control_error(SP, PV));
  // A non-finite stored value would otherwise stay in the loop's settings for
  // good; it is learned afresh like an empty one.
  if (!std::isfinite(ThreeSigmaOld) || ThreeSigmaOld <= kBenchmarkFloor) return 0.6 * Three_Sigma_est;
  return 0.012 * Three_Sigma_est + 0.98 * ThreeSigmaOld;
}

ThreeSigmaChoice choose_three_sigma(std::span<const double> SP, std::span<const double> OP,
                                    std::span<const double> PV, const Dict& three_sigma_dict) {
  if (flag_equals(three_sigma_dict, 0)) {
    const Value& old = three_sigma_dict.get("auto");
    const double old_value = comparable_number(old, "<=");
    const double learned = get_auto_ThreeSigma(SP, OP, PV, old_value);
    ThreeSigmaChoice c = floored(Value(learned));
    c.new_auto = learned;
    return c;
  }
  if (flag_equals(three_sigma_dict, 1)) return floored(three_sigma_dict.get("manual"));
  if (flag_equals(three_sigma_dict, 2)) {
    const Value& sppct = three_sigma_dict.get("sppct");
    if (!(sppct.is_number() || sppct.is_bool()))
      throw TypeError("Three_Sigma.sppct must be a number (got " + py_type_name(sppct) + ")");
    return floored(Value(std::abs(numeric::mean(SP)) * sppct.as_float() / 100.0));
  }
  if (flag_equals(three_sigma_dict, 3)) return floored(three_sigma_dict.get("histbest"));
  throw AssertionError("Three_Sigma.flag must be 0, 1, 2 or 3 (got " + py_repr(three_sigma_dict.get("flag")) + ")");
}

void store_learned_three_sigma(const ThreeSigmaChoice& choice, Dict& three_sigma_dict) {
  if (choice.new_auto) three_sigma_dict.set("auto", *choice.new_auto);
}

Value get_three_sigma_num(std::span<const double> SP, std::span<const double> OP,
                          std::span<const double> PV, Dict& three_sigma_dict) {
  const ThreeSigmaChoice choice = choose_three_sigma(SP, OP, PV, three_sigma_dict);
  store_learned_three_sigma(choice, three_sigma_dict);
  return choice.benchmark;
}

utilities::Windows ev_score_windows(int64_t N) {
  if (N < kShortestWindowedPeriod) return {{0}, {N}};
  return utilities::get_subN_start_end_array(N, std::min<int64_t>(N / 10, kLongestWindow), kWindowOverlap);
}

namespace {

// Calls put(i, mean) with the mean score of the windows covering sample i.
// Starts and ends both ascend, so those windows are the consecutive ones from
// `lo` to `hi`; their mean is taken in window order, as a row of the
// sample-by-window score table would be averaged.
template <class Put>
void ev_scores(std::span<const double> SP, std::span<const double> PV, double three_sigma_benchmark, Put put) {
  const double b = kBenchmarkFloor > three_sigma_benchmark ? kBenchmarkFloor : three_sigma_benchmark;
  const int64_t N = static_cast<int64_t>(PV.size());
  check(static_cast<int64_t>(SP.size()) == N, "SP and PV differ in length");
  if (N == 0) throw ValueError("zero-size array to reduction operation maximum which has no identity");

  const utilities::Windows w = ev_score_windows(N);
  const std::size_t K = w.n_start.size();
  const auto error_at = [&](int64_t i) { return SP[i] - PV[i]; };
  const numeric::WindowExtrema ext = numeric::window_extrema_by(error_at, w.n_start, w.n_end);
  std::vector<double> window_score(K);
  for (std::size_t k = 0; k < K; ++k) {
    const std::span<const double> sp = SP.subspan(w.n_start[k], w.n_end[k] - w.n_start[k]);
    const std::span<const double> pv = PV.subspan(w.n_start[k], sp.size());
    window_score[k] = window_ev_score(sp, pv, ext.max[k], ext.min[k], b);
  }

  std::size_t lo = 0, hi = 0;
  std::size_t cached_lo = K, cached_hi = K;
  double mean = 0.0;
  for (int64_t i = 0; i < N; ++i) {
    while (w.n_end[lo] <= i) ++lo;
    while (hi + 1 < K && w.n_start[hi + 1] <= i) ++hi;
    if (lo != cached_lo || hi != cached_hi) {
      cached_lo = lo;
      cached_hi = hi;
      mean = numeric::mean(std::span<const double>(window_score).subspan(lo, hi - lo + 1));
    }
    put(i, mean);
  }
}

// The integer scores of one load period against its setpoint estimate.
void write_period_scores(std::span<const double> SP_EST, std::span<const double> PV, double benchmark,
                         std::span<int64_t> out) {
  // Neighbouring samples mostly share their windows and so their mean.
  double last = std::numeric_limits<double>::quiet_NaN();
  int64_t last_int = 0;
  ev_scores(SP_EST, PV, benchmark, [&](int64_t i, double m) {
    if (!(m == last)) {
      last_int = trunc_to_int(m);
      last = m;
    }
    out[i] = last_int;
  });
}

}  // namespace

std::vector<double> get_EV_score_v6(std::span<const double> SP, std::span<const double> PV,
                                    double three_sigma_benchmark, int64_t /*data_sampling_time*/) {
  std::vector<double> EV_benchmark_array(PV.size());
  ev_scores(SP, PV, three_sigma_benchmark, [&](int64_t i, double m) { EV_benchmark_array[i] = m; });
  return EV_benchmark_array;
}

PerformanceResult get_PV_performance_v6(std::span<const double> SP, std::span<const double> PV,
                                        int64_t /*data_sampling_time*/, double three_sigma_num) {
  PerformanceResult r;
  r.SP_EST = get_SP_EST(SP, PV);
  r.scores.resize(PV.size());
  write_period_scores(r.SP_EST, PV, three_sigma_num, r.scores);
  return r;
}

namespace {

TaskResult task_31_v2_impl(std::span<const double> SP, std::span<const double> OP,
                           std::span<const double> PV, const Value& loop_state_array,
                           const Value& loop_property_dict) {
  Dict& loop_property = require_dict_arg(loop_property_dict, "loop_property_dict");
  const std::size_t N = PV.size();
  taskseries::require_same_length(SP.size(), N, "SP");
  taskseries::require_same_length(loop_state_array.size(), N, "loop_state_array");

  IntArray PV_benchmark_array(N, 0);
  const Value& three_sigma_value = loop_property.get("Three_Sigma");
  if (!three_sigma_value.is_dict()) throw TypeError(expected_type_message("dict", three_sigma_value));
  Dict& three_sigma_dict = three_sigma_value.dict();

  const utilities::RunResult periods = taskseries::equal_runs(loop_state_array, 1.0);
  if (periods.kept.empty()) throw ValueError("max() arg is an empty sequence");
  const utilities::Period* longest = &periods.kept.front();
  for (const utilities::Period& p : periods.kept)
    if (p.length > longest->length) longest = &p;

  const std::size_t s1 = static_cast<std::size_t>(longest->start);
  const std::size_t len = static_cast<std::size_t>(longest->length);
  const std::vector<double> SP_EST_s1_s2 = get_SP_EST(SP.subspan(s1, len), PV.subspan(s1, len));
  // OP is handed on but never read; it is cut to what it holds of the stretch.
  const std::span<const double> OP_s1_s2 =
      OP.subspan(std::min(s1, OP.size()), std::min(len, OP.size() - std::min(s1, OP.size())));
  const ThreeSigmaChoice choice =
      choose_three_sigma(SP_EST_s1_s2, OP_s1_s2, PV.subspan(s1, len), three_sigma_dict);

  Dict update_dict;
  if (flag_equals(three_sigma_dict, 0)) update_dict.set("Three_Sigma", three_sigma_value);

  // Every period is scored against its own setpoint estimate; the longest
  // one's was made above from the same samples and is used again.
  for (const utilities::Period& p : periods.kept) {
    const std::size_t n = static_cast<std::size_t>(p.length);
    const std::span<const double> pv = PV.subspan(p.start, n);
    const std::span<int64_t> out = std::span<int64_t>(PV_benchmark_array).subspan(p.start, n);
    if (&p == longest)
      write_period_scores(SP_EST_s1_s2, pv, choice.benchmark_value, out);
    else
      write_period_scores(get_SP_EST(SP.subspan(p.start, n), pv), pv, choice.benchmark_value, out);
  }

  int64_t total = 0;
  int64_t count = 0;
  for (const int64_t s : PV_benchmark_array) {
    if (s > 0) {
      total += s;
      ++count;
    }
  }
  const int64_t PV_benchmark_score = trunc_to_int(static_cast<double>(total) / static_cast<double>(count));

  // Only a request that was scored to the end leaves its learned value behind.
  store_learned_three_sigma(choice, three_sigma_dict);

  TaskResult result;
  Dict& out = result.task_return_dict;
  out = utilities::task_header();
  out.set("PV_benchmark_array", std::move(PV_benchmark_array));
  out.set("PV_benchmark_score", PV_benchmark_score);
  out.set("Three_Sigma_num", choice.benchmark);
  out.set("task_msg_CN", "");
  out.set("task_msg_EN", "");
  result.loop_property_update = update_dict;
  return result;
}

}  // namespace

TaskResult Task_31_v2(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, const Value& loop_state_array,
                      const Value& loop_property_dict, Dict* d1, Dict* d2, Dict* d3) {
  return utilities::booked(task_31_v2_impl(SP, OP, PV, loop_state_array, loop_property_dict), d1, d2, d3);
}

}  // namespace loopsense::spreadscore
