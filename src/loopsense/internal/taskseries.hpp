#pragma once
// Small helpers that the task modules share for their per-sample inputs.

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/core/value.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::taskseries {

// Calls f with a per-sample series held in a Value as a typed span: an
// IntArray as int64, a FloatArray as double, a list of numbers as double.
template <class F>
decltype(auto) with_series(const Value& v, F&& f) {
  if (v.is_int_array()) return f(std::span<const int64_t>(v.int_array()));
  if (v.is_float_array()) return f(std::span<const double>(v.float_array()));
  const std::vector<double> values = to_float_vector(v);
  return f(std::span<const double>(values));
}

// equal_index_v6(v, c) of a per-sample series held in a Value; used for the
// load periods (runs of usability 1) and the automatic runs of MODE_EST.
inline utilities::RunResult equal_runs(const Value& v, double c) {
  return with_series(v, [c](auto s) { return utilities::equal_index_v6(s, c); });
}

// A series that must be as long as PV; ValueError naming it otherwise.
inline void require_same_length(std::size_t got, std::size_t n, const char* name) {
  if (got != n)
    throw ValueError(std::string(name) + " has " + std::to_string(got) + " samples, PV has " +
                     std::to_string(n));
}

// mapping[key] of a setting that must be a dictionary, named `name` in the
// TypeError otherwise ("WPV_High_Limit is null"); KeyError when the key is
// absent.
inline const Value& item_of(const Value& mapping, std::string_view key, std::string_view name) {
  if (!mapping.is_dict())
    throw TypeError(std::string(name) +
                    (mapping.is_null() ? " is null" : " is a " + py_type_name(mapping) + ", not a dict"));
  return mapping.dict().get(key);
}

// Settings such as the load limits take part in comparisons; only numbers
// compare (a TypeError naming both settings otherwise).
inline void require_comparable(const Value& a, std::string_view a_name, const Value& b,
                               std::string_view b_name) {
  const auto numeric = [](const Value& v) { return v.is_number() || v.is_bool(); };
  if (!numeric(a) || !numeric(b))
    throw TypeError(std::string(a_name) + " and " + std::string(b_name) + " must be numbers (got " +
                    py_type_name(a) + " and " + py_type_name(b) + ")");
}

struct Extrema {
  double max;
  double min;
};

// np.max and np.min in one pass: NaN when any sample is NaN; ValueError on an
// empty array.
inline Extrema extrema(std::span<const double> a) {
  if (a.empty()) throw ValueError("zero-size array to reduction operation maximum which has no identity");
  // Four independent lanes keep the compare chains short; NaN is looked for
  // apart, since a comparison with NaN never selects it.
  double hi[4] = {a[0], a[0], a[0], a[0]};
  double lo[4] = {a[0], a[0], a[0], a[0]};
  bool nan = false;
  const std::size_t n = a.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) {
      const double x = a[i + k];
      hi[k] = x > hi[k] ? x : hi[k];
      lo[k] = x < lo[k] ? x : lo[k];
      nan |= x != x;
    }
  }
  for (; i < n; ++i) {
    const double x = a[i];
    hi[0] = x > hi[0] ? x : hi[0];
    lo[0] = x < lo[0] ? x : lo[0];
    nan |= x != x;
  }
  if (nan) return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t k = 1; k < 4; ++k) {
    hi[0] = hi[k] > hi[0] ? hi[k] : hi[0];
    lo[0] = lo[k] < lo[0] ? lo[k] : lo[0];
  }
  return {hi[0], lo[0]};
}

}  // namespace loopsense::taskseries
