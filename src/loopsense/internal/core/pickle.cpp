/*
 * Turns a Value tree into the bytes of a protocol-4 pickle held in a string. pickle_dumps builds
 * one Pickler over its output string, and run writes the protocol header, saves the value
 * recursively and ends with STOP. Containers pass through a memo keyed by the address of their
 * storage: the first occurrence is written and memoized, and later ones become BINGET or
 * LONG_BINGET references to its memo index. pickle_dump only copies the finished bytes to a
 * stream.
 */
#include "loopsense/internal/core/pickle.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace loopsense {

namespace {

namespace op {
constexpr char PROTO = '\x80';
constexpr char STOP = '.';
constexpr char NONE = 'N';
constexpr char NEWTRUE = '\x88';
constexpr char NEWFALSE = '\x89';
constexpr char BININT1 = 'K';
constexpr char BININT2 = 'M';
constexpr char BININT = 'J';
constexpr char LONG1 = '\x8a';
constexpr char BINFLOAT = 'G';
constexpr char SHORT_BINUNICODE = '\x8c';
constexpr char BINUNICODE = 'X';
constexpr char BINUNICODE8 = '\x8d';
constexpr char EMPTY_LIST = ']';
constexpr char APPEND = 'a';
constexpr char APPENDS = 'e';
constexpr char EMPTY_DICT = '}';
constexpr char SETITEM = 's';
constexpr char SETITEMS = 'u';
constexpr char MARK = '(';
constexpr char MEMOIZE = '\x94';
constexpr char BINGET = 'h';
constexpr char LONG_BINGET = 'j';
}  // namespace op

// Python's pickler writes list and dict items in batches of this size.
constexpr std::size_t kBatch = 1000;

class Pickler {
 public:
  explicit Pickler(std::string& out) : out_(out) {}

  // The byte after PROTO selects protocol 4; STOP tells the loader to return the object left on
  // top of its stack.
  void run(const Value& v) {
    out_ += op::PROTO;
    out_ += '\x04';
    save(v);
    out_ += op::STOP;
  }

 private:
  void put_le(uint64_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) out_ += static_cast<char>((x >> (8 * i)) & 0xff);
  }

  // Picks the shortest opcode. 0..255 takes one byte and 256..65535 takes two, both unsigned; the
  // rest of the signed 32-bit range, negatives included, takes BININT's four bytes; anything wider
  // goes to LONG1.
  void save_int(int64_t x) {
    if (x >= 0 && x < 256) {
      out_ += op::BININT1;
      put_le(static_cast<uint64_t>(x), 1);
    } else if (x >= 0 && x < 65536) {
      out_ += op::BININT2;
      put_le(static_cast<uint64_t>(x), 2);
    } else if (x >= INT32_MIN && x <= INT32_MAX) {
      out_ += op::BININT;
      put_le(static_cast<uint32_t>(static_cast<int32_t>(x)), 4);
    } else {
      // Shortest little-endian two's complement that keeps the sign.
      int n = 8;
      // Drops the top byte while the n-1 bytes below it still carry the sign, so their top bit and
      // everything above it are all 0 or all 1. For x = 2^32 the shifts by 55, 47 and 39 give 0,
      // and the shift by 31 gives 2, so n = 5 and the bytes are 00 00 00 00 01.
      while (n > 1) {
        const int64_t shifted = x >> (8 * (n - 1) - 1);
        if (shifted != 0 && shifted != -1) break;
        --n;
      }
      out_ += op::LONG1;
      out_ += static_cast<char>(n);
      put_le(static_cast<uint64_t>(x), n);
    }
  }

  void save_float(double d) {
    out_ += op::BINFLOAT;
    // BINFLOAT stores the IEEE 754 bits big-endian, unlike the little-endian integer opcodes,
    // hence the loop from byte 7 down.
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    for (int i = 7; i >= 0; --i) out_ += static_cast<char>((bits >> (8 * i)) & 0xff);
  }

  void save_str(const std::string& s) {
    const std::size_t n = s.size();
    // The length prefix counts bytes, not characters, and the loader decodes those bytes as UTF-8.
    if (n < 256) {
      out_ += op::SHORT_BINUNICODE;
      put_le(n, 1);
    } else if (n <= UINT32_MAX) {
      out_ += op::BINUNICODE;
      put_le(n, 4);
    } else {
      out_ += op::BINUNICODE8;
      put_le(n, 8);
    }
    out_ += s;
  }

  // True when the container was written before; then a reference is written.
  bool save_reference(const void* id) {
    const auto it = memo_.find(id);
    if (it == memo_.end()) return false;
    // An index below 256 fits BINGET's single byte; larger ones take LONG_BINGET's four.
    if (it->second < 256) {
      out_ += op::BINGET;
      put_le(it->second, 1);
    } else {
      out_ += op::LONG_BINGET;
      put_le(it->second, 4);
    }
    return true;
  }

  void memoize(const void* id) {
    // The loader assigns a MEMOIZE the next free index, which is the current memo count;
    // memo_.size() tracks it because this is the only place a MEMOIZE is written.
    out_ += op::MEMOIZE;
    const auto index = static_cast<uint32_t>(memo_.size());
    memo_.emplace(id, index);
  }

  template <class Seq, class Item>
  void save_list(const void* id, const Seq& seq, Item save_item) {
    // Memoizing right after EMPTY_LIST and before the items lets an item that contains this same
    // list become a reference instead of an endless recursion.
    if (save_reference(id)) return;
    out_ += op::EMPTY_LIST;
    memoize(id);
    save_batches(seq.size(), [&](std::size_t i) { save_item(seq[i]); }, op::APPEND, op::APPENDS);
  }

  // Items 0..n-1 in batches of kBatch, as pickle writes them: a lone item
  // followed by `one`, a longer batch between MARK and `many`.
  template <class SaveAt>
  void save_batches(std::size_t n, SaveAt save_at, char one, char many) {
    // For n = 2001 this writes two MARK ... APPENDS batches of 1000 each and then one lone item
    // followed by APPEND; n = 0 writes nothing and leaves the empty container.
    for (std::size_t begin = 0; begin < n; begin += kBatch) {
      const std::size_t end = std::min(n, begin + kBatch);
      const bool single = end - begin == 1;
      if (!single) out_ += op::MARK;
      for (std::size_t i = begin; i < end; ++i) save_at(i);
      out_ += single ? one : many;
    }
  }

  void save_dict(const Dict& d) {
    const auto& entries = d.entries();
    // A dict is identified by the address of its entries, so Values sharing one dict share one
    // memo entry.
    const void* id = &entries;
    if (save_reference(id)) return;
    out_ += op::EMPTY_DICT;
    memoize(id);
    save_batches(
        entries.size(),
        [&](std::size_t i) {
          save_str(entries[i].first);
          save(entries[i].second);
        },
        op::SETITEM, op::SETITEMS);
  }

  void save(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null: out_ += op::NONE; return;
      case Value::Kind::Bool: out_ += v.as_bool() ? op::NEWTRUE : op::NEWFALSE; return;
      case Value::Kind::Int: save_int(v.as_int()); return;
      case Value::Kind::Float: save_float(v.as_float()); return;
      case Value::Kind::Str: save_str(v.as_str()); return;
      // The shared array's pointer keys the memo, so one array held by several Values is written
      // once.
      case Value::Kind::IntArray:
        save_list(v.int_array_ptr().get(), v.int_array(), [this](int64_t x) { save_int(x); });
        return;
      case Value::Kind::FloatArray:
        save_list(v.float_array_ptr().get(), v.float_array(), [this](double x) { save_float(x); });
        return;
      case Value::Kind::List:
        save_list(v.list_ptr().get(), v.list(), [this](const Value& x) { save(x); });
        return;
      case Value::Kind::Dict: save_dict(v.dict()); return;
    }
  }

  std::string& out_;
  std::unordered_map<const void*, uint32_t> memo_;
};

}  // namespace

std::string pickle_dumps(const Value& value) {
  std::string out;
  Pickler(out).run(value);
  return out;
}

void pickle_dump(const Value& value, std::ostream& out) {
  // The whole pickle is built in memory before the single write; a failed write shows only in the
  // stream's state.
  const std::string bytes = pickle_dumps(value);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace loopsense
