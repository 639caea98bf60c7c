#pragma once
// The entry point of loopsense: one call assesses one recorded stretch of one
// control loop. The request is taken in (request_intake.hpp), dumped when it
// asks for it (request_dump.hpp), the assessment tasks run in their fixed
// order (ending early when the gate tasks find nothing to assess) and the
// response comes from answerset.

#include <filesystem>
#include <iostream>
#include <ostream>

#include "loopsense/core/value.hpp"
#include "loopsense/gainfit.hpp"
#include "loopsense/request_intake.hpp"
#include "loopsense/swingscan.hpp"

namespace loopsense::loopdispatch {

// The scratch memory of the assessment's long buffers (spectra of whole load
// periods, the controller fit), owned by the caller. A host that assesses
// many records keeps one and passes it in the options, so that the buffers
// are not made afresh for every record; it lives as long as the host wants.
// One workspace serves one assessment at a time.
struct AssessWorkspace {
  swingscan::OscillationWorkspace oscillation;
  gainfit::FitWorkspace fit;
};

// How one assessment runs. The defaults are the behaviour of
// loopsense_main(request, false).
struct AssessOptions {
  // Add the valve diagnosis to the assessment.
  bool diagnosis = false;
  // Run the PID parameter estimation task.
  bool pid = false;
  // Receives the raw MODE and WPV entries of the request, one line each;
  // null for none. It must outlive the call.
  std::ostream* echo = &std::cout;
  // Where a request asking to be saved is dumped; a relative folder lies
  // under the working directory of the call.
  std::filesystem::path dump_folder = "csv";
  // The scratch memory to use; null for none kept: each task then makes its
  // own and frees it when it ends, so the call's peak is that of its largest
  // task rather than the sum of them all.
  AssessWorkspace* workspace = nullptr;
};

// 获取回路数据、回路信息、回路属性等。
//
// `loopsense_request` must be a dict with `loop_info`, `loop_data` and
// `loop_property`. Returns what answerset::task_return_normal builds (a dict or
// null). Writes into the caller's request: a corrected `disp_sampling_time` in
// `loop_info`, and what the tasks learn into `loop_property`.
Value loopsense_main(const Value& loopsense_request, const AssessOptions& options);

// The same with the default options, the valve diagnosis as given.
Value loopsense_main(const Value& loopsense_request, bool diagnosis_flag = false);

// The three dictionaries the tasks book their results into.
struct TaskBook {
  Dict results;  // tasks_return_all (a task's d1)
  Dict updates;  // tasks_update_all (d2)
  Dict state;    // tasks_state_all (d3)
};

// The three dictionaries at the start of a sequence: the run state holds the
// sampling interval, the display step and the sample count; the results hold
// the cleaned SP, OP, PV and MODE (the same arrays) and the display axis.
TaskBook open_task_book(const Intake& request);

// Everything before the task sequence: intake, dump, the three dictionaries.
struct PreparedRequest {
  Intake request;
  TaskBook book;
};
PreparedRequest prepare_request(const Value& loopsense_request, const AssessOptions& options = {});

}  // namespace loopsense::loopdispatch
