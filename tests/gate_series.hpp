#pragma once
// Small series builders shared by the validity and summary task tests.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include "loopsense/core/value.hpp"

namespace gate_series {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
using Series = std::vector<double>;

inline Series flat(std::size_t n, double v = 0.0) { return Series(n, v); }
// Moves on every step.
inline Series zigzag(std::size_t n) {
  Series s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<double>(i % 2);
  return s;
}
inline Series cat(std::initializer_list<Series> parts) {
  Series out;
  for (const Series& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A usability series written as (value, count) runs.
inline loopsense::IntArray runs(std::initializer_list<std::pair<int64_t, std::size_t>> rs) {
  loopsense::IntArray out;
  for (const auto& [v, n] : rs) out.insert(out.end(), n, v);
  return out;
}

}  // namespace gate_series
