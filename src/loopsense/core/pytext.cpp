#include "loopsense/core/pytext.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "loopsense/core/pyhelpers.hpp"

namespace loopsense {

void append_py_float_repr(std::string& out, double x) {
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
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out += '-';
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
  if (exp >= -4 && exp < 16) {
    if (exp >= 0) {
      if (ndig <= exp + 1) {
        out.append(digits, static_cast<std::size_t>(ndig));
        out.append(static_cast<std::size_t>(exp + 1 - ndig), '0');
        out += ".0";
      } else {
        out.append(digits, static_cast<std::size_t>(exp + 1));
        out += '.';
        out.append(digits + exp + 1, static_cast<std::size_t>(ndig - exp - 1));
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, static_cast<std::size_t>(ndig));
    }
    return;
  }
  out += digits[0];
  if (ndig > 1) {
    out += '.';
    out.append(digits + 1, static_cast<std::size_t>(ndig - 1));
  }
  out += 'e';
  out += exp < 0 ? '-' : '+';
  const int mag = exp < 0 ? -exp : exp;
  if (mag < 10) out += '0';
  char e[8];
  const auto er = std::to_chars(e, e + sizeof e, mag);
  out.append(e, er.ptr);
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
  buf.append(tmp, r.ptr);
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
