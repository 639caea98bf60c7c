#pragma once
// Static bias between PV and SP: setpoint-tracking detection, the per-sample
// bias score of one load period, the side of SP on which PV stays, and the
// bias task.

#include <cstdint>
#include <span>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/task_framework.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::offsetcheck {

// 1 at every sample of a stretch in which SP stays so close to PV (measured
// against PV's variability) that SP is taken to copy PV, 0 elsewhere. The
// stretches are the constant-SP runs of at least 120 samples and the gaps
// between them. SP and PV must be equally long.
std::vector<int64_t> SP_tracking_detection_v2(std::span<const double> SP, std::span<const double> PV);

// The scoring windows of a stretch of N samples: min(N, 3600) samples long,
// 90 % overlap.
utilities::Windows bias_score_windows(int64_t N);

// Per-sample bias score (1.0 .. 100) of one stretch: overlapping windows of up
// to 3600 samples, each sample taking the best score of the windows covering
// it. Needs at least one sample. data_sampling_time is not read.
std::vector<double> get_PV_bias_score_v7(std::span<const double> SP, std::span<const double> PV,
                                         int64_t data_sampling_time = 1);

struct OffsetcheckResult {
  int64_t error_code = 0;
  int64_t warning = 0;
  std::vector<int64_t> PV_bias_array;      // 1 .. 100, 59 where not scored
  std::vector<int64_t> SP_Tracking_State;  // 1 where SP tracks PV
};

// Bias score of one load period: tracking samples and non-tracking runs
// shorter than 300 samples keep the default 59.
OffsetcheckResult offsetcheck_v7(std::span<const double> SP, std::span<const double> PV,
                                 int64_t data_sampling_time = 1);

// 1 when PV >= SP everywhere, else -1 when PV <= SP everywhere, else 0.
int64_t SP_PV_position_flag(std::span<const double> SP, std::span<const double> PV);

// The bias task. loop_state_array: the usability series (IntArray or
// FloatArray); loop_state: the operating state, an int (other numbers are
// truncated, anything else is a TypeError). SP, PV and loop_state_array must
// be equally long (ValueError otherwise); OP is not read.
// Result keys: work_flow_ctrl, error_code, warning, PV_bias_array,
// PV_bias_score, task_msg_CN, task_msg_EN, SP_tracking_flag_array,
// overall_bias_flag. The loop-property update is always empty.
TaskResult Task_28_v2(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, const Value& loop_state_array,
                      const Value& loop_state, Dict* d1 = nullptr, Dict* d2 = nullptr,
                      Dict* d3 = nullptr);

}  // namespace loopsense::offsetcheck
