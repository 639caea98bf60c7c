#pragma once
// The older, purely spectral check of strong integral action: the phase of
// PV against OP at the bins that dominate both spectra.

#include <span>
#include <string>
#include <utility>

#include "loopsense/core/value.hpp"
#include "loopsense/task_framework.hpp"

namespace loopsense::resetcheck {

// The pair ("控制器积分作用过强。", "The integral action of the controller is
// too strong. ") when the energy-weighted phase of CV against MV over the top
// 2 % bins of both spectra (means removed) lies within 30 degrees of +/-90 and
// those bins hold at least 80 % of CV's energy; two empty texts otherwise, and
// for a record of fewer than 98 samples (no bin in the top 2 %). An empty CVarr
// is a ZeroDivisionError, and so are selected bins without CV energy.
std::pair<std::string, std::string> get_diff_angle(std::span<const double> CVarr,
                                                   std::span<const double> MVarr);

// Task_35(PV, OP, auto_rate): get_diff_angle(PV, OP) when the automatic rate
// is at least 70 and OP and PV each move more than 10 times. Not booked into
// any dictionary. Result keys: work_flow_ctrl, error_code, warning,
// task_msg_CN, task_msg_EN; the update is empty.
TaskResult Task_35(std::span<const double> PV, std::span<const double> OP, const Value& auto_rate);

}  // namespace loopsense::resetcheck
