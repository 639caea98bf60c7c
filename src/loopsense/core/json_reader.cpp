// The JSON reader: text to Values (json.hpp).
#include "loopsense/core/json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "loopsense/core/errors.hpp"

namespace loopsense {

namespace {

// Collects the elements of one array, as plain numbers for as long as it can.
class ArrayBuilder {
 public:
  // Room for `count` numbers, as floats from the start when one of them is
  // written as a float (ints are widened as they would be later).
  void expect(std::size_t count, bool floats) {
    expected_ = count;
    if (floats) {
      mode_ = Mode::Floats;
      floats_.reserve(count);
    } else {
      ints_.reserve(count);
    }
  }
  void add_int(int64_t x) {
    if (mode_ == Mode::Ints)
      ints_.push_back(x);
    else if (mode_ == Mode::Floats)
      floats_.push_back(static_cast<double>(x));
    else
      list_.emplace_back(x);
  }
  void add_float(double x) {
    if (mode_ == Mode::Ints) to_floats();
    if (mode_ == Mode::Floats)
      floats_.push_back(x);
    else
      list_.emplace_back(x);
  }
  void add_value(Value v) {
    to_list();
    list_.push_back(std::move(v));
  }
  Value finish() {
    if (mode_ == Mode::Ints && !ints_.empty()) return Value(std::move(ints_));
    if (mode_ == Mode::Floats) return Value(std::move(floats_));
    return Value(std::move(list_));
  }

 private:
  enum class Mode { Ints, Floats, Mixed };
  void to_floats() {
    floats_.reserve(std::max(expected_, ints_.size()));
    floats_.assign(ints_.begin(), ints_.end());
    ints_ = {};
    mode_ = Mode::Floats;
  }
  void to_list() {
    if (mode_ == Mode::Ints) {
      list_.reserve(ints_.size() + 1);
      for (int64_t x : ints_) list_.emplace_back(x);
      ints_ = {};
    } else if (mode_ == Mode::Floats) {
      list_.reserve(floats_.size() + 1);
      for (double x : floats_) list_.emplace_back(x);
      floats_ = {};
    }
    mode_ = Mode::Mixed;
  }
  Mode mode_ = Mode::Ints;
  std::size_t expected_ = 0;
  IntArray ints_;
  FloatArray floats_;
  List list_;
};

// A strict JSON reader (RFC 8259) that builds Values directly: numbers are
// read exactly as std::from_chars reads them (most of them by a shorter road
// to the same double), arrays of numbers go straight into typed vectors.
class Parser {
 public:
  Parser(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Value parse_document() {
    skip_ws();
    Value v = parse_value();
    skip_ws();
    if (p_ != end_) fail("unexpected text after the end of the document");
    return v;
  }

 private:
  // Deeper nesting than any request needs is refused instead of exhausting
  // the stack.
  static constexpr int kMaxDepth = 512;

  [[noreturn]] void fail(const std::string& what) const {
    std::size_t line = 1, column = 1;
    for (const char* q = begin_; q < p_ && q < end_; ++q) {
      if (*q == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw ValueError("invalid JSON: " + what + " at line " + std::to_string(line) + ", column " +
                     std::to_string(column));
  }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  char peek() const {
    if (p_ >= end_) fail("unexpected end of input");
    return *p_;
  }

  bool take_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  void expect_literal(std::string_view word) {
    if (!take_word(word)) fail("invalid literal");
  }

  Value parse_value() {
    switch (peek()) {
      case '{': return parse_object();
      case '[': return parse_array();
      case '"': return Value(parse_string());
      case 't': expect_literal("true"); return Value(true);
      case 'f': expect_literal("false"); return Value(false);
      case 'n': expect_literal("null"); return Value();
      default: {
        const char c = *p_;
        if (starts_number(c)) {
          Number n = parse_number();
          return n.is_int ? Value(n.i) : Value(n.d);
        }
        // The whole character, when it is one of well-formed UTF-8.
        const std::size_t n = static_cast<unsigned char>(c) < 0x80 ? 1 : std::max<std::size_t>(utf8_length(p_), 1);
        fail("unexpected character '" + std::string(p_, n) + "'");
      }
    }
  }

  // Python's json module writes NaN and the infinities as these bare words by
  // default and reads them back; so does this reader, as floats.
  static bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9') || c == 'N' || c == 'I'; }

  struct Number {
    bool is_int;
    int64_t i;
    double d;
  };

  // Exact powers of ten as doubles (10^22 is the last one that is).
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

  static constexpr uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

  // Eight characters at once, the first in the lowest byte: how many of them
  // lead as digits, and what number those make. Each byte minus '0' is a
  // digit when it is below 10; a byte at 0x80 or above is not one.
  static int leading_digits(uint64_t chunk) {
    const uint64_t x = chunk ^ 0x3030303030303030ULL;
    const uint64_t not_digit = (((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
    return not_digit == 0 ? 8 : std::countr_zero(not_digit) / 8;
  }
  // For 1 <= n <= 8: the leading digits moved to the end of an eight-digit
  // number (zeros before them), then combined pairwise: digits, pairs, fours.
  static uint64_t digits_value(uint64_t chunk, int n) {
    uint64_t v = (chunk ^ 0x3030303030303030ULL) << (8 * (8 - n));
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
        32;
    return v;
  }

  // The digits from q on, added to `mantissa`; returns where they end.
  [[gnu::always_inline]] static const char* gather_digits(const char* q, const char* end, uint64_t& mantissa) {
    uint64_t m = mantissa;
    if constexpr (std::endian::native == std::endian::little) {
      while (end - q >= 8) {
        uint64_t chunk;
        std::memcpy(&chunk, q, 8);
        const int n = leading_digits(chunk);
        if (n == 0) break;
        m = m * kPow10Int[n] + digits_value(chunk, n);
        q += n;
        if (n < 8) {
          mantissa = m;
          return q;
        }
      }
    }
    while (q < end && static_cast<unsigned char>(*q - '0') < 10) m = 10 * m + static_cast<uint64_t>(*q++ - '0');
    mantissa = m;
    return q;
  }

  [[gnu::always_inline]] Number parse_number() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (*p_ == 'N' || *p_ == 'I' || (*p_ == '-' && end_ - p_ > 1 && p_[1] == 'I')) {
      if (take_word("NaN")) return {false, 0, std::numeric_limits<double>::quiet_NaN()};
      if (take_word("Infinity")) return {false, 0, inf};
      if (take_word("-Infinity")) return {false, 0, -inf};
      fail("invalid literal");
    }
    // The syntax is checked while the digits are gathered (as an integer,
    // which wraps harmlessly when there are more than 19 of them).
    const char* const start = p_;
    const char* q = p_;
    const auto digit = [&q, this]() { return q < end_ && static_cast<unsigned char>(*q - '0') < 10; };
    const auto invalid = [&q, this]() {
      p_ = q;
      fail("invalid number");
    };
    uint64_t mantissa = 0;
    const bool negative = *q == '-';
    if (negative) ++q;
    if (!digit()) invalid();
    std::ptrdiff_t digits = 0;
    if (*q == '0') {
      ++q;
    } else {
      const char* from = q;
      q = gather_digits(q, end_, mantissa);
      digits = q - from;
    }
    bool is_int = true;
    std::ptrdiff_t fraction = 0;
    if (q < end_ && *q == '.') {
      ++q;
      if (!digit()) invalid();
      const char* from = q;
      q = gather_digits(q, end_, mantissa);
      fraction = q - from;
      digits += fraction;
      is_int = false;
    }
    int exponent = 0;
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      const bool negative_exponent = q < end_ && *q == '-';
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (!digit()) invalid();
      while (digit()) {
        if (exponent < 100000) exponent = 10 * exponent + (*q - '0');
        ++q;
      }
      if (negative_exponent) exponent = -exponent;
      is_int = false;
    }
    p_ = q;
    Number n{is_int, 0, 0.0};
    if (is_int) {
      if (digits <= 18) {
        n.i = negative ? -static_cast<int64_t>(mantissa) : static_cast<int64_t>(mantissa);
        return n;
      }
      if (read_int(start, n.i)) return n;
      n.is_int = false;  // beyond 64 bits: kept as a float
    }
    // An exact mantissa times or over an exact power of ten, rounded once, is
    // the correctly rounded value, as from_chars gives it.
    const std::ptrdiff_t scale = exponent - fraction;
    if (digits <= 19 && mantissa <= (uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
      const auto m = static_cast<double>(mantissa);
      const double x = scale < 0 ? m / kPow10[-scale] : m * kPow10[scale];
      n.d = negative ? -x : x;
      return n;
    }
    n.d = read_double(start);
    return n;
  }

  // The integer text from start to p_ into i, unless it takes more than 64 bits.
  [[gnu::noinline]] bool read_int(const char* start, int64_t& i) const {
    return std::from_chars(start, p_, i).ec == std::errc();
  }

  // The number text from start to p_, read as a double by the general road.
  [[gnu::noinline]] double read_double(const char* start) const {
    double x = 0.0;
    const auto r = std::from_chars(start, p_, x);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow gives an infinity and underflow zero, as other readers do.
      x = std::strtod(std::string(start, p_).c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != p_) {
      fail("invalid number");
    }
    return x;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  uint32_t parse_hex4() {
    if (end_ - p_ < 4) fail("invalid \\u escape");
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(p_[k]);
      if (h < 0) fail("invalid \\u escape");
      u = (u << 4) | static_cast<uint32_t>(h);
    }
    p_ += 4;
    return u;
  }

  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  // Length of the well-formed UTF-8 sequence at q, or 0.
  std::size_t utf8_length(const char* q) const {
    const auto b = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(q[k]); };
    const auto cont = [&](std::ptrdiff_t k) { return q + k < end_ && (b(k) & 0xc0) == 0x80; };
    const unsigned char c = b(0);
    if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xe0 && b(1) < 0xa0) return 0;  // overlong
      if (c == 0xed && b(1) >= 0xa0) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xf0 && c <= 0xf4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (c == 0xf0 && b(1) < 0x90) return 0;
      if (c == 0xf4 && b(1) >= 0x90) return 0;
      return 4;
    }
    return 0;
  }

  std::string parse_string() {
    ++p_;  // opening quote
    std::string out;
    for (;;) {
      const char* run = p_;
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ >= end_) fail("unterminated string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return out;
      }
      if (c < 0x20) fail("control character in a string");
      if (c >= 0x80) {
        const std::size_t n = utf8_length(p_);
        if (n == 0) fail("invalid UTF-8 in a string");
        out.append(p_, n);
        p_ += n;
        continue;
      }
      ++p_;  // backslash
      if (p_ >= end_) fail("unterminated string");
      const char e = *p_++;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = parse_hex4();
          if (cp >= 0xdc00 && cp <= 0xdfff) fail("lone surrogate in a \\u escape");
          if (cp >= 0xd800 && cp <= 0xdbff) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("lone surrogate in a \\u escape");
            p_ += 2;
            const uint32_t low = parse_hex4();
            if (low < 0xdc00 || low > 0xdfff) fail("lone surrogate in a \\u escape");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          append_utf8(out, cp);
          break;
        }
        default: --p_; fail("invalid escape in a string");
      }
    }
  }

  void enter() {
    if (++depth_ > kMaxDepth) fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }

  Value parse_object() {
    enter();
    ++p_;
    Dict d;
    skip_ws();
    if (peek() == '}') {
      ++p_;
      --depth_;
      return Value(std::move(d));
    }
    for (;;) {
      skip_ws();
      if (peek() != '"') fail("expected a member name");
      std::string key = parse_string();
      skip_ws();
      if (peek() != ':') fail("expected ':'");
      ++p_;
      skip_ws();
      d.set(key, parse_value());
      skip_ws();
      const char c = peek();
      ++p_;
      if (c == '}') break;
      if (c != ',') {
        --p_;
        fail("expected ',' or '}'");
      }
    }
    --depth_;
    return Value(std::move(d));
  }

  // How many elements an array holds when it holds numbers only: a quick
  // pass over the text ahead, so that the typed array is sized once instead
  // of growing by doubling. Incomplete when anything but a number shows up;
  // the parse proper checks the syntax.
  struct NumberRun {
    std::size_t count = 1;
    bool floats = false;
    bool complete = false;
  };
  // What a character may be in a run of numbers: part of one (digits, signs,
  // blanks and the letters of NaN and Infinity), a comma or a mark of a float.
  enum : uint8_t { kNumberPart = 1, kComma = 2, kFloatMark = 4 };
  static constexpr auto kRunClass = [] {
    std::array<uint8_t, 256> classes{};
    for (const char c : std::string_view("0123456789-+ \n\r\tnafity")) classes[static_cast<uint8_t>(c)] = kNumberPart;
    for (const char c : std::string_view(".eENI")) classes[static_cast<uint8_t>(c)] = kNumberPart | kFloatMark;
    classes[','] = kNumberPart | kComma;
    return classes;
  }();
  NumberRun scan_numbers() const {
    std::size_t commas = 0;
    unsigned marks = 0;
    const char* q = p_;
#if defined(__SSE2__)
    // Sixteen characters at a time while all of them belong to the run.
    while (end_ - q >= 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const auto is = [&c](char x) { return _mm_cmpeq_epi8(c, _mm_set1_epi8(x)); };
      const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
      const __m128i comma = is(',');
      const __m128i mark = is('.') | is('e') | is('E') | is('N') | is('I');
      const __m128i other = is('-') | is('+') | is(' ') | is('\n') | is('\r') | is('\t') | is('n') | is('a') | is('f') |
                            is('i') | is('t') | is('y');
      const auto part = static_cast<unsigned>(_mm_movemask_epi8(digit | comma | mark | other));
      if (part != 0xFFFF) break;
      commas += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(comma))));
      marks |= _mm_movemask_epi8(mark) != 0 ? kFloatMark : 0;
      q += 16;
    }
#endif
    for (; q < end_; ++q) {
      const uint8_t c = kRunClass[static_cast<unsigned char>(*q)];
      if (!(c & kNumberPart)) break;
      commas += c >> 1 & 1;
      marks |= c;
    }
    NumberRun run;
    run.count += commas;
    run.floats = (marks & kFloatMark) != 0;
    run.complete = q < end_ && *q == ']';
    return run;
  }

  Value parse_array() {
    enter();
    ++p_;
    ArrayBuilder items;
    skip_ws();
    if (peek() == ']') {
      ++p_;
      --depth_;
      return Value(List{});
    }
    if (starts_number(*p_)) {
      const NumberRun run = scan_numbers();
      if (run.complete) items.expect(run.count, run.floats);
    }
    for (;;) {
      skip_ws();
      const char c = peek();
      if (starts_number(c)) {
        const Number n = parse_number();
        if (n.is_int)
          items.add_int(n.i);
        else
          items.add_float(n.d);
      } else {
        items.add_value(parse_value());
      }
      skip_ws();
      const char sep = peek();
      ++p_;
      if (sep == ']') break;
      if (sep != ',') {
        --p_;
        fail("expected ',' or ']'");
      }
    }
    --depth_;
    return items.finish();
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
};

}  // namespace

Value parse_json(std::string_view text) { return Parser(text).parse_document(); }

}  // namespace loopsense
