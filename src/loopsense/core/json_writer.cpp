// The JSON writer: Values to text (json.hpp).
#include "loopsense/core/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loopsense/internal/core/pytext.hpp"

namespace loopsense {

namespace {

// Writes JSON text through a buffer of about kChunk bytes, which goes to the
// sink whenever it fills. Small pieces (a number, a separator, an escape)
// are written at the current position without checks of their own: the
// buffer keeps kRoom bytes beyond kChunk, and every such piece starts below
// kChunk.
class Writer {
 public:
  // The sink is held by reference, so the Writer must not outlive it; both callers below build the
  // Writer and use it within one full expression.
  Writer(bool pretty, const JsonSink& sink)
      : pretty_(pretty), sink_(sink), buf_(new char[kChunk + kRoom]), o_(buf_.get()) {}

  // After the value, pretty mode adds one trailing newline. The final flush hands the sink the
  // bytes still below the threshold, which would otherwise never reach it.
  void write_document(const Value& v) {
    write(v, 0);
    if (pretty_) {
      make_room();
      *o_++ = '\n';
    }
    flush();
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{64} << 10;
  // The spare room lets any small piece that starts below kChunk be written without a check; the
  // assert makes room for a two-byte separator and one number.
  static constexpr std::size_t kRoom = 2 * kNumberRoom;
  static_assert(kRoom >= kNumberRoom + 2, "a separator and a number fit beyond the chunk");

  char* chunk_end() const { return buf_.get() + kChunk; }

  // An empty buffer makes no call, so the sink never receives an empty chunk.
  void flush() {
    if (o_ != buf_.get()) {
      sink_(std::string_view(buf_.get(), static_cast<std::size_t>(o_ - buf_.get())));
      o_ = buf_.get();
    }
  }

  // Before a small piece.
  void make_room() {
    if (o_ >= chunk_end()) flush();
  }

  void put(char c) {
    make_room();
    *o_++ = c;
  }

  void put(std::string_view text) {
    while (!text.empty()) {
      make_room();
      // Fills up to the end of the spare room, not only to kChunk, and the next turn's make_room
      // then flushes. Example: 10 bytes before kChunk and a 100-byte text give n = min(100, 10 +
      // kRoom).
      const auto n = std::min(text.size(), static_cast<std::size_t>(buf_.get() + kChunk + kRoom - o_));
      std::memcpy(o_, text.data(), n);
      o_ += n;
      text.remove_prefix(n);
    }
  }

  void put_string(const std::string& s) {
    put('"');
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p < end) {
      const char* run = p;
      while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        // Bytes of 0x80 and above pass through unchanged, so UTF-8 is copied as is.
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++p;
      }
      put(std::string_view(run, static_cast<std::size_t>(p - run)));
      if (p == end) break;
      make_room();
      const auto c = static_cast<unsigned char>(*p++);
      *o_++ = '\\';
      switch (c) {
        case '"': *o_++ = '"'; break;
        case '\\': *o_++ = '\\'; break;
        case '\n': *o_++ = 'n'; break;
        case '\r': *o_++ = 'r'; break;
        case '\t': *o_++ = 't'; break;
        case '\b': *o_++ = 'b'; break;
        case '\f': *o_++ = 'f'; break;
        default: {
          static constexpr char hex[] = "0123456789abcdef";
          std::memcpy(o_, "u00", 3);
          o_[3] = hex[c >> 4];
          o_[4] = hex[c & 0xf];
          o_ += 5;
        }
      }
    }
    put('"');
  }

  static char* put_float(char* o, double x) {
    // JSON has no NaN or infinity, so these are written as null.
    if (!std::isfinite(x)) {
      std::memcpy(o, "null", 4);
      return o + 4;
    }
    return put_py_float_repr(o, x);
  }

  void write(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::Null: put("null"); return;
      case Value::Kind::Bool: put(v.as_bool() ? "true" : "false"); return;
      case Value::Kind::Int: make_room(); o_ = put_decimal_int(o_, v.as_int()); return;
      case Value::Kind::Float: make_room(); o_ = put_float(o_, v.as_float()); return;
      case Value::Kind::Str: put_string(v.as_str()); return;
      case Value::Kind::IntArray: write_numbers(v.int_array(), put_decimal_int); return;
      case Value::Kind::FloatArray: write_numbers(v.float_array(), put_float); return;
      case Value::Kind::List: write_list(v.list(), depth); return;
      case Value::Kind::Dict: write_dict(v.dict(), depth); return;
    }
  }

  // The separator between array elements.
  char* put_separator(char* o) const {
    *o++ = ',';
    // Lists and number arrays stay on one line even in pretty mode; only dictionaries break lines.
    if (pretty_) *o++ = ' ';
    return o;
  }

  // Arrays of numbers in one loop over the buffer.
  template <class T, class Put>
  void write_numbers(const std::vector<T>& items, Put put_number) {
    put('[');
    // Works on a local copy of o_ and stores it back before each flush, since flush reads and
    // rewinds o_. Each element starts below chunk_end, so its separator and number fit in the
    // spare room.
    char* o = o_;
    const char* const chunk_end = this->chunk_end();
    bool first = true;
    for (const T x : items) {
      if (o >= chunk_end) {
        o_ = o;
        flush();
        o = o_;
      }
      if (!first) o = put_separator(o);
      first = false;
      o = put_number(o, x);
    }
    o_ = o;
    put(']');
  }

  void write_list(const List& items, int depth) {
    put('[');
    bool first = true;
    for (const Value& x : items) {
      if (!first) {
        make_room();
        o_ = put_separator(o_);
      }
      first = false;
      write(x, depth + 1);
    }
    put(']');
  }

  void newline(int depth) {
    put('\n');
    for (int i = 0; i < depth; ++i) put("  ");
  }

  void write_dict(const Dict& d, int depth) {
    put('{');
    bool first = true;
    for (const auto& [key, value] : d) {
      // No space after the comma, because in pretty mode a newline follows it.
      if (!first) put(',');
      first = false;
      if (pretty_) newline(depth + 1);
      put_string(key);
      put(pretty_ ? ": " : ":");
      write(value, depth + 1);
    }
    // An empty dictionary stays {} with no line break, since first is still true.
    if (pretty_ && !first) newline(depth);
    put('}');
  }

  bool pretty_;
  const JsonSink& sink_;
  std::unique_ptr<char[]> buf_;
  char* o_;
};

}  // namespace

std::string dump_json(const Value& value, bool pretty) {
  std::string out;
  // The lambda temporary lives until the end of this full expression, which covers write_document.
  Writer(pretty, [&out](std::string_view chunk) { out.append(chunk); }).write_document(value);
  return out;
}

void write_json(const Value& value, bool pretty, const JsonSink& sink) { Writer(pretty, sink).write_document(value); }

}  // namespace loopsense
