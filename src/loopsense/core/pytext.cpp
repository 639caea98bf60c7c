#include "loopsense/core/pytext.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "loopsense/core/pyhelpers.hpp"

namespace loopsense {

namespace {

// Exact powers of ten as doubles.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Most measured values are short decimals. When |x| is m / 10^k for an
// integer m of at most 15 digits, that decimal is the only one of at most 15
// significant digits that reads back as x (DBL_DIG), so it is the shortest
// round-trip text; the smallest such k gives it without trailing zeros.
// Returns false when x is not such a value.
bool append_short_decimal(std::string& out, double x) {
  const double a = std::fabs(x);
  if (!(a >= 1e-4 && a < 1e15)) return false;
  for (int k = 0; k < 16; ++k) {
    const double m = std::nearbyint(a * kPow10[k]);
    if (m >= 1e15) return false;
    if (m / kPow10[k] != a) continue;
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(m));
    const int n = static_cast<int>(r.ptr - digits);
    char text[48];
    char* o = text;
    if (std::signbit(x)) *o++ = '-';
    if (k == 0) {
      for (int i = 0; i < n; ++i) *o++ = digits[i];
      *o++ = '.';
      *o++ = '0';
    } else if (n > k) {
      for (int i = 0; i < n - k; ++i) *o++ = digits[i];
      *o++ = '.';
      for (int i = n - k; i < n; ++i) *o++ = digits[i];
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int i = n; i < k; ++i) *o++ = '0';
      for (int i = 0; i < n; ++i) *o++ = digits[i];
    }
    out.append(text, static_cast<std::size_t>(o - text));
    return true;
  }
  return false;
}

}  // namespace

void append_py_float_repr(std::string& out, double x) {
  if (append_short_decimal(out, x)) return;
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
    return;
  }
  if (x == 0.0) {
    out += std::signbit(x) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form, then Python's layout:
  // fixed notation for decimal exponents -4 <= e < 16, else scientific with
  // at least two exponent digits.
  char sci[40];
  const auto res = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  const char* p = sci;
  char text[48];
  char* o = text;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[24];
  int ndig = 0;
  while (p < res.ptr && *p != 'e') {
    if (*p != '.') digits[ndig++] = *p;
    ++p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exp);
  const auto put = [&o](const char* from, int count) {
    for (int k = 0; k < count; ++k) *o++ = from[k];
  };
  if (exp >= -4 && exp < 16) {
    if (exp >= 0) {
      if (ndig <= exp + 1) {
        put(digits, ndig);
        for (int k = ndig; k < exp + 1; ++k) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
      } else {
        put(digits, exp + 1);
        *o++ = '.';
        put(digits + exp + 1, ndig - exp - 1);
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int k = 0; k < -exp - 1; ++k) *o++ = '0';
      put(digits, ndig);
    }
  } else {
    *o++ = digits[0];
    if (ndig > 1) {
      *o++ = '.';
      put(digits + 1, ndig - 1);
    }
    *o++ = 'e';
    *o++ = exp < 0 ? '-' : '+';
    const int mag = exp < 0 ? -exp : exp;
    if (mag < 10) *o++ = '0';
    o = std::to_chars(o, text + sizeof text, mag).ptr;
  }
  out.append(text, static_cast<std::size_t>(o - text));
}

namespace {

// Flushes the buffer to the stream now and then, so that a long series never
// needs its whole text in memory at once.
constexpr std::size_t kFlushAt = 1 << 16;

void flush_if_full(std::ostream& out, std::string& buf) {
  if (buf.size() < kFlushAt) return;
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  buf.clear();
}

void append_int(std::string& buf, int64_t x) {
  char tmp[24];
  const auto r = std::to_chars(tmp, tmp + sizeof tmp, x);
  buf.append(tmp, static_cast<std::size_t>(r.ptr - tmp));
}

template <class Seq, class Item>
void write_seq(std::ostream& out, const Seq& seq, Item item) {
  std::string buf = "[";
  bool first = true;
  for (const auto& x : seq) {
    if (!first) buf += ", ";
    first = false;
    item(buf, x);
    flush_if_full(out, buf);
  }
  buf += ']';
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
}

}  // namespace

void write_py_str(std::ostream& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::FloatArray:
      write_seq(out, v.float_array(), [](std::string& b, double x) { append_py_float_repr(b, x); });
      return;
    case Value::Kind::IntArray:
      write_seq(out, v.int_array(), [](std::string& b, int64_t x) { append_int(b, x); });
      return;
    case Value::Kind::List:
      write_seq(out, v.list(), [](std::string& b, const Value& x) {
        if (x.is_float())
          append_py_float_repr(b, x.as_float());
        else if (x.is_int())
          append_int(b, x.as_int());
        else
          b += py_repr(x);
      });
      return;
    default: out << py_str(v); return;
  }
}

}  // namespace loopsense
