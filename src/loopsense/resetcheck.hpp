#pragma once
// Strong-integral task: how strongly the loop's controller integrates.

#include <cstdint>
#include <span>

#include "loopsense/core/value.hpp"
#include "loopsense/gainfit.hpp"
#include "loopsense/task_framework.hpp"

namespace loopsense::resetcheck {

// Task_35_v2(SP, PV, OP, auto_rate): when the automatic-operation rate is at
// least 70 and PV and OP each move more than 10 times, the controller is
// identified from SP - PV and OP and its integral index, rounded to two
// decimals, is reported as PID_integral_index (the integer -1 when it is not
// determined); above 0.7 the strong-integral messages are set. auto_rate is
// taken as a float (TypeError when it is none). Result keys: work_flow_ctrl,
// error_code, warning, PID_integral_index, task_msg_CN, task_msg_EN. The
// identification uses the caller's workspace, or one of its own.
TaskResult Task_35_v2(std::span<const double> SP, std::span<const double> PV,
                      std::span<const double> OP, const Value& auto_rate, Dict* d1 = nullptr,
                      Dict* d2 = nullptr, Dict* d3 = nullptr, gainfit::FitWorkspace* workspace = nullptr);

// The task's result dictionary for a controller integral index (the integer
// -1 or a float): the index rounded to two decimals as np.round does, and the
// messages when the rounded value exceeds 0.7.
Dict integral_index_report(const Value& controller_integral_index);

// Steps between successive samples larger than 1e-05 (a NaN step does not
// count): how often a series moved.
int64_t movement_count(std::span<const double> x);

}  // namespace loopsense::resetcheck
