#include "loopsense/internal/core/pytext.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "loopsense/internal/core/pyhelpers.hpp"

namespace loopsense {

namespace {

char* put_text(char* o, const char* text) {
  const std::size_t n = std::strlen(text);
  std::memcpy(o, text, n);
  return o + n;
}

// Exact powers of ten as doubles.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

constexpr auto kPowU = [] {
  std::array<uint64_t, 20> pows{};
  uint64_t p = 1;
  for (auto& x : pows) {
    x = p;
    p *= 10;
  }
  return pows;
}();

// Most measured values are short decimals. When a = |x| is m / 10^k for an
// integer m of at most 15 digits, that decimal is the only one of at most 15
// significant digits that reads back as x (DBL_DIG), so it is the shortest
// round-trip text; the smallest such k gives it without trailing zeros. The
// nearest integer to a * 10^k is the m to try, and the one division
// m / 10^k, of exact operands, tells whether m reads back as a.
// For 1e-4 <= a < 1e15; returns nullptr when a is not such a value.
char* put_short_decimal(char* o, double a) {
  if (const auto whole = static_cast<uint64_t>(a); static_cast<double>(whole) == a) {
    o = put_decimal_unsigned(o, whole);
    *o++ = '.';
    *o++ = '0';
    return o;
  }
  // The tries for successive k do not wait for each other.
  for (int k = 1; k < 16; ++k) {
    const double y = a * kPow10[k];
    const double m = (y + 0x1p52) - 0x1p52;  // the nearest integer (y < 2^52, default rounding)
    if (!(m < 1e15)) return nullptr;
    if (m / kPow10[k] != a) continue;
    // Python's fixed notation. The copies take 16 bytes whatever the length
    // of the digits (kNumberRoom leaves room for it).
    char digits[32] = {};
    const int n = static_cast<int>(put_decimal_unsigned(digits, static_cast<uint64_t>(m)) - digits);
    if (n > k) {
      std::memcpy(o, digits, 16);
      o[n - k] = '.';
      std::memcpy(o + n - k + 1, digits + n - k, 16);
      return o + n + 1;
    }
    std::memcpy(o, "0.00000000000000000", 18);  // "0." and up to 14 zeros
    std::memcpy(o + 2 + k - n, digits, 16);
    return o + 2 + k;
  }
  return nullptr;
}

// Shortest round-trip digits in scientific form, then Python's layout: fixed
// notation for decimal exponents -4 <= e < 16, else scientific with at least
// two exponent digits. x finite and not zero.
char* put_shortest(char* o, double x) {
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
  // "e+dd", "e-ddd"
  const bool negative_exp = p[1] == '-';
  int exp = 0;
  for (const char* q = p + 2; q < res.ptr; ++q) exp = 10 * exp + (*q - '0');
  if (negative_exp) exp = -exp;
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
  return put_decimal_unsigned(o, static_cast<uint64_t>(mag));
}

}  // namespace

char* put_py_float_repr(char* o, double x) {
  const double a = std::fabs(x);
  if (a >= 1e-4 && a < 1e15) {
    char* p = o;
    if (std::signbit(x)) *p++ = '-';
    if (char* end = put_short_decimal(p, a)) return end;
  } else if (std::isnan(x)) {
    return put_text(o, "nan");
  } else if (std::isinf(x)) {
    return put_text(o, x > 0 ? "inf" : "-inf");
  } else if (x == 0.0) {
    return put_text(o, std::signbit(x) ? "-0.0" : "0.0");
  }
  return put_shortest(o, x);
}

namespace detail {

char* put_long_unsigned(char* o, uint64_t u) {
  // Number of digits: from the bit width, one too many at most.
  const int t = (std::bit_width(u) * 1233) >> 12;
  const int n = t + 1 - (u < kPowU[static_cast<std::size_t>(t)] ? 1 : 0);
  char* p = o + n;
  while (u >= 100) {
    p -= 2;
    std::memcpy(p, &kDecimalPairs[2 * (u % 100)], 2);
    u /= 100;
  }
  if (u >= 10) {
    std::memcpy(p - 2, &kDecimalPairs[2 * u], 2);
  } else {
    p[-1] = static_cast<char>('0' + u);
  }
  return o + n;
}

}  // namespace detail

namespace {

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
      write_seq(out, v.int_array(), [](char* o, int64_t x, auto&) { return put_decimal_int(o, x); });
      return;
    case Value::Kind::List:
      write_seq(out, v.list(), [&out](char* o, const Value& x, auto& flush) -> char* {
        if (x.is_float()) return put_py_float_repr(o, x.as_float());
        if (x.is_int()) return put_decimal_int(o, x.as_int());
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
