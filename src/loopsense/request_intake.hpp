#pragma once
// Request intake: turns the request Value into the typed request the
// assessment works on (cleaned series, sampling interval, display step and
// what the remarks ask for) and reports what makes a request unusable.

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

// The request after intake.
struct Intake {
  // The cleaned series (NaN and infinite samples filled forward), all of one
  // length; MODE may be empty; WPV is a copy of PV when the request has none.
  std::shared_ptr<FloatArray> SP, OP, PV, MODE, WPV;
  int64_t data_sampling_time = 0;
  int64_t disp_sampling_time = 0;  // the display step actually used
  Dict loop_info;                  // the caller's own
  Value loop_property;             // the caller's own (a dict or null)
  bool dump = false;               // save_csv, or the remark "export_data_only"
  bool data_only = false;          // the remark asks for the cleaned data only
};

// Checks the request, writes the raw MODE and WPV entries to echo (one line
// each, Python's str of the value, "[]" when absent; nothing when echo is
// null), converts and cleans the series, checks their lengths (1003, 1004),
// reads the sampling interval (1005 unless positive) and settles the display
// step: one below the interval becomes max(interval, N // 512) and is written
// back into the caller's loop_info.
Intake take_request(const Value& loopsense_request, std::ostream* echo);

}  // namespace loopsense::loopdispatch
