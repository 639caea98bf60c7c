#include "loopsense/core/value.hpp"

#include <algorithm>

#include "loopsense/core/errors.hpp"
#include "loopsense/core/pyhelpers.hpp"

namespace loopsense {

// ---- Dict -----------------------------------------------------------------

Dict::Dict() : data_(std::make_shared<detail::DictData>()) {}

Dict::Dict(std::initializer_list<Entry> entries) : Dict() {
  for (const auto& e : entries) set(e.first, e.second);
}

const Value* Dict::find(std::string_view key) const {
  for (const auto& e : data_->entries)
    if (e.first == key) return &e.second;
  return nullptr;
}

Value* Dict::find(std::string_view key) {
  for (auto& e : data_->entries)
    if (e.first == key) return &e.second;
  return nullptr;
}

const Value& Dict::get(std::string_view key) const {
  if (const Value* v = find(key)) return *v;
  throw KeyError(py_repr(Value(key)));
}

Value& Dict::get(std::string_view key) {
  if (Value* v = find(key)) return *v;
  throw KeyError(py_repr(Value(key)));
}

Value Dict::get(std::string_view key, const Value& fallback) const {
  if (const Value* v = find(key)) return *v;
  return fallback;
}

bool Dict::contains(std::string_view key) const { return find(key) != nullptr; }

void Dict::set(std::string_view key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return;
  }
  data_->entries.emplace_back(std::string(key), std::move(value));
}

Value Dict::pop(std::string_view key) {
  auto& es = data_->entries;
  auto it = std::find_if(es.begin(), es.end(), [&](const Entry& e) { return e.first == key; });
  if (it == es.end()) throw KeyError(py_repr(Value(key)));
  Value v = std::move(it->second);
  es.erase(it);
  return v;
}

Value Dict::pop(std::string_view key, const Value& fallback) {
  if (!contains(key)) return fallback;
  return pop(key);
}

void Dict::update(const Dict& other) {
  if (is(other)) return;
  for (const auto& e : other.data_->entries) set(e.first, e.second);
}

void Dict::update_existing(const Dict& other) {
  if (is(other)) return;
  for (const auto& e : other.data_->entries)
    if (Value* v = find(e.first)) *v = e.second;
}

std::size_t Dict::size() const { return data_->entries.size(); }

std::vector<std::string> Dict::keys() const {
  std::vector<std::string> ks;
  ks.reserve(size());
  for (const auto& e : data_->entries) ks.push_back(e.first);
  return ks;
}

const std::vector<Dict::Entry>& Dict::entries() const { return data_->entries; }
std::vector<Dict::Entry>::const_iterator Dict::begin() const { return data_->entries.begin(); }
std::vector<Dict::Entry>::const_iterator Dict::end() const { return data_->entries.end(); }

Dict Dict::deep_copy() const {
  Dict out;
  for (const auto& e : data_->entries) out.data_->entries.emplace_back(e.first, e.second.deep_copy());
  return out;
}

// ---- Value ----------------------------------------------------------------

namespace {
[[noreturn]] void wrong_kind(const char* expected, const Value& v) {
  throw TypeError(std::string("Expected ") + expected + ", got " + py_type_name(v));
}
}  // namespace

bool Value::as_bool() const {
  if (auto p = std::get_if<bool>(&v_)) return *p;
  wrong_kind("bool", *this);
}

int64_t Value::as_int() const {
  if (auto p = std::get_if<int64_t>(&v_)) return *p;
  if (auto p = std::get_if<bool>(&v_)) return *p ? 1 : 0;
  wrong_kind("int", *this);
}

double Value::as_float() const {
  if (auto p = std::get_if<double>(&v_)) return *p;
  if (auto p = std::get_if<int64_t>(&v_)) return static_cast<double>(*p);
  if (auto p = std::get_if<bool>(&v_)) return *p ? 1.0 : 0.0;
  wrong_kind("float", *this);
}

const std::string& Value::as_str() const {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  wrong_kind("str", *this);
}

IntArray& Value::int_array() const { return *int_array_ptr(); }
FloatArray& Value::float_array() const { return *float_array_ptr(); }
List& Value::list() const { return *list_ptr(); }

Dict& Value::dict() const {
  if (auto p = std::get_if<Dict>(&v_)) return const_cast<Dict&>(*p);
  wrong_kind("dict", *this);
}

const std::shared_ptr<IntArray>& Value::int_array_ptr() const {
  if (auto p = std::get_if<std::shared_ptr<IntArray>>(&v_)) return *p;
  wrong_kind("numpy.ndarray[int64]", *this);
}

const std::shared_ptr<FloatArray>& Value::float_array_ptr() const {
  if (auto p = std::get_if<std::shared_ptr<FloatArray>>(&v_)) return *p;
  wrong_kind("numpy.ndarray[float64]", *this);
}

const std::shared_ptr<List>& Value::list_ptr() const {
  if (auto p = std::get_if<std::shared_ptr<List>>(&v_)) return *p;
  wrong_kind("list", *this);
}

std::size_t Value::size() const {
  switch (kind()) {
    case Kind::IntArray: return int_array().size();
    case Kind::FloatArray: return float_array().size();
    case Kind::List: return list().size();
    case Kind::Dict: return dict().size();
    case Kind::Str: return as_str().size();
    default: throw TypeError("object of type '" + py_type_name(*this) + "' has no len()");
  }
}

bool Value::same_object(const Value& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::IntArray: return int_array_ptr() == other.int_array_ptr();
    case Kind::FloatArray: return float_array_ptr() == other.float_array_ptr();
    case Kind::List: return list_ptr() == other.list_ptr();
    case Kind::Dict: return dict().is(other.dict());
    default: return false;
  }
}

Value Value::deep_copy() const {
  switch (kind()) {
    case Kind::IntArray: return Value(IntArray(int_array()));
    case Kind::FloatArray: return Value(FloatArray(float_array()));
    case Kind::List: {
      List out;
      out.reserve(list().size());
      for (const auto& x : list()) out.push_back(x.deep_copy());
      return Value(std::move(out));
    }
    case Kind::Dict: return Value(dict().deep_copy());
    default: return *this;
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.as_bool() == b.as_bool();
    case Value::Kind::Int: return a.as_int() == b.as_int();
    case Value::Kind::Float: return a.as_float() == b.as_float();
    case Value::Kind::Str: return a.as_str() == b.as_str();
    case Value::Kind::IntArray: return a.int_array() == b.int_array();
    case Value::Kind::FloatArray: return a.float_array() == b.float_array();
    case Value::Kind::List: return a.list() == b.list();
    case Value::Kind::Dict: {
      const Dict& x = a.dict();
      const Dict& y = b.dict();
      if (x.size() != y.size()) return false;
      for (const auto& e : x) {
        const Value* o = y.find(e.first);
        if (!o || !(*o == e.second)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace loopsense
