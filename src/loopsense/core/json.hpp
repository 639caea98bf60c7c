#pragma once
// JSON text <-> Value, as requests and responses travel outside the library.
//
// Reading: objects become Dicts (key order kept), arrays whose elements are
// all numbers become IntArray (all integers) or FloatArray, any other array
// (empty ones included) a List. The words NaN, Infinity and -Infinity, which
// Python's json module writes for non-finite floats, read as those floats
// (an array holding them is a FloatArray). Writing: non-finite floats become null, floats
// keep a decimal point or exponent so that they read back as floats, text is
// written as UTF-8.

#include <functional>
#include <string>
#include <string_view>

#include "loopsense/core/value.hpp"

namespace loopsense {

// ValueError naming the position on text that is not JSON.
Value parse_json(std::string_view text);

// Compact JSON; with pretty set, object members go on lines of their own
// (indented by two blanks) while arrays stay on one line.
std::string dump_json(const Value& value, bool pretty = false);

// The same text handed to `sink` in chunks of about 64 KiB, so that a large
// response reaches its file without being held whole in memory.
using JsonSink = std::function<void(std::string_view chunk)>;
void write_json(const Value& value, bool pretty, const JsonSink& sink);

}  // namespace loopsense
