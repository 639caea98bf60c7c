#pragma once
// Response templates: the run state and the result dictionary that travel
// through the task sequence, and the response built from them.

#include <cstdint>

#include "loopsense/core/value.hpp"

namespace loopsense::answerset {

// A new run state: {error_code_all: 0, warning_code_all: 0}.
Dict task_state_ini();

// A new result dictionary for N samples holding every key under which the
// dispatcher or a task delivers a value: null for scalars, "" for texts and
// empty arrays for arrays. Values under other keys never reach the response.
Dict task_return_ini(int64_t array_length);

// The response: {loop_info, tasks_return_all, tasks_update_all,
// tasks_state_all}, holding the four objects themselves.
Value task_return_normal(const Dict& loop_info, const Dict& tasks_return_all,
                         const Dict& tasks_update_all, const Dict& tasks_state_all);

}  // namespace loopsense::answerset
