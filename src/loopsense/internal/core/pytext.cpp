#include "loopsense/internal/core/pytext.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "loopsense/internal/core/pyhelpers.hpp"

namespace loopsense {

namespace {

// Room that one number's text may take.
constexpr std::size_t kNumberRoom = 32;

char* put_text(char* o, const char* text) {
  const std::size_t n = std::strlen(text);
  std::memcpy(o, text, n);
  return o + n;
}

// Exact powers of ten as doubles.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Most measured values are short decimals. When |x| is m / 10^k for an
// integer m of at most 15 digits, that decimal is the only one of at most 15
// significant digits that reads back as x (DBL_DIG), so it is the shortest
// round-trip text; the smallest such k gives it without trailing zeros.
// Returns nullptr when x is not such a value.
char* put_short_decimal(char* o, double x) {
  const double a = std::fabs(x);
  if (!(a >= 1e-4 && a < 1e15)) return nullptr;
  for (int k = 0; k < 16; ++k) {
    const double m = std::nearbyint(a * kPow10[k]);
    if (m >= 1e15) return nullptr;
    if (m / kPow10[k] != a) continue;
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(m));
    const int n = static_cast<int>(r.ptr - digits);
    if (std::signbit(x)) *o++ = '-';
    if (k == 0) {
      std::memcpy(o, digits, static_cast<std::size_t>(n));
      o += n;
      *o++ = '.';
      *o++ = '0';
    } else if (n > k) {
      std::memcpy(o, digits, static_cast<std::size_t>(n - k));
      o += n - k;
      *o++ = '.';
      std::memcpy(o, digits + n - k, static_cast<std::size_t>(k));
      o += k;
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int i = n; i < k; ++i) *o++ = '0';
      std::memcpy(o, digits, static_cast<std::size_t>(n));
      o += n;
    }
    return o;
  }
  return nullptr;
}

// py_float_repr(x) written at o (at most kNumberRoom bytes); returns the end.
char* put_py_float_repr(char* o, double x) {
  if (std::isnan(x)) return put_text(o, "nan");
  if (std::isinf(x)) return put_text(o, x > 0 ? "inf" : "-inf");
  if (x == 0.0) return put_text(o, std::signbit(x) ? "-0.0" : "0.0");
  if (char* end = put_short_decimal(o, x)) return end;
  // Shortest round-trip digits in scientific form, then Python's layout:
  // fixed notation for decimal exponents -4 <= e < 16, else scientific with
  // at least two exponent digits.
  char sci[40];
  const auto res = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  const char* p = sci;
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
    std::memcpy(o, from, static_cast<std::size_t>(count));
    o += count;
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
    return o;
  }
  *o++ = digits[0];
  if (ndig > 1) {
    *o++ = '.';
    put(digits + 1, ndig - 1);
  }
  *o++ = 'e';
  *o++ = exp < 0 ? '-' : '+';
  const int mag = exp < 0 ? -exp : exp;
  if (mag < 10) *o++ = '0';
  return std::to_chars(o, o + 8, mag).ptr;
}

char* put_int(char* o, int64_t x) { return std::to_chars(o, o + kNumberRoom, x).ptr; }

// Streams "[a, b, ...]" through a fixed buffer: a long series never needs its
// whole text in memory. `item` writes one element at the given position and
// returns the end; a long element is written to the stream directly, after
// the buffer has been flushed.
template <class Seq, class Item>
void write_seq(std::ostream& out, const Seq& seq, Item item) {
  constexpr std::size_t kChunk = 1 << 16;
  char chunk[kChunk];
  char* o = chunk;
  const auto flush = [&]() {
    out.write(chunk, o - chunk);
    o = chunk;
    return o;
  };
  *o++ = '[';
  bool first = true;
  for (const auto& x : seq) {
    if (static_cast<std::size_t>(chunk + kChunk - o) < kNumberRoom + 2) flush();
    if (!first) {
      *o++ = ',';
      *o++ = ' ';
    }
    first = false;
    o = item(o, x, flush);
  }
  *o++ = ']';
  flush();
}

}  // namespace

void append_py_float_repr(std::string& out, double x) {
  char text[kNumberRoom];
  out.append(text, static_cast<std::size_t>(put_py_float_repr(text, x) - text));
}

void write_py_str(std::ostream& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::FloatArray:
      write_seq(out, v.float_array(), [](char* o, double x, auto&) { return put_py_float_repr(o, x); });
      return;
    case Value::Kind::IntArray:
      write_seq(out, v.int_array(), [](char* o, int64_t x, auto&) { return put_int(o, x); });
      return;
    case Value::Kind::List:
      write_seq(out, v.list(), [&out](char* o, const Value& x, auto& flush) -> char* {
        if (x.is_float()) return put_py_float_repr(o, x.as_float());
        if (x.is_int()) return put_int(o, x.as_int());
        const std::string text = py_repr(x);
        if (text.size() <= kNumberRoom) {
          std::memcpy(o, text.data(), text.size());
          return o + text.size();
        }
        o = flush();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return o;
      });
      return;
    default: out << py_str(v); return;
  }
}

}  // namespace loopsense
