/*
 * Scores the static bias between PV and SP. mark_tracking first flags stretches where SP stays so
 * close to PV that it is taken to copy it. score_load_period then sets every sample to 59. For
 * each untracked run of at least 300 samples, it scores overlapping windows by their mean offset
 * against PV's spread, and gives each sample the best score among the windows covering it.
 * Task_28_v2 does this for each load period and averages the positive scores into one figure. It
 * also adds the side of SP on which PV stays and chooses a message when loop_state is 2.
 */
#include "loopsense/internal/taskseries.hpp"
#include "loopsense/utilities.hpp"
#include "loopsense/offsetcheck.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/reduce.hpp"
#include "loopsense/internal/numeric/reduce_by.hpp"
#include "loopsense/internal/numeric/window_extrema.hpp"

namespace loopsense::offsetcheck {

namespace {

// Score written before any window is scored, and kept on tracking samples and short runs; it lies
// in the lowest message band, below 60.
constexpr double kDefaultScore = 59.0;
constexpr int64_t kShortestScoredRun = 300;
constexpr int64_t kLongestWindow = 3600;
constexpr double kWindowOverlap = 0.9;

// Score of one window: the mean offset in units of PV's spread, on a curve that
// is 100 up to a ratio of 0.15 and falls by a factor 0.6 per further unit.
double window_bias_score(std::span<const double> sp, std::span<const double> pv, double pv_max,
                         double pv_min) {
  // The spread is the smaller of half PV's range and three standard deviations, floored at 1e-6 so
  // that a flat PV does not divide by zero.
  const double half = (pv_max - pv_min) / 2.0;
  const double three = 3.0 * std::sqrt(numeric::var(pv));
  const double three_sigma = half < three ? half : three;
  const double abs_bias = std::abs(numeric::mean_of_difference(sp, pv));
  const double divisor = 1e-6 > three_sigma ? 1e-6 : three_sigma;
  const double ratio = abs_bias / divisor;
  // Worked numbers: ratio 0.15 gives 100, 1.15 gives 60 and 2.15 gives 36. Ratios under 0.15
  // exceed 100 and are clamped, and very large ones stop at 1.
  const double a = -std::log(0.6);
  const double raw = 100.0 * std::exp(-a * (ratio - 0.15));
  const double m = raw > 1.0 ? raw : 1.0;
  return m < 100.0 ? m : 100.0;
}

// Marks the tracking stretches in `state` (all 0 on entry).
void mark_tracking(std::span<const double> SP, std::span<const double> PV, std::span<int64_t> state) {
  const std::size_t N = SP.size();
  check(PV.size() == N && state.size() == N, "SP and PV differ in length");
  if (N == 0) return;

  // The constant-SP runs and the gaps between them are merged and ordered by start, so each
  // stretch is judged on its own samples; stable_sort keeps equal starts in their input order.
  const utilities::RunResult runs = utilities::const_index_v6(SP, 120);
  std::vector<utilities::Period> stretches = runs.kept;
  stretches.insert(stretches.end(), runs.gaps.begin(), runs.gaps.end());
  std::stable_sort(stretches.begin(), stretches.end(),
                   [](const utilities::Period& a, const utilities::Period& b) { return a.start < b.start; });

  const double PV_std = numeric::std(PV);

  for (const utilities::Period& p : stretches) {
    const std::size_t len = static_cast<std::size_t>(p.end - p.start);
    const std::span<const double> sp = SP.subspan(p.start, len);
    const std::span<const double> pv = PV.subspan(p.start, len);
    const auto pv_at = [pv](std::size_t i) { return pv[i]; };
    const double PV_mae_k = numeric::mean_by([sp, pv](std::size_t i) { return std::abs(sp[i] - pv[i]); }, len);
    const double PV_std_k = std::sqrt(numeric::var_by(pv_at, len, numeric::mean_by(pv_at, len)));
    // Long stretches with a moving PV are judged against their own spread;
    // short or quiet ones against the spread of the whole input.
    const double threthold = (p.end - p.start > 300 && PV_std_k > 0.01 * PV_std) ? 0.001 * PV_std_k
                                                                                  : 0.0001 * PV_std;
    // Example: a 400-sample stretch with PV_std_k 2.0 and PV_std 5.0 uses 0.001 * 2.0 = 0.002 as
    // its threshold. Its mean |SP - PV| must fall below that for the stretch to be marked.
    if (PV_mae_k < threthold) std::fill(state.begin() + p.start, state.begin() + p.end, int64_t{1});
  }
}

// One score per window of `w`.
std::vector<double> bias_window_scores(std::span<const double> SP, std::span<const double> PV,
                                       const utilities::Windows& w) {
  const std::size_t K = w.n_start.size();
  // PV's maximum and minimum are computed for all windows at once and indexed like n_start.
  const numeric::WindowExtrema ext = numeric::window_extrema(PV, w.n_start, w.n_end);
  std::vector<double> scores(K);
  for (std::size_t k = 0; k < K; ++k) {
    const int64_t s = w.n_start[k];
    const std::size_t len = static_cast<std::size_t>(w.n_end[k] - s);
    scores[k] = window_bias_score(SP.subspan(s, len), PV.subspan(s, len), ext.max[k], ext.min[k]);
  }
  return scores;
}

// Calls put(i, best) with the best score of the windows covering sample i.
// Starts and ends both ascend, so those windows are the consecutive ones from
// `lo` to `hi`.
template <class Put>
void best_covering_score(const utilities::Windows& w, const std::vector<double>& scores, int64_t N, Put put) {
  const std::size_t K = scores.size();
  std::size_t lo = 0, hi = 0;
  std::size_t cached_lo = K, cached_hi = K;
  double best = 0.0;
  // lo moves past windows that end at or before i, and hi moves to the last window starting at or
  // before i. This needs the windows to cover every sample 0 .. N-1.
  for (int64_t i = 0; i < N; ++i) {
    while (w.n_end[lo] <= i) ++lo;
    while (hi + 1 < K && w.n_start[hi + 1] <= i) ++hi;
    // The maximum is recomputed only when the covering range changes; with 90 % overlap, long runs
    // of samples share one range.
    if (lo != cached_lo || hi != cached_hi) {
      cached_lo = lo;
      cached_hi = hi;
      best = *std::max_element(scores.begin() + lo, scores.begin() + hi + 1);
    }
    put(i, best);
  }
}

// offsetcheck_v7 writing into the caller's arrays (`state` all 0 on entry).
void score_load_period(std::span<const double> SP, std::span<const double> PV, std::span<int64_t> scores,
                       std::span<int64_t> state) {
  // Tracking is marked first. The non-tracking runs are then the runs where state equals 0, and
  // only they are scored.
  mark_tracking(SP, PV, state);
  const utilities::RunResult non_tracking =
      utilities::equal_index_v6(std::span<const int64_t>(state.data(), state.size()), 0.0);
  std::fill(scores.begin(), scores.end(), static_cast<int64_t>(kDefaultScore));
  for (const utilities::Period& p : non_tracking.kept) {
    if (p.length < kShortestScoredRun) continue;
    const std::size_t len = static_cast<std::size_t>(p.length);
    const std::span<const double> sp = SP.subspan(p.start, len);
    const std::span<const double> pv = PV.subspan(p.start, len);
    const utilities::Windows w = bias_score_windows(p.length);
    // Window positions are relative to the run, so scores are written through the run's own slice
    // of scores.
    const std::span<int64_t> out = scores.subspan(p.start, len);
    // Scores lie in 1 .. 100, so the cast truncates toward zero safely.
    best_covering_score(w, bias_window_scores(sp, pv, w), p.length,
                        [&](int64_t i, double best) { out[i] = static_cast<int64_t>(best); });
  }
}

}  // namespace

std::vector<int64_t> SP_tracking_detection_v2(std::span<const double> SP, std::span<const double> PV) {
  check(PV.size() == SP.size(), "SP and PV differ in length");
  // state starts all 0, as mark_tracking requires; mark_tracking only sets 1s.
  std::vector<int64_t> state(SP.size(), 0);
  mark_tracking(SP, PV, state);
  return state;
}

utilities::Windows bias_score_windows(int64_t N) {
  // Example: N = 1000 gives windows of 1000 samples; N = 10000 gives windows of 3600 samples with
  // 0.9 overlap.
  return utilities::get_subN_start_end_array(N, std::min<int64_t>(N, kLongestWindow), kWindowOverlap);
}

std::vector<double> get_PV_bias_score_v7(std::span<const double> SP, std::span<const double> PV,
                                         int64_t /*data_sampling_time*/) {
  const int64_t N = static_cast<int64_t>(PV.size());
  check(static_cast<int64_t>(SP.size()) == N, "SP and PV differ in length");
  // Empty input raises with the same text as NumPy's maximum on an empty array.
  if (N == 0) throw ValueError("zero-size array to reduction operation maximum which has no identity");
  const utilities::Windows w = bias_score_windows(N);
  std::vector<double> best(N);
  best_covering_score(w, bias_window_scores(SP, PV, w), N, [&](int64_t i, double b) { best[i] = b; });
  return best;
}

OffsetcheckResult offsetcheck_v7(std::span<const double> SP, std::span<const double> PV,
                                 int64_t /*data_sampling_time*/) {
  check(PV.size() == SP.size(), "SP and PV differ in length");
  OffsetcheckResult r;
  r.PV_bias_array.resize(PV.size());
  r.SP_Tracking_State.assign(PV.size(), 0);
  score_load_period(SP, PV, r.PV_bias_array, r.SP_Tracking_State);
  return r;
}

int64_t SP_PV_position_flag(std::span<const double> SP, std::span<const double> PV) {
  check(SP.size() == PV.size(), "SP and PV differ in length");
  // With no samples both flags stay true, so empty input returns 1.
  bool all_above = true;
  bool all_below = true;
  for (std::size_t i = 0; i < PV.size(); ++i) {
    all_above = all_above && PV[i] >= SP[i];
    all_below = all_below && PV[i] <= SP[i];
  }
  if (all_above) return 1;
  if (all_below) return -1;
  return 0;
}

namespace {

TaskResult task_28_v2_impl(std::span<const double> SP, std::span<const double> /*OP*/,
                           std::span<const double> PV, const Value& loop_state_array,
                           const Value& loop_state_value) {
  // loop_state is converted before the length checks, so a bad type is reported first.
  const int64_t loop_state = to_int_arg(loop_state_value, "loop_state");
  const std::size_t N = PV.size();
  taskseries::require_same_length(SP.size(), N, "SP");
  taskseries::require_same_length(loop_state_array.size(), N, "loop_state_array");

  IntArray PV_bias_score_array(N, 0);
  IntArray SP_tracking_flag_array(N, 0);
  // Only the runs that taskseries::equal_runs keeps for the value 1 are scored; samples outside
  // them stay 0 in both arrays.
  const utilities::RunResult periods = taskseries::equal_runs(loop_state_array, 1.0);
  for (const utilities::Period& p : periods.kept) {
    const std::size_t len = static_cast<std::size_t>(p.length);
    // Each period is scored on its own, writing into its slice of the full-length arrays.
    score_load_period(SP.subspan(p.start, len), PV.subspan(p.start, len),
                      std::span<int64_t>(PV_bias_score_array).subspan(p.start, len),
                      std::span<int64_t>(SP_tracking_flag_array).subspan(p.start, len));
  }

  // Every load-period sample scores at least 1, so the positive entries are
  // exactly the load-period samples; a record without any scores 0.
  int64_t total = 0;
  int64_t count = 0;
  for (const int64_t s : PV_bias_score_array) {
    if (s > 0) {
      total += s;
      ++count;
    }
  }
  // Example: positive scores 59, 59 and 100 sum to 218 over 3 samples, and 218 / 3 = 72.67
  // truncates to 72.
  const int64_t PV_bias_score =
      count > 0 ? trunc_to_int(static_cast<double>(total) / static_cast<double>(count)) : 0;
  // Compared over the whole record, not per load period.
  const int64_t overall_bias_flag = SP_PV_position_flag(SP, PV);

  std::string task_msg_CN;
  std::string task_msg_EN;
  // Messages are set only for loop_state 2; a score of 0 fits no band and leaves both messages
  // empty.
  if (loop_state == 2) {
    if (PV_bias_score >= 1 && PV_bias_score < 60) {
      task_msg_CN += "PV与SP静态偏差大。";
      task_msg_EN += "PV and SP have a large static bias. ";
    } else if (PV_bias_score >= 60 && PV_bias_score < 90) {
      task_msg_CN += "PV与SP存在静态偏差。";
      task_msg_EN += "PV and SP have a static bias. ";
    } else if (PV_bias_score >= 90 && PV_bias_score <= 100) {
      task_msg_CN += "PV与SP无偏。";
      task_msg_EN += "PV and SP are unbiased. ";
    }
  }

  TaskResult result;
  Dict& out = result.task_return_dict;
  out = utilities::task_header();
  out.set("PV_bias_array", std::move(PV_bias_score_array));
  out.set("PV_bias_score", PV_bias_score);
  out.set("task_msg_CN", std::move(task_msg_CN));
  out.set("task_msg_EN", std::move(task_msg_EN));
  out.set("SP_tracking_flag_array", std::move(SP_tracking_flag_array));
  out.set("overall_bias_flag", overall_bias_flag);
  return result;
}

}  // namespace

TaskResult Task_28_v2(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, const Value& loop_state_array,
                      const Value& loop_state, Dict* d1, Dict* d2, Dict* d3) {
  return utilities::booked(task_28_v2_impl(SP, OP, PV, loop_state_array, loop_state), d1, d2, d3);
}

}  // namespace loopsense::offsetcheck
