#pragma once
// The entry point of loopsense: one call assesses one recorded stretch of one
// control loop. The request is checked and its series cleaned, the assessment
// tasks run in their fixed order (ending early when the gate tasks find
// nothing to assess) and the response comes from answerset.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/core/value.hpp"

namespace loopsense::loopdispatch {

// A request whose series do not fit together (codes 1003, 1004) or whose
// sampling interval is not a positive whole number of seconds (1005).
class CustomError : public Error {
 public:
  CustomError(const std::string& message, int64_t error_code)
      : Error(message), error_code(error_code) {}
  const char* kind() const noexcept override { return "CustomError"; }

  int64_t error_code;
};

// 获取回路数据、回路信息、回路属性等。
//
// `loopsense_request` must be a dict with `loop_info`, `loop_data` and
// `loop_property`. Returns what answerset::task_return_normal builds (a dict or
// null). Writes into the caller's request: a corrected `disp_sampling_time` in
// `loop_info`, and what the tasks learn into `loop_property`.
Value loopsense_main(const Value& loopsense_request, bool diagnosis_flag = false);

// The stream that receives the raw MODE and WPV entries of every request, one
// line each (std::cout unless the host sets another). The stream must outlive
// the calls that use it.
void set_echo_stream(std::ostream& stream);
std::ostream& echo_stream();

// The request after intake: what the task sequence works on.
struct PreparedRequest {
  // The cleaned series; SP, OP, PV and MODE are also stored in the result
  // dictionary (the same arrays). MODE may be empty.
  std::shared_ptr<FloatArray> SP, OP, PV, MODE, WPV;
  int64_t data_sampling_time = 0;
  int64_t disp_sampling_time = 0;  // the display step
  Dict loop_info;                  // the caller's own
  Value loop_property;             // the caller's own (a dict or null)
  Dict tasks_state_all;            // d3
  Dict tasks_return_all;           // d1
  Dict tasks_update_all;           // d2
  // The request asks for its data only: no task runs.
  bool data_only = false;
};

// The intake half of loopsense_main: checks, echo, conversion, length checks,
// fill, sampling interval and display step, dump, the three dictionaries.
PreparedRequest prepare_request(const Value& loopsense_request);

}  // namespace loopsense::loopdispatch
