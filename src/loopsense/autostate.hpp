#pragma once
// Mode estimate and operating state: which samples ran in automatic (or
// cascade) mode, from the mode codes or, when none came, rebuilt from OP; the
// automatic-operation rate over the usable samples and the operating state.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/task_framework.hpp"

namespace loopsense::autostate {

// Mode estimate from OP alone: 0 (manual) for a constant OP, for still
// stretches of 300 samples or more away from OP's limits, for a record made
// only of such stretches and for two still stretches of 180 samples or more
// joined by one step of at least a thousandth of OP's range; 1 elsewhere.
// data_sampling_time is not read but must be a number (truncated to an
// integer); anything else is a TypeError naming it. An empty OP is a
// ValueError.
std::vector<int64_t> rebuild_MODE_v11(std::span<const double> OP,
                                      const Value& data_sampling_time = Value(1));

// The earlier rebuild, offered to hosts: no constant-OP shortcut, strict
// limits without margin, and touching still stretches set to 0 whatever the
// step between them. error_code and warning are always 0.
struct ModeRebuild {
  int64_t error_code = 0;
  int64_t warning = 0;
  std::vector<int64_t> MODE_EST;
};
ModeRebuild rebuild_MODE_v10(std::span<const double> OP, const Value& data_sampling_time = Value(1));

// 1 where a MODE sample equals one of the automatic or cascade codes, else 0.
std::vector<int64_t> mode_est_from_codes(std::span<const double> MODE,
                                         std::span<const double> mode_auto,
                                         std::span<const double> mode_cas);

// The mode task. MODE may be empty (the estimate is then rebuilt from OP);
// loop_state_array is the usability series as an IntArray or a FloatArray of
// 1.0/0.0 (a list of numbers is accepted too). SP and PV are not read.
// Result keys: work_flow_ctrl (2 when no sample is usable), error_code,
// warning, MODE_EST, MODE, auto_est_score_array, mode_est_auto_rate,
// mode_est_auto_totaltime, mode_est_manual_totaltime, Loop_operating_state,
// task_msg_CN, task_msg_EN. A usability series of another length than the
// estimate is an IndexError.
TaskResult Task_05_v3(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, std::span<const double> MODE,
                      const Value& loop_state_array, Dict* d1 = nullptr, Dict* d2 = nullptr,
                      Dict* d3 = nullptr);
// The same with the mode codes as a shared array (null counts as empty), as
// the dispatcher holds them: a non-empty MODE becomes the result's MODE
// without a copy, which spares a record-long fresh array.
TaskResult Task_05_v3(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, const std::shared_ptr<FloatArray>& MODE,
                      const Value& loop_state_array, Dict* d1 = nullptr, Dict* d2 = nullptr,
                      Dict* d3 = nullptr);

}  // namespace loopsense::autostate
