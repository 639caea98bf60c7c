#include "loopsense/loopdispatch.hpp"

#include <span>
#include <string>
#include <vector>

#include "loopsense/answerset.hpp"
#include "loopsense/autostate.hpp"
#include "loopsense/clampcheck.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/curvecheck.hpp"
#include "loopsense/gainfit_pid.hpp"
#include "loopsense/inputgate.hpp"
#include "loopsense/offsetcheck.hpp"
#include "loopsense/internal/request_dump.hpp"
#include "loopsense/resetcheck.hpp"
#include "loopsense/rootcause.hpp"
#include "loopsense/sidechecks.hpp"
#include "loopsense/spreadscore.hpp"
#include "loopsense/swingscan.hpp"

namespace loopsense::loopdispatch {

namespace {

// What the task calls draw on. Values that one task hands to a later one are
// read back from the results at the time of each call.
struct SequenceContext {
  std::span<const double> SP, OP, PV;
  std::shared_ptr<FloatArray> MODE;  // the mode task hands it back unchanged
  std::span<const double> WPV;
  int64_t data_sampling_time;
  const Value& loop_property;
  Dict* results;  // each task's d1
  Dict* updates;  // d2
  Dict* state;    // d3
  // The caller's scratch; null when the call has none, and each task then
  // holds its long buffers only while it runs, so that the next task reuses
  // the memory rather than adding to it.
  AssessWorkspace* workspace;

  // Copies (they share the objects): the booking replaces these entries
  // while the arguments of a call are still alive.
  Value loop_state_array() const { return results->get("Loop_state_array"); }
  Value loop_operating_state() const { return results->get("Loop_operating_state"); }
  Value mode_est() const { return results->get("MODE_EST"); }
  Value disp_sampling_time() const { return state->get("disp_sampling_time"); }

  // The task just booked asked to end the sequence.
  bool stop_requested() const { return state->get("work_flow_ctrl").as_float() >= 2; }
};

// The tasks in their fixed order: the gate tasks, each followed by the stop
// test, the assessment tasks, the two message joins (Chinese, then English)
// and, on request, the valve diagnosis. Returns false when a gate task ended
// the sequence early.
bool run_task_sequence(const SequenceContext& c, const AssessOptions& options) {
  Dict* const results = c.results;
  Dict* const updates = c.updates;
  Dict* const state = c.state;

  inputgate::Task_01A(c.PV, c.data_sampling_time, results, updates, state);
  if (c.stop_requested()) return false;
  inputgate::Task_01B(c.PV, c.OP, c.WPV, c.data_sampling_time, c.loop_property, results, updates, state);
  if (c.stop_requested()) return false;
  const Dict task_return_dict_05 =
      autostate::Task_05_v3(c.SP, c.OP, c.PV, c.MODE, c.loop_state_array(), results, updates, state)
          .task_return_dict;
  if (c.stop_requested()) return false;

  sidechecks::Task_03_v2(c.PV, c.WPV, c.loop_state_array(), c.loop_property, results, updates, state);
  sidechecks::Task_06_v2(c.SP, c.OP, c.PV, c.loop_state_array(), c.disp_sampling_time(), results, updates,
                         state);
  const Dict task_return_dict_11 = clampcheck::Task_11B_v2(c.OP, Value(task_return_dict_05),
                                                           c.loop_state_array(), results, updates, state)
                                       .task_return_dict;
  const Dict task_return_dict_19 =
      swingscan::Task_19_v2(c.SP, c.OP, c.PV, c.loop_state_array(), results, updates, state,
                            c.workspace != nullptr ? &c.workspace->oscillation : nullptr, c.data_sampling_time)
          .task_return_dict;
  const Dict task_return_dict_28 = offsetcheck::Task_28_v2(c.SP, c.OP, c.PV, c.loop_state_array(),
                                                           c.loop_operating_state(), results, updates, state)
                                       .task_return_dict;
  const Dict task_return_dict_31 =
      spreadscore::Task_31_v2(c.SP, c.OP, c.PV, c.loop_state_array(), c.loop_property, results, updates,
                              state)
          .task_return_dict;
  const Dict task_return_dict_35 = resetcheck::Task_35_v2(c.SP, c.PV, c.OP,
                                                          task_return_dict_05.get("mode_est_auto_rate"),
                                                          results, updates, state,
                                                          c.workspace != nullptr ? &c.workspace->fit : nullptr)
                                       .task_return_dict;
  {
    // Arguments are read left to right so that a missing key fails first
    // where the host would.
    const Value PV_bias_array = task_return_dict_28.get("PV_bias_array");
    const Value oscillation_array = task_return_dict_19.get("LOOP_oscillation_score_array");
    const Value PV_benchmark_array = task_return_dict_31.get("PV_benchmark_array");
    sidechecks::Task_41_v2(PV_bias_array, oscillation_array, PV_benchmark_array, c.loop_state_array(),
                           results, updates, state);
  }
  {
    const Value Loop_operating_state = c.loop_operating_state();
    const Value SP_tracking_flag_array = task_return_dict_28.get("SP_tracking_flag_array");
    const Value OP_saturation_array = task_return_dict_11.get("OP_saturation_array");
    const Value PV_bias_score_array = task_return_dict_28.get("PV_bias_array");
    const Value overall_bias_flag = task_return_dict_28.get("overall_bias_flag");
    sidechecks::Task_42(Loop_operating_state, SP_tracking_flag_array, OP_saturation_array,
                        PV_bias_score_array, overall_bias_flag, results, updates, state);
  }
  const Dict task_return_dict_45 = curvecheck::Task_45(c.SP, c.OP, c.PV, c.mode_est(), c.loop_state_array(),
                                                       results, updates, state)
                                       .task_return_dict;

  // The fragments join in this order, which is not the order the tasks ran in.
  const Dict* const reporting[] = {&task_return_dict_05, &task_return_dict_11, &task_return_dict_28,
                                   &task_return_dict_19, &task_return_dict_35, &task_return_dict_45};
  for (const char* lang : {"CN", "EN"}) {
    std::vector<Value> fragments;
    for (const Dict* r : reporting) fragments.push_back(r->get(std::string("task_msg_") + lang));
    sidechecks::Task_61_v2(fragments, Value(std::string("Monitor_Res_Msg_") + lang), results, updates,
                           state);
  }

  if (options.diagnosis)
    rootcause::Loop_rootcause(c.SP, c.OP, c.PV, c.loop_state_array(), c.loop_operating_state(), results,
                              updates, state);
  return true;
}

// The PID tuning task, asked for beside the sequence: the cleaned series and
// the response's own OP_saturation_array. A sequence that the gate tasks
// ended has nothing to estimate from, and its stop stays in the run state.
void run_pid_task(const SequenceContext& c, bool sequence_completed) {
  if (!sequence_completed) {
    c.results->set("gainfit", Dict());
    return;
  }
  gainfit::Task_43(c.SP, c.OP, c.PV, c.results->get("MODE"), c.results->get("OP_saturation_array"),
                   c.results, c.updates, c.state);
}

void log_outcome(const Dict& loop_info, const Dict& results) {
  const Value* loop_id = loop_info.find("loop_id");
  const std::string id_text = loop_id != nullptr ? py_str(*loop_id) : "9999";
  logger()->info("ID " + id_text + ": " + py_str(results.get("Monitor_Res_Msg_CN")));
}

Value respond(const PreparedRequest& r) {
  Value response =
      answerset::task_return_normal(r.request.loop_info, r.book.results, r.book.updates, r.book.state);
  expect_dict_or_null(response);
  return response;
}

}  // namespace

TaskBook open_task_book(const Intake& request) {
  const auto n = static_cast<int64_t>(request.PV->size());
  TaskBook book;
  book.state = answerset::task_state_ini();
  book.state.set("data_sampling_time", Value(request.data_sampling_time));
  book.state.set("disp_sampling_time", Value(request.disp_sampling_time));
  book.state.set("data_length", Value(n));

  book.results = answerset::task_return_ini(book.state.get("data_length").as_int());
  book.results.set("SP", Value(request.SP));
  book.results.set("OP", Value(request.OP));
  book.results.set("PV", Value(request.PV));
  book.results.set("MODE", Value(request.MODE));
  IntArray disp_x_axis;
  disp_x_axis.reserve(static_cast<std::size_t>(n / request.disp_sampling_time + 1));
  for (int64_t i = 0; i < n; i += request.disp_sampling_time) disp_x_axis.push_back(i);
  book.results.set("disp_x_axis", Value(std::move(disp_x_axis)));
  return book;
}

PreparedRequest prepare_request(const Value& loopsense_request, const AssessOptions& options) {
  PreparedRequest r;
  r.request = take_request(loopsense_request, options.echo);
  if (r.request.dump)
    dump_request(loopsense_request, r.request.loop_info, r.request.PV->size(), options.dump_folder);
  r.book = open_task_book(r.request);
  return r;
}

Value loopsense_main(const Value& loopsense_request, const AssessOptions& options) {
  PreparedRequest r = prepare_request(loopsense_request, options);
  if (r.request.data_only) {
    // Asked for, but a data-only answer estimates nothing.
    if (options.pid) r.book.results.set("gainfit", Dict());
    return respond(r);
  }

  const Intake& q = r.request;
  const SequenceContext context{*q.SP,        *q.OP,           *q.PV,
                                q.MODE,       *q.WPV,          q.data_sampling_time,
                                q.loop_property, &r.book.results, &r.book.updates,
                                &r.book.state, options.workspace};
  const bool completed = run_task_sequence(context, options);
  if (options.pid) run_pid_task(context, completed);
  if (completed) log_outcome(q.loop_info, r.book.results);
  return respond(r);
}

Value loopsense_main(const Value& loopsense_request, bool diagnosis_flag) {
  AssessOptions options;
  options.diagnosis = diagnosis_flag;
  return loopsense_main(loopsense_request, options);
}

}  // namespace loopsense::loopdispatch
