#pragma once
// Valve saturation: where OP sat at its largest or smallest value while the
// loop ran in long automatic runs, per sample and as the saturation task.

#include <cstdint>
#include <span>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/task_framework.hpp"

namespace loopsense::clampcheck {

struct Saturation {
  int64_t error_code = 0;
  int64_t warning = 0;
  // 100: inside a long automatic run and not saturated; 1: saturated, in a
  // bridged gap, or outside every long automatic run.
  std::vector<int64_t> OP_saturation_array;
};

// Marks the saturated samples of OP inside automatic runs (MODE_EST == 1) of at
// least 1800 // data_sampling_time samples. data_sampling_time must lie in
// 1 .. 1800 and OP and MODE_EST must be equally long, else ValueError.
Saturation clampcheck_v2(std::span<const double> OP, std::span<const int64_t> MODE_EST,
                         int64_t data_sampling_time = 1);
Saturation clampcheck_v2(std::span<const double> OP, std::span<const double> MODE_EST,
                         int64_t data_sampling_time = 1);

// The saturation task. task_return_dict_05 is the mode task's result
// dictionary (exactly a dict; MODE_EST and mode_est_auto_rate are read);
// loop_state_array is the usability series as an IntArray or a FloatArray of
// 1.0/0.0, whose runs of 1 are the load periods. Result keys: work_flow_ctrl,
// error_code, warning, OP_saturation_array, OP_saturation_score,
// OP_saturation_len, task_msg_CN, task_msg_EN. The saturation message needs
// mode_est_auto_rate above 50, a score from 1 to below 80 and at least one
// sample marked 1 inside a long automatic run. Without any load period the
// score cannot be formed: ValueError.
TaskResult Task_11B_v2(std::span<const double> OP, const Value& task_return_dict_05,
                       const Value& loop_state_array, Dict* d1 = nullptr, Dict* d2 = nullptr,
                       Dict* d3 = nullptr);

}  // namespace loopsense::clampcheck
