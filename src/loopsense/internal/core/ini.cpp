/*
 * Turns INI text into a Document of sections in file order, each holding its entries by
 * lower-cased key with the line they came from, and converts an entry's value to an integer, a
 * number or a boolean on request. parse checks the whole text for valid UTF-8 before it splits it
 * into lines, so a bad byte is reported by its line even inside a comment. Every failure goes
 * through fail_at, which throws ValueError with the line number and a message built from names
 * alone.
 */
#include "loopsense/internal/core/ini.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "loopsense/core/errors.hpp"

namespace loopsense::ini {
namespace {

std::string_view trim(std::string_view s) {
  // '\n' is left out because lines are already split on it; '\r' takes off the end of a CRLF line.
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII only, so the result does not depend on the locale; other bytes, those of UTF-8 characters
// included, stay as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The line (1-based) of the first byte that breaks UTF-8, or 0 when valid.
int first_invalid_utf8_line(std::string_view s) {
  int line = 1;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c == '\n') ++line;
    std::size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return line;
    }
    // A lead byte whose sequence would run past the end of the text is invalid.
    if (i + len > n) return line;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return line;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    const uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (for example C0 80 for U+0000, below the two-byte minimum of 0x80),
    // values above U+10FFFF and surrogates.
    if (cp < min_cp[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return line;
    i += len;
  }
  return 0;
}

[[noreturn]] void fail_at(int line, const std::string& why) {
  throw ValueError("line " + std::to_string(line) + ": " + why);
}

[[noreturn]] void bad_value(const Section& s, const std::string& key, const Entry& e, const char* kind) {
  fail_at(e.line, "'" + key + "' in [" + s.name + "] is not " + kind);
}

}  // namespace

Document Document::parse(std::string_view text) {
  if (const int bad = first_invalid_utf8_line(text)) fail_at(bad, "not valid UTF-8");
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Document doc;
  Section* current = nullptr;
  int line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const std::size_t nl = text.find('\n');
    const std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // '[]' is too short and '[a' lacks its closing bracket; the name between the brackets keeps
      // its case and inner spaces.
      if (line.back() != ']' || line.size() < 3) fail_at(line_no, "malformed section header");
      std::string name(line.substr(1, line.size() - 2));
      if (doc.find(name) != nullptr) fail_at(line_no, "section [" + name + "] given twice");
      doc.sections_.push_back(Section{std::move(name), line_no, {}});
      // push_back may move every Section, so current is taken afresh from back() after it, and no
      // older pointer is kept.
      current = &doc.sections_.back();
      continue;
    }
    // The first '=' or ':' splits the line, so 'a: b=c' gives key 'a' and value 'b=c'.
    const std::size_t sep = line.find_first_of("=:");
    if (sep == std::string_view::npos) fail_at(line_no, "neither a section header nor a key line");
    const std::string key = lower(trim(line.substr(0, sep)));
    if (key.empty()) fail_at(line_no, "key line without a key");
    if (current == nullptr) fail_at(line_no, "key '" + key + "' outside any section");
    // Keys are compared after lower-casing, so 'Port' and 'port' in one section clash.
    if (current->entries.count(key) != 0) fail_at(line_no, "key '" + key + "' given twice in [" + current->name + "]");
    current->entries.emplace(key, Entry{std::string(trim(line.substr(sep + 1))), line_no});
  }
  return doc;
}

const Section* Document::find(std::string_view section) const {
  for (const Section& s : sections_)
    if (s.name == section) return &s;
  return nullptr;
}

int64_t to_integer(const Section& s, const std::string& key, const Entry& e) {
  std::string_view v = e.value;
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  // Apart from one sign, only decimal digits pass: '0x10', '1.0' and an empty value are refused
  // before strtoll sees them.
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    bad_value(s, key, e, "an integer");
  errno = 0;
  // strtoll reads the digits without the sign; a magnitude beyond long long sets ERANGE and is
  // refused.
  const long long magnitude = std::strtoll(std::string(v).c_str(), nullptr, 10);
  if (errno == ERANGE) bad_value(s, key, e, "an integer in range");
  return negative ? -magnitude : magnitude;
}

int64_t to_integer_from(const Section& s, const std::string& key, const Entry& e, int64_t min) {
  const int64_t v = to_integer(s, key, e);
  if (v < min) bad_value(s, key, e, ("an integer from " + std::to_string(min) + " up").c_str());
  return v;
}

double to_float(const Section& s, const std::string& key, const Entry& e) {
  if (e.value.empty()) bad_value(s, key, e, "a number");
  char* endp = nullptr;
  errno = 0;
  const double d = std::strtod(e.value.c_str(), &endp);
  // strtod must use up the whole value; what it accepts beyond plain decimals, such as 'inf',
  // 'nan' or hex forms, passes too.
  if (endp != e.value.c_str() + e.value.size()) bad_value(s, key, e, "a number");
  // Only overflow to infinity is refused: '1e999' fails, while '1e-400' comes back tiny or zero
  // and is accepted.
  if (errno == ERANGE && std::isinf(d)) bad_value(s, key, e, "a number in range");
  return d;
}

bool to_boolean(const Section& s, const std::string& key, const Entry& e) {
  // Lower-cased first, so 'TRUE', 'Yes' and 'ON' are accepted too.
  const std::string v = lower(e.value);
  if (v == "1" || v == "yes" || v == "true" || v == "on") return true;
  if (v == "0" || v == "no" || v == "false" || v == "off") return false;
  bad_value(s, key, e, "a boolean (true/false, yes/no, on/off, 1/0)");
}

}  // namespace loopsense::ini
