#pragma once
// Fast writers of the Python text forms for large values: the same text as
// py_float_repr and py_str (pyhelpers.hpp), appended to a buffer or streamed,
// without building one string per element.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "loopsense/core/value.hpp"

namespace loopsense {

// Room that the writers below need for the text of one number (which is
// shorter: they write beyond its end).
inline constexpr std::size_t kNumberRoom = 48;

// py_float_repr(x) written at `at`, which has kNumberRoom bytes of room;
// returns the end of the text.
char* put_py_float_repr(char* at, double x);
namespace detail {
// "00", "01", ... "99".
inline constexpr auto kDecimalPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();
char* put_long_unsigned(char* at, uint64_t u);
}  // namespace detail

// The decimal text of u written at `at` (kNumberRoom bytes); returns the
// end. Short numbers, the most common ones in long series, without a call.
inline char* put_decimal_unsigned(char* at, uint64_t u) {
  const auto pair = [](char* to, uint64_t v) { std::memcpy(to, &detail::kDecimalPairs[2 * v], 2); };
  if (u < 10) {
    *at = static_cast<char>('0' + u);
    return at + 1;
  }
  if (u < 100) {
    pair(at, u);
    return at + 2;
  }
  if (u < 1000) {
    *at = static_cast<char>('0' + u / 100);
    pair(at + 1, u % 100);
    return at + 3;
  }
  if (u < 10000) {
    pair(at, u / 100);
    pair(at + 2, u % 100);
    return at + 4;
  }
  return detail::put_long_unsigned(at, u);
}

// The same for x.
inline char* put_decimal_int(char* at, int64_t x) {
  if (x >= 0) return put_decimal_unsigned(at, static_cast<uint64_t>(x));
  *at++ = '-';
  return put_decimal_unsigned(at, uint64_t{0} - static_cast<uint64_t>(x));
}

// Appends py_float_repr(x).
void append_py_float_repr(std::string& out, double x);
// Writes py_str(v) to the stream.
void write_py_str(std::ostream& out, const Value& v);

}  // namespace loopsense
