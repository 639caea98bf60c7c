#pragma once
// The gate of every assessment: whether a record can be assessed at all
// (Task_01A) and which of its samples are usable (Task_01B and the routine
// behind it, loop_state_estimation).

#include <cstdint>
#include <span>
#include <string>

#include "loopsense/core/value.hpp"
#include "loopsense/task_framework.hpp"

namespace loopsense::inputgate {

// Smallest OP step that counts as a move (a step of exactly this size moves).
inline constexpr double OP_MINIMUM_MOVE = 1e-05;

// What loop_state_estimation finds. Loop_state_array holds int64 1/0 when the
// load limits define a window, else float 1.0/0.0 (all equal).
struct LoopStateEstimation {
  int64_t error_code = 0;
  int64_t warning = 0;
  Value Loop_state_array;
  std::string msg_CN;
  std::string msg_EN;
};

// Result keys: work_flow_ctrl, error_code, warning, Monitor_Res_Msg_CN,
// Monitor_Res_Msg_EN. Stops the sequence (work_flow_ctrl 2) when the record
// holds fewer than 1800 // data_sampling_time samples (error 2) or PV never
// moves (warning 1).
TaskResult Task_01A(std::span<const double> PV, int64_t data_sampling_time, Dict* d1 = nullptr,
                    Dict* d2 = nullptr, Dict* d3 = nullptr);

// Result keys: work_flow_ctrl, error_code, warning, Loop_state_array,
// Monitor_Res_Msg_CN, Monitor_Res_Msg_EN. loop_property_dict must hold
// WPV_High_Limit and WPV_Low_Limit, each a dictionary with `manual`.
TaskResult Task_01B(std::span<const double> PV, std::span<const double> OP,
                    std::span<const double> WPV, int64_t data_sampling_time,
                    const Value& loop_property_dict, Dict* d1 = nullptr, Dict* d2 = nullptr,
                    Dict* d3 = nullptr);

// The usability series. With a load window (High > Low, or limits that do not
// compare as ordered) a sample is usable when Low <= WPV <= High, its load run
// is at least 1800 // data_sampling_time samples long and PV moves inside
// that run; without a window every sample is usable when OP moves more than
// twice, none otherwise.
LoopStateEstimation loop_state_estimation(std::span<const double> PV, std::span<const double> OP,
                                          std::span<const double> WPV, int64_t data_sampling_time,
                                          const Value& WPV_High_Limit_dict,
                                          const Value& WPV_Low_Limit_dict);

}  // namespace loopsense::inputgate
