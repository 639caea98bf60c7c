#pragma once
// A small writer of Python pickles (protocol 4) for Values, so that Python
// tools can load what loopsense dumps: null, bool, int, float and str map to
// the Python scalars, arrays and lists to lists, dicts to dicts (order kept).
// A container that occurs more than once is written once and referenced, so
// shared objects stay shared and cycles terminate.

#include <ostream>
#include <string>

#include "loopsense/core/value.hpp"

namespace loopsense {

std::string pickle_dumps(const Value& value);
void pickle_dump(const Value& value, std::ostream& out);

}  // namespace loopsense
