#pragma once
// The bundled example day (examples/pi_loop_day.json) and stretches of it,
// for the tests that assess real-looking requests.

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include "loopsense/core/json.hpp"
#include "loopsense/core/value.hpp"

namespace test_support {

// The example day read afresh from its file.
inline loopsense::Value read_example_day() {
  std::ifstream in(std::string(LOOPSENSE_SOURCE_DIR) + "/examples/pi_loop_day.json");
  std::stringstream text;
  text << in.rdbuf();
  return loopsense::parse_json(text.str());
}

// The example day, read once.
inline const loopsense::Value& example_day() {
  static const loopsense::Value day = read_example_day();
  return day;
}

// The example day with every series cut to [start, start + length).
inline loopsense::Dict example_stretch(std::size_t start, std::size_t length) {
  using namespace loopsense;
  Dict r = example_day().dict().deep_copy();
  Dict& data = r.get("loop_data").dict();
  const auto from = static_cast<std::ptrdiff_t>(start), to = static_cast<std::ptrdiff_t>(start + length);
  for (const std::string& key : data.keys()) {
    const Value& series = data.get(key);
    if (series.is_float_array())
      data.set(key, FloatArray(series.float_array().begin() + from, series.float_array().begin() + to));
    else
      data.set(key, IntArray(series.int_array().begin() + from, series.int_array().begin() + to));
  }
  return r;
}

}  // namespace test_support
