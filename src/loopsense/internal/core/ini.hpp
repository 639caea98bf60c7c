#pragma once
// A small INI reader: "[section]" header lines and "key = value" (or
// "key: value") lines; lines starting with '#' or ';' are comments. Section
// names keep their case, keys are lower-cased, values are taken literally
// (trimmed). Errors name the line number but never repeat the line, since a
// line may hold a secret.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loopsense::ini {

struct Entry {
  std::string value;
  int line = 0;
};

struct Section {
  std::string name;
  int line = 0;
  std::map<std::string, Entry> entries;
};

class Document {
 public:
  // Parses UTF-8 text (a leading byte-order mark is skipped). Throws
  // ValueError for bytes that are no valid UTF-8, a line that is neither
  // header, key line nor comment, a key outside any section, and a section or
  // key given twice.
  static Document parse(std::string_view text);

  const Section* find(std::string_view section) const;

 private:
  std::vector<Section> sections_;
};

// Conversions of a present value; each throws ValueError naming the key and
// its line (never the value).
int64_t to_integer(const Section& s, const std::string& key, const Entry& e);
// An integer of at least `min`: anything less is refused as a malformed one is.
int64_t to_integer_from(const Section& s, const std::string& key, const Entry& e, int64_t min);
double to_float(const Section& s, const std::string& key, const Entry& e);
bool to_boolean(const Section& s, const std::string& key, const Entry& e);

}  // namespace loopsense::ini
