/*
 * Escapes text for messages: printable ASCII and well-formed UTF-8 pass through, tab, newline and
 * carriage return become backslash escapes, and other control bytes, DEL, C1 characters and
 * malformed bytes become \xhh. escape_controls steps through the text by utf8_length.
 */
#include "loopsense/core/errors.hpp"

#include <cstddef>

namespace loopsense {

namespace {

// Length of the well-formed UTF-8 sequence that starts text[at], or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const std::size_t left = text.size() - at;
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  // cont checks k < left before reading, so a sequence cut off by the end of text yields 0.
  const auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xc0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    if (!cont(1) || !cont(2)) return 0;
    if ((c == 0xe0 && b(1) < 0xa0) || (c == 0xed && b(1) >= 0xa0)) return 0;  // overlong, surrogate
    return 3;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if ((c == 0xf0 && b(1) < 0x90) || (c == 0xf4 && b(1) >= 0x90)) return 0;  // overlong, beyond U+10FFFF
    return 4;
  }
  return 0;
}

void append_hex_escape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[c >> 4];
  out += hex[c & 0xf];
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8_length(text, i);
    if (n == 1 && c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (n == 1 || n == 0) {
      append_hex_escape(out, c);  // C0, DEL, or a byte outside well-formed UTF-8
    } else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      append_hex_escape(out, static_cast<unsigned char>(text[i + 1]));  // C1: U+0080 .. U+009F
    } else {
      out.append(text.substr(i, n));
    }
    // A malformed byte advances by one, so the next byte is tried as a fresh start.
    i += n == 0 ? 1 : n;
  }
  return out;
}

}  // namespace loopsense
