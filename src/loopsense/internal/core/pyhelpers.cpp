/*
 * Gives C++ code Python's behaviour at the dynamic boundary: type names and TypeError texts,
 * argument checks and conversions, truthiness, floor division and modulo, and the repr and str
 * texts of Values. Failed checks throw the loopsense error types with texts shaped like CPython's,
 * clipping embedded names to 200 bytes. py_repr recurses through lists and dicts, using str_repr
 * for texts and py_float_repr for floats. py_str differs from it only for strings, which it
 * returns bare. text_to_float uses py_repr to quote the text in its error.
 */
#include "loopsense/internal/core/pyhelpers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "loopsense/core/errors.hpp"

namespace loopsense {

std::string py_type_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "NoneType";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::Float: return "float";
    case Value::Kind::Str: return "str";
    case Value::Kind::IntArray:
    case Value::Kind::FloatArray: return "numpy.ndarray";
    case Value::Kind::List: return "list";
    case Value::Kind::Dict: return "dict";
  }
  return "object";
}

namespace {
// %.200s: at most 200 bytes of the text.
std::string clip200(std::string_view s) { return std::string(s.substr(0, 200)); }
}  // namespace

std::string argument_type_message(std::string_view name, std::string_view expected,
                                  const Value& got) {
  return "Argument '" + clip200(name) + "' has incorrect type (expected " + clip200(expected) +
         ", got " + clip200(py_type_name(got)) + ")";
}

std::string expected_type_message(std::string_view expected, const Value& got) {
  return "Expected " + std::string(expected) + ", got " + clip200(py_type_name(got));
}

// Only an exact dict passes; null is rejected here, unlike in expect_dict_or_null.
Dict& require_dict_arg(const Value& v, std::string_view name) {
  if (!v.is_dict()) throw TypeError(argument_type_message(name, "dict", v));
  return v.dict();
}

Dict* expect_dict_or_null(const Value& v) {
  if (v.is_null()) return nullptr;
  if (!v.is_dict()) throw TypeError(expected_type_message("dict", v));
  return &v.dict();
}

const std::string& require_str_arg(const Value& v, std::string_view name) {
  if (!v.is_str()) throw TypeError(argument_type_message(name, "str", v));
  return v.as_str();
}

int64_t trunc_to_int(double x) {
  if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw ValueError("cannot convert float infinity to integer");
  const double t = std::trunc(x);
  // Python ints are unbounded; int64 is what the system stores.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
    throw ValueError("integer out of the 64-bit range");
  return static_cast<int64_t>(t);
}

int64_t to_int_arg(const Value& v, std::string_view name) {
  switch (v.kind()) {
    case Value::Kind::Int: return v.as_int();
    // True gives 1, as int(True) does; a float truncates toward zero, so 2.9 gives 2 and -2.9
    // gives -2. Strings are not parsed and fall to the TypeError.
    case Value::Kind::Bool: return v.as_bool() ? 1 : 0;
    case Value::Kind::Float: return trunc_to_int(v.as_float());
    default: throw TypeError(argument_type_message(name, "int", v));
  }
}

double to_float_arg(const Value& v, std::string_view name) {
  switch (v.kind()) {
    case Value::Kind::Int:
    case Value::Kind::Bool:
    // A Str raises here; only to_float_vector parses texts.
    case Value::Kind::Float: return v.as_float();
    default: throw TypeError(argument_type_message(name, "float", v));
  }
}

bool truthy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return false;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int() != 0;
    case Value::Kind::Float: return v.as_float() != 0.0;  // NaN is true
    case Value::Kind::Str: return !v.as_str().empty();
    case Value::Kind::List: return !v.list().empty();
    case Value::Kind::Dict: return !v.dict().empty();
    case Value::Kind::IntArray:
    case Value::Kind::FloatArray: {
      const std::size_t n = v.size();
      // [] is false, [0.0] is false, [3] is true and [1, 2] raises.
      if (n == 0) return false;
      if (n > 1)
        throw ValueError(
            "The truth value of an array with more than one element is ambiguous. "
            "Use a.any() or a.all()");
      return v.is_int_array() ? v.int_array()[0] != 0 : v.float_array()[0] != 0.0;
    }
  }
  return false;
}

namespace {
// Python's float() of a text: surrounding blanks allowed, the whole rest must
// be a number ("nan" and "inf" included).
double text_to_float(const std::string& text) {
  // Text that is empty or all blanks leaves first at npos and goes straight to the error.
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  if (first != std::string::npos) {
    const std::string core = text.substr(first, last - first + 1);
    char* end = nullptr;
    const double x = std::strtod(core.c_str(), &end);
    // strtod would also accept hexadecimal floats such as "0x1p3", which Python's float() refuses,
    // so any core holding an x is rejected; "nan" and "inf" hold none. A trailing rest stops end
    // early, as in "2.5abc".
    const bool hex = core.find_first_of("xX") != std::string::npos;
    if (!core.empty() && end == core.c_str() + core.size() && !hex) return x;
  }
  throw ValueError("could not convert string to float: " + py_repr(Value(text)));
}
}  // namespace

// A FloatArray is copied, an IntArray is widened element by element, and a list is converted item
// by item: None becomes NaN, a bool becomes 0 or 1, and a text is parsed. A nested list or dict
// inside the list raises TypeError.
std::vector<double> to_float_vector(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::FloatArray: return v.float_array();
    case Value::Kind::IntArray: {
      const auto& a = v.int_array();
      return std::vector<double>(a.begin(), a.end());
    }
    case Value::Kind::List: {
      std::vector<double> out;
      out.reserve(v.list().size());
      for (const Value& x : v.list()) {
        if (x.is_null())
          out.push_back(std::numeric_limits<double>::quiet_NaN());
        else if (x.is_number() || x.is_bool())
          out.push_back(x.as_float());
        else if (x.is_str())
          out.push_back(text_to_float(x.as_str()));
        else
          throw TypeError("float() argument must be a string or a real number, not '" +
                          py_type_name(x) + "'");
      }
      return out;
    }
    default:
      throw TypeError("float() argument must be a string or a real number, not '" +
                      py_type_name(v) + "'");
  }
}

int64_t floordiv(int64_t a, int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  int64_t q = a / b;
  // C++ division truncates toward zero, so with a remainder and differing signs the quotient is
  // one too high: -7 / 2 gives -3, corrected to -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

double floordiv(double a, double b) {
  if (b == 0.0) throw ZeroDivisionError("float floor division by zero");
  // Python's float floor division: floor of the true quotient, corrected by
  // the sign of fmod as CPython does.
  double mod = std::fmod(a, b);
  // For -7.0 and 2.0, mod is -1.0 and div is -3.0; the signs of mod and b differ, so div becomes
  // -4.0. The rounding below snaps div to the nearest integer when the subtraction left it just
  // short.
  double div = (a - mod) / b;
  if (mod != 0.0 && ((b < 0) != (mod < 0))) div -= 1.0;
  if (div != 0.0) {
    double floordiv = std::floor(div);
    if (div - floordiv > 0.5) floordiv += 1.0;
    return floordiv;
  }
  // A zero quotient takes the sign of the true quotient: 0.0 // -3.0 gives -0.0.
  return std::copysign(0.0, a / b);
}

int64_t pymod(int64_t a, int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  int64_t r = a % b;
  // The result takes the divisor's sign: -7 % 3 is -1 in C++ and becomes 2, and 7 % -3 is 1 and
  // becomes -2.
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

std::string py_float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  // Shortest round-trip digits, then Python's layout: fixed notation for
  // decimal exponents -4 <= e < 16, else scientific with at least 2 exponent
  // digits.
  char buf[64];
  // With no precision, to_chars gives the shortest digits that read back as x. For example, 1234.5
  // gives "1.2345e+03", so digits is "12345" and exp is 3.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  const auto epos = s.find('e');
  std::string mant = s.substr(0, epos);
  const int exp = std::stoi(s.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out;
  if (exp >= -4 && exp < 16) {
    const int ndig = static_cast<int>(digits.size());
    if (exp >= 0) {
      // 100.0 gives digits "1" and exp 2, padded to "100.0"; 1234.5 has 5 digits, more than exp +
      // 1 = 4, so the point goes after the fourth: "1234.5".
      if (ndig <= exp + 1) {
        out = digits + std::string(exp + 1 - ndig, '0') + ".0";
      } else {
        out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
      }
    } else {
      // 0.00012 has exp -4, which gives "0." then three zeros then "12".
      out = "0." + std::string(-exp - 1, '0') + digits;
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char e[16];
    // 1e-05 has exp -5 and 1e+16 has exp 16; both fall outside the fixed range and get a sign and
    // at least two exponent digits.
    std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += e;
  }
  return neg ? "-" + out : out;
}

namespace {
std::string str_repr(const std::string& s) {
  // Python picks single quotes unless the text holds ' and no ".
  const bool single = !(s.find('\'') != std::string::npos && s.find('"') == std::string::npos);
  const char q = single ? '\'' : '"';
  std::string out(1, q);
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == static_cast<unsigned char>(q)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += q;
  return out;
}

template <class Seq, class F>
std::string join_list(const Seq& seq, F item) {
  // An empty sequence gives "[]".
  std::string out = "[";
  bool first = true;
  for (const auto& x : seq) {
    if (!first) out += ", ";
    first = false;
    out += item(x);
  }
  return out + "]";
}
}  // namespace

std::string py_repr(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "None";
    case Value::Kind::Bool: return v.as_bool() ? "True" : "False";
    case Value::Kind::Int: return std::to_string(v.as_int());
    case Value::Kind::Float: return py_float_repr(v.as_float());
    case Value::Kind::Str: return str_repr(v.as_str());
    case Value::Kind::IntArray:
      return join_list(v.int_array(), [](int64_t x) { return std::to_string(x); });
    case Value::Kind::FloatArray: return join_list(v.float_array(), py_float_repr);
    case Value::Kind::List: return join_list(v.list(), [](const Value& x) { return py_repr(x); });
    case Value::Kind::Dict: {
      std::string out = "{";
      bool first = true;
      for (const auto& e : v.dict()) {
        if (!first) out += ", ";
        first = false;
        // Keys are always strings, so each key is quoted through str_repr; entries follow the
        // dict's iteration order.
        out += str_repr(e.first) + ": " + py_repr(e.second);
      }
      return out + "}";
    }
  }
  return "";
}

std::string py_str(const Value& v) {
  // Only a top-level string loses its quotes; strings inside a list or dict stay quoted, as in
  // Python's str of a list.
  if (v.is_str()) return v.as_str();
  return py_repr(v);
}

}  // namespace loopsense
