#pragma once
// Fast writers of the Python text forms for large values: the same text as
// py_float_repr and py_str (pyhelpers.hpp), appended to a buffer or streamed,
// without building one string per element.

#include <ostream>
#include <string>

#include "loopsense/core/value.hpp"

namespace loopsense {

// Appends py_float_repr(x).
void append_py_float_repr(std::string& out, double x);
// Writes py_str(v) to the stream.
void write_py_str(std::ostream& out, const Value& v);

}  // namespace loopsense
