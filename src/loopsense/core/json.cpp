/*
 * Converts between JSON text and Value trees, and from Values to nlohmann ordered_json. Parser
 * moves one pointer through the text and picks a reader by each value's first character. Array
 * elements go through ArrayBuilder, which keeps them as an IntArray or FloatArray until a
 * non-number turns the array into a List. Writer appends to a string owned by the caller; given a
 * sink, it hands the buffer over between elements once kChunk bytes have gathered. write_json must
 * flush at the end to deliver the rest. Every parse error is a ValueError naming a line and
 * column.
 */
#include "loopsense/core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "loopsense/internal/core/json_nlohmann.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pytext.hpp"

namespace loopsense {

namespace {

// Collects the elements of one array, as plain numbers for as long as it can.
class ArrayBuilder {
 public:
  // Room for `count` numbers, as floats from the start when one of them is
  // written as a float (ints are widened as they would be later).
  void expect(std::size_t count, bool floats) {
    // Kept so that a later switch to floats can reserve the whole announced count, not only the
    // ints gathered so far.
    expected_ = count;
    if (floats) {
      mode_ = Mode::Floats;
      floats_.reserve(count);
    } else {
      ints_.reserve(count);
    }
  }
  // In Floats mode an int is widened, so [1.5, 2] gives FloatArray {1.5, 2.0}; once Mixed, it
  // stays an int Value.
  void add_int(int64_t x) {
    if (mode_ == Mode::Ints)
      ints_.push_back(x);
    else if (mode_ == Mode::Floats)
      floats_.push_back(static_cast<double>(x));
    else
      list_.emplace_back(x);
  }
  // The first float in an int run turns every int gathered so far into a double, so [1, 2, 3.5]
  // ends as FloatArray {1.0, 2.0, 3.5}.
  void add_float(double x) {
    if (mode_ == Mode::Ints) to_floats();
    if (mode_ == Mode::Floats)
      floats_.push_back(x);
    else
      list_.emplace_back(x);
  }
  // Any element that is not a number (string, bool, null, array, object) makes the whole array a
  // List, and the numbers already gathered move into it as Values.
  void add_value(Value v) {
    to_list();
    list_.push_back(std::move(v));
  }
  // An Ints builder that holds nothing gives a List. parse_array returns for [] before building,
  // so finish always follows at least one add.
  Value finish() {
    if (mode_ == Mode::Ints && !ints_.empty()) return Value(std::move(ints_));
    if (mode_ == Mode::Floats) return Value(std::move(floats_));
    return Value(std::move(list_));
  }

 private:
  enum class Mode { Ints, Floats, Mixed };
  // Only the container that matches mode_ holds elements; the one that is left is emptied.
  void to_floats() {
    floats_.reserve(std::max(expected_, ints_.size()));
    floats_.assign(ints_.begin(), ints_.end());
    ints_ = {};
    mode_ = Mode::Floats;
  }
  // The extra slot is for the element that add_value pushes right after.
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
// read with std::from_chars, arrays of numbers go straight into typed vectors.
class Parser {
 public:
  // Only pointers into the caller's text are kept, so that text must outlive the Parser.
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

  // Only the four JSON whitespace characters are skipped; form feed and others are not.
  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Fails at the end of the text, so callers may read *p_ after it without their own bounds check.
  char peek() const {
    if (p_ >= end_) fail("unexpected end of input");
    return *p_;
  }

  // The length is checked before the comparison, so a word cut short at the end of the text is
  // never read past end_.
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
        // c is one byte, so a non-ASCII lead byte appears in the message alone.
        fail(std::string("unexpected character '") + c + "'");
      }
    }
  }

  // Python's json module writes NaN and the infinities as these bare words by
  // default and reads them back; so does this reader, as floats.
  static bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9') || c == 'N' || c == 'I'; }

  // i is meaningful only when is_int is set, d only when it is not.
  struct Number {
    bool is_int;
    int64_t i;
    double d;
  };

  // The grammar is checked by stepping p_ over the text; the span from start to p_ is then
  // converted.
  Number parse_number() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Only '-' followed by 'I' is taken as a word; "-NaN" reaches the digit check and fails as an
    // invalid number.
    if (*p_ == 'N' || *p_ == 'I' || (*p_ == '-' && end_ - p_ > 1 && p_[1] == 'I')) {
      if (take_word("NaN")) return {false, 0, std::numeric_limits<double>::quiet_NaN()};
      if (take_word("Infinity")) return {false, 0, inf};
      if (take_word("-Infinity")) return {false, 0, -inf};
      fail("invalid literal");
    }
    const char* start = p_;
    const auto digit = [this]() { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
    if (*p_ == '-') ++p_;
    if (!digit()) fail("invalid number");
    // A leading zero ends the integer part, so for "01" only "0" is read and the caller then fails
    // on the '1'.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (digit()) ++p_;
    }
    bool is_int = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digit()) fail("invalid number");
      while (digit()) ++p_;
      is_int = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) fail("invalid number");
      while (digit()) ++p_;
      is_int = false;
    }
    Number n{is_int, 0, 0.0};
    if (is_int) {
      // 9223372036854775808 (2^63) does not fit int64_t, so from_chars reports an error and the
      // text is read again as the float 9.223372036854776e18.
      const auto r = std::from_chars(start, p_, n.i);
      if (r.ec == std::errc()) return n;
      n.is_int = false;  // beyond 64 bits: kept as a float
    }
    const auto r = std::from_chars(start, p_, n.d);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow gives an infinity and underflow zero, as other readers do.
      n.d = std::strtod(std::string(start, p_).c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != p_) {
      // p_ is already past the number, so the position given is its end.
      fail("invalid number");
    }
    return n;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Exactly four hex digits, in either case.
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

  // Code points reach at most 0x10FFFF: the largest surrogate pair gives 0x10000 + (0x3ff << 10) +
  // 0x3ff.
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
    // cont checks the bound before reading, so b(k) is read only inside the text.
    const auto b = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(q[k]); };
    const auto cont = [&](std::ptrdiff_t k) { return q + k < end_ && (b(k) & 0xc0) == 0x80; };
    const unsigned char c = b(0);
    // Lead bytes 0x80 to 0xC1 (continuation bytes and overlong two-byte forms) and 0xF5 and up
    // fall through to 0.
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
      // F4 with a second byte of 0x90 or more would pass U+10FFFF.
      if (c == 0xf4 && b(1) >= 0x90) return 0;
      return 4;
    }
    return 0;
  }

  // Plain ASCII is copied in runs. A run stops at a quote, a backslash, a control byte or a byte
  // of 0x80 and up, which is checked as UTF-8.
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
        // Steps back so that the error column points at the bad escape character.
        default: --p_; fail("invalid escape in a string");
      }
    }
  }

  // Each object and array adds a level, and each of its return paths takes it off again; after a
  // fail the parser is abandoned, so the count does not matter then.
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
      // The separator is consumed first; on a bad one p_ steps back so that the error names that
      // character.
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
    // n elements have n - 1 commas, so "[1, 2, 3]" gives 2 commas and a count of 3.
    std::size_t count = 1;
    bool floats = false;
    bool complete = false;
  };
  // The check is loose (the letters of NaN and Infinity are accepted anywhere, and a nested '['
  // stops it). A wrong count only changes the reservation, since parse_array still reads each
  // element.
  NumberRun scan_numbers() const {
    NumberRun run;
    for (const char* q = p_; q < end_; ++q) {
      switch (*q) {
        case ',': ++run.count; break;
        case ']': run.complete = true; return run;
        case '.': case 'e': case 'E': case 'N': case 'I': run.floats = true; break;
        case '-': case '+': case ' ': case '\n': case '\r': case '\t':
        case 'n': case 'a': case 'f': case 'i': case 't': case 'y':  // NaN, Infinity
          break;
        default:
          if (*q < '0' || *q > '9') return run;
      }
    }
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
    // Numbers are read inline, with no Value built per element.
    if (starts_number(*p_)) {
      const NumberRun run = scan_numbers();
      // Without a closing ']' in the scanned run, nothing is reserved and the builder grows as it
      // goes.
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

void append_json_string(std::string& out, const std::string& s) {
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// NaN and the infinities have no JSON form; written as null, they read back as null, not as
// floats.
void append_json_float(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  append_py_float_repr(out, x);
}

void append_json_int(std::string& out, int64_t x) {
  // The longest int64_t, -9223372036854775808, takes 20 characters.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// out_ refers to the caller's string; without a sink it is never cleared, and the whole text stays
// in it.
class Writer {
 public:
  // With a sink, the text goes out whenever kChunk bytes have gathered.
  Writer(std::string& out, bool pretty, const JsonSink* sink = nullptr) : out_(out), pretty_(pretty), sink_(sink) {}

  // Clearing after each hand-off keeps the buffer near kChunk however large the value.
  void flush() {
    if (sink_ != nullptr && !out_.empty()) {
      (*sink_)(out_);
      out_.clear();
    }
  }

  // depth only sets the indentation of pretty objects; list items and members are written at depth
  // + 1.
  void write(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::Null: out_ += "null"; return;
      case Value::Kind::Bool: out_ += v.as_bool() ? "true" : "false"; return;
      case Value::Kind::Int: append_json_int(out_, v.as_int()); return;
      case Value::Kind::Float: append_json_float(out_, v.as_float()); return;
      case Value::Kind::Str: append_json_string(out_, v.as_str()); return;
      case Value::Kind::IntArray: write_seq(v.int_array(), [this](int64_t x) { append_json_int(out_, x); }); return;
      case Value::Kind::FloatArray: write_seq(v.float_array(), [this](double x) { append_json_float(out_, x); }); return;
      case Value::Kind::List: write_seq(v.list(), [this, depth](const Value& x) { write(x, depth + 1); }); return;
      case Value::Kind::Dict: write_dict(v.dict(), depth); return;
    }
  }

 private:
  // Flushing happens only between elements, so a chunk never splits a number or a string, and one
  // large element can push the buffer past kChunk first.
  template <class Seq, class Item>
  void write_seq(const Seq& seq, Item item) {
    out_ += '[';
    bool first = true;
    for (const auto& x : seq) {
      if (!first) out_ += pretty_ ? ", " : ",";
      first = false;
      item(x);
      if (out_.size() >= kChunk) flush();
    }
    out_ += ']';
  }

  // Two blanks per level: depth 1 gives "\n  ".
  void newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(2 * depth), ' ');
  }

  // Pretty {"a":1} is written as '{', "\n  ", "\"a\"", ": ", "1", "\n", '}'; an empty Dict stays
  // "{}" because the closing newline needs a member.
  void write_dict(const Dict& d, int depth) {
    out_ += '{';
    bool first = true;
    for (const auto& [key, value] : d) {
      if (!first) out_ += ',';
      first = false;
      if (pretty_) newline(depth + 1);
      append_json_string(out_, key);
      out_ += pretty_ ? ": " : ":";
      write(value, depth + 1);
      if (out_.size() >= kChunk) flush();
    }
    if (pretty_ && !first) newline(depth);
    out_ += '}';
  }

  // 64 KiB, the size at which a sink is given the text gathered so far.
  static constexpr std::size_t kChunk = std::size_t{64} << 10;

  std::string& out_;
  bool pretty_;
  const JsonSink* sink_;
};

}  // namespace

Value parse_json(std::string_view text) { return Parser(text).parse_document(); }

// The Writer has no sink here, so it never flushes and the whole text is returned.
std::string dump_json(const Value& value, bool pretty) {
  std::string out;
  out.reserve(1 << 16);
  Writer(out, pretty).write(value, 0);
  if (pretty) out += '\n';
  return out;
}

// The closing newline is appended before the final flush, so it goes out with the last chunk; the
// reservation leaves room for a chunk plus its overshoot.
void write_json(const Value& value, bool pretty, const JsonSink& sink) {
  std::string out;
  out.reserve((std::size_t{64} << 10) + 1024);
  Writer writer(out, pretty, &sink);
  writer.write(value, 0);
  if (pretty) out += '\n';
  writer.flush();
}

// The rules match the writer: non-finite floats become null, and object members keep the Dict's
// order.
nlohmann::ordered_json to_ordered_json(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return value.as_bool();
    case Value::Kind::Int: return value.as_int();
    case Value::Kind::Float: {
      const double x = value.as_float();
      if (!std::isfinite(x)) return nullptr;
      return x;
    }
    case Value::Kind::Str: return value.as_str();
    case Value::Kind::IntArray: return nlohmann::ordered_json(value.int_array());
    case Value::Kind::FloatArray: {
      auto arr = nlohmann::ordered_json::array();
      for (double x : value.float_array())
        arr.push_back(std::isfinite(x) ? nlohmann::ordered_json(x) : nlohmann::ordered_json(nullptr));
      return arr;
    }
    case Value::Kind::List: {
      auto arr = nlohmann::ordered_json::array();
      for (const Value& x : value.list()) arr.push_back(to_ordered_json(x));
      return arr;
    }
    case Value::Kind::Dict: {
      auto obj = nlohmann::ordered_json::object();
      for (const auto& [key, x] : value.dict()) obj[key] = to_ordered_json(x);
      return obj;
    }
  }
  return nullptr;
}

Value from_ordered_json(const nlohmann::ordered_json& json) {
  // The text round trip keeps one set of mapping rules.
  return parse_json(json.dump());
}

}  // namespace loopsense
