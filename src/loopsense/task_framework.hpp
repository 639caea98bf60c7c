#pragma once
// The task framework: what every task returns, the booking of a task's result
// into the three request dictionaries (results, updates, run state), the task
// decorator that books on every call, and the timer that logs how long a call
// took.

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "loopsense/core/value.hpp"

namespace loopsense {

// What every task returns: its result dictionary and its loop-property
// updates (empty for every task but the three-sigma task).
struct TaskResult {
  Dict task_return_dict;
  Dict loop_property_update;
};

}  // namespace loopsense

namespace loopsense::utilities {

// The head of every task's result dictionary: work_flow_ctrl (2 ends the
// sequence), error_code and warning, in that order, codes 0.
Dict task_header(int64_t work_flow_ctrl = 0);

// The bookkeeping of a task, done after the task has returned.
// d3 (run state): error_code and warning are removed from the task's
// dictionary and added to error_code_all / warning_code_all; work_flow_ctrl is
// removed and stored (0 when absent). d1 (result dictionary): values of keys it
// already holds are replaced. d2 (update dictionary): a non-empty update is
// merged. A null pointer means the dictionary was not given.
void book_task_result(const TaskResult& value, Dict* d1, Dict* d2, Dict* d3);

// book_task_result, then value: a task's public form is
// `return booked(task_impl(args...), d1, d2, d3);`.
TaskResult booked(TaskResult value, Dict* d1, Dict* d2, Dict* d3);

// Wraps a task whose last three parameters are Dict* d1, Dict* d2, Dict* d3.
// The wrapper passes every argument through unchanged, books the result and
// returns it.
template <class Task>
auto task_decorator2(Task task) {
  return [task = std::move(task)](auto&&... args) -> TaskResult {
    constexpr std::size_t n = sizeof...(args);
    static_assert(n >= 3, "a task takes d1, d2 and d3 last");
    auto refs = std::forward_as_tuple(args...);
    Dict* d1 = std::get<n - 3>(refs);
    Dict* d2 = std::get<n - 2>(refs);
    Dict* d3 = std::get<n - 1>(refs);
    return booked(task(std::forward<decltype(args)>(args)...), d1, d2, d3);
  };
}

// Seconds of a monotonic high-resolution clock.
double perf_counter();

namespace detail {
// The timer's log line for one call of `name` that took run_time seconds.
void log_run_time(const std::string& name, double run_time);
}  // namespace detail

// Wraps func (whatever it returns, void included); each call is timed with
// `clock` and logged on "qor.loopsense": "<name> finished in <s.ss> seconds."
// at info level above 0.1 s, else "<name> finished." at debug level. Nothing
// is logged when func throws.
template <class F>
auto timer(F func, std::string name, std::function<double()> clock = perf_counter) {
  return [func = std::move(func), name = std::move(name),
          clock = std::move(clock)](auto&&... args) -> decltype(auto) {
    const double begin_time = clock();
    if constexpr (std::is_void_v<std::invoke_result_t<const F&, decltype(args)...>>) {
      func(std::forward<decltype(args)>(args)...);
      detail::log_run_time(name, clock() - begin_time);
    } else {
      decltype(auto) result = func(std::forward<decltype(args)>(args)...);
      detail::log_run_time(name, clock() - begin_time);
      return result;
    }
  };
}

}  // namespace loopsense::utilities
