#include "loopsense/core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/core/pytext.hpp"

namespace loopsense {

namespace {

// Collects the elements of one array, as plain numbers for as long as it can.
class ArrayBuilder {
 public:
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
  IntArray ints_;
  FloatArray floats_;
  List list_;
};

struct Frame {
  bool is_object = false;
  Dict dict;
  std::string key;
  ArrayBuilder array;
};

// Builds Values straight from the parser's events, without a JSON tree.
class ValueBuilder {
 public:
  using number_integer_t = int64_t;
  using number_unsigned_t = uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return add(Value()); }
  bool boolean(bool b) { return add(Value(b)); }
  bool number_integer(int64_t x) {
    if (!stack_.empty() && !stack_.back().is_object) {
      stack_.back().array.add_int(x);
      return true;
    }
    return add(Value(x));
  }
  bool number_unsigned(uint64_t x) {
    if (x <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return number_integer(static_cast<int64_t>(x));
    return number_float(static_cast<double>(x), {});
  }
  bool number_float(double x, const std::string&) {
    if (!stack_.empty() && !stack_.back().is_object) {
      stack_.back().array.add_float(x);
      return true;
    }
    return add(Value(x));
  }
  bool string(std::string& s) { return add(Value(std::move(s))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) {
    stack_.emplace_back();
    stack_.back().is_object = true;
    return true;
  }
  bool key(std::string& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(Value(std::move(stack_.back().dict))); }
  bool start_array(std::size_t) {
    stack_.emplace_back();
    return true;
  }
  bool end_array() { return close(stack_.back().array.finish()); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " tag.
    if (const auto pos = what.find("] "); what.rfind("[json.", 0) == 0 && pos != std::string::npos)
      what.erase(0, pos + 2);
    throw ValueError("invalid JSON: " + what);
  }

  Value result() { return std::move(result_); }

 private:
  bool add(Value v) {
    if (stack_.empty()) {
      result_ = std::move(v);
    } else if (stack_.back().is_object) {
      stack_.back().dict.set(stack_.back().key, std::move(v));
    } else {
      stack_.back().array.add_value(std::move(v));
    }
    return true;
  }
  bool close(Value v) {
    stack_.pop_back();
    return add(std::move(v));
  }

  std::vector<Frame> stack_;
  Value result_;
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

void append_json_float(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  append_py_float_repr(out, x);
}

void append_json_int(std::string& out, int64_t x) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, r.ptr);
}

class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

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
  template <class Seq, class Item>
  void write_seq(const Seq& seq, Item item) {
    out_ += '[';
    bool first = true;
    for (const auto& x : seq) {
      if (!first) out_ += pretty_ ? ", " : ",";
      first = false;
      item(x);
    }
    out_ += ']';
  }

  void newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(2 * depth), ' ');
  }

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
    }
    if (pretty_ && !first) newline(depth);
    out_ += '}';
  }

  std::string& out_;
  bool pretty_;
};

}  // namespace

Value parse_json(std::string_view text) {
  ValueBuilder builder;
  nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  return builder.result();
}

std::string dump_json(const Value& value, bool pretty) {
  std::string out;
  Writer(out, pretty).write(value, 0);
  if (pretty) out += '\n';
  return out;
}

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
