#pragma once
// Three-sigma scoring: the setpoint estimate of a load period, the benchmark
// chosen from the loop's Three_Sigma settings (learned, set by hand, a share
// of the setpoint level or the historical best), the per-sample score of the
// control-error spread against it, and the three-sigma task.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/task_framework.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::spreadscore {

// SP with every stretch between two stable runs (|SP - PV| <= stable_threshold)
// bridged by a straight line from the last stable sample before it to the
// first stable sample after it.
std::vector<double> Rated_SP_estimation_v2(std::span<const double> SP, std::span<const double> PV,
                                           double stable_threshold);

// Setpoint estimate of one load period: tracking stretches straightened, then
// bridged with a threshold of 3 % of SP's range. SP must not be empty.
std::vector<double> get_SP_EST(std::span<const double> SP, std::span<const double> PV);

// The learned benchmark after one more request: 0.6 x the current estimate
// (3 x std(SP - PV)) on a first learning, else 0.012 x estimate + 0.98 x old.
// An old value at or below 1e-5, or not finite, counts as nothing learned.
double get_auto_ThreeSigma(std::span<const double> SP, std::span<const double> OP,
                           std::span<const double> PV, double ThreeSigmaOld);

// The benchmark a Three_Sigma dictionary selects, without touching it.
struct ThreeSigmaChoice {
  Value benchmark;                // as get_three_sigma_num returns it (>= 1e-5)
  double benchmark_value = 0.0;   // the same as a double
  std::optional<double> new_auto; // the learned value to store, flag 0 only
};
// KeyError for a missing flag or value key, AssertionError (no message) for a
// flag other than 0 .. 3, TypeError for a value that is not a number.
ThreeSigmaChoice choose_three_sigma(std::span<const double> SP, std::span<const double> OP,
                                    std::span<const double> PV, const Dict& three_sigma_dict);
// Stores a choice's learned value as the dictionary's "auto" (flag 0 only).
void store_learned_three_sigma(const ThreeSigmaChoice& choice, Dict& three_sigma_dict);

// The benchmark for one request; with flag 0 the new learned value is written
// into "auto" of three_sigma_dict at once.
Value get_three_sigma_num(std::span<const double> SP, std::span<const double> OP,
                          std::span<const double> PV, Dict& three_sigma_dict);

// The scoring windows of a load period of N samples: min(N // 10, 3600)
// samples long, 90 % overlap; one window [0, N) below 50 samples.
utilities::Windows ev_score_windows(int64_t N);

// Per-sample score (1 .. 100) of the spread of SP - PV against the benchmark:
// overlapping windows of min(N // 10, 3600) samples, each sample taking the
// mean score of the windows covering it. Fewer than 50 samples are scored as
// one window. data_sampling_time is not read.
std::vector<double> get_EV_score_v6(std::span<const double> SP, std::span<const double> PV,
                                    double three_sigma_benchmark, int64_t data_sampling_time = 1);

struct PerformanceResult {
  int64_t error_code = 0;
  int64_t warning = 0;
  std::vector<int64_t> scores;  // 1 .. 100
  std::vector<double> SP_EST;
};
// Scores of one load period against its own setpoint estimate.
PerformanceResult get_PV_performance_v6(std::span<const double> SP, std::span<const double> PV,
                                        int64_t data_sampling_time, double three_sigma_num);

// The three-sigma task. loop_property_dict must be exactly a dict holding
// "Three_Sigma"; with flag 0 its "auto" is rewritten after the scoring has
// succeeded and the very Three_Sigma dictionary is returned as the update
// {"Three_Sigma": ...}; otherwise the update is empty. SP, PV and
// loop_state_array must be equally long (ValueError otherwise).
// Result keys: work_flow_ctrl, error_code, warning, PV_benchmark_array,
// PV_benchmark_score, Three_Sigma_num, task_msg_CN, task_msg_EN.
TaskResult Task_31_v2(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, const Value& loop_state_array,
                      const Value& loop_property_dict, Dict* d1 = nullptr, Dict* d2 = nullptr,
                      Dict* d3 = nullptr);

}  // namespace loopsense::spreadscore
