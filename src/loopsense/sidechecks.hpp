#pragma once
// Summary tasks around the assessment: constant-PV stretches and load classes
// (Task_03_v2), signal statistics (Task_06_v2), the overall score
// (Task_41_v2), the operating-state text (Task_42) and the joining of the
// task messages (Task_61_v2), with the plain routines behind them.
//
// Per-sample inputs that come out of other tasks (the usability series and
// score arrays) are taken as Values holding an IntArray or a FloatArray.

#include <cstdint>
#include <span>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/task_framework.hpp"

namespace loopsense::sidechecks {

// ---- tasks -------------------------------------------------------------------

// Result keys: loop_state_str, loop_state_str_EN. Loop_operating_state and
// overall_bias_flag are integers (other numbers truncated toward zero).
TaskResult Task_42(const Value& Loop_operating_state, const Value& SP_tracking_flag_array,
                   const Value& OP_saturation_array, const Value& PV_bias_score_array,
                   const Value& overall_bias_flag, Dict* d1 = nullptr, Dict* d2 = nullptr,
                   Dict* d3 = nullptr);

// Result keys: work_flow_ctrl, error_code, warning, <key>. Concatenates the
// fragments (each exactly a str) in order; key must be exactly a str.
TaskResult Task_61_v2(const std::vector<Value>& args_msg,
                      const Value& key = Value("Monitor_Res_Msg_CN"), Dict* d1 = nullptr,
                      Dict* d2 = nullptr, Dict* d3 = nullptr);

// Result keys: work_flow_ctrl, error_code, warning, error_max, error_min,
// SP_mean, PV_mean, PV_max, PV_min, OP_mean, OP_max, OP_min,
// OP_movement_count, three_std_est; over the samples whose usability value
// equals 1. OP_resample_interval is an integer (other numbers truncated).
TaskResult Task_06_v2(std::span<const double> SP, std::span<const double> OP,
                      std::span<const double> PV, const Value& loop_state_array,
                      const Value& OP_resample_interval, Dict* d1 = nullptr, Dict* d2 = nullptr,
                      Dict* d3 = nullptr);

// Result keys: work_flow_ctrl, error_code, warning, PV_const_array,
// device_load_array, device_load_score, task_msg_CN, task_msg_EN.
// loop_property_dict must be exactly a dict holding WPV_High_Limit and
// WPV_Low_Limit. AssertionError when there is no load period.
TaskResult Task_03_v2(std::span<const double> PV, std::span<const double> WPV,
                      const Value& loop_state_array, const Value& loop_property_dict,
                      Dict* d1 = nullptr, Dict* d2 = nullptr, Dict* d3 = nullptr);

// Result keys: work_flow_ctrl, error_code, warning, comprehensive_score_array,
// comprehensive_score, task_msg_CN, task_msg_EN.
TaskResult Task_41_v2(const Value& PV_bias_array, const Value& oscillation_array,
                      const Value& PV_benchmark_array, const Value& loop_state_array,
                      Dict* d1 = nullptr, Dict* d2 = nullptr, Dict* d3 = nullptr);

// ---- routines ----------------------------------------------------------------

struct PVConstDetection {
  int64_t error_code = 0;
  int64_t warning = 0;
  IntArray PV_const_array;  // n zeros when PV never moves, else 100 / 1 on long still runs
};

struct LoadClassification {
  int64_t error_code = 0;
  int64_t warning = 0;
  IntArray device_load_array;  // load classes 1 to 100
};

struct PVStatistics {
  int64_t error_code = 0;
  int64_t warning = 0;
  Value error_max;  // float, or the int 0 when clamped
  Value error_min;  // float, or the int 0 when clamped
  double SP_mean = 0.0;
  double PV_mean = 0.0;
  double PV_max = 0.0;
  double PV_min = 0.0;
  double OP_mean = 0.0;
  double OP_max = 0.0;
  double OP_min = 0.0;
  int64_t OP_movement_count = 0;
  double three_std_est = 0.0;
};

// PV of one load period: 0 everywhere when it never moves; otherwise 100, and
// 1 over still runs of at least max(60 // data_sampling_time, 5) samples.
PVConstDetection PV_const_detection_v2(std::span<const double> PV, int64_t data_sampling_time = 1);

// WPV of one load period as its position in [Low, High] in whole percent,
// clipped to 1 .. 100; all 1 when Low < High does not hold. The lower limit's
// dictionary comes first.
LoadClassification load_classification_v2(std::span<const double> WPV,
                                          const Value& WPV_Low_Limit_dict,
                                          const Value& WPV_High_Limit_dict);

// Statistics of the given series. ValueError when they are empty or the
// resampling step is not positive.
PVStatistics get_PV_statistics(std::span<const double> SP, std::span<const double> OP,
                               std::span<const double> PV, int64_t OP_resample_interval = 1);

}  // namespace loopsense::sidechecks
