/*
 * Turns chart values into the text that titles and labels show, following the conversions of the
 * charts' Python host. The plain and repr forms go to the shared Python helpers, while the integer
 * and fixed-point forms do their own work. Values a conversion rejects raise the same TypeError or
 * ValueError text the host would. Fixed-point text of every kind comes from one printf-based
 * helper.
 */
#include "loopsense/internal/charttext.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"

namespace loopsense::chartview {

namespace {

// printf's %.*f rounds the exact binary value, ties to even, as Python's
// format does; only the spelling of the non-finite values differs.
std::string fixed(double x, int decimals) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

// Whitespace is trimmed at both ends, then an optional sign and only digits are accepted: " -42 "
// gives -42. A number beyond int64 makes stoll throw, which returns false.
bool is_decimal_integer(const std::string& text, int64_t& out) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  std::size_t i = b;
  if (i < e && (text[i] == '+' || text[i] == '-')) ++i;
  // Blank text or a lone sign has no digits and is no integer.
  if (i == e) return false;
  for (std::size_t k = i; k < e; ++k)
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
  try {
    out = std::stoll(text.substr(b, e - b));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

std::string plain_form(const Value& v) { return py_str(v); }

std::string repr_form(const Value& v) { return py_repr(v); }

std::string int_form(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int: return std::to_string(v.as_int());
    // A bool counts as 1 or 0, as int(True) does.
    case Value::Kind::Bool: return v.as_bool() ? "1" : "0";
    case Value::Kind::Float: return std::to_string(trunc_to_int(v.as_float()));
    case Value::Kind::Str: {
      int64_t k = 0;
      if (is_decimal_integer(v.as_str(), k)) return std::to_string(k);
      throw TypeError("invalid literal for int() with base 10: " + py_repr(v));
    }
    default:
      throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                      py_type_name(v) + "'");
  }
}

std::string fixed_form(const Value& v, int decimals) {
  if (v.is_number() || v.is_bool()) return fixed(v.as_float(), decimals);
  // Text gets a ValueError and other types a TypeError, matching the two messages format gives.
  if (v.is_str()) throw ValueError("Unknown format code 'f' for object of type 'str'");
  throw TypeError("unsupported format string passed to " + py_type_name(v) + ".__format__");
}

std::string percent_f_form(const Value& v) {
  if (v.is_number() || v.is_bool()) return fixed(v.as_float(), 6);
  throw TypeError("must be real number, not " + py_type_name(v));
}

}  // namespace loopsense::chartview
