/*
 * Judges the strength of PID integral action for task 35. task_35_v2_impl reads auto_rate. The fit
 * runs only when auto_rate is at least 70 and both PV and OP move more than 10 times. It fits the
 * control error SP - PV against OP through gainfit's angle detection. Otherwise the result keeps
 * the index -1 and empty messages. integral_index_report rounds a float index to two places and
 * adds a strong-integral message above 0.7. An int index, including the -1 fallback, passes
 * through unchanged.
 */
#include "loopsense/resetcheck.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/gainfit.hpp"
#include "loopsense/internal/numeric/basic.hpp"

namespace loopsense::resetcheck {

namespace {

Dict initial_result() {
  Dict d = utilities::task_header();
  d.set("PID_integral_index", -1);
  d.set("task_msg_CN", "");
  d.set("task_msg_EN", "");
  return d;
}

Value integral_index(std::span<const double> SP, std::span<const double> PV,
                     std::span<const double> OP, gainfit::FitWorkspace* workspace) {
  // The message follows NumPy's for subtracting arrays of different lengths; OP's length is not
  // checked here.
  if (SP.size() != PV.size())
    throw ValueError("operands could not be broadcast together with shapes (" +
                     std::to_string(SP.size()) + ",) (" + std::to_string(PV.size()) + ",) ");
  std::vector<double> ev(SP.size());
  for (std::size_t i = 0; i < ev.size(); ++i) ev[i] = SP[i] - PV[i];
  try {
    const gainfit::AngleDetection r =
        gainfit::controller_typical_angle_detection(ev, OP, 1.0, std::nullopt, std::nullopt, workspace);
    // A fit that yields no index also reports -1.
    return r.controller_integral_index ? Value(*r.controller_integral_index) : Value(-1);
  } catch (const ZeroDivisionError&) {
    // The typical-frequency average has no weight when the control error
    // never moves (SP equal to PV throughout): the index cannot be judged.
    return Value(-1);
  }
}

TaskResult task_35_v2_impl(std::span<const double> SP, std::span<const double> PV,
                           std::span<const double> OP, const Value& auto_rate_arg,
                           gainfit::FitWorkspace* workspace) {
  const double auto_rate = to_float_arg(auto_rate_arg, "auto_rate");
  Dict result = initial_result();
  if (auto_rate >= 70.0) {
    const int64_t pv_moves = movement_count(PV);
    const int64_t op_moves = movement_count(OP);
    if (op_moves > 10 && pv_moves > 10)
      result = integral_index_report(integral_index(SP, PV, OP, workspace));
  }
  return TaskResult{result, Dict()};
}

}  // namespace

int64_t movement_count(std::span<const double> x) {
  int64_t count = 0;
  // Counts consecutive pairs differing by more than 1e-5; an input of fewer than two samples gives
  // 0.
  for (std::size_t k = 1; k < x.size(); ++k)
    if (std::fabs(x[k] - x[k - 1]) > 1e-05) ++count;
  return count;
}

Dict integral_index_report(const Value& controller_integral_index) {
  Dict result = initial_result();
  if (controller_integral_index.is_int()) {
    result.set("PID_integral_index", controller_integral_index);
    return result;
  }
  // Example: 0.7049 rounds to 0.7 and gets no message, while 0.7051 rounds to 0.71 and gets the
  // strong-integral message.
  const double rounded = numeric::round(controller_integral_index.as_float(), 2);
  result.set("PID_integral_index", rounded);
  if (rounded > 0.7) {
    result.set("task_msg_CN", "PID积分作用强。");
    result.set("task_msg_EN", "The integral action of PID is strong. ");
  }
  return result;
}

TaskResult Task_35_v2(std::span<const double> SP, std::span<const double> PV,
                      std::span<const double> OP, const Value& auto_rate, Dict* d1, Dict* d2,
                      Dict* d3, gainfit::FitWorkspace* workspace) {
  return utilities::booked(task_35_v2_impl(SP, PV, OP, auto_rate, workspace), d1, d2, d3);
}

}  // namespace loopsense::resetcheck
