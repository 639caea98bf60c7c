/*
 * Implements the shared dictionary and the checked accessors of the dynamic value. A Dict is a
 * handle to one DictData, so its copies see the same entries. Every lookup goes through
 * position_of, which scans the insertion-ordered entries or, past 32 keys, probes a hash index of
 * positions into them; append, erase and reindex keep that index in step with the entries. Value's
 * accessors test the held variant alternative and throw TypeError through wrong_kind, with as_int
 * also accepting bool and as_float accepting int and bool. deep_copy and operator== recurse
 * through lists and dictionaries.
 */
#include "loopsense/core/value.hpp"

#include <cstdint>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/keyhash.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"

namespace loopsense {

// ---- Dict -----------------------------------------------------------------

namespace detail {

// The entries in insertion order and, once there are more than a few dozen,
// an open-addressing index over them: each slot holds the position of an
// entry (or kFree), found by the key's hash and linear probing. Small
// dictionaries (the task results, loop_info) are scanned, which is faster
// than hashing at their size.
struct DictData {
  // The index exists only while there are more than 32 entries: append builds it at the 33rd, and
  // erase drops it once 32 or fewer remain.
  static constexpr std::size_t kIndexFrom = 32;
  // Marks a free slot, so every entry position must stay below it; append throws at that many
  // entries before changing anything.
  static constexpr uint32_t kFree = UINT32_MAX;

  std::vector<Dict::Entry> entries;
  std::vector<uint32_t> slots;  // empty, or a power of two at least twice the entries

  std::size_t position_of(std::string_view key) const {
    if (slots.empty()) {
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].first == key) return i;
      return npos;
    }
    const std::size_t mask = slots.size() - 1;
    // The probe always ends, because at most half the slots are in use and so a free slot lies
    // ahead.
    for (std::size_t s = key_hash(key) & mask;; s = (s + 1) & mask) {
      const uint32_t i = slots[s];
      if (i == kFree) return npos;
      if (entries[i].first == key) return i;
    }
  }

  void append(std::string_view key, Value value) {
    if (entries.size() >= kFree) throw ValueError("too many keys in one dictionary");
    entries.emplace_back(std::string(key), std::move(value));
    // Example: the 33rd entry makes reindex build 128 slots (64 is less than 2 * 33). Entries up
    // to the 64th are then placed directly, and the 65th makes 2 * 65 exceed 128, so reindex
    // builds 256.
    if (!slots.empty() && 2 * entries.size() <= slots.size())
      place(entries.size() - 1);
    else if (entries.size() > kIndexFrom)
      reindex();
  }

  void erase(std::size_t i) {
    if (!slots.empty()) {
      // Unplaces before renumbering, because unplace looks for the slot holding i and hashes the
      // keys of entries that are not yet erased. The renumbering loop then makes one pass over all
      // slots.
      unplace(i);
      // The later entries move one place up.
      for (uint32_t& slot : slots)
        if (slot != kFree && slot > i) --slot;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    if (entries.size() <= kIndexFrom) slots.clear();
  }

  void reindex() {
    slots.clear();
    if (entries.size() <= kIndexFrom) return;
    // Starts at 64 slots and doubles until there are at least twice as many slots as entries,
    // which keeps the table at most half full.
    std::size_t size = 64;
    while (size < 2 * entries.size()) size *= 2;
    slots.assign(size, kFree);
    for (std::size_t i = 0; i < entries.size(); ++i) place(i);
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  std::size_t home_slot(std::size_t i) const { return key_hash(entries[i].first) & (slots.size() - 1); }

  void place(std::size_t i) {
    const std::size_t mask = slots.size() - 1;
    std::size_t s = home_slot(i);
    while (slots[s] != kFree) s = (s + 1) & mask;
    slots[s] = static_cast<uint32_t>(i);
  }

  // Frees the slot of entry i and shifts back the entries probed past it, so
  // that no probe sequence has a hole.
  void unplace(std::size_t i) {
    const std::size_t mask = slots.size() - 1;
    std::size_t hole = home_slot(i);
    while (slots[hole] != i) hole = (hole + 1) & mask;
    slots[hole] = kFree;
    for (std::size_t s = (hole + 1) & mask; slots[s] != kFree; s = (s + 1) & mask) {
      const std::size_t home = home_slot(slots[s]);
      // The entry may move into the hole unless its home lies after the hole
      // (cyclically) and not after its own slot.
      const bool stays = hole <= s ? (hole < home && home <= s) : (hole < home || home <= s);
      if (stays) continue;
      slots[hole] = slots[s];
      slots[s] = kFree;
      hole = s;
    }
  }
};

}  // namespace detail

Dict::Dict() : data_(std::make_shared<detail::DictData>()) {}

Dict::Dict(std::initializer_list<Entry> entries) : Dict() {
  // A key repeated in the list keeps its first position and takes its last value.
  for (const auto& e : entries) set(e.first, e.second);
}

const Value* Dict::find(std::string_view key) const {
  const std::size_t i = data_->position_of(key);
  return i == detail::DictData::npos ? nullptr : &data_->entries[i].second;
}

Value* Dict::find(std::string_view key) {
  const std::size_t i = data_->position_of(key);
  return i == detail::DictData::npos ? nullptr : &data_->entries[i].second;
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

// Overwriting an existing key keeps its place; only a new key goes through append, which may
// rebuild the index.
void Dict::set(std::string_view key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return;
  }
  data_->append(key, std::move(value));
}

Value Dict::pop(std::string_view key) {
  const std::size_t i = data_->position_of(key);
  if (i == detail::DictData::npos) throw KeyError(py_repr(Value(key)));
  // The value is moved out before erase shifts the later entries up.
  Value v = std::move(data_->entries[i].second);
  data_->erase(i);
  return v;
}

Value Dict::pop(std::string_view key, const Value& fallback) {
  if (!contains(key)) return fallback;
  return pop(key);
}

void Dict::update(const Dict& other) {
  // Updating a dictionary from itself would only assign each value to itself, so it returns at
  // once.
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
  // Fills the entries directly, without the lookups that set would make, since the keys are
  // already distinct, and then builds the index once.
  out.data_->entries.reserve(size());
  for (const auto& e : data_->entries) out.data_->entries.emplace_back(e.first, e.second.deep_copy());
  out.data_->reindex();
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
  // A bool reads as 0 or 1; a float is not accepted.
  if (auto p = std::get_if<bool>(&v_)) return *p ? 1 : 0;
  wrong_kind("int", *this);
}

double Value::as_float() const {
  if (auto p = std::get_if<double>(&v_)) return *p;
  // An int64 beyond 2^53 may round to the nearest double.
  if (auto p = std::get_if<int64_t>(&v_)) return static_cast<double>(*p);
  if (auto p = std::get_if<bool>(&v_)) return *p ? 1.0 : 0.0;
  wrong_kind("float", *this);
}

const std::string& Value::as_str() const {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  wrong_kind("str", *this);
}

const IntArray& Value::int_array() const { return *int_array_ptr(); }
IntArray& Value::int_array() { return *int_array_ptr(); }
FloatArray& Value::float_array() const { return *float_array_ptr(); }
List& Value::list() const { return *list_ptr(); }

Dict& Value::dict() const {
  // The Dict handle is const here, but its entries are shared, so a writable handle is returned,
  // as for lists and arrays.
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
    // This is the byte count, so the UTF-8 text "é" gives 2.
    case Kind::Str: return as_str().size();
    default: throw TypeError("object of type '" + py_type_name(*this) + "' has no len()");
  }
}

bool Value::same_object(const Value& other) const {
  // Scalars never share identity, so two equal strings give false; containers compare their shared
  // pointers, and dictionaries their DictData.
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
    // Arrays are copied into new vectors, and lists are copied element by element through
    // deep_copy.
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
  // Kinds must match, so Int 1 and Float 1.0 are unequal, as are Bool true and Int 1. Floats
  // compare with ==, so 0.0 equals -0.0.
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
      // Order does not matter: with equal sizes and distinct keys, every key of x found in y with
      // an equal value means the two hold the same keys.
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
