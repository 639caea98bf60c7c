#include "loopsense/task_framework.hpp"

#include <chrono>

#include "loopsense/core/errors.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"

namespace loopsense::utilities {

namespace {
// Python's in-place addition of two numeric values: int + int stays int.
Value py_add(const Value& a, const Value& b) {
  const bool a_int = a.is_int() || a.is_bool();
  const bool b_int = b.is_int() || b.is_bool();
  if (a_int && b_int) return Value(a.as_int() + b.as_int());
  if ((a_int || a.is_float()) && (b_int || b.is_float())) return Value(a.as_float() + b.as_float());
  throw TypeError("unsupported operand type(s) for +=: '" + py_type_name(a) + "' and '" +
                  py_type_name(b) + "'");
}

void add_code(Dict& run_state, const char* total_key, Dict& task_dict, const char* code_key) {
  // The counter is read before the code is removed: a run state without the
  // counter fails with nothing taken out of the task's dictionary.
  const Value total = run_state.get(total_key);
  const Value code = task_dict.pop(code_key, Value(0));
  run_state.set(total_key, py_add(total, code));
}
}  // namespace

Dict task_header(int64_t work_flow_ctrl) {
  return Dict{{"work_flow_ctrl", work_flow_ctrl}, {"error_code", 0}, {"warning", 0}};
}

void book_task_result(const TaskResult& value, Dict* d1, Dict* d2, Dict* d3) {
  Dict task_return_dict = value.task_return_dict;  // shares the task's dictionary
  if (d3) {
    add_code(*d3, "error_code_all", task_return_dict, "error_code");
    add_code(*d3, "warning_code_all", task_return_dict, "warning");
    d3->set("work_flow_ctrl", task_return_dict.pop("work_flow_ctrl", Value(0)));
  }
  if (d1) d1->update_existing(task_return_dict);
  if (d2 && value.loop_property_update.size() >= 1) d2->update(value.loop_property_update);
}

TaskResult booked(TaskResult value, Dict* d1, Dict* d2, Dict* d3) {
  book_task_result(value, d1, d2, d3);
  return value;
}

double perf_counter() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

namespace detail {
void log_run_time(const std::string& name, double run_time) {
  // The text is built before the logger decides whether to emit it.
  if (run_time > 0.1) {
    const std::string text = name + " finished in " + fmt::format("{:.2f}", run_time) + " seconds.";
    logger()->info(text);
  } else {
    const std::string text = name + " finished.";
    logger()->debug(text);
  }
}
}  // namespace detail

}  // namespace loopsense::utilities
