#pragma once
// Value <-> nlohmann::ordered_json, for code inside the library and its tests
// that works with nlohmann's JSON; the public face (json.hpp) needs none of it.

#include <nlohmann/json.hpp>

#include "loopsense/core/value.hpp"

namespace loopsense {

nlohmann::ordered_json to_ordered_json(const Value& value);
Value from_ordered_json(const nlohmann::ordered_json& json);

}  // namespace loopsense
