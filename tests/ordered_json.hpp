#pragma once
// Value <-> nlohmann::ordered_json, for tests that hold JSON in nlohmann's
// form; the library itself reads and writes JSON on its own (json.hpp).

#include <cmath>

#include <nlohmann/json.hpp>

#include "loopsense/core/json.hpp"
#include "loopsense/core/value.hpp"

namespace test_support {

// Non-finite floats become null, as dump_json writes them.
inline nlohmann::ordered_json to_ordered_json(const loopsense::Value& value) {
  using loopsense::Value;
  switch (value.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return value.as_bool();
    case Value::Kind::Int: return value.as_int();
    case Value::Kind::Float: {
      const double x = value.as_float();
      if (!std::isfinite(x)) return nullptr;
      return x;
    }
    case Value::Kind::Str: return value.as_str();
    case Value::Kind::IntArray: return nlohmann::ordered_json(value.int_array());
    case Value::Kind::FloatArray: {
      auto arr = nlohmann::ordered_json::array();
      for (double x : value.float_array())
        arr.push_back(std::isfinite(x) ? nlohmann::ordered_json(x) : nlohmann::ordered_json(nullptr));
      return arr;
    }
    case Value::Kind::List: {
      auto arr = nlohmann::ordered_json::array();
      for (const Value& x : value.list()) arr.push_back(to_ordered_json(x));
      return arr;
    }
    case Value::Kind::Dict: {
      auto obj = nlohmann::ordered_json::object();
      for (const auto& [key, x] : value.dict()) obj[key] = to_ordered_json(x);
      return obj;
    }
  }
  return nullptr;
}

// Through the text, so that the library's own reading rules apply.
inline loopsense::Value from_ordered_json(const nlohmann::ordered_json& json) {
  return loopsense::parse_json(json.dump());
}

}  // namespace test_support
