#pragma once
// The dynamic values that requests, responses and task results are made of.
//
// A Value holds null, bool, int, float, str, an int64 or double array, a list
// or a dict. Arrays, lists and dicts are held through shared pointers, so
// copying a Value (or a Dict) shares the object, as Python names do; use
// deep_copy() where a copy is meant. int and float stay distinct.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace loopsense {

class Value;
class Dict;

using IntArray = std::vector<int64_t>;
using FloatArray = std::vector<double>;
using List = std::vector<Value>;

namespace detail {
struct DictData;
}

// Insertion-ordered dictionary with string keys and shared identity. Lookup
// and insertion take constant time on average at any size: past a few dozen
// keys a hash index stands beside the insertion order.
class Dict {
 public:
  using Entry = std::pair<std::string, Value>;

  Dict();  // a new, empty dictionary
  Dict(std::initializer_list<Entry> entries);

  // KeyError naming the key when absent.
  const Value& get(std::string_view key) const;
  Value& get(std::string_view key);
  Value get(std::string_view key, const Value& fallback) const;
  // nullptr when absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const;

  // New keys append; an existing key keeps its place.
  void set(std::string_view key, Value value);
  // KeyError when absent.
  Value pop(std::string_view key);
  Value pop(std::string_view key, const Value& fallback);

  // Python's dict.update: every entry of other, in its order.
  void update(const Dict& other);
  // Only the entries of other whose key this dictionary already holds.
  void update_existing(const Dict& other);

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  std::vector<std::string> keys() const;
  const std::vector<Entry>& entries() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;

  // Identity, as Python's `is`.
  bool is(const Dict& other) const { return data_ == other.data_; }
  // A new dictionary; nested containers copied as well.
  Dict deep_copy() const;

 private:
  std::shared_ptr<detail::DictData> data_;
};

class Value {
 public:
  enum class Kind { Null, Bool, Int, Float, Str, IntArray, FloatArray, List, Dict };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(long i) : v_(static_cast<int64_t>(i)) {}
  Value(long long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(IntArray a) : v_(std::make_shared<IntArray>(std::move(a))) {}
  Value(FloatArray a) : v_(std::make_shared<FloatArray>(std::move(a))) {}
  Value(List l) : v_(std::make_shared<List>(std::move(l))) {}
  Value(Dict d) : v_(std::move(d)) {}
  Value(std::shared_ptr<IntArray> a) : v_(std::move(a)) {}
  Value(std::shared_ptr<FloatArray> a) : v_(std::move(a)) {}
  Value(std::shared_ptr<List> l) : v_(std::move(l)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  // int or float (bool excluded)
  bool is_number() const { return is_int() || is_float(); }
  bool is_str() const { return kind() == Kind::Str; }
  bool is_int_array() const { return kind() == Kind::IntArray; }
  bool is_float_array() const { return kind() == Kind::FloatArray; }
  bool is_array() const { return is_int_array() || is_float_array(); }
  bool is_list() const { return kind() == Kind::List; }
  bool is_dict() const { return kind() == Kind::Dict; }

  // Typed access; TypeError when the kind differs. A const Value gives the
  // array read-only; the containers below are shared and writable through
  // any copy, as Python's are.
  bool as_bool() const;
  int64_t as_int() const;
  double as_float() const;  // int or float (bool counts as int)
  const std::string& as_str() const;
  const IntArray& int_array() const;
  IntArray& int_array();
  FloatArray& float_array() const;
  List& list() const;
  Dict& dict() const;
  const std::shared_ptr<IntArray>& int_array_ptr() const;
  const std::shared_ptr<FloatArray>& float_array_ptr() const;
  const std::shared_ptr<List>& list_ptr() const;

  // Elements of an array or list; TypeError for other kinds.
  std::size_t size() const;

  // Identity of the held container (false for scalars).
  bool same_object(const Value& other) const;
  // Deep copy of containers; scalars copy anyway.
  Value deep_copy() const;

  // Structural equality: same kind and equal contents (NaN != NaN).
  friend bool operator==(const Value& a, const Value& b);

 private:
  using Variant = std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<IntArray>,
                               std::shared_ptr<FloatArray>, std::shared_ptr<List>, Dict>;
  Variant v_;

  // kind() is the variant's index: Kind and the alternatives stay in one order.
  template <Kind k, class T>
  static constexpr bool kind_holds =
      std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(k), Variant>, T>;
  static_assert(std::variant_size_v<Variant> == static_cast<std::size_t>(Kind::Dict) + 1);
  static_assert(kind_holds<Kind::Null, std::monostate> && kind_holds<Kind::Bool, bool> &&
                kind_holds<Kind::Int, int64_t> && kind_holds<Kind::Float, double> &&
                kind_holds<Kind::Str, std::string> && kind_holds<Kind::IntArray, std::shared_ptr<IntArray>> &&
                kind_holds<Kind::FloatArray, std::shared_ptr<FloatArray>> &&
                kind_holds<Kind::List, std::shared_ptr<List>> && kind_holds<Kind::Dict, Dict>);
};

// Convenience: a FloatArray Value viewed as a span.
inline std::span<const double> float_span(const Value& v) { return v.float_array(); }

}  // namespace loopsense
