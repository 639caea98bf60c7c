#pragma once
// The error types a host of loopsense can receive. Each mirrors the Python
// error of the same name, so callers can tell the kinds apart.

#include <stdexcept>
#include <string>
#include <string_view>

namespace loopsense {

// The text with every control character written as an escape: "\t", "\n",
// "\r", else "\x" and two hex digits (NUL, the other C0 codes, DEL and the
// C1 codes U+0080 to U+009F), and every byte that is not part of well-formed
// UTF-8 as "\x" and its two hex digits. Printable text, Chinese included,
// stays as it is, and so do backslashes.
std::string escape_controls(std::string_view text);

// An error's message quotes input at times (a key name, a character of a
// request, a line of a configuration file); it is kept with its control
// characters escaped, so that it reads as one line and a NUL byte does not
// cut what() short.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(escape_controls(message)) {}
  explicit Error(const char* message) : std::runtime_error(escape_controls(message)) {}
  // The Python name of the error kind ("TypeError", ...).
  virtual const char* kind() const noexcept { return "Error"; }
};

#define LOOPSENSE_ERROR_KIND(Name)                                  \
  class Name : public Error {                                       \
   public:                                                          \
    using Error::Error;                                             \
    const char* kind() const noexcept override { return #Name; }    \
  };

LOOPSENSE_ERROR_KIND(TypeError)
LOOPSENSE_ERROR_KIND(KeyError)
LOOPSENSE_ERROR_KIND(ValueError)
LOOPSENSE_ERROR_KIND(IndexError)
LOOPSENSE_ERROR_KIND(ZeroDivisionError)
LOOPSENSE_ERROR_KIND(AssertionError)
LOOPSENSE_ERROR_KIND(LinAlgError)
LOOPSENSE_ERROR_KIND(AttributeError)
LOOPSENSE_ERROR_KIND(OSError)

#undef LOOPSENSE_ERROR_KIND

// Internal consistency check: throws AssertionError (never aborts).
inline void check(bool condition, const char* message = "") {
  if (!condition) throw AssertionError(message);
}

}  // namespace loopsense
