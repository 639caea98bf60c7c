/*
 * Decides whether a loop record can be assessed and which of its samples count. Task_01A checks
 * the record length against half an hour of samples and whether PV ever moves, stopping the
 * sequence with work_flow_ctrl 2 when either fails. Task_01B reads the load limits from the loop
 * properties and passes them to loop_state_estimation. That routine keeps samples inside the load
 * window in runs that are long enough and where PV moves, or rates OP activity when the limits
 * give no window. Codes and warnings are added onto the values utilities::task_header supplies.
 */
#include "loopsense/inputgate.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/numeric/reduce.hpp"
#include "loopsense/internal/taskseries.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::inputgate {

namespace {

// PV counts as moving only on a step strictly above this size, while OP uses OP_MINIMUM_MOVE with
// >=, so a step of exactly the threshold moves OP but not PV.
constexpr double PV_MINIMUM_MOVE = 1e-05;
// Half an hour of data is the least a record must cover.
constexpr int64_t MINIMUM_SECONDS = 1800;

// The message pairs are set or appended together, so the two languages always carry the same
// findings.
constexpr std::string_view MSG_SHORT_CN = "回路无效。数据长度过短。";
constexpr std::string_view MSG_SHORT_EN = "The loop is invalid. The data length is too short. ";
constexpr std::string_view MSG_CONST_PV_CN = "回路无效。PV长时间为常数。";
constexpr std::string_view MSG_CONST_PV_EN = "The loop is invalid. The PV is constant for a long time. ";
constexpr std::string_view MSG_IDLE_OP_CN = "回路无效。操作变量动作过少。";
constexpr std::string_view MSG_IDLE_OP_EN = "The loop is invalid. The OP moves too little. ";
constexpr std::string_view MSG_NO_LOAD_CN = "负荷数据在界线外。";
constexpr std::string_view MSG_NO_LOAD_EN = "The load data is outside the boundary. ";

// PV moves on a step strictly above the threshold (NaN steps do not move).
int64_t count_pv_moves(std::span<const double> PV) {
  int64_t moves = 0;
  for (std::size_t i = 1; i < PV.size(); ++i) moves += std::abs(PV[i] - PV[i - 1]) > PV_MINIMUM_MOVE;
  return moves;
}

// OP moves on a step at or above the threshold.
int64_t count_op_moves(std::span<const double> OP) {
  int64_t moves = 0;
  for (std::size_t i = 1; i < OP.size(); ++i) moves += std::abs(OP[i] - OP[i - 1]) >= OP_MINIMUM_MOVE;
  return moves;
}

TaskResult task_01a_impl(std::span<const double> PV, int64_t data_sampling_time) {
  Dict out = utilities::task_header();
  out.set("Monitor_Res_Msg_CN", "");
  out.set("Monitor_Res_Msg_EN", "");
  const int64_t N = static_cast<int64_t>(PV.size());
  // floordiv rounds down: at a 5 s interval a record needs 360 samples, and at 7 s it needs 257.
  if (N < floordiv(MINIMUM_SECONDS, data_sampling_time)) {
    out.set("error_code", out.get("error_code").as_int() + 2);
    out.set("work_flow_ctrl", 2);
    out.set("Monitor_Res_Msg_CN", MSG_SHORT_CN);
    out.set("Monitor_Res_Msg_EN", MSG_SHORT_EN);
    // A short record returns before the PV test, so it gets error 2 but never warning 1.
    return {out, Dict()};
  }
  // A constant PV does not return early; the task still finishes normally, with warning 1 and the
  // flow stopped.
  if (count_pv_moves(PV) == 0) {
    out.set("warning", out.get("warning").as_int() + 1);
    out.set("work_flow_ctrl", 2);
    out.set("Monitor_Res_Msg_CN", MSG_CONST_PV_CN);
    out.set("Monitor_Res_Msg_EN", MSG_CONST_PV_EN);
  }
  return {out, Dict()};
}

TaskResult task_01b_impl(std::span<const double> PV, std::span<const double> OP,
                         std::span<const double> WPV, int64_t data_sampling_time,
                         const Value& loop_property_dict) {
  Dict out = utilities::task_header();
  // Only the two limit dictionaries are fetched here; their manual entries are read inside
  // loop_state_estimation.
  const Value& high = taskseries::item_of(loop_property_dict, "WPV_High_Limit", "loop_property");
  const Value& low = taskseries::item_of(loop_property_dict, "WPV_Low_Limit", "loop_property");
  // Nothing is written into the property update, so it goes back empty.
  Dict loop_property_update_ditc;
  LoopStateEstimation est = loop_state_estimation(PV, OP, WPV, data_sampling_time, high, low);
  // The estimate's codes add onto the header values instead of replacing them.
  out.set("error_code", out.get("error_code").as_int() + est.error_code);
  out.set("warning", out.get("warning").as_int() + est.warning);
  out.set("Loop_state_array", est.Loop_state_array);
  out.set("Monitor_Res_Msg_CN", est.msg_CN);
  out.set("Monitor_Res_Msg_EN", est.msg_EN);
  return {out, loop_property_update_ditc};
}

}  // namespace

LoopStateEstimation loop_state_estimation(std::span<const double> PV, std::span<const double> OP,
                                          std::span<const double> WPV, int64_t data_sampling_time,
                                          const Value& WPV_High_Limit_dict,
                                          const Value& WPV_Low_Limit_dict) {
  LoopStateEstimation r;
  const Value& high_v = taskseries::item_of(WPV_High_Limit_dict, "manual", "WPV_High_Limit");
  const Value& low_v = taskseries::item_of(WPV_Low_Limit_dict, "manual", "WPV_Low_Limit");
  taskseries::require_comparable(high_v, "WPV_High_Limit.manual", low_v, "WPV_Low_Limit.manual");
  const double high = high_v.as_float();
  const double low = low_v.as_float();

  // When High is not above Low, WPV is ignored and the decision rests on OP having more than two
  // moves. NaN limits fail this comparison and fall through to the window branch.
  if (high <= low) {
    const bool op_moves = count_op_moves(OP) > 2;
    // Every sample gets the same float flag.
    r.Loop_state_array = Value(FloatArray(OP.size(), op_moves ? 1.0 : 0.0));
    if (!op_moves) {
      r.msg_CN += MSG_IDLE_OP_CN;
      r.msg_EN += MSG_IDLE_OP_EN;
      r.warning += 2;
    }
    return r;
  }

  // A NaN limit lands here too: every comparison with it fails, so nothing is
  // in the window.
  IntArray state(WPV.size());
  for (std::size_t i = 0; i < WPV.size(); ++i) state[i] = (low <= WPV[i] && WPV[i] <= high) ? 1 : 0;

  // The runs of 1 in the state are the load periods checked below.
  const std::vector<utilities::Period> load_periods =
      utilities::equal_index_v6(std::span<const int64_t>(state), 1.0).kept;
  for (const utilities::Period& p : load_periods) {
    // A run is long enough when it covers the record threshold of Task_01A;
    // dividing its length by the interval as well would ask ~1800 samples at
    // every interval.
    if (p.length < floordiv(MINIMUM_SECONDS, data_sampling_time)) {
      // A run shorter than the record threshold is cleared; at a 10 s interval that is any run
      // under 180 samples.
      std::fill(state.begin() + p.start, state.begin() + p.end, 0);
      continue;
    }
    // PV may be shorter than WPV on a direct call; the run is cut to it.
    const std::size_t pv_end = std::min<std::size_t>(static_cast<std::size_t>(p.end), PV.size());
    const std::size_t pv_start = std::min<std::size_t>(static_cast<std::size_t>(p.start), pv_end);
    // A run in which PV never moves is cleared and adds 8 to the warning once per such run, so two
    // flat runs add 16.
    if (count_pv_moves(PV.subspan(pv_start, pv_end - pv_start)) == 0) {
      std::fill(state.begin() + p.start, state.begin() + p.end, 0);
      r.warning += 8;
    }
  }
  // The no-load warning and messages come whenever no sample survives, whether the window held
  // nothing or every run was cleared.
  if (numeric::sum(std::span<const int64_t>(state)) == 0) {
    r.warning += 4;
    r.msg_CN += MSG_NO_LOAD_CN;
    r.msg_EN += MSG_NO_LOAD_EN;
  }
  r.Loop_state_array = Value(std::move(state));
  return r;
}

TaskResult Task_01A(std::span<const double> PV, int64_t data_sampling_time, Dict* d1, Dict* d2,
                    Dict* d3) {
  return utilities::booked(task_01a_impl(PV, data_sampling_time), d1, d2, d3);
}

TaskResult Task_01B(std::span<const double> PV, std::span<const double> OP,
                    std::span<const double> WPV, int64_t data_sampling_time,
                    const Value& loop_property_dict, Dict* d1, Dict* d2, Dict* d3) {
  return utilities::booked(task_01b_impl(PV, OP, WPV, data_sampling_time, loop_property_dict), d1, d2, d3);
}

}  // namespace loopsense::inputgate
